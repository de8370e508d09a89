// The one wording of a failed whole-file read or write, for every program that reports one (the
// designer opening a template, dorvik importing one): Cannot open file "/t/x.frf". No such file
// or directory
#pragma once

#include "platform/files/files.h"

#include <cstring>
#include <filesystem>
#include <string>

namespace platform {

inline std::string fileFailureMessage(const FileFailure& failure,
                                      const std::filesystem::path& path) {
    return "Cannot " + std::string(failure.verb()) + " file \"" + path.string() + "\". " +
           std::strerror(failure.systemError);
}

} // namespace platform
