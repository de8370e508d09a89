// Runs a program as a child process with its standard output and error captured, bounded by a
// time limit (the child is killed when it runs out).
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace reportsvc_test {

struct ProcessResult {
    int exitCode = -1; // -1 when the child did not exit normally (killed, crashed)
    std::string out;
    std::string err;
};

// `environment` entries are set (an empty value unsets the variable) on top of this process's
// environment.
ProcessResult runProcess(const std::vector<std::string>& arguments,
                         const std::map<std::string, std::string>& environment = {},
                         std::chrono::seconds limit = std::chrono::seconds(120));

} // namespace reportsvc_test
