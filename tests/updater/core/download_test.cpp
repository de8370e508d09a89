/*
 * Drives DownloadFile of a core against a scripted HTTP server on the local host and checks what
 * it leaves behind. A test queues one script per expected connection, calls DownloadFile, then
 * compares the result, the bytes in the Update folder, the recorded requests, the connection count
 * and in places kelvane.log. Connections take scripts in queue order: the file list first if one
 * is fetched, then the HEAD, then the GET, so request indexes shift by one in tests that fetch a
 * list. The tests at the end call ReadUntil and the SHA-256 code directly.
 */
#include "tests/updater/core/core_fixture.h"
#include "updater/download_protocol.h"
#include "updater/file_digest.h"

#include <cstdio>
#include <gtest/gtest.h>

namespace {

using kelvane::GetRequest;
using kelvane::HeadRequest;
using kelvane::ReadUntil;
using kelvanetest::CoreOnScriptedServer;
using testsupport::FileAnswer;
using testsupport::rangedFileResponder;
using testsupport::Script;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Serves both as the address to connect to and as the host in the expected request text, so the
// two have to stay the same.
const std::string kHost = "127.0.0.1";

using testsupport::randomBytes;

// HEAD and GET of one file, each on its connection, answered like a plain file server.
void serveFile(CoreOnScriptedServer& t, const std::string& content, FileAnswer answer = {}) {
    testsupport::enqueueFile(t.server, content, std::move(answer));
}

// The validator that a server gives, and the file the download keeps beside a local file.
const FileAnswer kTagged{.extraHeaders = "ETag: \"r1\"\r\n"};
// The kept form differs from the wire form: the header line ends in a bare LF instead of CRLF. A
// resuming GET carries just the quoted value, "r1", without the header name.
const std::string kTaggedValidator = "ETag: \"r1\"\n";

// Two raw answers, one for the HEAD connection and one for the GET connection.
void serveRaw(CoreOnScriptedServer& t, std::string head, std::string get) {
    // The HEAD script must be queued first, since connections consume scripts in order. Tests
    // whose HEAD is meant to fail pass an empty GET answer; that second script then stays unused.
    t.server.enqueue(Script().readRequest().send(std::move(head)));
    t.server.enqueue(Script().readRequest().send(std::move(get)));
}

class Download : public ::testing::Test {
protected:
    // The 5 s waits are far longer than a local answer takes, so tests on this fixture do not
    // depend on a timeout. The derived fixtures shorten one or both waits, or add a floor window,
    // to make those limits the subject.
    explicit Download(kelvane::Timeouts timeouts = {.headerByteWaitMs = 5000,
                                                    .bodyReceiveMs = 5000})
        : t(timeouts) {
        // DownloadFile does not create this folder itself: without it the download fails before
        // any request, as MissingUpdateFolderFailsBeforeAnyRequest shows.
        fs::create_directory(t.app.path() / "Update");
    }
    // A missing file reads as an empty string; the first pass of
    // CutsAtManyOffsetsResumeToTheExactFile depends on that. An empty result therefore does not
    // tell an absent file from an empty one, and tests that care ask fs::exists.
    std::string local(const std::string& name) const { return t.app.read("Update/" + name); }
    void putLocal(const std::string& name, const std::string& bytes) {
        t.app.write("Update/" + name, bytes);
    }
    // A local file left by an earlier attempt at the release that kTagged names.
    void putTaggedLocal(const std::string& name, const std::string& bytes) {
        // Both files are needed for a resume. The bytes alone prove nothing about their release,
        // and DownloadLeftovers shows such a file being started again from 0.
        putLocal(name, bytes);
        putLocal(kelvane::TKelvaneCore::ValidatorFileName(name), kTaggedValidator);
    }
    // All bytes of connection i, once the server has finished with the first n connections.
    std::string request(size_t i) {
        // The wait has to come before the read, because the server is still recording a request
        // while the connection is open. Index i is the (i + 1)th connection, hence the + 1.
        t.server.waitForClosed(i + 1, 5s);
        return t.server.received(i);
    }

    CoreOnScriptedServer t;
};

// The baseline: no local file, no validator from the server, no list. The GET still asks for a
// range, starting at byte 0, which is why a plain file server answers it with a Content-Range line
// and FRangeOk ends up true.
TEST_F(Download, FreshFileSendsTheExactRequestsOnTwoConnections) {
    const std::string content = randomBytes(10000, 1);
    serveFile(t, content);
    // A stale position, as a previous file could leave. If DownloadFile did not reset it, the GET
    // would ask from byte 77 and the first 77 bytes would be lost.
    t.core.FResumeFrom = 77;
    EXPECT_TRUE(t.core.DownloadFile("abc.dll"));
    EXPECT_EQ(local("abc.dll"), content);
    EXPECT_EQ(t.core.FResumeFrom, 0);
    EXPECT_TRUE(t.core.FRangeOk);
    // The name on the server differs from the local one: abc.dll is requested as abc.htm but
    // stored as abc.dll.
    EXPECT_EQ(request(0), HeadRequest("/product/tavuzen/abc.htm", kHost));
    EXPECT_EQ(request(1), GetRequest("/product/tavuzen/abc.htm", 0, kHost));
    EXPECT_EQ(t.server.connectionCount(), 2u);
}

// Nothing here creates plugins, so the download has to make the subfolder itself. The backslash of
// the name becomes a folder separator on disk and a forward slash in the request path.
TEST_F(Download, NameWithAFolderPartGetsItsSubfolder) {
    const std::string content = randomBytes(5000, 11);
    serveFile(t, content);
    EXPECT_TRUE(t.core.DownloadFile("plugins\\p.dll"));
    EXPECT_EQ(local("plugins/p.dll"), content);
    EXPECT_EQ(request(0), HeadRequest("/product/tavuzen/plugins/p.htm", kHost));
}

// With 1234 of 10000 bytes present and a matching validator, the GET asks from byte 1234 and the
// server sends the remaining 8766. The quoted validator goes along so that the range holds only
// for the same release.
TEST_F(Download, PartialFileOfThisReleaseResumesFromItsSize) {
    const std::string content = randomBytes(10000, 2);
    putTaggedLocal("app.exe", content.substr(0, 1234));
    serveFile(t, content, kTagged);
    EXPECT_TRUE(t.core.DownloadFile("app.exe"));
    EXPECT_EQ(local("app.exe"), content);
    EXPECT_EQ(t.core.FResumeFrom, 1234);
    EXPECT_EQ(request(1), GetRequest("/product/tavuzen/app.exe", 1234, kHost, "\"r1\""));
}

TEST_F(Download, NameMatchesAnInstalledSpellingOfAnotherCase) {
    // The fixture's folder has to go, or on a case-sensitive file system both Update and update
    // would exist and the lookup would have two candidates. It is still empty here, which
    // fs::remove requires of a folder.
    fs::remove(t.app.path() / "Update");
    const std::string content = randomBytes(5000, 3);
    t.app.write("update/duvuvov.exe", content.substr(0, 100));
    // The file name is spelled out here instead of built with ValidatorFileName, so this test also
    // pins the suffix under which validators are stored on disk.
    t.app.write("update/duvuvov.exe.kelvane-validator", kTaggedValidator);
    serveFile(t, content, kTagged);
    EXPECT_TRUE(t.core.DownloadFile("DUVUVOV.EXE"));
    EXPECT_EQ(t.app.read("update/duvuvov.exe"), content);
    // The spelling found on disk wins for the local file, so no second file appears beside it. The
    // request below keeps the caller's spelling of the name.
    EXPECT_FALSE(fs::exists(t.app.path() / "update" / "DUVUVOV.EXE"));
    EXPECT_EQ(request(1), GetRequest("/product/tavuzen/DUVUVOV.htm", 100, kHost, "\"r1\""));
}

// The server keeps the connection open after its answer; the size test must end the body
// phase without a receive, or the short body wait would fail the download.
class DownloadOnKeepAlive : public Download {
protected:
    DownloadOnKeepAlive() : Download({.headerByteWaitMs = 5000, .bodyReceiveMs = 1000}) {}
};

TEST_F(DownloadOnKeepAlive, CompleteFileStillAsksAndAppendsNothing) {
    const std::string content = randomBytes(3000, 4);
    putTaggedLocal("done.dll", content);
    auto responder = rangedFileResponder(content, kTagged);
    t.server.enqueue(Script().readRequest().respond(responder).holdOpen(20s));
    t.server.enqueue(Script().readRequest().respond(responder).holdOpen(20s));
    EXPECT_TRUE(t.core.DownloadFile("done.dll"));
    EXPECT_EQ(local("done.dll"), content);
    EXPECT_TRUE(t.core.FRangeOk) << "the 416 answer carries a Content-Range line";
    // The local size is also the start of the range, so a complete 3000-byte file is asked for
    // from byte 3000, one past its last byte 2999. The server has nothing to send from there, and
    // the download still counts as a success.
    EXPECT_EQ(request(1), GetRequest("/product/tavuzen/done.htm", 3000, kHost, "\"r1\""));
}

TEST_F(DownloadOnKeepAlive, BodyPhaseEndsBySizeNotByClose) {
    const std::string content = randomBytes(9000, 5);
    auto responder = rangedFileResponder(content);
    t.server.enqueue(Script().readRequest().respond(responder).holdOpen(20s));
    t.server.enqueue(Script().readRequest().respond(responder).holdOpen(20s));
    EXPECT_TRUE(t.core.DownloadFile("x.exe"));
    EXPECT_EQ(local("x.exe"), content);
}

// One pair of raw answers and its outcome. The field file holds the local bytes afterwards and is
// independent of result: a failed download may leave a usable beginning, as in the last LineRules
// case, where 5 of 10 bytes stay.
struct HeaderCase {
    const char* what;
    std::string head;
    std::string get;
    bool result;
    std::string file;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to live in the same
// namespace as the struct. Without it a failing case would be printed as raw bytes of the object.
void PrintTo(const HeaderCase& c, std::ostream* out) {
    *out << c.what;
}

class DownloadHeaders : public Download, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(DownloadHeaders, FollowTheLineRules) {
    serveRaw(t, GetParam().head, GetParam().get);
    EXPECT_EQ(t.core.DownloadFile("f.dll"), GetParam().result);
    EXPECT_EQ(local("f.dll"), GetParam().file);
}

const std::string kHead5 = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n";
// Both ends of a range are inclusive, so 0-4 spans 4 - 0 + 1 = 5 bytes, the length of "hello".
const std::string kRange5 = "Content-Range: bytes 0-4/5\r\n";

// Header names match in either case, a value needs at least one space after the colon, and the
// last of repeated lengths wins. Only CRLF ends a line, so the length 3 after the bare LF belongs
// to X-Note and the total stays 5. The oversized total is 4294967301 = 2^32 + 5: cut to 32 bits it
// would become 5 and wrongly fit the GET answer, so it must be refused before narrowing.
INSTANTIATE_TEST_SUITE_P(
    LineRules, DownloadHeaders,
    ::testing::Values(
        HeaderCase{"lower-case names", "HTTP/1.1 200 OK\r\ncontent-length: 5\r\n\r\n",
                   "HTTP/1.1 206 Partial\r\ncontent-length: 5\r\ncontent-range: bytes 0-4/5\r\n\r\n"
                   "hello",
                   true, "hello"},
        HeaderCase{"several spaces after the colon",
                   "HTTP/1.1 200 OK\r\nContent-Length:    5\r\n\r\n",
                   "HTTP/1.1 206 Partial\r\nContent-Length:   5\r\n" + kRange5 + "\r\nhello", true,
                   "hello"},
        HeaderCase{
            "no space after the colon: no total", "HTTP/1.1 200 OK\r\nContent-Length:5\r\n\r\n",
            "HTTP/1.1 206 Partial\r\nContent-Length: 5\r\n" + kRange5 + "\r\nhello", false, ""},
        HeaderCase{"a later length replaces an earlier",
                   "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 5\r\n\r\n",
                   "HTTP/1.1 206 Partial\r\nContent-Length: 5\r\n" + kRange5 + "\r\nhello", true,
                   "hello"},
        HeaderCase{"a bare LF joins two lines",
                   "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-Note: a\nContent-Length: 3\r\n\r\n",
                   "HTTP/1.1 206 Partial\r\nContent-Length: 5\r\n" + kRange5 + "\r\nhello", true,
                   "hello"},
        HeaderCase{"no length in the GET answer: the range tells", kHead5,
                   "HTTP/1.1 206 Partial\r\n" + kRange5 + "\r\nhello", true, "hello"},
        HeaderCase{"negative total", "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n",
                   "HTTP/1.1 206 Partial\r\nContent-Length: 5\r\n" + kRange5 + "\r\nhello", false,
                   ""},
        HeaderCase{"total beyond 32 bits", "HTTP/1.1 200 OK\r\nContent-Length: 4294967301\r\n\r\n",
                   "HTTP/1.1 206 Partial\r\nContent-Length: 5\r\n" + kRange5 + "\r\nhello", false,
                   ""},
        HeaderCase{"closed inside the headers", "HTTP/1.1 200 OK\r\nContent-Len", "", false, ""},
        HeaderCase{"closed before the body ends", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n",
                   "HTTP/1.1 206 Partial\r\nContent-Length: 10\r\nContent-Range: bytes 0-9/10\r\n"
                   "\r\nhello",
                   false, "hello"}),
    [](const auto& param) { return "Case" + std::to_string(param.index); });

// The status line and the Content-Range line decide what an answer is worth; nothing of an
// answer that is not the one asked for reaches the file.
INSTANTIATE_TEST_SUITE_P(
    StatusAndRange, DownloadHeaders,
    ::testing::Values(
        HeaderCase{"404 to both, with empty bodies",
                   "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n",
                   "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", false, ""},
        HeaderCase{"HEAD 200 but GET 404 with a body", kHead5,
                   "HTTP/1.1 404 Not Found\r\nContent-Length: 5\r\n\r\nnope!", false, ""},
        HeaderCase{"HEAD 302", "HTTP/1.1 302 Found\r\nContent-Length: 5\r\nLocation: /x\r\n\r\n",
                   "", false, ""},
        HeaderCase{"no status line", "Content-Length: 5\r\n\r\n", "", false, ""},
        HeaderCase{"200 to the ranged GET: the whole file", kHead5,
                   "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", true, "hello"},
        HeaderCase{"200 whose length is not the total", kHead5,
                   "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nhell", false, ""},
        HeaderCase{"206 without Content-Range", kHead5,
                   "HTTP/1.1 206 Partial\r\nContent-Length: 5\r\n\r\nhello", false, ""},
        HeaderCase{"206 with an unreadable Content-Range", kHead5,
                   "HTTP/1.1 206 Partial\r\nContent-Length: 5\r\nContent-Range: x\r\n\r\nhello",
                   false, ""},
        HeaderCase{"206 from another offset", kHead5,
                   "HTTP/1.1 206 Partial\r\nContent-Length: 2\r\nContent-Range: bytes 3-4/5\r\n"
                   "\r\nlo",
                   false, ""},
        HeaderCase{"206 of another total", kHead5,
                   "HTTP/1.1 206 Partial\r\nContent-Length: 5\r\nContent-Range: bytes 0-4/9\r\n"
                   "\r\nhello",
                   false, ""},
        HeaderCase{"206 whose length is not the range's", kHead5,
                   "HTTP/1.1 206 Partial\r\nContent-Length: 4\r\n" + kRange5 + "\r\nhell", false,
                   ""},
        HeaderCase{"Content-Range on a 404", kHead5,
                   "HTTP/1.1 404 Not Found\r\nContent-Length: 5\r\n" + kRange5 + "\r\nhello", false,
                   ""},
        HeaderCase{"416 that names another size", kHead5,
                   "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */5\r\n\r\n", false,
                   ""},
        HeaderCase{"more than announced: the rest is dropped", kHead5,
                   "HTTP/1.1 206 Partial\r\nContent-Length: 5\r\n" + kRange5 + "\r\nhelloJUNK",
                   true, "hello"}),
    [](const auto& param) { return "Case" + std::to_string(param.index); });

TEST_F(Download, EndlessHeaderLineFailsWithoutWritingAnything) {
    // Bytes keep arriving, so the wait for a single byte does not run out. A limit on the line
    // length, like the one CapsTheLineLength checks, has to end the read.
    t.server.enqueue(Script().readRequest().send("HTTP/1.1 200 OK\r\nX-Junk: ").sendEndless("j"));
    EXPECT_FALSE(t.core.DownloadFile("f.dll"));
    EXPECT_EQ(local("f.dll"), "");
    EXPECT_EQ(t.server.connectionCount(), 1u) << "no GET after a failed HEAD";
}

TEST_F(Download, RefusedNamesTouchNothing) {
    // Covers climbing out with either kind of slash, an absolute path and a control character. The
    // hex escape ends at the dot, which is no hex digit, so the last name is "a", byte 1, ".dll".
    for (const char* name : {"../outside.dll", "..\\outside.exe", "/tmp/abs.exe", "a\x01.dll"}) {
        EXPECT_FALSE(t.core.DownloadFile(name)) << name;
    }
    // One level up from Update is the application folder, so that is where a name that climbs out
    // would have landed.
    EXPECT_FALSE(fs::exists(t.app.path() / "outside.dll"));
    EXPECT_FALSE(fs::exists(t.app.path() / "outside.exe"));
    EXPECT_EQ(t.server.connectionCount(), 0u);
}

TEST_F(Download, FailuresAreLoggedWithTheirReason) {
    serveRaw(t, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", "");
    EXPECT_FALSE(t.core.DownloadFile("f.dll"));
    const std::string log = t.app.read("kelvane.log");
    // Fields in the log are separated by tabs, and the reason quotes the server's status line
    // without its CRLF. The search begins at the tab before "download", which leaves the start of
    // the log line open.
    EXPECT_NE(log.find("\tdownload\tf.dll\tHEAD answered \"HTTP/1.1 404 Not Found\"\n"),
              std::string::npos)
        << log;
}

// A list with sha256 keys, fetched first so that the core knows them.
void fetchList(CoreOnScriptedServer& t, const std::string& list) {
    // This uses up connection 0, so in tests that call it the HEAD is request(1) and the GET is
    // request(2). FetchFileList has to run before DownloadFile, which takes the listed sha256 and
    // size from what it learned.
    t.server.enqueue(Script().readRequest().send(testsupport::okResponse(list)));
    t.core.FetchFileList();
}

std::string sha256Of(const testsupport::TempFolder& folder, const std::string& bytes) {
    // The digest comes from the same code the core uses; the FileDigest test at the end checks
    // that code against independent values. The reference file lies outside Update, so it cannot
    // be taken for a leftover.
    return *kelvane::Sha256OfFile(folder.write("reference.bin", bytes));
}

// What an earlier attempt left in the update folder is resumed only when it provably belongs
// to the release on offer: its validator is the server's, or the whole file matches the
// listed sha256. Anything else starts again from byte 0, so old bytes are never installed as
// new ones, and new bytes are never appended to old ones.
struct LeftoverCase {
    const char* what;
    std::string local;
    std::string validator; // kept beside the local file, when not empty
    bool listsSha256;
    // Expected both as FResumeFrom after the call and as the start of the range in the GET. A full
    // 6000 means that nothing is left to fetch, and 0 means that the leftover was discarded.
    int32_t resumeFrom;
};

void PrintTo(const LeftoverCase& c, std::ostream* out) {
    *out << c.what;
}

class DownloadLeftovers : public Download, public ::testing::WithParamInterface<LeftoverCase> {};

const std::string kRelease = randomBytes(6000, 6);

TEST_P(DownloadLeftovers, ResumeOnlyWhatBelongsToTheRelease) {
    const LeftoverCase& c = GetParam();
    // Without the sha256 key the validator is the only proof that a leftover belongs to the
    // release; with it, a whole file can prove itself without a validator.
    fetchList(t, c.listsSha256 ? "[lib.dll]\r\nsha256=" + sha256Of(t.app, kRelease) + "\r\n"
                               : "[lib.dll]\r\n");
    putLocal("lib.dll", c.local);
    if (!c.validator.empty())
        putLocal(kelvane::TKelvaneCore::ValidatorFileName("lib.dll"), c.validator);
    serveFile(t, kRelease, kTagged);
    EXPECT_TRUE(t.core.DownloadFile("lib.dll"));
    EXPECT_EQ(local("lib.dll"), kRelease);
    EXPECT_EQ(t.core.FResumeFrom, c.resumeFrom);
    // The GET carries the server's current validator even when it starts from 0, not the one found
    // beside the leftover.
    EXPECT_EQ(request(2), GetRequest("/product/tavuzen/lib.htm", c.resumeFrom, kHost, "\"r1\""));
    // Whatever was kept before, "r0", nothing or the right one, the stored validator ends as that
    // of the release just downloaded. A later resume would otherwise compare against the wrong
    // release.
    EXPECT_EQ(local(kelvane::TKelvaneCore::ValidatorFileName("lib.dll")), kTaggedValidator);
}

// The release has 6000 bytes. Equal size proves nothing: 6000 other bytes restart from 0. A
// matching validator does not help a 9000-byte leftover either, since it is longer than the
// release. The two whole-file cases resume at 6000, so the GET asks past the last byte and no data
// is appended. Test names use the index, because the descriptions hold spaces and punctuation that
// GoogleTest does not allow in a name.
INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadLeftovers,
    ::testing::Values(
        LeftoverCase{"an earlier release's file of the same size", randomBytes(6000, 7), "", false,
                     0},
        LeftoverCase{"a shorter file without a validator", randomBytes(2000, 7), "", false, 0},
        LeftoverCase{"a partial file of another release", kRelease.substr(0, 2000),
                     "ETag: \"r0\"\n", false, 0},
        LeftoverCase{"a longer file", randomBytes(9000, 7), kTaggedValidator, false, 0},
        LeftoverCase{"an earlier release's whole file with a sha256 listed", randomBytes(6000, 7),
                     "", true, 0},
        LeftoverCase{"a partial file of this release", kRelease.substr(0, 2000), kTaggedValidator,
                     false, 2000},
        LeftoverCase{"this release's whole file by its sha256", kRelease, "", true, 6000},
        LeftoverCase{"this release's whole file by its validator", kRelease, kTaggedValidator,
                     false, 6000}),
    [](const auto& param) { return "Case" + std::to_string(param.index); });

// A ranged answer that is really the whole file again (the file changed since the partial
// download began, so If-Range did not match) replaces the partial file.
TEST_F(Download, WholeFileInsteadOfTheRangeStartsAgain) {
    // These 8 bytes carry the validator the HEAD returns, so the download sets out to resume at 8.
    // The 200 answer then has to empty the file first: the result is 10 bytes, not 8 + 10 = 18,
    // and FResumeFrom falls back to 0.
    putTaggedLocal("w.dll", "old-part");
    serveRaw(t, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nETag: \"r1\"\r\n\r\n",
             "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789");
    EXPECT_TRUE(t.core.DownloadFile("w.dll"));
    EXPECT_EQ(local("w.dll"), "0123456789");
    EXPECT_EQ(t.core.FResumeFrom, 0);
}

TEST_F(Download, CutsAtManyOffsetsResumeToTheExactFile) {
    const std::string content = randomBytes(3 * 4096 + 100, 8);
    // The file has 12388 bytes. The cuts fall just before, on and just after 4096, and one byte
    // short of the end. They must ascend, because each pass continues from the previous one and
    // offset - from is unsigned.
    const size_t offsets[] = {1, 4095, 4096, 4097, 9000, content.size() - 1};
    auto responder = rangedFileResponder(content, kTagged);
    for (size_t offset : offsets) {
        // Read before the download and captured by value, since the lambda needs the size from
        // before this pass. It is 0 the first time and the previous offset after that.
        const size_t from = local("big.exe").size();
        // Answer the GET only up to `offset` bytes of the file, then close.
        auto cut = [responder, from, offset](const std::string& request) {
            std::string answer = responder(request);
            // Keeps the headers, the 4 bytes of the blank line that ends them, and offset - from
            // bytes of body. With 4095 bytes on disk and a cut at 4096, a single body byte gets
            // through, while the headers still announce the whole rest.
            return answer.substr(0, answer.find("\r\n\r\n") + 4 + (offset - from));
        };
        t.server.enqueue(Script().readRequest().respond(responder));
        t.server.enqueue(Script().readRequest().respond(cut));
        EXPECT_FALSE(t.core.DownloadFile("big.exe")) << offset;
        EXPECT_EQ(local("big.exe").size(), offset);
    }
    // A cut inside the GET's headers appends nothing.
    t.server.enqueue(Script().readRequest().respond(responder));
    t.server.enqueue(Script().readRequest().respond(responder, 30));
    EXPECT_FALSE(t.core.DownloadFile("big.exe"));

    // The file still holds 12387 bytes from the last cut, so this download has one byte left to
    // fetch. Equality with the content also shows that the cut in the headers added nothing.
    serveFile(t, content, kTagged);
    EXPECT_TRUE(t.core.DownloadFile("big.exe"));
    const auto expected = t.app.write("expected.bin", content);
    EXPECT_EQ(kelvane::Sha256OfFile(t.app.path() / "Update" / "big.exe"),
              kelvane::Sha256OfFile(expected));
    EXPECT_EQ(local("big.exe"), content);
}

TEST_F(Download, ConnectionFailuresReturnFalse) {
    {
        // A server and a core of their own, because t.core is bound to the port of t.server. No
        // script is queued, so the connection is accepted but gets no answer.
        testsupport::ScriptedHttpServer gone;
        kelvane::TKelvaneCore core(t.app.slashed(),
                                   kelvane::Settings::For(kHost, gone.port(), "v"));
        // `gone` still listens here; it closes the connection without an answer.
        EXPECT_FALSE(core.DownloadFile("a.dll"));
    }
    int closedPort;
    {
        testsupport::ScriptedHttpServer gone;
        // The port is remembered and the server destroyed at the end of the block, so the next
        // core finds nobody listening there. This covers a refused connection, as opposed to one
        // closed without an answer.
        closedPort = gone.port();
    }
    kelvane::TKelvaneCore refused(t.app.slashed(), kelvane::Settings::For(kHost, closedPort, "v"));
    EXPECT_FALSE(refused.DownloadFile("a.dll"));
}

TEST_F(Download, MissingUpdateFolderFailsBeforeAnyRequest) {
    // Only the Update folder itself is required in advance; a subfolder below it is created on
    // demand, as NameWithAFolderPartGetsItsSubfolder shows.
    fs::remove(t.app.path() / "Update");
    EXPECT_FALSE(t.core.DownloadFile("a.dll"));
    EXPECT_EQ(t.server.connectionCount(), 0u);
}

class DownloadOnSilentServer : public Download {
protected:
    // The scripts on this server pause for 10 s, so waits of 300 ms run out long before the
    // connection closes, and a failure here comes from the timeout.
    DownloadOnSilentServer() : Download({.headerByteWaitMs = 300, .bodyReceiveMs = 300}) {}
};

// A server that sends a byte now and then keeps every single wait short; the throughput floor
// (here 1024 bytes a second) ends the transfer all the same.
class DownloadOnTrickle : public Download {
protected:
    // Both waits are 50 times the 100 ms between bytes, so neither can end the transfer. That
    // leaves the one-second window of the throughput floor.
    DownloadOnTrickle()
        : Download({.headerByteWaitMs = 5000, .bodyReceiveMs = 5000, .floorWindowMs = 1000}) {}

    // Sends roughly 10 bytes a second, against a floor of 1024. The script comes by value and goes
    // back extended, so a caller can put fast parts in front of the slow one.
    static Script trickled(Script script, const std::string& bytes) {
        for (char c : bytes)
            script.send(std::string(1, c)).pause(100ms);
        return script;
    }
};

TEST_F(DownloadOnTrickle, OneByteNowAndThenFails) {
    using Clock = std::chrono::steady_clock;
    // These headers are 40 bytes, so trickling them takes about 4 s. The 3 s limit below therefore
    // tells a transfer ended by the floor from one that simply ran to its end.
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n";
    t.server.enqueue(trickled(Script().readRequest(), head));
    auto start = Clock::now();
    EXPECT_FALSE(t.core.DownloadFile("h.dll"));
    EXPECT_LT(Clock::now() - start, 3s) << "the header trickle runs on";

    // The second download answers the HEAD at once and sends the GET's headers at once, so that
    // the floor is tested on the body alone. Its 100 bytes would take about 10 s.
    t.server.enqueue(Script().readRequest().send(head));
    t.server.enqueue(
        trickled(Script().readRequest().send("HTTP/1.1 206 Partial\r\nContent-Length: 100\r\n"
                                             "Content-Range: bytes 0-99/100\r\n\r\n"),
                 std::string(100, 'b')));
    start = Clock::now();
    EXPECT_FALSE(t.core.DownloadFile("b.dll"));
    EXPECT_LT(Clock::now() - start, 3s) << "the body trickle runs on";
    EXPECT_NE(t.app.read("kelvane.log").find("body too slow: fewer than 1024 bytes in 1000 ms"),
              std::string::npos)
        << t.app.read("kelvane.log");
}

TEST_F(DownloadOnSilentServer, SilenceInHeadersOrBodyFails) {
    // Silence in the middle of a header line, after a valid status line.
    t.server.enqueue(Script().readRequest().send("HTTP/1.1 200 OK\r\nContent-").pause(10s));
    EXPECT_FALSE(t.core.DownloadFile("h.dll"));

    // The empty GET answer sends nothing after the request is read, so the failure falls between
    // the two answers: the HEAD has succeeded, and the GET has no status line.
    serveRaw(t, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", "");
    EXPECT_FALSE(t.core.DownloadFile("g.dll")) << "the GET answer never comes";

    t.server.enqueue(Script().readRequest().send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n"));
    t.server.enqueue(
        Script()
            .readRequest()
            .send("HTTP/1.1 206 Partial\r\nContent-Length: 10\r\nContent-Range: bytes 0-9/10\r\n"
                  "\r\nhello")
            .pause(10s));
    EXPECT_FALSE(t.core.DownloadFile("b.dll"));
    EXPECT_EQ(local("b.dll"), "hello") << "what came stays for the next attempt";
}

TEST_F(Download, ChangedValidatorRestartsAndSameValidatorResumes) {
    const std::string content = randomBytes(8000, 9);
    const FileAnswer v2{.extraHeaders = "ETag: \"v2\"\r\nLast-Modified: Tue, 02 Jan 2024\r\n"};

    // Interrupted under release v1: the validator is remembered beside the partial file.
    const FileAnswer v1{.extraHeaders = "ETag: \"v1\"\r\n"};
    // Different bytes from the v2 content, though of the same length. Old and new parts mixed in
    // one file would therefore show in the final comparison.
    auto v1Responder = rangedFileResponder(randomBytes(8000, 10), v1);
    t.server.enqueue(Script().readRequest().respond(v1Responder));
    // The limit of 3000 counts the answer's headers too, so the number of body bytes that arrive
    // is not fixed here. The test reads the resulting size from disk instead.
    t.server.enqueue(Script().readRequest().respond(v1Responder, 3000));
    EXPECT_FALSE(t.core.DownloadFile("v.dll"));
    const std::string sidecar = kelvane::TKelvaneCore::ValidatorFileName("v.dll");
    // The validator is already on disk although the transfer broke off. Without it the next
    // attempt could not tell which release the partial file belongs to.
    EXPECT_EQ(local(sidecar), "ETag: \"v1\"\n");
    EXPECT_EQ(request(1), GetRequest("/product/tavuzen/v.htm", 0, kHost, "\"v1\""));
    const size_t partial = local("v.dll").size();
    // An empty partial file would restart from 0 anyway, and the check of the v2 request would
    // then prove nothing.
    ASSERT_GT(partial, 0u);

    // The server now offers v2: start again from byte 0; interrupted again.
    auto v2Responder = rangedFileResponder(content, v2);
    t.server.enqueue(Script().readRequest().respond(v2Responder));
    t.server.enqueue(Script().readRequest().respond(v2Responder, 2000));
    EXPECT_FALSE(t.core.DownloadFile("v.dll"));
    // Every download here makes two connections, so requests 1, 3 and 5 are the three GETs. This
    // one starts at 0 although v1 bytes are on disk, because the HEAD answered with another ETag.
    EXPECT_EQ(request(3), GetRequest("/product/tavuzen/v.htm", 0, kHost, "\"v2\""));
    // Both validator headers are kept, one per line, while the GET carries only the ETag value.
    EXPECT_EQ(local(sidecar), "ETag: \"v2\"\nLast-Modified: Tue, 02 Jan 2024\n");

    // Same release: resume, asking for the range only if the file is still that release; the
    // validator stays beside the complete file until the install's cleanup.
    const size_t resumeAt = local("v.dll").size();
    serveFile(t, content, v2);
    EXPECT_TRUE(t.core.DownloadFile("v.dll"));
    EXPECT_EQ(request(5), GetRequest("/product/tavuzen/v.htm", static_cast<int32_t>(resumeAt),
                                     kHost, "\"v2\""));
    EXPECT_EQ(local("v.dll"), content);
    EXPECT_EQ(local(sidecar), "ETag: \"v2\"\nLast-Modified: Tue, 02 Jan 2024\n");
}

TEST_F(Download, CancelDuringTheBodyStopsAppending) {
    const std::string content = randomBytes(20000, 11);
    // The flag must be set while DownloadFile runs, because its start clears an earlier one. The
    // script for the GET therefore sets it, after a second that lets the client reach its wait for
    // the body.
    t.server.enqueue(Script().readRequest().respond(rangedFileResponder(content)));
    // Headers first; once the client waits for the body, cancel, then send the body in two parts.
    t.server.enqueue(Script()
                         .readRequest()
                         .send("HTTP/1.1 206 Partial\r\nContent-Length: 20000\r\n"
                               "Content-Range: bytes 0-19999/20000\r\n\r\n")
                         .pause(1s)
                         .call([this] { t.core.FCancelled = true; })
                         .send(content.substr(0, 1000))
                         .pause(300ms)
                         .send(content.substr(1000)));
    EXPECT_TRUE(t.core.DownloadFile("c.dll")) << "a cancelled transfer is no failure";
    // The first 1000 bytes are still written: the flag does not break off a receive that is
    // already waiting, but it stops the next one. The 300 ms between the parts keeps them from
    // arriving together, which would make the file longer.
    EXPECT_EQ(local("c.dll"), content.substr(0, 1000));
    EXPECT_TRUE(t.core.FCancelled);
}

TEST_F(Download, CancelDuringTheHeadSendsNoGet) {
    // The flag is set between the status line and the rest, so the HEAD answer is still incomplete
    // when the cancel comes. The result is true, as for a cancel in the body.
    t.server.enqueue(Script()
                         .readRequest()
                         .send("HTTP/1.1 200 OK\r\n")
                         .call([this] { t.core.FCancelled = true; })
                         .pause(300ms)
                         .send("Content-Length: 5\r\n\r\n"));
    EXPECT_TRUE(t.core.DownloadFile("c.dll"));
    EXPECT_EQ(local("c.dll"), "");
    // Waits for the HEAD connection to close before counting.
    t.server.waitForClosed(1);
    EXPECT_EQ(t.server.connectionCount(), 1u);
}

TEST_F(Download, CancelFromAnEarlierFileIsClearedAtTheStart) {
    // A cancel applies to one file. If the flag survived into the next call, that transfer would
    // stop at once and still report success with nothing fetched.
    t.core.FCancelled = true;
    serveFile(t, "fresh");
    EXPECT_TRUE(t.core.DownloadFile("n.dll"));
    EXPECT_EQ(local("n.dll"), "fresh");
    EXPECT_FALSE(t.core.FCancelled);
}

// Closing is lasting, unlike a cancel: the start of the next download does not clear it, and the
// result is false instead of true. StopRequested covers this state as well, and since FSocket is
// null from here on, the check has to come before the socket is used.
TEST_F(Download, ClosedWindowNeverUsesTheReleasedSocket) {
    t.core.ReleaseSocket();
    EXPECT_TRUE(t.core.Closing());
    EXPECT_TRUE(t.core.StopRequested());
    EXPECT_EQ(t.core.FSocket, nullptr);
    EXPECT_FALSE(t.core.DownloadFile("a.dll"));
    EXPECT_EQ(t.server.connectionCount(), 0u);
}

class DownloadChecked : public Download {
protected:
    // This member hides the free function of the same name, so the call needs the leading :: to
    // reach the two-argument version.
    void fetchList(const std::string& list) { ::fetchList(t, list); }
};

TEST_F(DownloadChecked, MatchingChecksumPassesAndAMismatchDeletesTheFile) {
    const std::string good = randomBytes(7000, 12);
    const auto reference = t.app.write("reference.bin", good);
    const std::string sha = *kelvane::Sha256OfFile(reference);
    std::string upper = sha;
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char may hold.
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The digest for good.dll is listed in upper case and the file is later requested as GOOD.dll,
    // so both the digest and the name have to match regardless of case.
    fetchList("[good.dll]\r\nsha256=" + upper + "\r\n[bad.dll]\r\nsha256=" + sha + "\r\n");

    serveFile(t, good);
    EXPECT_TRUE(t.core.DownloadFile("GOOD.dll"));
    // Same length as the listed file but other bytes, so nothing except the checksum can reveal
    // the difference. Deleting the file keeps it from being taken for a leftover on the next
    // attempt.
    serveFile(t, randomBytes(7000, 13));
    EXPECT_FALSE(t.core.DownloadFile("bad.dll"));
    EXPECT_FALSE(fs::exists(t.app.path() / "Update" / "bad.dll"));
}

TEST_F(DownloadChecked, MalformedChecksumFailsWithoutARequest) {
    fetchList("[m.dll]\r\nsha256=not-a-digest\r\n");
    EXPECT_FALSE(t.core.DownloadFile("m.dll"));
    // The single connection is the one that fetched the list. A digest that cannot be read is an
    // error, not the same as no digest at all.
    EXPECT_EQ(t.server.connectionCount(), 1u);
}

TEST(DownloadRequiringChecksum, MissingKeyFailsWithoutARequest) {
    CoreOnScriptedServer t({}, /*requireSha256=*/true);
    const std::string list = "[plain.dll]\r\n";
    // The list itself arrives correctly, with a section for the file but no sha256 key. The later
    // connection count of 1 is this fetch.
    t.server.enqueue(Script().readRequest().send(testsupport::httpResponse(
        200, "OK", {{"Content-Length", std::to_string(list.size())}}, list)));
    t.core.FetchFileList();
    EXPECT_FALSE(t.core.DownloadFile("plain.dll"));
    EXPECT_EQ(t.server.connectionCount(), 1u);
}

// The list's size bounds the download: a HEAD that announces another size fails before the
// GET is sent, an answer longer than the size is stopped at it, and a local file longer than
// the size starts again, so that the file on disk is never longer than the size.
struct SizeCase {
    const char* what;
    std::string local; // left by an earlier attempt at this release (validator kept beside)
    std::string head;  // the HEAD answer
    std::string get;   // the GET answer; empty: no GET may be sent
    bool endless;      // the GET answer goes on with more bytes until the client closes
    bool result;
    std::string file;   // the local file afterwards
    std::string logged; // part of the reason in kelvane.log, when the download fails
};

void PrintTo(const SizeCase& c, std::ostream* out) {
    *out << c.what;
}

class DownloadListedSize : public Download, public ::testing::WithParamInterface<SizeCase> {};

const std::string kSized = randomBytes(5000, 20);

std::string taggedHead(const std::string& length) {
    // The ETag is the one putTaggedLocal stores, so a leftover in these cases counts as part of
    // this release and the size rules alone decide what happens to it.
    return "HTTP/1.1 200 OK\r\nContent-Length: " + length + "\r\nETag: \"r1\"\r\n\r\n";
}

TEST_P(DownloadListedSize, NothingGoesPastTheSize) {
    const SizeCase& c = GetParam();
    fetchList(t, "[s.dll]\r\nsha256=" + sha256Of(t.app, kSized) + "\r\nsize=5000\r\n");
    // If the size had not been read from the list, the cases below would run without the limit
    // they are about, so the test stops here.
    ASSERT_EQ(t.core.ListedFileOf("s.dll")->size, 5000);
    if (!c.local.empty())
        putTaggedLocal("s.dll", c.local);
    // The GET script is queued only where a GET is expected. In the endless cases the GET answer
    // gives no Content-Length, so the client has to stop by the known size; otherwise it would go
    // on receiving.
    t.server.enqueue(Script().readRequest().send(c.head));
    if (!c.get.empty()) {
        Script get = Script().readRequest().send(c.get);
        if (c.endless)
            get.sendEndless("MORE");
        t.server.enqueue(get);
    }
    EXPECT_EQ(t.core.DownloadFile("s.dll"), c.result);
    EXPECT_EQ(local("s.dll"), c.file);
    EXPECT_LE(local("s.dll").size(), 5000u);
    // The builders put a slash in front of a path that already begins with one, hence the two
    // slashes on the wire. Request 0 was the list.
    EXPECT_TRUE(request(1).starts_with("HEAD //product/tavuzen/s.htm HTTP/1.1\r\n"));
    if (c.get.empty()) {
        // A third closed connection would be the GET. Waiting half a second for it gives an
        // unwanted request time to show up before the count is taken.
        EXPECT_FALSE(t.server.waitForClosed(3, 500ms)) << "no connection for a GET";
        EXPECT_EQ(t.server.connectionCount(), 2u);
    } else {
        EXPECT_TRUE(request(2).starts_with("GET //product/tavuzen/s.htm HTTP/1.1\r\n"));
    }
    if (!c.logged.empty()) {
        EXPECT_NE(t.app.read("kelvane.log").find("\tdownload\ts.dll\t" + c.logged),
                  std::string::npos)
            << t.app.read("kelvane.log");
    }
}

// The announced size has to equal the listed 5000 exactly; 4999 fails like 1.5 GB. The 5005-byte
// leftover is discarded even when the HEAD then fails, so its case ends with an empty file. A
// resume at 1000 fetches bytes 1000-4999, which is 4000 more. In the last case the body would be
// right, but a total of 9000 contradicts the list and nothing is written.
INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadListedSize,
    ::testing::Values(
        SizeCase{"HEAD announces 1.5 GB", "", taggedHead("1500000000"), "", false, false, "",
                 "HEAD announced 1500000000 bytes; the list gives 5000"},
        SizeCase{"HEAD announces less", "", taggedHead("4999"), "", false, false, "",
                 "HEAD announced 4999 bytes; the list gives 5000"},
        SizeCase{"a longer local file, then a HEAD of another size: nothing past the size stays",
                 kSized + "extra", taggedHead("9000"), "", false, false, "",
                 "HEAD announced 9000 bytes"},
        SizeCase{"a longer local file starts again", kSized + "extra", taggedHead("5000"),
                 "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n" + kSized, false, true, kSized,
                 ""},
        SizeCase{"200 without a length, then more and more: stopped at the size", "",
                 taggedHead("5000"), "HTTP/1.1 200 OK\r\n\r\n" + kSized, true, true, kSized, ""},
        SizeCase{"206 for the rest of a partial file, then more and more: stopped at the size",
                 kSized.substr(0, 1000), taggedHead("5000"),
                 "HTTP/1.1 206 Partial\r\nContent-Range: bytes 1000-4999/5000\r\n\r\n" +
                     kSized.substr(1000),
                 true, true, kSized, ""},
        SizeCase{"206 naming a larger total", "", taggedHead("5000"),
                 "HTTP/1.1 206 Partial\r\nContent-Range: bytes 0-8999/9000\r\n\r\n" + kSized, false,
                 false, "", "206 answer with Content-Range \"bytes 0-8999/9000\""}),
    [](const auto& param) { return "Case" + std::to_string(param.index); });

TEST(DownloadWithAKey, FileWithoutAListedSizeFailsWithoutARequest) {
    CoreOnScriptedServer t;
    // Has to exist, or the download would fail for want of the folder and not for the missing
    // size.
    fs::create_directory(t.app.path() / "Update");
    kelvane::Settings settings = t.core.settings();
    settings.PublicKeys = {kelvane::MinisignPublicKey{}};
    // A second core on the same folder and server, with a key in its settings, so the connection
    // count and the log below are its own. No list is fetched, so unlisted.dll has no size;
    // without a key that is allowed, as the tests on the Download fixture show.
    kelvane::TKelvaneCore core(t.app.slashed(), settings);
    EXPECT_FALSE(core.DownloadFile("unlisted.dll"));
    EXPECT_EQ(t.server.connectionCount(), 0u);
    EXPECT_NE(t.app.read("kelvane.log").find("\tunlisted.dll\tthe signed list gives no size"),
              std::string::npos);
}

// ReadUntil on its own, over a connection to the scripted server.
class ReadUntilTest : public Download {
protected:
    platform::TcpClient& connectTo(Script script) {
        // Queued before the socket opens, so that the server has a script for the connection.
        // These scripts do not read a request first, because the client sends none here.
        t.server.enqueue(std::move(script));
        // The core's own socket, handed out by reference, so it stays usable only as long as the
        // core keeps it.
        auto& socket = *t.core.FSocket;
        socket.setHost(kHost);
        socket.setPort(t.server.port());
        socket.open();
        return socket;
    }
};

TEST_F(ReadUntilTest, ReturnsOneLineWithItsTerminator) {
    // Bytes behind the first terminator must stay available for the next call. The bare LF does
    // not split the second line, and the blank line comes back as its two terminator bytes, which
    // keeps it distinct from the empty string that means failure. The trailing "rest" has no
    // terminator and is not returned.
    auto& c = connectTo(Script().send("first\r\nsecond\nstill\r\n\r\nrest"));
    EXPECT_EQ(ReadUntil(t.core, c, 2000, "\r\n"), "first\r\n");
    EXPECT_EQ(ReadUntil(t.core, c, 2000, "\r\n"), "second\nstill\r\n");
    EXPECT_EQ(ReadUntil(t.core, c, 2000, "\r\n"), "\r\n");
    EXPECT_EQ(ReadUntil(t.core, c, 2000, "\r\n"), "") << "closed before a terminator";
}

TEST_F(ReadUntilTest, CapsTheLineLength) {
    // The limit counts the text without its CRLF: kMaxHeaderLine characters pass, and one more
    // yields the empty string.
    const std::string atLimit(kelvane::kMaxHeaderLine, 'a');
    auto& c = connectTo(Script().send(atLimit + "\r\n" + atLimit + "b\r\n"));
    EXPECT_EQ(ReadUntil(t.core, c, 2000, "\r\n"), atLimit + "\r\n");
    EXPECT_EQ(ReadUntil(t.core, c, 2000, "\r\n"), "");
}

TEST_F(ReadUntilTest, StopsOnCancelAndOnSilence) {
    auto& c = connectTo(Script().send("partial").pause(5s));
    // The wait of 200 ms ends long before the 5 s pause, and the 7 bytes already received are not
    // returned. Cancel, silence, an overlong line and a closed connection all give the same empty
    // string, so a caller cannot tell them apart by the result.
    EXPECT_EQ(ReadUntil(t.core, c, 200, "\r\n"), "");
    t.core.FCancelled = true;
    EXPECT_EQ(ReadUntil(t.core, c, 2000, "\r\n"), "");
}

// The SHA-256 that checks every download and rebuilt file: the standard's own examples
// (FIPS 180-2, appendix B) and coreutils' sha256sum over lengths around the block size and
// larger, fed in pieces of any size, by the processor's SHA instructions where it has them
// and by the portable code.
TEST(FileDigest, Sha256MatchesTheStandardAndSha256sum) {
    using kelvane::Sha256Engine;
    const auto digest = [](Sha256Engine engine, const std::string& bytes, size_t piece) {
        kelvane::Sha256Stream hash(engine);
        // substr shortens the last piece to what is left. For empty input the loop does not run,
        // and the digest is that of no data.
        for (size_t at = 0; at < bytes.size(); at += piece)
            hash.add(std::string_view(bytes).substr(at, piece));
        return hash.hexDigest();
    };
    const std::pair<std::string, const char*> examples[] = {
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    testsupport::TempFolder folder;
    std::vector<std::string> inputs;
    // The lengths sit around the padding rule of SHA-256: a 0x80 byte and an 8-byte length follow
    // the message, so 55 bytes still fit one 64-byte block (55 + 9 = 64) while 56 need a second.
    // The pair 119 and 120 does the same for two blocks. The length doubles as the seed, so the
    // inputs are the same in every run.
    for (size_t size : {1, 55, 56, 63, 64, 65, 119, 120, 127, 128, 129, 1000, 65536, 1000003})
        inputs.push_back(randomBytes(size, static_cast<unsigned>(size)));
    std::string files;
    // The order of the arguments is the order of the output lines, which is how expected[i] comes
    // to belong to inputs[i].
    for (size_t i = 0; i < inputs.size(); ++i)
        files += " " + folder.write("input" + std::to_string(i), inputs[i]).string();
    std::FILE* sums = ::popen(("sha256sum" + files).c_str(), "r");
    ASSERT_NE(sums, nullptr);
    std::vector<std::string> expected;
    char line[4096];
    // Each output line starts with the digest as 64 hex digits; the file name behind it is
    // dropped.
    while (std::fgets(line, sizeof line, sums) != nullptr)
        expected.emplace_back(line, 64);
    ASSERT_EQ(::pclose(sums), 0) << "sha256sum (coreutils) runs";
    // Stops the test on a mismatch, because the loops below index expected by the position in
    // inputs.
    ASSERT_EQ(expected.size(), inputs.size());

    for (const Sha256Engine engine : {Sha256Engine::Fastest, Sha256Engine::Portable}) {
        SCOPED_TRACE(engine == Sha256Engine::Fastest ? "fastest" : "portable");
        for (const auto& [bytes, want] : examples)
            EXPECT_EQ(digest(engine, bytes, 1 << 20), want) << bytes.substr(0, 10);
        for (size_t i = 0; i < inputs.size(); ++i) {
            // Pieces of 1, 63 and 100 bytes make block boundaries fall inside a piece, 64 matches
            // the block size, and 2^20 = 1048576 exceeds the largest input of 1000003 bytes, so
            // that one goes in whole.
            for (const size_t piece :
                 {size_t{1}, size_t{63}, size_t{64}, size_t{100}, size_t{1} << 20})
                EXPECT_EQ(digest(engine, inputs[i], piece), expected[i])
                    << inputs[i].size() << " bytes in pieces of " << piece;
        }
    }
    // Index 12 is the 65536-byte input. This checks the path that reads a file from disk, which
    // the streams above do not use.
    EXPECT_EQ(kelvane::Sha256OfFile(folder.path() / "input12"), expected[12]);
}

} // namespace
