/*
 * Runs a release's health check as a child process and turns its end into an outcome.
 * ParseHealthCheck splits the list's value into words; RunHealthCheck spawns the executable its
 * caller passes, not the parsed name, with the parsed arguments. One loop then both empties the
 * pipe and asks whether the child has ended, until the deadline. The process group is killed
 * before the last read, and the wait status and kept output become text for the log.
 */
#include "updater/health_check.h"

#include "platform/files/unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kelvane {
namespace {

// The output kept while the check runs: enough for the last lines, bounded whatever it
// writes.
constexpr size_t kKeptOutputBytes = 16 * 1024;

// Trims only once the text passes twice the kept size, so that not every read moves the whole
// tail. A read of 4096 bytes onto 32768 makes 36864; the first 20480 go and the last 16384 stay.
void keepTail(std::string& output, const char* bytes, size_t count) {
    output.append(bytes, count);
    if (output.size() > 2 * kKeptOutputBytes)
        output.erase(0, output.size() - kKeptOutputBytes);
}

std::vector<std::string> lastLinesOf(std::string_view output, size_t count) {
    std::vector<std::string> lines;
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r'))
        output.remove_suffix(1);
    // Works backwards from the end, each turn cutting a line together with the line feed before
    // it: "a\n\nb" gives "b", "" and "a", put in order afterwards. Blank lines at the end are gone
    // already, so they do not use up the count.
    while (!output.empty() && lines.size() < count) {
        const size_t lf = output.rfind('\n');
        std::string_view line = lf == std::string_view::npos ? output : output.substr(lf + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        lines.emplace_back(line);
        output.remove_suffix(lf == std::string_view::npos ? output.size() : output.size() - lf);
    }
    std::reverse(lines.begin(), lines.end());
    return lines;
}

std::string endingOf(int status) {
    if (WIFEXITED(status))
        return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "killed by signal " + std::to_string(WTERMSIG(status));
    return "ended with wait status " + std::to_string(status);
}

// Reads what the pipe holds now; false at its end or on an error.
bool drain(int fd, std::string& output) {
    char buffer[4096];
    while (true) {
        // The descriptor must be non-blocking: running dry then shows as EAGAIN, which returns
        // true, while 0 means that no write end is left open. On a blocking one this loop would
        // wait for more output instead of returning.
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            keepTail(output, buffer, static_cast<size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

} // namespace

std::string HealthCheck::CommandText() const {
    std::string text = program;
    for (const std::string& argument : arguments)
        text += " " + argument;
    return text;
}

std::optional<HealthCheck> ParseHealthCheck(std::string_view value) {
    std::vector<std::string> words;
    size_t at = 0;
    while (true) {
        at = value.find_first_not_of(" \t", at);
        if (at == std::string_view::npos)
            break;
        const size_t end = value.find_first_of(" \t", at);
        // For the last word end is npos; end - at then covers at least what is left, substr stops
        // at the end of the value, and the next search finds nothing.
        words.emplace_back(value.substr(at, end - at));
        at = end;
    }
    if (words.empty())
        return std::nullopt;
    HealthCheck check;
    check.program = words.front();
    check.arguments.assign(words.begin() + 1, words.end());
    return check;
}

HealthCheckOutcome RunHealthCheck(const std::filesystem::path& executable,
                                  const std::filesystem::path& workingFolder,
                                  const HealthCheck& check) {
    HealthCheckOutcome outcome;
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        outcome.ending = std::string("cannot be started: pipe: ") + std::strerror(errno);
        return outcome;
    }
    platform::UniqueFd readEnd(pipeEnds[0]);
    platform::UniqueFd writeEnd(pipeEnds[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDERR_FILENO);
    posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The signal mask and ignored signals pass through exec, so the child gets an empty mask and
    // the default SIGPIPE whatever the updater has set. Group 0 makes the child's pid its group
    // id, which kill(-pid) below relies on.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                              POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);

    std::vector<std::string> words = {executable.string()};
    words.insert(words.end(), check.arguments.begin(), check.arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int spawned =
        ::posix_spawn(&pid, executable.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // With the updater's own write end still open, the pipe would never report its end.
    writeEnd = platform::UniqueFd();
    if (spawned != 0) {
        outcome.ending = "cannot be started: " + std::string(std::strerror(spawned));
        return outcome;
    }

    ::fcntl(readEnd.get(), F_SETFL, O_NONBLOCK);
    std::string output;
    const auto deadline = std::chrono::steady_clock::now() + check.timeout;
    bool pipeOpen = true;
    int status = 0;
    bool ended = false;
    while (!ended) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        if (pipeOpen) {
            pollfd entry{readEnd.get(), POLLIN, 0};
            // Short waits: the check may end while something it started keeps the pipe open.
            ::poll(&entry, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
            pipeOpen = drain(readEnd.get(), output);
        } else {
            ::usleep(20000);
        }
        const pid_t waited = ::waitpid(pid, &status, WNOHANG);
        ended = waited == pid;
    }
    // Whatever the check (or what it started) still runs goes now.
    ::kill(-pid, SIGKILL);
    // The group has been sent SIGKILL already, so the blocking waitpid here only collects the
    // child. Its status is not looked at: a check that ran out of time has not passed, and passed
    // stays false.
    if (!ended) {
        ::waitpid(pid, &status, 0);
        const long long ms = check.timeout.count();
        outcome.ending =
            "no end within " +
            (ms % 1000 == 0 ? std::to_string(ms / 1000) + " seconds" : std::to_string(ms) + " ms") +
            ", killed";
    } else {
        outcome.ending = endingOf(status);
        outcome.passed = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    // Output written after the loop's last read is still in the pipe, and it may hold the very
    // lines that tell why the check failed.
    if (pipeOpen)
        drain(readEnd.get(), output);
    outcome.lastLines = lastLinesOf(output, kHealthCheckLogLines);
    return outcome;
}

} // namespace kelvane
