/*
 * Checks the blocking TCP client against a scripted server on the loopback address, from
 * connecting through sending and receiving to the ways a connection ends. The tests separate
 * outcomes that look alike: a silent peer, a peer that closed, a refused connection and one that
 * never completes. Host and port are set before open, and the scripted pauses outlast the client's
 * waits so that the silence is real.
 */
#include "platform/tcp/tcp_client.h"
#include "tests/support/scripted_http_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using platform::TcpClient;
using testsupport::Script;
using testsupport::ScriptedHttpServer;
using namespace std::chrono_literals;

// The port has to be set before open, since setPort throws on an open client.
void connect(TcpClient& client, const ScriptedHttpServer& server) {
    client.setHost("127.0.0.1");
    client.setPort(server.port());
    client.open();
}

TEST(TcpClient, SendsEveryByteAndReceivesTheAnswer) {
    ScriptedHttpServer server;
    server.enqueue(Script().readRequest().send("answer"));
    TcpClient client;
    EXPECT_FALSE(client.isOpen());
    connect(client, server);
    EXPECT_TRUE(client.isOpen());
    client.open(); // already open: nothing happens
    EXPECT_THROW(client.setPort(1), std::logic_error);

    const std::string request = "HEAD //x HTTP/1.1\r\nHost: h\r\n\r\n";
    client.sendAll(request);
    char buffer[64];
    std::string answer;
    // receive returns 0 once the server has closed, which ends the loop; asking again gives 0
    // again.
    while (size_t n = client.receive(buffer, sizeof buffer))
        answer.append(buffer, n);
    EXPECT_EQ(answer, "answer");
    EXPECT_EQ(client.receive(buffer, sizeof buffer), 0u) << "closed by the server";
    client.close();
    EXPECT_FALSE(client.isOpen());
    // Closing a closed client is allowed and does nothing.
    client.close();
    ASSERT_TRUE(server.waitForClosed(1));
    EXPECT_EQ(server.connectionCount(), 1u) << "the second open made no connection";
    EXPECT_EQ(server.received(0), request);
}

TEST(TcpClient, ReadByteWaitsAtMostItsTime) {
    ScriptedHttpServer server;
    // The script does not wait for a request, so the server speaks first. Its pause of 5 s far
    // outlasts the waits of 50 ms below.
    server.enqueue(Script().send("ab").pause(5s).send("c"));
    TcpClient client;
    connect(client, server);
    char byte = 0;
    EXPECT_EQ(client.readByte(byte, 2000), 1);
    EXPECT_EQ(byte, 'a');
    EXPECT_EQ(client.readByte(byte, 2000), 1);
    EXPECT_EQ(byte, 'b');
    EXPECT_FALSE(client.waitReadable(50)) << "the server is silent";
    EXPECT_EQ(client.readByte(byte, 50), 0);
    EXPECT_TRUE(client.isOpen()) << "a wait that runs out does not close";
}

// readByte returns 0 both for a close and for a wait that runs out. waitReadable tells them apart:
// it is true after a close and false during silence.
TEST(TcpClient, ServerCloseReadsAsZeroAndCountsAsReadable) {
    ScriptedHttpServer server;
    server.enqueue(Script().send("x"));
    TcpClient client;
    connect(client, server);
    char byte = 0;
    EXPECT_EQ(client.readByte(byte, 2000), 1);
    EXPECT_TRUE(client.waitReadable(2000));
    EXPECT_EQ(client.readByte(byte, 2000), 0);
}

TEST(TcpClient, ReceiveWithinRaisesTimeoutOnSilence) {
    ScriptedHttpServer server;
    server.enqueue(Script().send("12").pause(5s));
    TcpClient client;
    connect(client, server);
    char buffer[16];
    // Two bytes satisfy the call although the buffer has room for 16: it returns what has arrived
    // and does not wait to fill the buffer.
    EXPECT_EQ(client.receiveWithin(buffer, sizeof buffer, 2000), 2u);
    EXPECT_THROW(client.receiveWithin(buffer, sizeof buffer, 100), platform::TcpTimeout);
}

TEST(TcpClient, ConnectFailureRaises) {
    int closedPort;
    {
        // The server is gone after this block, so its port number refuses connections.
        ScriptedHttpServer gone;
        closedPort = gone.port();
    }
    TcpClient client;
    client.setHost("127.0.0.1");
    client.setPort(closedPort);
    EXPECT_THROW(client.open(), platform::TcpError);
    EXPECT_FALSE(client.isOpen());
    // The failed open left the client closed, so the port may be changed again. Port 0 is no valid
    // target and fails in the same way.
    client.setPort(0);
    EXPECT_THROW(client.open(), platform::TcpError);
}

// A peer that never completes the handshake (here a listener whose queue is full) is given
// up after the connect wait.
TEST(TcpClient, ConnectGivesUpAfterItsWait) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed address leaves the port at 0, so bind lets the system pick a free one, and
    // getsockname below reads it back for the clients.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    // Fill the accept queue with connections nobody accepts.
    std::vector<std::unique_ptr<TcpClient>> filling;
    bool blocked = false;
    // How many connections fit in the queue is up to the system, so clients are added until one
    // fails, eight at most. That one must give up after its 300 ms, with 2 s as a generous bound.
    for (int i = 0; i < 8 && !blocked; ++i) {
        auto client = std::make_unique<TcpClient>();
        client->setHost("127.0.0.1");
        client->setPort(ntohs(address.sin_port));
        const auto start = std::chrono::steady_clock::now();
        try {
            client->open(300);
            filling.push_back(std::move(client));
        } catch (const platform::TcpError& error) {
            blocked = true;
            EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
            EXPECT_NE(std::string(error.what()).find("timed out"), std::string::npos)
                << error.what();
        }
    }
    EXPECT_TRUE(blocked) << "the listener's queue never filled";
    ::close(listener);
}

TEST(TcpClient, SendToAClosedPeerRaisesAndCloses) {
    ScriptedHttpServer server;
    server.enqueue(Script()); // closes at once
    TcpClient client;
    connect(client, server);
    ASSERT_TRUE(server.waitForClosed(1));
    // The first sends after the peer's close can still succeed, because the system buffers them
    // and learns of the close only from the peer's reply. 1000 blocks of 65536 bytes leave ample
    // room for the error to show. It must arrive as an exception, not as a SIGPIPE that ends the
    // test program.
    const std::string block(1 << 16, 'x');
    EXPECT_THROW(
        {
            for (int i = 0; i < 1000; ++i)
                client.sendAll(block);
        },
        platform::TcpError);
    EXPECT_FALSE(client.isOpen());
}

} // namespace
