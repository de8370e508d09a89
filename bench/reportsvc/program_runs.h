// What the Dorvik benchmarks share: running a program as a user would (its output discarded)
// and printing each of our figures against its peer's.
#pragma once

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace bench {

// One run of a program: whether it exited 0, its wall time, its processor time (user and
// system) and its peak resident memory.
struct ProgramRun {
    bool ok = false;
    double seconds = 0;
    double cpuSeconds = 0;
    long peakKiB = 0;
};

// Runs a program with `input` (a file, or nothing) as its standard input, its output
// discarded and `environment` ("NAME=value") added to this process's.
inline ProgramRun runProgramMeasured(const std::vector<std::string>& arguments,
                                     const std::string& input = {},
                                     const std::vector<std::string>& environment = {}) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.empty() ? "/dev/null" : input.c_str(),
                                     O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv, envp;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    for (char** variable = environ; *variable; ++variable)
        envp.push_back(*variable);
    for (const std::string& variable : environment)
        envp.push_back(const_cast<char*>(variable.c_str()));
    envp.push_back(nullptr);
    ProgramRun run;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    int status = -1;
    struct rusage usage {};
    if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0 &&
        ::wait4(pid, &status, 0, &usage) == pid) {
        run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        run.peakKiB = usage.ru_maxrss;
        run.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    posix_spawn_file_actions_destroy(&actions);
    return run;
}

// The same, true when the program exits 0.
inline bool runProgram(const std::vector<std::string>& arguments, const std::string& input = {},
                       const std::vector<std::string>& environment = {}) {
    return runProgramMeasured(arguments, input, environment).ok;
}

// The fastest of `runs` runs; throws naming `what` when one fails.
inline ProgramRun bestRun(int runs, const std::string& what,
                          const std::vector<std::string>& arguments,
                          const std::string& input = {}) {
    ProgramRun fastest;
    for (int i = 0; i < runs; ++i) {
        ProgramRun run = runProgramMeasured(arguments, input);
        if (!run.ok)
            throw std::runtime_error(what + " failed");
        if (i == 0 || run.seconds < fastest.seconds)
            fastest = run;
    }
    return fastest;
}

// A peer script's own time, best of `runs`: the shell command prints "<pages> <seconds>",
// timed by the script around its work only. Throws naming `what` when it fails.
inline double bestPeerSeconds(int runs, const std::string& what, const std::string& command) {
    double fastest = 0;
    for (int i = 0; i < runs; ++i) {
        FILE* pipe = ::popen(command.c_str(), "r");
        int pages = 0;
        double seconds = 0;
        const bool read = pipe && std::fscanf(pipe, "%d %lf", &pages, &seconds) == 2;
        if (!pipe || ::pclose(pipe) != 0 || !read)
            throw std::runtime_error(what + " failed");
        if (i == 0 || seconds < fastest)
            fastest = seconds;
    }
    return fastest;
}

// Keeps each benchmark's real time per iteration to print the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (!run.error_occurred && run.iterations > 0) {
                std::string name = run.benchmark_name();
                name = name.substr(0, name.find("/iterations")).substr(0, name.find("/real_time"));
                seconds[name] = run.GetAdjustedRealTime() / 1e3;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void printRatio(const char* ours, const char* peer, const char* what, const char* goal = "") {
        const double a = seconds[ours];
        const double b = seconds[peer];
        if (a > 0 && b > 0)
            std::printf("%-50s %9.1f ms vs %9.1f ms: ratio %.2f%s\n", what, a * 1e3, b * 1e3, a / b,
                        goal);
    }

    std::map<std::string, double> seconds;
};

} // namespace bench
