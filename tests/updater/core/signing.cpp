/*
 * Starts the minisign program through a shell and hands the files it writes back as text.
 * MinisignKeys makes its key pair in the constructor, and sign uses that secret key later; both
 * quote their paths with shellQuoted, go through runCommand and throw with the program's output
 * when it fails. Ask minisignAvailable first, since the constructor throws when the program is not
 * installed.
 */
#include "tests/updater/core/signing.h"

#include <array>
#include <cstdio>
#include <stdexcept>
#include <sys/wait.h>

namespace kelvanetest {

std::pair<int, std::string> runCommand(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return {-1, "cannot start: " + command};
    std::array<char, 4096> buffer{};
    size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        output.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    // A shell ended by a signal has no exit code and gives -1, as one that could not start does.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

std::string shellQuoted(const std::string& text) {
    std::string result = "'";
    for (char c : text)
        result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return result + "'";
}

bool minisignAvailable() {
    return runCommand("command -v minisign").first == 0;
}

MinisignKeys::MinisignKeys()
    : public_(folder_.path() / "release.pub"), secret_(folder_.path() / "release.key") {
    const auto [status, output] = runCommand("minisign -G -W -p " + shellQuoted(public_) + " -s " +
                                             shellQuoted(secret_) + " </dev/null");
    if (status != 0)
        throw std::runtime_error("minisign -G failed: " + output);
}

std::string MinisignKeys::publicKeyFile() const {
    return testsupport::readFile(public_);
}

std::string MinisignKeys::publicKeyLine() const {
    const std::string file = publicKeyFile();
    const size_t start = file.find('\n') + 1;
    return file.substr(start, file.find('\n', start) - start);
}

std::string MinisignKeys::sign(const std::string& bytes, const std::string& trustedComment,
                               bool legacy) const {
    // Each call uses the same two file names, so the signature is handed back as text, not as a
    // path.
    const auto data = folder_.write("data", bytes);
    const std::string signature = (folder_.path() / "data.minisig").string();
    const auto [status, output] =
        runCommand(std::string("minisign -S") + (legacy ? " -l" : "") + " -s " +
                   shellQuoted(secret_) + " -m " + shellQuoted(data) + " -x " +
                   shellQuoted(signature) + " -t " + shellQuoted(trustedComment) + " </dev/null");
    if (status != 0)
        throw std::runtime_error("minisign -S failed: " + output);
    return testsupport::readFile(signature);
}

} // namespace kelvanetest
