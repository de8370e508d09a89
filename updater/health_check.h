// The health check of a release: one of its listed files, run with arguments once the new
// files are in and before the install is kept. Exit status 0 keeps the install; anything else,
// or no end within the time allowed, rolls it back.
//
// The file list names it before its first section, as
//   healthcheck=<listed name> <arguments>
// with the name and the arguments separated by spaces or tabs (no quoting: neither can hold a
// space). The line is part of the list's bytes, so a signature covers it, and the program
// must have a sha256 in the list, so that only the bytes the list names are run.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane {

struct HealthCheck {
    std::string program;                // a listed name, as the list spells it
    std::vector<std::string> arguments; // after the program's own name
    std::chrono::milliseconds timeout{60000};

    // "program arg1 arg2", for messages.
    std::string CommandText() const;
};

// Reads the value of a "healthcheck" key: the program's listed name, then the arguments.
// Nothing when the value holds no name.
std::optional<HealthCheck> ParseHealthCheck(std::string_view value);

struct [[nodiscard]] HealthCheckOutcome {
    bool passed = false;
    // When not passed: how it ended ("exit status 3", "killed by signal 6", "no end within 60
    // seconds, killed", "cannot be started: ...").
    std::string ending;
    std::vector<std::string> lastLines; // the last lines of its output (both streams)
};

// The lines of output kept for the log.
inline constexpr size_t kHealthCheckLogLines = 10;

// Runs `executable` with the check's arguments in `workingFolder`, without a shell, its
// standard output and standard error captured through one pipe and its standard input empty.
// It runs in a process group of its own, which is killed (SIGKILL) when the time runs out and
// once it has ended, so that nothing it started outlives the check.
HealthCheckOutcome RunHealthCheck(const std::filesystem::path& executable,
                                  const std::filesystem::path& workingFolder,
                                  const HealthCheck& check);

} // namespace kelvane
