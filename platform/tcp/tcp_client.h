// A blocking TCP client connection.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

// A failed lookup, connect, send or receive.
class TcpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A receive with a time limit that saw no data within the limit.
class TcpTimeout : public TcpError {
public:
    using TcpError::TcpError;
};

class TcpClient {
public:
    TcpClient() = default;
    ~TcpClient();
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;

    // Host name or address literal, and port; only while closed (std::logic_error otherwise).
    void setHost(std::string host);
    void setPort(int port);
    const std::string& host() const { return host_; }
    int port() const { return port_; }

    // Looks up the host and connects, blocking; tries each address the lookup gives, each for
    // at most connectTimeoutMs (negative: as long as the system tries). Does nothing when
    // already open. Raises TcpError on failure.
    void open(int connectTimeoutMs = -1);
    // Closes the connection; does nothing when already closed.
    void close();
    // True from a successful open until close(), or until a send or receive error closed it.
    bool isOpen() const { return fd_ >= 0; }

    // Sends every byte, blocking. Raises TcpError (and closes) on failure.
    void sendAll(std::string_view data);

    // Blocks until data arrives; returns the count received (at most capacity), or 0 when the
    // peer has closed the connection. Raises TcpError (and closes) on a connection error.
    size_t receive(char* buffer, size_t capacity);

    // As receive, but waits at most timeoutMs for data; raises TcpTimeout when none came.
    size_t receiveWithin(char* buffer, size_t capacity, int timeoutMs);

    // True when a byte can be read, or the peer has closed the connection, within timeoutMs.
    bool waitReadable(int timeoutMs);

    // Reads one byte, waiting at most timeoutMs. Returns 1, or 0 when the peer has closed the
    // connection or the time ran out. Raises TcpError (and closes) on a connection error.
    int readByte(char& byte, int timeoutMs);

private:
    void requireOpen() const;
    [[noreturn]] void failAndClose(const std::string& what);

    std::string host_;
    int port_ = 0;
    int fd_ = -1;
};

} // namespace platform
