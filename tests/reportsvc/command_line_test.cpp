// The password of the `dorvik` command line: where it is read from, and that the environment
// keeps no copy of it once read (programs the host starts inherit the environment).
#include "reportsvc/cli/command_line.h"
#include "tests/support/temp_folder.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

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

} // namespace
