/*
 * Checks how files and web addresses are opened: executables are started directly, while other
 * files, folders and web addresses go to xdg-open. Small shell scripts stand in for the started
 * programs and record their working folder and arguments in a marker file, which the tests wait
 * for because the programs run detached. The fixture gives a test its own folder and restores PATH
 * afterwards. Failures come back in the result with a text instead of as exceptions.
 */
#include "platform/shell/shell.h"

#include <QGuiApplication>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace platform::shell {
namespace {

// Waits up to ten seconds for a process started detached to finish writing `path`; the
// stub writes a temporary file and renames it, so the file is whole once it exists.
bool waitForFile(const std::filesystem::path& path) {
    // 500 polls of 20 ms make up the ten seconds.
    for (int waited = 0; waited < 10000; waited += 20) {
        if (std::filesystem::exists(path))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// Owns a temporary folder and the saved PATH for one test. PATH belongs to the whole process, so
// tests that change it rely on TearDown to put it back.
class ShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tavora-shell-XXXXXX").string();
        // mkdtemp replaces the six X characters in place, so `pattern` holds the real folder name
        // afterwards and must be a writable buffer.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        const char* path = std::getenv("PATH");
        savedPath = path ? path : "";
    }
    void TearDown() override {
        ::setenv("PATH", savedPath.c_str(), 1);
        // With an error code, a removal that fails does not throw out of TearDown.
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }

    // A script that writes each argument on a line of `marker`, and its working folder.
    std::filesystem::path writeStub(const std::string& name, const std::filesystem::path& marker) {
        std::filesystem::path script = folder / name;
        // The stream is a temporary, so the file is closed at the end of this statement; Linux
        // refuses to run a script or program that is still open for writing. mv is called by its
        // full path because PATH may hold nothing but the stub's folder.
        std::ofstream(script) << "#!/bin/sh\n"
                                 "{ pwd; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > '"
                              << marker.string() << ".tmp'\n"
                              << "/bin/mv '" << marker.string() << ".tmp' '" << marker.string()
                              << "'\n";
        ::chmod(script.c_str(), 0755);
        return script;
    }

    // Puts a recording xdg-open first (and alone) on PATH.
    std::filesystem::path installOpener() {
        std::filesystem::path bin = folder / "bin";
        std::filesystem::create_directory(bin);
        std::filesystem::path marker = folder / "opened.txt";
        std::filesystem::path stub = writeStub("xdg-open", marker);
        // The stub moves into a folder of its own, so PATH offers no other program.
        std::filesystem::rename(stub, bin / "xdg-open");
        ::setenv("PATH", bin.c_str(), 1);
        return marker;
    }

    std::filesystem::path folder;
    std::string savedPath;
};

TEST_F(ShellTest, AnExecutableIsStartedWithItsArgumentsAsTheyAre) {
    std::filesystem::path marker = folder / "ran.txt";
    std::filesystem::path script = writeStub("duvuvov", marker);
    // A shell would split the first argument, run the second and trip over the quotes in the
    // third. The empty one must arrive too, as an empty line.
    const std::vector<std::string> arguments = {"a b", "$(touch injected)", "';x'", "中文", ""};
    FileOpenOptions options{arguments, folder};
    OpenResult result = openFile(script, options);
    ASSERT_TRUE(result.ok) << result.error;
    ASSERT_TRUE(waitForFile(marker));
    // The stub writes its working folder first, which must be the one given in the options.
    std::string expected = folder.string() + "\n";
    for (const std::string& argument : arguments)
        expected += argument + "\n";
    EXPECT_EQ(readAll(marker), expected);
    // Had the command substitution run, touch would have created this file in the working folder.
    EXPECT_FALSE(std::filesystem::exists(folder / "injected"));
}

TEST_F(ShellTest, AMissingFileIsReported) {
    OpenResult result = openFile(folder / "missing.exe");
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.error.find("missing.exe"), std::string::npos);
    // An empty path is a failure as well.
    EXPECT_FALSE(openFile("").ok);
}

TEST_F(ShellTest, OtherFilesAndFoldersGoToTheDesktopOpener) {
    std::filesystem::path marker = installOpener();
    // The space in the name must show up as %20 in the file address handed to the opener.
    std::filesystem::path document = folder / "报表 1.txt";
    std::ofstream(document) << "x"; // not executable: never run
    OpenResult result = openFile(document);
    ASSERT_TRUE(result.ok) << result.error;
    ASSERT_TRUE(waitForFile(marker));
    std::string opened = readAll(marker);
    EXPECT_NE(opened.find("file://"), std::string::npos) << opened;
    EXPECT_NE(opened.find("%20"), std::string::npos) << opened; // one argument, encoded

    // Without this removal the wait below would succeed at once on the marker of the first call.
    std::filesystem::remove(marker);
    ASSERT_TRUE(openFile(folder).ok);
    ASSERT_TRUE(waitForFile(marker));
}

TEST_F(ShellTest, WebAddressesAreHandedOverAndOtherSchemesRefused) {
    std::filesystem::path marker = installOpener();
    struct Case {
        const char* address;
        const char* handedOver; // nullptr: refused
    };
    const Case cases[] = {
        {"http://www.example.com/product/", "http://www.example.com/product/"},
        {"www.example.com", "http://www.example.com"},
        {"  https://example.com/a?b=c d  ", "https://example.com/a?b=c%20d"},
        {"file:///etc/passwd", nullptr},
        {"javascript:alert(1)", nullptr},
        {"ftp://example.com/", nullptr},
        {"http://", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(marker);
        OpenResult result = openWebAddress(c.address);
        if (!c.handedOver) {
            EXPECT_FALSE(result.ok) << c.address;
            EXPECT_FALSE(result.error.empty()) << c.address;
            continue;
        }
        ASSERT_TRUE(result.ok) << c.address << ": " << result.error;
        ASSERT_TRUE(waitForFile(marker)) << c.address;
        std::string opened = readAll(marker);
        // The first line is the stub's working folder. The rest must be the address and one line
        // end, which also proves that it came as a single argument.
        EXPECT_EQ(opened.substr(opened.find('\n') + 1), std::string(c.handedOver) + "\n");
    }
}

TEST_F(ShellTest, WithoutAnOpenerTheFailureIsReported) {
    // PATH names an empty folder, so xdg-open cannot be found and the error must say so.
    std::filesystem::create_directory(folder / "empty");
    ::setenv("PATH", (folder / "empty").c_str(), 1);
    OpenResult result = openWebAddress("http://example.com");
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.error.find("xdg-open"), std::string::npos) << result.error;
}

// Runs in the child process of the death test and reports through its exit code: 0 only if the
// call failed and gave a text. The alarm kills a child that hangs for 30 s, which the parent sees
// as a failure.
[[noreturn]] void openWithOffscreenApplication() {
    ::alarm(30);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // QGuiApplication keeps referring to argc and argv, so they must live as long as the
    // application; static storage ensures that.
    static int argc = 1;
    static char name[] = "shell";
    static char* argv[] = {name, nullptr};
    new QGuiApplication(argc, argv);
    OpenResult result = openWebAddress("http://example.com");
    std::exit(!result.ok && !result.error.empty() ? 0 : 1);
}

TEST(ShellWithGuiApplication, ADesktopThatCannotOpenIsReportedNotThrown) {
    // The threadsafe style starts the test program afresh for the child instead of continuing in a
    // bare fork, where threads of the parent would be missing.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The offscreen platform has no URL services: the call must come back with a failure.
    // A GUI application cannot be undone, so this runs in a child process.
    EXPECT_EXIT(openWithOffscreenApplication(), ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace platform::shell
