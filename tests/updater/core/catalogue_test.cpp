/*
 * Checks how the updater core takes the version text and the file list from a server and how it
 * refuses bad ones. Scripted answers are queued before the fetch that consumes them, one per
 * request and in request order. The tests then look at what the core left behind: the returned
 * text, FFileList, FIni, the saved copy under the Update folder and the calls recorded by the
 * view. Several refusal tests fetch a good list first, so that they can tell "kept the old list"
 * from "never had one".
 */
#include "tests/updater/core/core_fixture.h"

#include <gtest/gtest.h>

namespace {

using kelvanetest::CoreOnScriptedServer;
using testsupport::httpResponse;
using testsupport::Script;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

Script answer(std::string_view body) {
    return Script().readRequest().send(testsupport::okResponse(body));
}

Script notFound() {
    return Script().readRequest().send(testsupport::notFoundResponse());
}

using Names = std::vector<std::string>;

TEST(FetchEdition, ReturnsTheWholeBodyAndShowsProgress) {
    // The text must come back byte for byte: line ending and blanks are kept, and an empty body
    // counts as an answer, not as a failure.
    for (const std::string body : {"2.0.1", "2.0.1\r\n", "", " v 3 "}) {
        CoreOnScriptedServer t;
        t.server.enqueue(answer(body));
        // A non-empty start value shows that the call itself sets the text, which matters most for
        // the empty body.
        std::string version = "stale";
        t.core.FetchEdition(version);
        EXPECT_EQ(version, body);
        EXPECT_EQ(t.view.calls, (Names{"status:正在连接服务器...", "progress:10", "progress:30"}));
        // Waits until the first connection has ended before reading the recorded request, and
        // stops the test if it does not.
        ASSERT_TRUE(t.server.waitForClosed(1));
        EXPECT_TRUE(
            t.server.received(0).starts_with("GET /product/tavuzen/edition.htm HTTP/1.1\r\n"));
    }
}

// The version text is one line of at most 64 bytes without control characters; anything else
// (a captive portal's page, a huge answer) fails the check instead of becoming a version.
TEST(FetchEdition, RefusesWhatIsNotOneShortLine) {
    const std::string html = "<!DOCTYPE html>\n<html><body>Please log in</body></html>\n";
    // Each body breaks one rule: several lines, 65 bytes where 64 are allowed, a second line break
    // after the permitted one, a control character, a tab (also a control character), and a body
    // far over the limit.
    for (const std::string& body :
         {html, std::string(65, '1'), std::string("2.0\r\n\r\n"), std::string("2.0\x01"),
          std::string("2.0\t"), std::string(300000, 'v')}) {
        CoreOnScriptedServer t;
        t.server.enqueue(answer(body));
        std::string version = "stale";
        EXPECT_THROW(t.core.FetchEdition(version), std::exception) << body.substr(0, 20);
        EXPECT_EQ(version, "");
    }
    // The other side of the limit: 64 characters pass, and the closing line break does not count
    // towards them although it is returned with the text.
    CoreOnScriptedServer t;
    const std::string longest(64, '9');
    t.server.enqueue(answer(longest + "\n"));
    std::string version;
    t.core.FetchEdition(version);
    EXPECT_EQ(version, longest + "\n");
}

TEST(FetchEdition, FailureRaisesAndLeavesTheTextEmpty) {
    // The third answer stays silent for 10 s after the request, so the short read timeout bounds
    // how long that fetch can hold up the test.
    CoreOnScriptedServer t{{.catalogueReadMs = 1500}};
    t.server.enqueue(notFound());
    // A redirect counts as a failure here; it is not followed to its Location.
    t.server.enqueue(Script().readRequest().send(
        httpResponse(301, "Moved", {{"Location", "/x"}, {"Content-Length", "0"}}, "")));
    t.server.enqueue(Script().readRequest().pause(10s));
    for (int i = 0; i < 3; ++i) {
        std::string version = "stale";
        EXPECT_ANY_THROW(t.core.FetchEdition(version));
        EXPECT_EQ(version, "");
    }
    // The view gathers calls over all three fetches, so this sees the last one only: the fetch
    // that met silence stopped at 10, short of the 30 a completed one reports.
    EXPECT_EQ(t.view.calls.back(), "progress:10");
}

TEST(FetchFileList, ListsSectionsInOrderAndSavesTheCopy) {
    CoreOnScriptedServer t;
    const std::string body = "[b.dll]\r\nsize=3\r\n[a.exe]\r\nversion=2\r\n";
    t.server.enqueue(answer(body));
    // Proves that the fetch creates the folder itself, so the later read cannot succeed on
    // something left by the fixture.
    ASSERT_FALSE(fs::exists(t.app.path() / "Update"));
    t.core.FetchFileList();
    EXPECT_EQ(t.core.FFileList, (Names{"b.dll", "a.exe"}));
    // The saved copy is the body plus one line break, even when the body already ends in one.
    EXPECT_EQ(t.app.read("Update/updatefilelist.ini"), body + "\r\n");
    ASSERT_NE(t.core.FIni, nullptr);
    EXPECT_EQ(t.core.FIni->path(), t.app.path() / "Update" / "updatefilelist.ini");
    EXPECT_EQ(t.view.calls, (Names{"progress:40", "progress:50", "progress:60"}));
    ASSERT_TRUE(t.server.waitForClosed(1));
    EXPECT_TRUE(
        t.server.received(0).starts_with("GET /product/tavuzen/updatefilelist.htm HTTP/1.1\r\n"));
}

TEST(FetchFileList, UsesAnUpdateFolderSpelledInAnotherCase) {
    CoreOnScriptedServer t;
    fs::create_directory(t.app.path() / "update");
    t.server.enqueue(answer("[x.dll]"));
    t.core.FetchFileList();
    EXPECT_EQ(t.app.read("update/updatefilelist.ini"), "[x.dll]\r\n");
    // Meaningful only on a case-sensitive file system; elsewhere "Update" would name the existing
    // "update" folder.
    EXPECT_FALSE(fs::exists(t.app.path() / "Update")) << "no second folder";
}

TEST(FetchFileList, EmptyListAndRepeatedFetchReplaceEverything) {
    CoreOnScriptedServer t;
    t.server.enqueue(answer("[one.dll]\n[two.dll]\n"));
    // A list without any section is valid. It must empty FFileList and overwrite the saved copy,
    // not be taken for a failed fetch.
    t.server.enqueue(answer("; no sections here"));
    t.core.FetchFileList();
    EXPECT_EQ(t.core.FFileList.size(), 2u);
    t.core.FetchFileList();
    EXPECT_TRUE(t.core.FFileList.empty());
    EXPECT_EQ(t.app.read("Update/updatefilelist.ini"), "; no sections here\r\n");
}

TEST(FetchFileList, FailureKeepsTheListAndReleasesTheReader) {
    CoreOnScriptedServer t;
    t.server.enqueue(answer("[keep.dll]"));
    t.server.enqueue(notFound());
    t.core.FetchFileList();
    // The reader must exist now, or the null check after the failed fetch would prove nothing.
    ASSERT_NE(t.core.FIni, nullptr);
    EXPECT_ANY_THROW(t.core.FetchFileList());
    EXPECT_EQ(t.core.FFileList, (Names{"keep.dll"}));
    // The two members differ after a failure: the names of the last good list stay, but the reader
    // is gone, so FIni must be checked for null before use.
    EXPECT_EQ(t.core.FIni, nullptr);
}

// A list is lines of sections, keys, comments and blanks, at most 1 MiB; a "mode" key holds
// octal permission bits up to 777, a "size" key a byte count up to 2147483647.
TEST(FetchFileList, RefusesWhatIsNotAFileList) {
    const std::string html = "<!DOCTYPE html>\n<html><body>Please log in</body></html>\n";
    // The explicit length 18 keeps the zero byte inside the string; without it the text would end
    // at "size=1" and be a valid list. Mode 4755 is proper octal but above 777, and 2147483648 is
    // one above the largest size. The last body exceeds 1 MiB by 18 bytes, the section line,
    // "note=" and the final line break.
    for (const std::string& body :
         {html, std::string("[a.dll]\r\njunk line\r\n"), std::string("[a.dll]\r\n=value\r\n"),
          std::string("[a.dll]\r\nsize=1\0\r\n", 18), std::string("[a.dll]\r\nmode=9\r\n"),
          std::string("[a.dll]\r\nmode=4755\r\n"), std::string("[a.dll]\r\nmode=rwx\r\n"),
          std::string("[a.dll]\r\nsize=-1\r\n"), std::string("[a.dll]\r\nsize=1.5e9\r\n"),
          std::string("[a.dll]\r\nsize=2147483648\r\n"), std::string("[a.dll]\r\nsize=0x10\r\n"),
          "[big.dll]\r\nnote=" + std::string(1 << 20, 'x') + "\r\n"}) {
        CoreOnScriptedServer t;
        t.server.enqueue(answer("[old.dll]"));
        t.server.enqueue(answer(body));
        t.core.FetchFileList();
        EXPECT_THROW(t.core.FetchFileList(), std::exception) << body.substr(0, 30);
        EXPECT_EQ(t.core.FFileList, (Names{"old.dll"}));
        // The check comes before the save, so a refused list never replaces the good copy on disk.
        EXPECT_EQ(t.app.read("Update/updatefilelist.ini"), "[old.dll]\r\n") << "not saved";
    }
}

TEST(FetchFileList, ReadsTheChecksumModeAndSizeOfEachFile) {
    CoreOnScriptedServer t;
    const std::string sha(64, 'a');
    // Covers the tolerated spellings: comments with ";" or "#", blank lines, and spaces around
    // keys and values. The checksum is sent in capitals and expected in lower case.
    t.server.enqueue(
        answer("; release 2.0\r\n\r\n[bin\\tool.exe]\r\n  mode = 0755 \r\n"
               "sha256=" +
               std::string(64, 'A') +
               "\r\nsize = 2147483647\r\n# note\r\n[a.dll]\r\n[empty.dll]\r\nsize=0\r\n"));
    t.core.FetchFileList();
    ASSERT_NE(t.core.ListedFileOf("BIN\\TOOL.EXE"), nullptr);
    EXPECT_EQ(t.core.ListedFileOf("bin\\tool.exe")->mode, 0755u);
    EXPECT_EQ(t.core.ListedFileOf("bin\\tool.exe")->sha256, sha);
    EXPECT_EQ(t.core.ListedFileOf("bin\\tool.exe")->size, 2147483647);
    EXPECT_EQ(t.core.ListedFileOf("a.dll")->mode, std::nullopt);
    EXPECT_EQ(t.core.ListedFileOf("a.dll")->size, std::nullopt) << "optional without a key";
    // A listed size of 0 is a real value and must stay distinct from a missing size key.
    EXPECT_EQ(t.core.ListedFileOf("empty.dll")->size, 0);
    EXPECT_EQ(t.core.ListedFileOf("missing.dll"), nullptr);
}

TEST(FetchFileList, RefusesNamesThatWouldLeaveTheFolders) {
    // Besides paths that climb out or are absolute, the list holds names the updater uses itself,
    // in varying case, since names are compared without regard to case. One bad section refuses
    // the whole list, even after a good one such as "[ok.dll]".
    const char* hostile[] = {"[../evil.exe]", "[..\\..\\evil.dll]", "[/etc/cron.d/x]",
                             "[\\\\server\\share\\x]", "[C:\\Windows\\x.dll]",
                             "[ok.dll]\n[sub/../../x]", "[a\x01.dll]", "[]", "[folder\\]",
                             "[BackFile\\duvuvov.exe]", "[update/updatefilelist.ini]", "[Update]",
                             "[kelvane.journal]", "[kelvane.journal.refused]", "[KELVANE.LOG]",
                             "[a.dll.kelvane-tmp]", "[Kelvane.State]", "[kelvane.state.tmp]",
                             // Names that are not in their one canonical form: every path made
                             // from them must read back as the same file.
                             "[.\\x.dll]", "[a//b.dll]", "[a\\.\\b.dll]", "[sub\\.]",
                             // One file named twice.
                             "[a.dll]\n[A.dll]", "[sub\\a.dll]\n[SUB/a.dll]"};
    for (const char* body : hostile) {
        CoreOnScriptedServer t;
        t.server.enqueue(answer("[old.dll]"));
        t.server.enqueue(answer(body));
        t.core.FetchFileList();
        EXPECT_THROW(t.core.FetchFileList(), kelvane::CatalogueError) << body;
        EXPECT_EQ(t.core.FFileList, (Names{"old.dll"})) << body;
        EXPECT_EQ(t.core.FIni, nullptr);
    }
}

TEST(FetchFileList, RefusesANameLeadingThroughALinkOutOfTheApplication) {
    CoreOnScriptedServer t;
    testsupport::TempFolder outside;
    // The name itself looks harmless, with no ".." and no absolute path; only the link on disk
    // leads outside, so checking the text alone would not catch it.
    fs::create_directory_symlink(outside.path(), t.app.path() / "plugins");
    t.server.enqueue(answer("[plugins\\evil.so]"));
    EXPECT_THROW(t.core.FetchFileList(), kelvane::CatalogueError);
}

TEST(FetchFileList, NamesBeyondTheBufferLimitFailClearly) {
    // Each name takes its length plus a zero byte; one more zero byte ends the buffer.
    auto listOf = [](size_t bytesOfNames) {
        std::string body;
        // Starts at 1 for the zero byte that ends the buffer, so that the total reaches
        // bytesOfNames exactly.
        size_t used = 1;
        for (int i = 0; used < bytesOfNames; ++i) {
            std::string name = "f" + std::to_string(100000 + i) + ".dll"; // 11 bytes
            // Room for the last name without its own zero byte. For 16384, 1365 names of 12 bytes
            // bring the total to 16381, leaving room for "xx"; for 16385 it is "xxx". A limit that
            // leaves room 0 would produce "[]", which is refused for a different reason.
            size_t room = bytesOfNames - used - 1;
            if (room < name.size() + 1)
                name = std::string(room, 'x');
            body += "[" + name + "]\r\n";
            used += name.size() + 1;
        }
        return body;
    };
    CoreOnScriptedServer t;
    t.server.enqueue(answer(listOf(16384)));
    t.server.enqueue(answer(listOf(16385)));
    EXPECT_NO_THROW(t.core.FetchFileList());
    const size_t atLimit = t.core.FFileList.size();
    // Guards against a list that is accepted but cut short; the full one has 1366 names.
    EXPECT_GT(atLimit, 1000u);
    EXPECT_THROW(t.core.FetchFileList(), kelvane::CatalogueError);
    EXPECT_EQ(t.core.FFileList.size(), atLimit);
}

// The release's health check is a "healthcheck" line before the first section, naming a listed
// file that has a sha256, and its arguments; anything else about it refuses the list.
TEST(FetchFileList, ReadsTheHealthCheckBeforeTheFirstSection) {
    struct Case {
        std::string head;    // the lines before "[a.dll]" and "[tools\check.exe]"
        std::string command; // HealthCheck::CommandText(); empty: none
        // Empty means that the list must be accepted, which lets those cases leave it out.
        std::string refusal = {};
    } cases[] = {
        {"", ""},
        {"; release 2.0\r\nhealthcheck=tools\\check.exe --quick\r\n", "tools\\check.exe --quick"},
        {"HealthCheck = TOOLS/CHECK.EXE\r\n", "TOOLS/CHECK.EXE"},
        {"channel=beta\r\n", ""},
        {"healthcheck=b.dll\r\n", "", "the health check's program b.dll is not a listed file"},
        {"healthcheck=\r\n", "", "the file list's health check names no program"},
        {"healthcheck=a.dll\r\nhealthcheck=a.dll\r\n", "",
         "the file list names a health check twice"},
        {"healthcheck=Notes.txt\r\n", "",
         "the health check's program Notes.txt has no sha256 in the list"},
    };
    for (const Case& c : cases) {
        CoreOnScriptedServer t;
        // The healthcheck line inside a section must be ignored, as the cases expecting no command
        // show. Only notes.txt lacks a sha256, which the last refusal relies on.
        t.server.enqueue(answer(c.head + "[a.dll]\r\nsha256=" + std::string(64, 'a') +
                                "\r\n[tools\\check.exe]\r\nhealthcheck=not for the release\r\n"
                                "sha256=" +
                                std::string(64, 'b') + "\r\n[notes.txt]\r\n"));
        if (!c.refusal.empty()) {
            try {
                t.core.FetchFileList();
                // Reached only when the list was wrongly accepted; an exception of another type is
                // not caught here and fails the test too.
                ADD_FAILURE() << "taken: " << c.head;
            } catch (const kelvane::CatalogueError& error) {
                EXPECT_EQ(error.what(), c.refusal) << c.head;
            }
            EXPECT_TRUE(t.core.FFileList.empty());
            continue;
        }
        t.core.FetchFileList();
        EXPECT_EQ(t.core.FFileList, (Names{"a.dll", "tools\\check.exe", "notes.txt"}));
        const auto& check = t.core.HealthCheckOfRelease();
        // The command keeps the spelling of the line, although the program is matched to its
        // section regardless of case and slash direction: "TOOLS/CHECK.EXE" finds
        // "tools\check.exe".
        EXPECT_EQ(check ? check->CommandText() : "", c.command) << c.head;
    }
}

} // namespace
