// The `dorvik` command line: its commands, options and their checks.
#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace dorvik::cli {

// A command line that cannot be run as given; the text says why.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class Command { Import, Export, Render, Eval, Design, Preview, Help, Version };

struct CommandLine {
    Command command = Command::Help;
    std::map<std::string, std::string> options; // "--db" -> value
    std::vector<std::string> operands;

    // The value of a required option; throws UsageError when it was not given.
    const std::string& require(const std::string& option) const;
    std::optional<std::string> find(const std::string& option) const;
};

// Reads the arguments after the program name. Options take a value, as "--db FILE" or
// "--db=FILE", except flags such as "--pdf-a" (kept with an empty value); "--" ends the
// options. Throws UsageError for an unknown command or option, a
// missing value or operand, an option the command does not take, or a password given on the
// command line.
CommandLine parseCommandLine(const std::vector<std::string>& arguments);

inline constexpr const char* kPasswordVariable = "DORVIK_PASSWORD";
inline constexpr const char* kSignPasswordVariable = "DORVIK_SIGN_PASSWORD";

// The database password: the content of --password-file (one trailing line end removed), else
// the environment variable DORVIK_PASSWORD, else empty. The variable is removed from the
// environment either way. Throws UsageError when the file cannot be read.
std::string readPassword(const CommandLine& line);
// The password of the signing key: --sign-password-file, else DORVIK_SIGN_PASSWORD, else empty;
// the same rules as readPassword.
std::string readSigningPassword(const CommandLine& line);

std::string usageText();

} // namespace dorvik::cli
