/*
 * Implements a blocking TCP connection over POSIX sockets. open() resolves the host and tries the
 * addresses in turn through connectWithin; the first that connects is stored in fd_, which the
 * sending and receiving methods share and which is -1 while closed. Calls with a time limit wait
 * in pollReadable for data that is not there yet. Socket errors in send and receive go through
 * failAndClose, so the object must then be opened again, while a timeout leaves the connection
 * open.
 */
#include "platform/tcp/tcp_client.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {
namespace {

std::string errnoText(int error) {
    return std::strerror(error);
}

// poll() for readability, restarting after signals without extending the overall wait.
// Returns true when readable (or hung up / in error, which the following read reports).
bool pollReadable(int fd, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        // Rounded up, so that a wait never ends before its deadline.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd p{fd, POLLIN, 0};
        // A limit that has already passed still gets one poll with 0, which reports data that is
        // waiting. With 0.4 ms left the rounding gives 1, not 0.
        int n = ::poll(&p, 1, left.count() < 0 ? 0 : static_cast<int>(left.count()));
        if (n > 0)
            return true;
        if (n == 0)
            return false;
        if (errno != EINTR)
            throw TcpError("poll failed: " + errnoText(errno));
    }
}

// Connects fd to address, giving up after timeoutMs when it is not negative. Returns 0, or
// the errno of the failure (ETIMEDOUT when the time ran out).
int connectWithin(int fd, const sockaddr* address, socklen_t length, int timeoutMs) {
    if (timeoutMs < 0) {
        int r;
        do {
            r = ::connect(fd, address, length);
        } while (r < 0 && errno == EINTR);
        return r == 0 ? 0 : errno;
    }
    // The flags are kept for restoring, because the socket is non-blocking only while connecting;
    // sendAll and receive count on a blocking one. Failure paths may leave it non-blocking, as
    // open() closes the descriptor then.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        return errno;
    if (::connect(fd, address, length) != 0) {
        if (errno != EINPROGRESS)
            return errno;
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            // Rounded down here, so less than one millisecond left counts as expired, and a limit
            // of 0 succeeds only when connect finishes at once.
            if (left.count() <= 0)
                return ETIMEDOUT;
            pollfd p{fd, POLLOUT, 0};
            int n = ::poll(&p, 1, static_cast<int>(left.count()));
            if (n > 0)
                break;
            if (n < 0 && errno != EINTR)
                return errno;
        }
        // Writable only means that the attempt has ended; SO_ERROR tells whether it succeeded.
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
            return errno;
        if (error != 0)
            return error;
    }
    return ::fcntl(fd, F_SETFL, flags) == 0 ? 0 : errno;
}

} // namespace

TcpClient::~TcpClient() {
    close();
}

void TcpClient::setHost(std::string host) {
    if (isOpen())
        throw std::logic_error("TcpClient: host changed while open");
    host_ = std::move(host);
}

void TcpClient::setPort(int port) {
    if (isOpen())
        throw std::logic_error("TcpClient: port changed while open");
    port_ = port;
}

void TcpClient::open(int connectTimeoutMs) {
    if (isOpen())
        return;
    if (port_ <= 0 || port_ > 65535)
        throw TcpError("invalid port " + std::to_string(port_));
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port_);
    int rc = ::getaddrinfo(host_.c_str(), service.c_str(), &hints, &found);
    if (rc != 0)
        throw TcpError("cannot resolve " + host_ + ": " + ::gai_strerror(rc));
    int lastError = 0;
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        // SOCK_CLOEXEC keeps the connection from being inherited by programs this process starts.
        int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            lastError = errno;
            continue;
        }
        // The limit applies per address: three addresses at 2000 ms each can take 6 seconds.
        // lastError keeps the latest failure, so the final message describes the last address
        // tried.
        lastError = connectWithin(fd, a->ai_addr, a->ai_addrlen, connectTimeoutMs);
        if (lastError == 0) {
            fd_ = fd;
            break;
        }
        ::close(fd);
    }
    ::freeaddrinfo(found);
    if (fd_ < 0)
        throw TcpError("cannot connect to " + host_ + ":" + service + ": " + errnoText(lastError));
}

void TcpClient::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

void TcpClient::requireOpen() const {
    if (!isOpen())
        throw TcpError("connection is not open");
}

void TcpClient::failAndClose(const std::string& what) {
    // Saved first, since close() may change errno.
    int error = errno;
    close();
    throw TcpError(what + ": " + errnoText(error));
}

void TcpClient::sendAll(std::string_view data) {
    requireOpen();
    while (!data.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; otherwise SIGPIPE
        // would by default end the process.
        ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            failAndClose("send failed");
        // send may take only part of the data: when it accepts 4 of 10 bytes, the loop goes on
        // with the last 6.
        data.remove_prefix(static_cast<size_t>(n));
    }
}

size_t TcpClient::receive(char* buffer, size_t capacity) {
    requireOpen();
    for (;;) {
        ssize_t n = ::recv(fd_, buffer, capacity, 0);
        // After the peer's end of stream (0) fd_ stays set, so isOpen() remains true until
        // close().
        if (n >= 0)
            return static_cast<size_t>(n);
        if (errno != EINTR)
            failAndClose("receive failed");
    }
}

size_t TcpClient::receiveWithin(char* buffer, size_t capacity, int timeoutMs) {
    requireOpen();
    // Data that is already there is taken without a poll first.
    for (;;) {
        ssize_t n = ::recv(fd_, buffer, capacity, MSG_DONTWAIT);
        if (n >= 0)
            return static_cast<size_t>(n);
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            break;
        if (errno != EINTR)
            failAndClose("receive failed");
    }
    if (!pollReadable(fd_, timeoutMs))
        throw TcpTimeout("no data within " + std::to_string(timeoutMs) + " ms");
    return receive(buffer, capacity);
}

bool TcpClient::waitReadable(int timeoutMs) {
    requireOpen();
    return pollReadable(fd_, timeoutMs);
}

int TcpClient::readByte(char& byte, int timeoutMs) {
    requireOpen();
    if (!pollReadable(fd_, timeoutMs))
        return 0;
    // End of stream and a timeout look the same to the caller, and byte is left unchanged in both
    // cases.
    return receive(&byte, 1) == 1 ? 1 : 0;
}

} // namespace platform
