// Release signing for tests, with the real minisign program: a key pair made for the test and
// signatures of any bytes. Also a small runner for command lines.
#pragma once

#include "tests/support/temp_folder.h"

#include <string>
#include <utility>

namespace kelvanetest {

// Runs a shell command line (standard error joined to standard output) and returns its exit
// status and output.
std::pair<int, std::string> runCommand(const std::string& command);

// A text quoted for the shell.
std::string shellQuoted(const std::string& text);

// True when minisign is installed (tests skip otherwise).
bool minisignAvailable();

// A minisign key pair without a password, made by `minisign -G` in a temporary folder.
class MinisignKeys {
public:
    MinisignKeys();

    // The second line of the .pub file ("RW..."), as KELVANE_PUBLIC_KEY takes it.
    std::string publicKeyLine() const;
    // The whole .pub file.
    std::string publicKeyFile() const;
    const std::filesystem::path& secretKeyPath() const { return secret_; }

    // The .minisig text of `bytes`, with this trusted comment; legacy: the "Ed" format that
    // signs the bytes themselves instead of their hash.
    std::string sign(const std::string& bytes, const std::string& trustedComment,
                     bool legacy = false) const;

private:
    testsupport::TempFolder folder_;
    std::filesystem::path public_;
    std::filesystem::path secret_;
};

} // namespace kelvanetest
