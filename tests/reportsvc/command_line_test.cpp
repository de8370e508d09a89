// The password of the `dorvik` command line: where it is read from, and that the environment
// keeps no copy of it once read (programs the host starts inherit the environment).
#include "reportsvc/cli/command_line.h"
#include "tests/support/temp_folder.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using dorvik::cli::kPasswordVariable;
using dorvik::cli::parseCommandLine;
using dorvik::cli::readPassword;

class PasswordTest : public ::testing::Test {
protected:
    void TearDown() override { ::unsetenv(kPasswordVariable); }

    testsupport::TempFolder folder_;
};

TEST_F(PasswordTest, TheEnvironmentsCopyIsWipedAndRemovedOnceRead) {
    ::setenv(kPasswordVariable, "s3cret pass", 1);
    char* inEnvironment = std::getenv(kPasswordVariable);
    const std::size_t length = std::strlen(inEnvironment);

    EXPECT_EQ(readPassword(parseCommandLine(
                  {"export", "--db", "x", "--module", "m", "--name", "n", "out.frf"})),
              "s3cret pass");
    EXPECT_EQ(std::getenv(kPasswordVariable), nullptr);
    // glibc keeps the memory of a removed variable; it must hold no trace of the password.
    EXPECT_EQ(std::string(inEnvironment, length), std::string(length, '\0'));
}

TEST_F(PasswordTest, AFileWinsAndTheEnvironmentIsClearedAnyway) {
    struct Case {
        std::string content;
        std::string password;
    };
    for (const Case& c : {Case{"from file\n", "from file"}, Case{"crlf\r\n", "crlf"},
                          Case{"two\n\n", "two\n"}, Case{"", ""}}) {
        ::setenv(kPasswordVariable, "from environment", 1);
        std::string path = folder_.write("password", c.content).string();
        EXPECT_EQ(readPassword(parseCommandLine({"import", "--db", "x", "--module", "m", "--name",
                                                 "n", "--password-file", path, "in.frf"})),
                  c.password)
            << c.content;
        EXPECT_EQ(std::getenv(kPasswordVariable), nullptr);
    }
}

// Whether a child process that reads the password from `environment` (a value, or none) and
// `file` (content, or none) is still dumpable afterwards: a core file of it would hold the
// password. Run in a child, since it cannot be turned back.
bool dumpableAfterReading(const char* environment, const char* file,
                          const testsupport::TempFolder& folder) {
    std::vector<std::string> arguments = {"export", "--db", "x", "--module", "m", "--name", "n"};
    if (file)
        arguments.insert(arguments.end(),
                         {"--password-file", folder.write("password", file).string()});
    arguments.push_back("out.frf");
    const pid_t child = ::fork();
    if (child == 0) {
        ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0); // whatever earlier cases of this process did
        if (environment)
            ::setenv(kPasswordVariable, environment, 1);
        else
            ::unsetenv(kPasswordVariable);
        readPassword(parseCommandLine(arguments));
        ::_exit(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 1 ? 1 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    return WEXITSTATUS(status) == 1;
}

TEST_F(PasswordTest, AProcessThatReadAPasswordWritesNoCoreFile) {
    const struct {
        const char* environment;
        const char* file;
        bool dumpable;
    } cases[] = {
        {"k", nullptr, false},    {nullptr, "k\n", false},
        {"k", "", false}, // the environment's copy was read, even though the file wins
        {nullptr, nullptr, true}, {"", nullptr, true},
        {nullptr, "", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dumpableAfterReading(c.environment, c.file, folder_), c.dumpable)
            << (c.environment ? c.environment : "(no variable)") << " / "
            << (c.file ? c.file : "(no file)");
}

} // namespace
