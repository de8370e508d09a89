/*
 * Checks the text rules of the download protocol and the rules for names taken from the file list.
 * A listed name is turned into a server path, the path into a HEAD or GET request, and header
 * lines of the reply are read back into values. Separately, a name is judged by its text alone and
 * then by where it leads on disk, which is why the last test needs real folders and a link. Most
 * tests run a table of cases and print the failing input.
 */
#include "tests/support/temp_folder.h"
#include "updater/download_protocol.h"
#include "updater/listed_names.h"

#include <gtest/gtest.h>

namespace {

using namespace kelvane;

// A name containing ".exe" in lower case is kept whole, even as "x.exe.bak". Otherwise the name is
// cut at its first dot and given ".htm", so "a.b.c" becomes "a.htm"; with no dot, or a leading
// one, nothing is left before ".htm". Backslashes become slashes.
TEST(RemotePath, MapsListedNamesToServerDocuments) {
    const std::pair<const char*, const char*> cases[] = {
        {"abc.exe", "/product/tavuzen/abc.exe"},
        {"abc.dll", "/product/tavuzen/abc.htm"},
        {"abc.ini", "/product/tavuzen/abc.htm"},
        {"a.b.c", "/product/tavuzen/a.htm"},
        {"ABC.EXE", "/product/tavuzen/ABC.htm"},
        {"x.exe.bak", "/product/tavuzen/x.exe.bak"},
        {"noext", "/product/tavuzen/.htm"},
        {".hidden", "/product/tavuzen/.htm"},
        {"sub\\tool.exe", "/product/tavuzen/sub/tool.exe"},
    };
    for (const auto& [name, path] : cases)
        EXPECT_EQ(RemotePath("/product/tavuzen/", name), path) << name;
}

// Compared byte for byte, header order included. The request line adds a slash to a path that
// already starts with one, hence "//product". The range is open-ended: 12345 is the offset of the
// first byte wanted.
TEST(Requests, AreTheExactTexts) {
    EXPECT_EQ(
        HeadRequest("/product/tavuzen/abc.htm", "update.tavora.example"),
        "HEAD //product/tavuzen/abc.htm HTTP/1.1\r\n"
        "Pragma: no-cache\r\n"
        "Cache-Control: no-cache\r\n"
        "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; .NET CLR 1.0.3705)\r\n"
        "Host: update.tavora.example\r\n"
        "\r\n");
    EXPECT_EQ(
        GetRequest("/product/tavuzen/abc.exe", 12345, "update.tavora.example"),
        "GET //product/tavuzen/abc.exe HTTP/1.1\r\n"
        "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*\r\n"
        "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; .NET CLR 1.0.3705)\r\n"
        "RANGE: bytes=12345-\r\n"
        "Host: update.tavora.example\r\n"
        "\r\n");
}

// nullopt means that the line is some other header, so the caller can go on to the next one. The
// value's surrounding blanks and control bytes are dropped, and 2147483647 is the largest length
// an int32_t holds.
TEST(ContentLength, RecognisedByPrefixWithOneSpace) {
    const std::pair<const char*, std::optional<int32_t>> cases[] = {
        {"Content-Length: 42\r\n", 42},
        {"content-length: 42\r\n", 42},
        {"CONTENT-LENGTH: 0\r\n", 0},
        {"Content-Length:     7   \r\n", 7},
        {"Content-Length: \t9\x01\r\n", 9},
        {"Content-Length: 2147483647\r\n", 2147483647},
        {"Content-Length:42\r\n", std::nullopt},
        {"X-Content-Length: 42\r\n", std::nullopt},
        {"HTTP/1.1 200 OK\r\n", std::nullopt},
    };
    for (const auto& [line, expected] : cases)
        EXPECT_EQ(ContentLengthOf(line), expected) << line;
}

// These lines do match the prefix, so they throw instead of passing for another header. 2147483648
// is one above the limit, and a blank value is not read as 0.
TEST(ContentLength, UnusableValuesAreFailures) {
    for (const char* line :
         {"Content-Length: -1\r\n", "Content-Length: 2147483648\r\n",
          "Content-Length: 99999999999999999999\r\n", "Content-Length: 12abc\r\n",
          "Content-Length: 1 2\r\n", "Content-Length: \r\n", "Content-Length: 0x10\r\n"})
        EXPECT_THROW(ContentLengthOf(line), ProtocolError) << line;
}

// Unlike Content-Length, no space is needed after the colon. The quotes stay, being part of an
// ETag.
TEST(HeaderValue, MatchesTheNameAndTrims) {
    EXPECT_EQ(HeaderValue("etag: \"v1\"\r\n", "ETag"), "\"v1\"");
    EXPECT_EQ(HeaderValue("ETagX: 1\r\n", "ETag"), std::nullopt);
    EXPECT_EQ(HeaderValue("Last-Modified:Mon\r\n", "Last-Modified"), "Mon");
}

// An empty result means the name is accepted. Both slashes separate parts, and a ".." part is
// refused even where the path would end inside, as in "a/..".
TEST(ListedNames, RefusesNamesThatLeaveTheFolder) {
    for (const char* bad : {"", "/etc/passwd", "\\windows\\x.dll", "C:\\x.exe", "c:x.exe",
                            "../x.exe", "..\\x.exe", "a/../../x", "sub\\..\\..\\x", "a/..",
                            "tab\tname", "new\nline", "del\x7f", "folder/", "folder\\",
                            // Not the one canonical form of a name.
                            "./a.exe", ".\\a.exe", "a/./b", "a//b", "a\\/b", "a/."})
        EXPECT_NE(ProblemWithListedName(bad), "") << bad;
    // Dots are refused only as a whole part, so "a..b.dll" and "..hidden" pass, as do bytes above
    // 0x7f.
    for (const char* good : {"duvuvov.exe", "DUVUVOV.EXE", "sub\\a.dll", "a..b.dll", "..hidden",
                             "\xe5\x8d\x87\xe7\xba\xa7.dll", ".hidden/a.dll"})
        EXPECT_EQ(ProblemWithListedName(good), "") << good;
}

// The text of "lib\a.so" is harmless; the link decides. Files need not exist yet, and the folder
// itself does not count as inside.
TEST(ListedNames, SymbolicLinksOutOfTheFolderAreCaught) {
    testsupport::TempFolder app;
    testsupport::TempFolder elsewhere;
    std::filesystem::create_directory(app.path() / "Update");
    std::filesystem::create_directory_symlink(elsewhere.path(), app.path() / "lib");
    EXPECT_TRUE(StaysInsideFolder(app.slashed(), "duvuvov.exe"));
    EXPECT_TRUE(StaysInsideFolder(app.slashed(), "sub\\a.dll"));
    EXPECT_FALSE(StaysInsideFolder(app.slashed(), "lib\\a.so"));
    EXPECT_FALSE(StaysInsideFolder(app.slashed(), "LIB/a.so")) << "found by letter case too";
    EXPECT_FALSE(StaysInsideFolder(app.slashed(), "."));
}

} // namespace
