/*
 * Plays scripted byte exchanges over loopback TCP, so that a client meets exactly the answers,
 * delays and early closes a test wants. The builder methods of Script only append steps; nothing
 * runs until the accept thread gives a queued script to a new connection and starts a thread that
 * walks the steps in runConnection. These threads and the test's own calls meet in State: one
 * mutex guards the script queue, the received bytes and the closed count, while an atomic flag and
 * an eventfd carry the stop signal. Enqueue a script before its client connects, because an empty
 * queue means a fallback script.
 */
#include "tests/support/scripted_http_server.h"

#include <arpa/inet.h>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace testsupport {

using Clock = std::chrono::steady_clock;

// One struct serves all kinds, and a step leaves the fields its kind does not use at their
// defaults. For ReadRequest and HoldOpen duration is an upper limit, for Pause it is the wait
// itself.
struct Script::Step {
    enum Kind { ReadRequest, Send, Respond, Pause, SendEndless, HoldOpen, Call } kind;
    std::string bytes;
    Responder responder;
    size_t cutAfter = std::string::npos;
    std::chrono::milliseconds duration{0};
    size_t maxBytes = 0;
    std::function<void()> action;
};

namespace {

std::shared_ptr<Script::Step> makeStep(Script::Step::Kind kind) {
    auto step = std::make_shared<Script::Step>();
    step->kind = kind;
    return step;
}

} // namespace

Script& Script::readRequest(std::chrono::milliseconds limit) {
    auto step = makeStep(Step::ReadRequest);
    step->duration = limit;
    steps_.push_back(step);
    return *this;
}

Script& Script::send(std::string bytes) {
    auto step = makeStep(Step::Send);
    step->bytes = std::move(bytes);
    steps_.push_back(step);
    return *this;
}

Script& Script::respond(Responder responder, size_t cutAfter) {
    auto step = makeStep(Step::Respond);
    step->responder = std::move(responder);
    step->cutAfter = cutAfter;
    steps_.push_back(step);
    return *this;
}

Script& Script::pause(std::chrono::milliseconds duration) {
    auto step = makeStep(Step::Pause);
    step->duration = duration;
    steps_.push_back(step);
    return *this;
}

Script& Script::sendEndless(std::string pattern, size_t maxBytes) {
    auto step = makeStep(Step::SendEndless);
    step->bytes = std::move(pattern);
    step->maxBytes = maxBytes;
    steps_.push_back(step);
    return *this;
}

Script& Script::holdOpen(std::chrono::milliseconds limit) {
    auto step = makeStep(Step::HoldOpen);
    step->duration = limit;
    steps_.push_back(step);
    return *this;
}

Script& Script::call(std::function<void()> action) {
    auto step = makeStep(Step::Call);
    step->action = std::move(action);
    steps_.push_back(step);
    return *this;
}

// Everything the server's threads share.
struct ScriptedHttpServer::State {
    int listenFd = -1;
    int stopFd = -1; // eventfd, readable once the server stops
    std::atomic<bool> stopping{false};
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::deque<Script> scripts;
    // Entries are added in accept order and not removed, so an index stays valid as long as the
    // server lives.
    std::vector<std::string> received; // per accepted connection
    size_t closed = 0;
    // Needs no lock: the acceptor thread alone adds to it, and the destructor reads it only after
    // joining that thread.
    std::vector<std::thread> connections;
    std::thread acceptor;

    // Waits until fd has one of events, the server stops or the deadline passes.
    // Returns the poll result bits for fd, or 0.
    short waitFor(int fd, short events, Clock::time_point deadline) const {
        for (;;) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            // The cast truncates toward zero, so a deadline missed by less than a millisecond
            // still counts as 0 and gets a non-blocking poll.
            if (left.count() < 0 || stopping)
                return 0;
            pollfd fds[2] = {{fd, events, 0}, {stopFd, POLLIN, 0}};
            // Capped at one second because the time left may not fit poll's int; the accept loop
            // passes time_point::max(). With 2500 ms left and no event, the rounds last 1000, 1000
            // and about 500 ms.
            int n = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000)));
            if (n < 0 && errno != EINTR)
                return 0;
            // Checked before fd, so that a stop wins even when fd is ready too.
            if (fds[1].revents != 0)
                return 0;
            // poll reports POLLHUP and POLLERR without being asked; callers take any bit as ready
            // and let recv or send find the error.
            if (n > 0 && fds[0].revents != 0)
                return fds[0].revents;
        }
    }

    void record(size_t index, const char* data, size_t size) {
        std::lock_guard lock(mutex);
        received[index].append(data, size);
    }

    // Reads what is there (after waiting until the deadline for something); false when the
    // peer closed, failed, or nothing came in time.
    bool readSome(int fd, size_t index, Clock::time_point deadline) {
        if (waitFor(fd, POLLIN, deadline) == 0)
            return false;
        char buffer[4096];
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        record(index, buffer, static_cast<size_t>(n));
        return true;
    }

    // Sends all bytes unless the peer goes away, the server stops or 10 s pass.
    bool sendAll(int fd, std::string_view data) const {
        // One deadline covers the whole of data, however many partial sends it takes.
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (!data.empty()) {
            if (waitFor(fd, POLLOUT, deadline) == 0)
                return false;
            // MSG_NOSIGNAL turns a send to a closed peer into an error return, where SIGPIPE would
            // end the test program. MSG_DONTWAIT keeps a full socket buffer from blocking past the
            // deadline or the stop signal.
            ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            if (n <= 0)
                return false;
            data.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    }

    // Returns a copy, because the acceptor may grow the vector and move its strings as soon as the
    // lock is released.
    std::string receivedCopy(size_t index) const {
        std::lock_guard lock(mutex);
        return received[index];
    }

    // Walks the steps until they run out, one fails or the server stops. The socket is closed
    // before the closed count rises, so a test released by waitForClosed knows that the close has
    // already happened.
    void runConnection(int fd, size_t index, Script script) {
        size_t requestEnd = 0; // end of the last request head read
        std::string lastRequest;
        bool alive = true;
        for (const auto& step : script.steps()) {
            if (!alive || stopping)
                break;
            switch (step->kind) {
            case Script::Step::ReadRequest: {
                const auto deadline = Clock::now() + step->duration;
                for (;;) {
                    std::string all = receivedCopy(index);
                    // Looks at the recorded bytes before reading more, starting where the last
                    // head ended. If two heads of 40 bytes each arrive in one recv, the first
                    // ReadRequest sets requestEnd to 40 and the second finds its end at 80 without
                    // touching the socket.
                    size_t end = all.find("\r\n\r\n", requestEnd);
                    if (end != std::string::npos) {
                        lastRequest = all.substr(requestEnd, end + 4 - requestEnd);
                        requestEnd = end + 4;
                        break;
                    }
                    if (!readSome(fd, index, deadline)) {
                        alive = false;
                        break;
                    }
                }
                break;
            }
            case Script::Step::Send:
                alive = sendAll(fd, step->bytes);
                break;
            case Script::Step::Respond: {
                // lastRequest is still empty when no ReadRequest came before this step.
                std::string answer = step->responder(lastRequest);
                // The cut comes after the answer is built, so a Content-Length in it still names
                // the full body. For an answer of 100 bytes, cutAfter 60 sends 60 bytes, and 100
                // or more sends them all.
                if (step->cutAfter < answer.size())
                    answer.resize(step->cutAfter);
                alive = sendAll(fd, answer);
                break;
            }
            case Script::Step::Pause:
                // stopFd takes both poll slots here, so nothing the client does shortens the
                // pause.
                waitFor(stopFd, POLLIN, Clock::now() + step->duration);
                break;
            case Script::Step::SendEndless: {
                size_t sent = 0;
                // The limit is checked between whole patterns, so the total may pass it: a pattern
                // of 1000 bytes with maxBytes 2500 sends 3000.
                while (alive && sent < step->maxBytes && !stopping) {
                    alive = sendAll(fd, step->bytes);
                    sent += step->bytes.size();
                }
                break;
            }
            case Script::Step::HoldOpen: {
                // Fixed before the loop, so traffic from the client does not prolong the step. The
                // end of this step leaves alive set, and the steps after it still run.
                const auto deadline = Clock::now() + step->duration;
                while (readSome(fd, index, deadline)) {
                }
                break;
            }
            case Script::Step::Call:
                // Runs on the connection's thread: data shared with the test needs its own
                // synchronisation, and an exception that escapes ends the program through
                // std::terminate.
                step->action();
                break;
            }
        }
        ::close(fd);
        std::lock_guard lock(mutex);
        ++closed;
        changed.notify_all();
    }
};

ScriptedHttpServer::ScriptedHttpServer() : state_(std::make_shared<State>()) {
    State& s = *state_;
    s.stopFd = ::eventfd(0, EFD_CLOEXEC);
    s.listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s.stopFd < 0 || s.listenFd < 0)
        throw std::runtime_error("test server: cannot create sockets");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, which getsockname reads back below.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(s.listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(s.listenFd, 16) != 0 ||
        ::getsockname(s.listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("test server: cannot listen");
    port_ = ntohs(address.sin_port);
    // Started last, when the socket listens and port_ is set; a throw after this point would
    // destroy a joinable thread and terminate the program.
    s.acceptor = std::thread([this] { acceptLoop(); });
}

// The order matters. The flag and the eventfd wake the waiting threads, the acceptor is joined
// before the vector it fills is walked, and the descriptors are closed last because the threads
// poll them until they end.
ScriptedHttpServer::~ScriptedHttpServer() {
    State& s = *state_;
    s.stopping = true;
    uint64_t one = 1;
    // Nothing reads the counter back, so stopFd stays readable and wakes each thread that polls
    // it, now or later. An eventfd takes writes of eight bytes, hence the uint64_t.
    [[maybe_unused]] ssize_t ignored = ::write(s.stopFd, &one, sizeof one);
    s.acceptor.join();
    for (std::thread& t : s.connections)
        t.join();
    ::close(s.listenFd);
    ::close(s.stopFd);
}

void ScriptedHttpServer::acceptLoop() {
    State& s = *state_;
    const auto forever = Clock::time_point::max();
    while (!s.stopping) {
        // With no deadline to pass, 0 means a stop or a failed poll, and the loop condition tells
        // the two apart.
        if (s.waitFor(s.listenFd, POLLIN, forever) == 0)
            continue;
        int fd = ::accept4(s.listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        Script script;
        size_t index;
        {
            // The script is chosen here and not on the connection's own thread, so that scripts
            // follow the accept order however the threads are scheduled.
            std::lock_guard lock(s.mutex);
            if (!s.scripts.empty()) {
                script = std::move(s.scripts.front());
                s.scripts.pop_front();
            } else {
                // No script left: take the request, if any comes quickly, and close.
                script.readRequest(std::chrono::milliseconds(500));
            }
            index = s.received.size();
            s.received.emplace_back();
        }
        // The thread holds s by reference, which works because the destructor joins it before
        // state_ is released.
        s.connections.emplace_back(
            [&s, fd, index, script = std::move(script)] { s.runConnection(fd, index, script); });
    }
}

std::string ScriptedHttpServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void ScriptedHttpServer::enqueue(Script script) {
    std::lock_guard lock(state_->mutex);
    state_->scripts.push_back(std::move(script));
}

// The queued copies share their step objects, so one responder or action may run on several
// connection threads at once. A count of zero or less enqueues nothing.
void ScriptedHttpServer::enqueue(const Script& script, int count) {
    for (int i = 0; i < count; ++i)
        enqueue(script);
}

size_t ScriptedHttpServer::connectionCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->received.size();
}

// An index not accepted yet gives the same empty text as a connection that has sent nothing;
// connectionCount tells them apart.
std::string ScriptedHttpServer::received(size_t index) const {
    std::lock_guard lock(state_->mutex);
    return index < state_->received.size() ? state_->received[index] : std::string();
}

bool ScriptedHttpServer::waitForClosed(size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(state_->mutex);
    // closed only grows, so connections that ended before this call count too.
    return state_->changed.wait_for(lock, limit, [&] { return state_->closed >= count; });
}

std::string httpResponse(int status, std::string_view reason,
                         const std::vector<std::pair<std::string, std::string>>& headers,
                         std::string_view body) {
    std::string text = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
    for (const auto& [name, value] : headers)
        text += name + ": " + value + "\r\n";
    text += "\r\n";
    text += body;
    return text;
}

std::string okResponse(std::string_view body) {
    return httpResponse(200, "OK", {{"Content-Length", std::to_string(body.size())}}, body);
}

std::string notFoundResponse() {
    return httpResponse(404, "Not Found", {{"Content-Length", "0"}}, "");
}

namespace {

// The request head's start offset for a "bytes=N-" range, or -1 when the request has none.
long long requestedRangeStart(const std::string& request) {
    std::string lower = request;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The leading CR LF ties the match to the start of a header line.
    size_t at = lower.find("\r\nrange: bytes=");
    if (at == std::string::npos)
        return -1;
    // 15 is the length of the searched text, CR LF included. stoll stops at the dash, so
    // "bytes=100-" gives 100.
    return std::stoll(lower.substr(at + 15));
}

} // namespace

// The lambda owns content and answer, so it can run on a connection thread after the caller's
// strings are gone.
Script::Responder rangedFileResponder(std::string content, FileAnswer answer) {
    return [content = std::move(content), answer = std::move(answer)](const std::string& request) {
        const std::string size = std::to_string(content.size());
        const std::string length = "Content-Length: ";
        if (request.rfind("HEAD ", 0) == 0) {
            return "HTTP/1.1 200 OK\r\n" + length + size + "\r\n" + answer.extraHeaders + "\r\n";
        }
        long long from = requestedRangeStart(request);
        if (from < 0) {
            return "HTTP/1.1 200 OK\r\n" + length + size + "\r\n" + answer.extraHeaders + "\r\n" +
                   content;
        }
        // Empty content ends here for any start, so the size() - 1 below cannot wrap around.
        if (static_cast<size_t>(from) >= content.size()) {
            const std::string body = "<html>416</html>";
            return "HTTP/1.1 416 Requested Range Not Satisfiable\r\n" + length +
                   std::to_string(body.size()) + "\r\n" + "Content-Range: bytes */" + size +
                   "\r\n\r\n" + body;
        }
        // For ten bytes of content and from 4, the part has 6 bytes and the range reads "bytes
        // 4-9/10", since the last position is inclusive.
        const std::string part = content.substr(static_cast<size_t>(from));
        return "HTTP/1.1 206 Partial Content\r\n" + length + std::to_string(part.size()) + "\r\n" +
               "Content-Range: bytes " + std::to_string(from) + "-" +
               std::to_string(content.size() - 1) + "/" + size + "\r\n" + answer.extraHeaders +
               "\r\n" + part;
    };
}

// The scripts go by connection order alone: duringGet runs on the second connection, whatever that
// one requests.
void enqueueFile(ScriptedHttpServer& server, const std::string& content, FileAnswer answer,
                 std::function<void()> duringGet) {
    auto responder = rangedFileResponder(content, std::move(answer));
    server.enqueue(Script().readRequest().respond(responder));
    Script get = Script().readRequest();
    // Calling an empty std::function throws, so the step is added only when there is something to
    // run.
    if (duringGet)
        get.call(std::move(duringGet));
    server.enqueue(get.respond(responder));
}

} // namespace testsupport
