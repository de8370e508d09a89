// A scriptable HTTP server for tests: it listens on 127.0.0.1 on a free port, runs on its own
// threads, records every byte each connection sends it, and answers each connection with
// exactly the bytes, pauses and closes its script says.
//
//   ScriptedHttpServer server;
//   server.enqueue(Script().readRequest().send(httpResponse(200, "OK", {}, "1.2")));
//   ... connect to 127.0.0.1:server.port() ...
//   EXPECT_EQ(server.received(0), "GET / HTTP/1.1\r\n...");
//
// Connections take the enqueued scripts in the order they are accepted; a connection for which
// no script is left is closed at once (after reading whatever request it sends). Every wait of
// the server is bounded, and the destructor stops everything promptly.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport {

using namespace std::chrono_literals;

// What the server does on one connection, step by step. When the steps run out the server
// closes the connection.
class Script {
public:
    using Responder = std::function<std::string(const std::string& request)>;

    // Reads one request head: up to and including the first empty line (CR LF CR LF) after
    // the previous one. Gives up after `limit` or when the client closes.
    Script& readRequest(std::chrono::milliseconds limit = 10s);
    // Sends bytes exactly as given.
    Script& send(std::string bytes);
    // Sends the answer that responder makes from the last request read; with cutAfter, only
    // its first cutAfter bytes (the connection then closes when the script ends).
    Script& respond(Responder responder, size_t cutAfter = std::string::npos);
    // Waits (a server shutdown ends the wait early).
    Script& pause(std::chrono::milliseconds duration);
    // Sends pattern again and again until the client closes or maxBytes went out: an endless
    // line when the pattern holds no line end.
    Script& sendEndless(std::string pattern, size_t maxBytes = 8u << 20);
    // Keeps the connection open, reading and recording, until the client closes it or
    // `limit` passes: a server that keeps a connection alive after its answer.
    Script& holdOpen(std::chrono::milliseconds limit = 10s);
    // Runs a function on the server's thread at this point of the exchange.
    Script& call(std::function<void()> action);

    struct Step;
    const std::vector<std::shared_ptr<Step>>& steps() const { return steps_; }

private:
    std::vector<std::shared_ptr<Step>> steps_;
};

class ScriptedHttpServer {
public:
    ScriptedHttpServer();  // listens at once
    ~ScriptedHttpServer(); // closes every connection and joins the threads
    ScriptedHttpServer(const ScriptedHttpServer&) = delete;
    ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by path.
    std::string url(std::string_view path) const;

    // The script for the next connection that has none yet.
    void enqueue(Script script);
    // The same script for each of the next `count` connections.
    void enqueue(const Script& script, int count);

    // How many connections were accepted so far.
    size_t connectionCount() const;
    // Every byte connection `index` (0 = first accepted) sent, so far.
    std::string received(size_t index) const;
    // Waits until `count` connections have ended (or `limit` passed); true when they have.
    bool waitForClosed(size_t count, std::chrono::milliseconds limit = 10s) const;

    struct State;

private:
    void acceptLoop();

    int port_ = 0;
    std::shared_ptr<State> state_;
};

// An HTTP/1.1 answer: status line, each header as "Name: value", an empty line, the body.
// Headers are written as given; nothing is added (no Content-Length unless listed).
std::string httpResponse(int status, std::string_view reason,
                         const std::vector<std::pair<std::string, std::string>>& headers,
                         std::string_view body);
// 200 OK with Content-Length and `body`; 404 Not Found with an empty body.
std::string okResponse(std::string_view body);
std::string notFoundResponse();

// How rangedFileResponder answers.
struct FileAnswer {
    std::string extraHeaders; // more header lines, each ending in CR LF (ETag, ...)
};

// A responder serving `content` like a plain file server: HEAD gets 200 with Content-Length
// and no body; GET with "Range: bytes=N-" (any letter case) gets 206 with Content-Range and
// the bytes from N, or 416 when N is at or past the end; GET without a range gets 200 and all.
Script::Responder rangedFileResponder(std::string content, FileAnswer answer = {});

// Enqueues the HEAD and the GET connection of one file, answered by rangedFileResponder;
// `duringGet` runs once the GET request has been read, before the answer.
void enqueueFile(ScriptedHttpServer& server, const std::string& content, FileAnswer answer = {},
                 std::function<void()> duringGet = {});

} // namespace testsupport
