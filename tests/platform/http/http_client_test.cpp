/*
 * Checks the HTTP client against a scripted server on the loopback address, both in the bytes it
 * sends and in the bodies or errors it hands back. A test queues a script, lets a client fetch a
 * URL built by that server, and then compares the body, the recorded request or the connection
 * count. Queued scripts are used up in order, one to a connection, so the order of the enqueue
 * calls must match the order of the requests. Waiting for the connection to close comes before
 * reading what the server recorded.
 */
#include "platform/http/http_client.h"
#include "tests/support/scripted_http_server.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace {

using platform::HttpClient;
using platform::HttpError;
using testsupport::httpResponse;
using testsupport::okResponse;
using testsupport::Script;
using testsupport::ScriptedHttpServer;
using namespace std::chrono_literals;

// The request is compared as one whole string, so an added, missing, reordered or differently
// spelled header fails the test.
TEST(HttpClient, SendsExactlyTheCatalogueHeaders) {
    ScriptedHttpServer server;
    server.enqueue(Script().readRequest().send(okResponse("1.0")));
    HttpClient client;
    EXPECT_EQ(client.get(server.url("/product/tavuzen/edition.htm")), "1.0");
    ASSERT_TRUE(server.waitForClosed(1));
    EXPECT_EQ(server.received(0), "GET /product/tavuzen/edition.htm HTTP/1.1\r\n"
                                  "Host: 127.0.0.1\r\n"
                                  "Accept: text/html, */*\r\n"
                                  "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
                                  "Content-Type: text/html\r\n"
                                  "\r\n");
}

TEST(HttpClient, ReturnsTheBodyByteForByte) {
    // The third body needs its explicit length of 8: it starts with a zero byte, and a plain C
    // string would end there and be empty.
    const std::string bodies[] = {"", "1.2\r\n", std::string("\0\xff\xfe[a]\r\n", 8),
                                  std::string(100000, 'z')};
    for (const std::string& body : bodies) {
        ScriptedHttpServer server;
        server.enqueue(Script().readRequest().send(okResponse(body)));
        HttpClient client;
        EXPECT_EQ(client.get(server.url("/e.htm")), body);
    }
}

TEST(HttpClient, UndoesChunkedTransferCoding) {
    ScriptedHttpServer server;
    // The chunk of size 3 carries "1.2" and the chunk of size 2 carries a CR LF that belongs to
    // the body. The line ends after the data are framing, so five bytes remain.
    server.enqueue(Script().readRequest().send(
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\n1.2\r\n2\r\n\r\n\r\n0\r\n\r\n"));
    HttpClient client;
    EXPECT_EQ(client.get(server.url("/e.htm")), "1.2\r\n");
}

struct FailureCase {
    const char* what;
    Script script;
};

TEST(HttpClient, FailsOnEveryListedCondition) {
    // "X-Long: " has 8 characters, so the line is 16385 long without its line end, one more than
    // the limit test below accepts.
    const std::string longLine = "X-Long: " + std::string(16385 - 8, 'a') + "\r\n";
    // The error answers carry a correct Content-Length, so only their status can make them fail. A
    // script with a pause keeps the connection open and silent, while one that just ends closes
    // it: after 5 of 10 announced bytes, or before any answer.
    const FailureCase cases[] = {
        {"404", Script().readRequest().send(
                    httpResponse(404, "Not Found", {{"Content-Length", "2"}}, "no"))},
        {"500",
         Script().readRequest().send(httpResponse(500, "Error", {{"Content-Length", "0"}}, ""))},
        {"redirect", Script().readRequest().send(httpResponse(
                         302, "Found", {{"Location", "/other.htm"}, {"Content-Length", "0"}}, ""))},
        {"endless header line",
         Script().readRequest().send("HTTP/1.1 200 OK\r\nX-Endless: ").sendEndless("a")},
        {"header line over the limit",
         Script().readRequest().send("HTTP/1.1 200 OK\r\n" + longLine +
                                     "Content-Length: 1\r\n\r\nx")},
        {"silent server", Script().readRequest().pause(10s)},
        {"silent after part of the body",
         Script()
             .readRequest()
             .send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n12345")
             .pause(10s)},
        {"closed before the body ends",
         Script().readRequest().send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n12345")},
        {"closed without an answer", Script().readRequest()},
    };
    for (const FailureCase& c : cases) {
        // A new server for each case keeps the connection count apart; a count of 2 would mean a
        // retry or a followed redirect.
        ScriptedHttpServer server;
        server.enqueue(c.script);
        // The 1500 ms wait must stay well below the scripted pauses of 10 s, or the silent cases
        // would end by a close instead of a timeout.
        HttpClient client(platform::HttpClientOptions{.readTimeoutMs = 1500});
        EXPECT_THROW(client.get(server.url("/e.htm")), HttpError) << c.what;
        EXPECT_EQ(server.connectionCount(), 1u) << c.what << ": nothing is followed or retried";
    }
}

TEST(HttpClient, AcceptsAHeaderLineAtTheLimit) {
    // 8 characters of name and 16376 of value give 16384, the longest line that still passes.
    const std::string line = "X-Long: " + std::string(16384 - 8, 'a') + "\r\n";
    ScriptedHttpServer server;
    server.enqueue(
        Script().readRequest().send("HTTP/1.1 200 OK\r\n" + line + "Content-Length: 2\r\n\r\nok"));
    HttpClient client;
    EXPECT_EQ(client.get(server.url("/e.htm")), "ok");
}

TEST(HttpClient, ConnectionRefusedFails) {
    std::string url;
    {
        // The server lives only in this block. Its URL outlasts it and then names a port where
        // nothing listens any more.
        ScriptedHttpServer gone;
        url = gone.url("/e.htm");
    }
    HttpClient client;
    EXPECT_THROW(client.get(url), HttpError);
}

TEST(HttpClient, KeepsCookiesForItsLife) {
    ScriptedHttpServer server;
    server.enqueue(Script().readRequest().send(httpResponse(
        200, "OK", {{"Set-Cookie", "session=abc; Path=/"}, {"Content-Length", "1"}}, "1")));
    server.enqueue(Script().readRequest().send(okResponse("2")));
    HttpClient client;
    // The first answer closes its connection, so each request arrives on a connection of its own.
    EXPECT_EQ(client.get(server.url("/a.htm")), "1");
    EXPECT_EQ(client.get(server.url("/b.htm")), "2");
    ASSERT_TRUE(server.waitForClosed(2));
    EXPECT_EQ(server.received(0).find("Cookie"), std::string::npos);
    // The line breaks around the text make it match a complete header line, so the Path attribute
    // must not be sent back with the cookie.
    EXPECT_NE(server.received(1).find("\r\nCookie: session=abc\r\n"), std::string::npos);
}

TEST(HttpClient, IgnoresProxyEnvironment) {
    ScriptedHttpServer server;
    server.enqueue(Script().readRequest().send(okResponse("direct")));
    ::setenv("http_proxy", "http://127.0.0.1:9", 1);
    ::setenv("HTTP_PROXY", "http://127.0.0.1:9", 1);
    ::setenv("ALL_PROXY", "http://127.0.0.1:9", 1);
    HttpClient client;
    std::string body;
    // The exception is caught here so that the variables are removed even when the request fails;
    // otherwise they would stay set for later tests in this process.
    EXPECT_NO_THROW(body = client.get(server.url("/e.htm")));
    ::unsetenv("http_proxy");
    ::unsetenv("HTTP_PROXY");
    ::unsetenv("ALL_PROXY");
    EXPECT_EQ(body, "direct");
}

} // namespace

namespace {

// A body longer than the caller's limit fails, whether its length is announced or not, and a
// transfer slower than the throughput floor fails even though each byte comes in time.
TEST(HttpClient, BodyLimitAndThroughputFloor) {
    // One server holds four answers for the four requests below: 11 bytes, 11 bytes without a
    // Content-Length, exactly 10 bytes, and the trickle.
    ScriptedHttpServer server;
    server.enqueue(Script().readRequest().send(okResponse("0123456789A")));
    server.enqueue(Script().readRequest().send(
        httpResponse(200, "OK", {{"Connection", "close"}}, "0123456789A")));
    server.enqueue(Script().readRequest().send(okResponse("0123456789")));
    Script trickle = Script().readRequest().send("HTTP/1.1 200 OK\r\nContent-Length: 60\r\n\r\n");
    // 60 bytes at 100 ms apiece take about 6 s. A window of 1500 ms sees some 15 of them, far
    // below 1024, while no single gap comes near the read timeout of 5000 ms.
    for (int i = 0; i < 60; ++i)
        trickle.send("x").pause(100ms);
    server.enqueue(trickle);

    HttpClient client(platform::HttpClientOptions{
        .readTimeoutMs = 5000, .throughput = {.minBytes = 1024, .windowMs = 1500}});
    for (int i = 0; i < 2; ++i) {
        // The message is checked as well as the type, since a dropped connection or a timeout
        // would raise HttpError too.
        try {
            client.get(server.url("/v"), 10);
            ADD_FAILURE() << "a body of 11 bytes passed a limit of 10";
        } catch (const HttpError& error) {
            EXPECT_NE(std::string(error.what()).find("answer longer than 10 bytes"),
                      std::string::npos)
                << error.what();
        }
    }
    // A body of exactly the limit is accepted.
    EXPECT_EQ(client.get(server.url("/v"), 10), "0123456789");
    const auto start = std::chrono::steady_clock::now();
    try {
        client.get(server.url("/slow"));
        ADD_FAILURE() << "the trickle passed";
    } catch (const HttpError& error) {
        EXPECT_NE(std::string(error.what()).find("fewer than 1024 bytes in 1500 ms"),
                  std::string::npos)
            << error.what();
    }
    // Ending within 4 s shows that the floor stopped the transfer, not the end of the body at
    // about 6 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
}

} // namespace
