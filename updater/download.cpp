// The resumable download of one listed file: a HEAD request for the total size, then a GET for
// the bytes from the local file's size onward, each on a fresh connection.
#include "platform/files/files.h"
#include "platform/files/unique_fd.h"
#include "platform/text/ascii.h"
#include "updater/delta_patch.h"
#include "updater/download_protocol.h"
#include "updater/file_digest.h"
#include "updater/kelvane_core.h"
#include "updater/listed_names.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvane {
namespace {

constexpr size_t kChunk = 4096;

class DownloadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

[[noreturn]] void failWithErrno(const std::string& what) {
    throw DownloadError(what + ": " + std::strerror(errno));
}

// The local file, open for reading and writing while the download runs. It is opened through
// a handle of its folder without following a link at its name, and a file with more than one
// link is replaced by a new one: the download never writes into a file outside the update
// folder, whatever was placed there.
class LocalFile {
public:
    explicit LocalFile(const std::filesystem::path& path) : path_(path.string()) {
        const std::filesystem::path folder = path.parent_path();
        name_ = path.filename().string();
        folder_ = platform::UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!folder_.valid())
            failWithErrno("cannot open the folder " + folder.string());
        fd_ = openAt(O_RDWR | O_CREAT | O_NOFOLLOW);
        if (!fd_.valid() && errno == ELOOP) {
            replaceEntry(); // a symbolic link
            return;
        }
        if (!fd_.valid())
            failWithErrno("cannot open " + path_);
        struct stat info {};
        if (::fstat(fd_.get(), &info) != 0)
            failWithErrno("cannot look at " + path_);
        if (!S_ISREG(info.st_mode))
            throw DownloadError("not a file: " + path_);
        if (info.st_nlink > 1)
            replaceEntry();
    }

    int64_t size() const {
        struct stat info {};
        if (::fstat(fd_.get(), &info) != 0)
            failWithErrno("cannot read the size of " + path_);
        return info.st_size;
    }
    void seekToEnd() {
        if (::lseek(fd_.get(), 0, SEEK_END) < 0)
            failWithErrno("cannot position " + path_);
    }
    void truncate() {
        if (::ftruncate(fd_.get(), 0) != 0 || ::lseek(fd_.get(), 0, SEEK_SET) != 0)
            failWithErrno("cannot empty " + path_);
    }
    void append(const char* data, size_t size) {
        if (!platform::writeAll(fd_.get(), std::string_view(data, size)))
            failWithErrno("cannot write " + path_);
    }
    void close() {
        if (!fd_.close())
            failWithErrno("cannot close " + path_);
    }

private:
    platform::UniqueFd openAt(int flags) const {
        return platform::UniqueFd(::openat(folder_.get(), name_.c_str(), flags | O_CLOEXEC, 0644));
    }
    // Unlinks what stands at the name and opens a new, empty file there.
    void replaceEntry() {
        fd_ = platform::UniqueFd();
        if (::unlinkat(folder_.get(), name_.c_str(), 0) != 0 && errno != ENOENT)
            failWithErrno("cannot replace " + path_);
        fd_ = openAt(O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW);
        if (!fd_.valid())
            failWithErrno("cannot create " + path_);
    }

    std::string path_;
    std::string name_;
    platform::UniqueFd folder_;
    platform::UniqueFd fd_;
};

// The status line without its CR LF, for reasons.
std::string shown(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.remove_suffix(1);
    return "\"" + std::string(line) + "\"";
}

// Removes what a patch left beside the listed file in the update folder; the outcome is the
// first removal that failed.
platform::FileStatus discardPatch(const std::filesystem::path& localPath) {
    platform::FileStatus outcome = platform::FileStatus::Ok();
    for (std::string_view suffix : {TKelvaneCore::kPatchSuffix, TKelvaneCore::kDeltaSuffix}) {
        const std::filesystem::path leftover = platform::withNameSuffix(localPath, suffix);
        for (const std::filesystem::path& file :
             {leftover, leftover.parent_path() /
                            TKelvaneCore::ValidatorFileName(leftover.filename().string())}) {
            if (platform::FileStatus deleted = platform::deleteFile(file); !deleted && outcome)
                outcome = deleted;
        }
    }
    return outcome;
}

// Deletes a file whose bytes or validator no longer describe the download; one that stays
// would mislead the next attempt, so this download fails instead.
void deleteOrFail(const std::filesystem::path& path) {
    if (platform::FileStatus deleted = platform::deleteFile(path); !deleted)
        throw DownloadError(deleted.reason());
}

std::string tooSlowReason(const platform::ThroughputFloor& floor) {
    return "fewer than " + std::to_string(floor.rule().minBytes) + " bytes in " +
           std::to_string(floor.rule().windowMs) + " ms";
}

} // namespace

std::string ReadUntil(const TKelvaneCore& form, platform::TcpClient& connection, int waitMs,
                      std::string_view terminator, platform::ThroughputFloor* floor) {
    std::string text;
    while (connection.isOpen() && !form.StopRequested()) {
        if (floor != nullptr && floor->tooSlow())
            break;
        char byte = 0;
        if (connection.readByte(byte, floor != nullptr ? floor->bound(waitMs) : waitMs) == 0)
            break; // nothing within the wait, or the peer closed
        if (floor != nullptr)
            floor->count(1);
        text += byte;
        if (text.ends_with(terminator))
            return text;
        if (text.size() >= kMaxHeaderLine + terminator.size())
            break; // a line beyond the limit is never a header line
    }
    return {};
}

// What the header phase of one response found.
struct TKelvaneCore::HeaderResult {
    std::string statusLine;
    std::optional<int> status;
    std::optional<int32_t> contentLength;
    std::optional<std::string> contentRange;
    std::optional<std::string> etag;
    std::optional<std::string> lastModified;
    bool cancelled = false;

    // The validator of the server's file, as it is kept beside the download.
    std::string validator() const {
        std::string text;
        if (etag)
            text += "ETag: " + *etag + "\n";
        if (lastModified)
            text += "Last-Modified: " + *lastModified + "\n";
        return text;
    }
    // What If-Range names: the entity tag when there is a strong one, else the date.
    std::string ifRange() const {
        if (etag && !etag->starts_with("W/"))
            return *etag;
        return lastModified.value_or("");
    }
};

void TKelvaneCore::openConnection(platform::ThroughputFloor& floor) {
    FSocket->close();
    FSocket->open(timeouts_.connectMs);
    floor.restart();
}

TKelvaneCore::HeaderResult TKelvaneCore::readHeaders(platform::ThroughputFloor& floor) {
    HeaderResult result;
    while (FSocket->isOpen()) {
        if (StopRequested()) {
            result.cancelled = true;
            break;
        }
        const std::string line =
            ReadUntil(*this, *FSocket, timeouts_.headerByteWaitMs, "\r\n", &floor);
        if (line.empty()) {
            if (StopRequested()) {
                result.cancelled = true;
                break;
            }
            if (floor.tooSlow())
                throw DownloadError("answer header too slow: " + tooSlowReason(floor));
            throw DownloadError("answer header ended early");
        }
        if (result.statusLine.empty()) {
            result.statusLine = line;
            result.status = StatusCodeOf(line);
            continue;
        }
        if (auto length = ContentLengthOf(line))
            result.contentLength = length;
        if (auto value = HeaderValue(line, "Content-Range")) {
            result.contentRange = value;
            FRangeOk = true;
        }
        if (auto value = HeaderValue(line, "ETag"))
            result.etag = value;
        if (auto value = HeaderValue(line, "Last-Modified"))
            result.lastModified = value;
        if (line == "\r\n")
            break;
    }
    return result;
}

bool TKelvaneCore::DownloadFile(const std::string& name) {
    try {
        const Transfer whole = wholeFileTransfer(name);
        FRangeOk = false;
        FCancelled = false;
        const ListedFile* listed = ListedFileOf(name);
        if (listed != nullptr && patchApplies(name, *listed, whole)) {
            try {
                // Complete, or cancelled with the partial patch kept to be resumed.
                downloadPatched(name, *listed, whole);
                return true;
            } catch (const std::exception& error) {
                LogFailure("delta", name,
                           std::string(error.what()) + "; downloading the whole file instead");
            }
            if (platform::FileStatus discarded = discardPatch(whole.localPath); !discarded)
                LogFailure("delta", name, discarded.reason());
            if (StopRequested())
                return true;
        }
        return download(whole) != Outcome::Failed;
    } catch (const std::exception& error) {
        LogFailure("download", name, error.what());
        return false;
    }
}

int64_t TKelvaneCore::PlannedBytes(const std::string& name) const {
    const ListedFile* listed = ListedFileOf(name);
    if (listed == nullptr || !listed->size)
        return 0;
    try {
        if (patchApplies(name, *listed, wholeFileTransfer(name)))
            return listed->patch->size;
    } catch (const std::exception&) {
        // DownloadFile says what is wrong with the name.
    }
    return *listed->size;
}

// The local and the remote name of a listed file, and what the list says of it.
TKelvaneCore::Transfer TKelvaneCore::wholeFileTransfer(const std::string& name) const {
    // Names are checked again here, whoever passes them.
    if (std::string problem = ProblemWithListedName(name); !problem.empty())
        throw DownloadError("refused name: " + problem);
    if (!StaysInsideFolder(FUpdateDir, name))
        throw DownloadError("refused name: outside the update folder");
    if (!FSocket)
        throw DownloadError("the window has closed");
    const ListedFile* listed = ListedFileOf(name);
    Transfer transfer{.localPath = LocalPathOf(name),
                      .inSubfolder = name.find_first_of("/\\") != std::string::npos,
                      .remotePath = RemotePath(settings_.UpdatePath, name),
                      .sha256 = listed != nullptr ? listed->sha256 : std::string(),
                      // -1 when the list gives no size (a plain number: GCC 12 wrongly warns
                      // of an unset optional here).
                      .size = listed != nullptr && listed->size ? *listed->size : -1};
    if (!transfer.sha256.empty() && !IsSha256Hex(transfer.sha256))
        throw DownloadError("the list's sha256 is not 64 hex digits: " + transfer.sha256);
    if (transfer.sha256.empty() && settings_.RequireSha256)
        throw DownloadError("the list gives no sha256");
    if (transfer.size < 0 && !settings_.PublicKeys.empty())
        throw DownloadError("the signed list gives no size");
    return transfer;
}

// A patch is worth trying when the installed file is the one it was made against and the
// update folder does not already hold the whole new file (from an earlier attempt).
bool TKelvaneCore::patchApplies(const std::string& name, const ListedFile& listed,
                                const Transfer& whole) const {
    if (!listed.patch || whole.sha256.empty() || whole.size < 0)
        return false;
    const std::filesystem::path installed = platform::resolveCaseInsensitive(FAppDir, name);
    std::error_code error;
    if (!std::filesystem::is_regular_file(installed, error))
        return false;
    if (std::filesystem::exists(whole.localPath, error) &&
        std::filesystem::file_size(whole.localPath, error) == static_cast<uintmax_t>(whole.size) &&
        Sha256OfFile(whole.localPath) == whole.sha256)
        return false;
    if (!listed.patch->installedIsBase)
        listed.patch->installedIsBase = Sha256OfFile(installed) == listed.patch->fromSha256;
    return *listed.patch->installedIsBase;
}

TKelvaneCore::Outcome TKelvaneCore::downloadPatched(const std::string& name,
                                                    const ListedFile& listed,
                                                    const Transfer& whole) {
    const Transfer patch{.localPath = platform::withNameSuffix(whole.localPath, kPatchSuffix),
                         .inSubfolder = whole.inSubfolder,
                         .remotePath = PatchRemotePath(settings_.UpdatePath, name),
                         .sha256 = listed.patch->sha256,
                         .size = listed.patch->size};
    if (download(patch) == Outcome::Cancelled)
        return Outcome::Cancelled;
    const std::filesystem::path rebuilt = platform::withNameSuffix(whole.localPath, kDeltaSuffix);
    // The apply hashes what it writes; the rebuilt file is not read again.
    if (const std::string actual =
            ApplyPatch(listed.patch->method, platform::resolveCaseInsensitive(FAppDir, name),
                       patch.localPath, rebuilt, whole.size);
        actual != whole.sha256)
        throw DownloadError("the patched file's sha256 " + actual + " differs from the list's " +
                            whole.sha256);
    // The rebuilt file takes the place of a whole download; what was kept for one goes.
    deleteOrFail(whole.localPath.parent_path() /
                 ValidatorFileName(whole.localPath.filename().string()));
    std::error_code error;
    std::filesystem::rename(rebuilt, whole.localPath, error);
    if (error)
        throw DownloadError("cannot move the patched file to " + whole.localPath.string() + ": " +
                            error.message());
    // The install goes on without them; the cleanup after it tries again.
    if (platform::FileStatus discarded = discardPatch(whole.localPath); !discarded)
        LogFailure("delta", name, discarded.reason());
    return Outcome::Complete;
}

// One run of the resumable download, in its steps: probe (what an earlier attempt left, and
// the HEAD), keep or restart (the bytes kept and their validator), request (the GET and what
// its answer brings), receive (the body) and verify (size and sha256).
class TKelvaneCore::DownloadRun {
public:
    DownloadRun(TKelvaneCore& core, const Transfer& transfer)
        : core_(core), transfer_(transfer),
          validatorPath_(transfer.localPath.parent_path() /
                         ValidatorFileName(transfer.localPath.filename().string())),
          file_(openLocalFile(transfer)), floor_(core.timeouts_.throughput()) {}

    Outcome run() {
        if (!probe())
            return cancel();
        keepOrRestart();
        if (!request() || !receive())
            return cancel();
        verify();
        return Outcome::Complete;
    }

private:
    // A name with a folder part ("plugins\\p.dll") gets its subfolder inside the update folder
    // first.
    static LocalFile openLocalFile(const Transfer& transfer) {
        if (transfer.inSubfolder) {
            if (auto created = platform::createFolder(transfer.localPath.parent_path()); !created)
                throw DownloadError(created.reason());
        }
        return LocalFile(transfer.localPath);
    }

    void restartFile() {
        file_.truncate();
        size_ = 0;
        core_.FResumeFrom = 0;
    }

    Outcome cancel() {
        file_.close();
        core_.FSocket->close();
        return Outcome::Cancelled;
    }

    // What an earlier attempt left, then the HEAD: the total size and the validator of the
    // release on offer. False when cancelled.
    bool probe() {
        size_ = file_.size();
        if (size_ > INT32_MAX)
            throw DownloadError("the local file is beyond 2 GiB");
        core_.FResumeFrom = static_cast<int32_t>(size_);
        file_.seekToEnd();
        // A file longer than the listed size is no part of it: start again at once, so that
        // nothing beyond the size stays in the update folder.
        if (transfer_.size >= 0 && size_ > transfer_.size) {
            deleteOrFail(validatorPath_);
            restartFile();
        }
        platform::TcpClient& socket = *core_.FSocket;
        socket.close();
        socket.setHost(core_.settings_.UpdateHost);
        socket.setPort(core_.settings_.UpdatePort);
        core_.openConnection(floor_);
        socket.sendAll(HeadRequest(transfer_.remotePath, core_.settings_.UpdateHost));
        head_ = core_.readHeaders(floor_);
        if (head_.cancelled)
            return false;
        if (head_.status != 200)
            throw DownloadError("HEAD answered " + shown(head_.statusLine));
        if (!head_.contentLength)
            throw DownloadError("HEAD answered without Content-Length");
        total_ = *head_.contentLength;
        // The listed size comes with the list (signed, when a key is set); a server that
        // announces another one is not serving this release's file, and its body is never
        // asked for.
        if (transfer_.size >= 0 && total_ != transfer_.size)
            throw DownloadError("HEAD announced " + std::to_string(total_) +
                                " bytes; the list gives " + std::to_string(transfer_.size));
        return true;
    }

    // Resume only what provably belongs to the file on offer: the validator kept beside it is
    // the server's, or the whole file matches the list's sha256. Anything else starts again.
    // The validator of what is kept is written before the first byte is appended, so that the
    // bytes beside it always belong to it.
    void keepOrRestart() {
        const std::string validator = head_.validator();
        if (size_ > 0) {
            const std::string kept = platform::readWholeFile(validatorPath_).value_or("");
            const bool sameValidator = !validator.empty() && kept == validator;
            const bool sameDigest = !transfer_.sha256.empty() && size_ == total_ &&
                                    Sha256OfFile(transfer_.localPath) == transfer_.sha256;
            if (size_ > total_ || !(sameValidator || sameDigest)) {
                deleteOrFail(validatorPath_);
                restartFile();
            }
        }
        if (validator.empty()) {
            deleteOrFail(validatorPath_);
        } else if (platform::readWholeFile(validatorPath_) != validator) {
            if (auto written = platform::writeFileAtomically(validatorPath_, validator); !written)
                throw DownloadError(written.reason());
        }
    }

    // GET the bytes from the local size onward, and check what the answer brings: the range
    // asked for (206), the whole file again (200), or nothing because the file is whole (416
    // naming the local size). False when cancelled.
    bool request() {
        core_.openConnection(floor_);
        core_.FSocket->sendAll(GetRequest(transfer_.remotePath, core_.FResumeFrom,
                                          core_.settings_.UpdateHost, head_.ifRange()));
        const HeaderResult get = core_.readHeaders(floor_);
        if (get.cancelled)
            return false;
        const int32_t from = core_.FResumeFrom;
        // An unreadable or missing Content-Range has a total of -1, which matches nothing.
        const ContentRange range =
            ParseContentRange(get.contentRange.value_or(""))
                .value_or(ContentRange{.first = {}, .last = {}, .total = -1});
        if (get.status == 206) {
            if (!range.first || *range.first != from || range.total != total_)
                throw DownloadError("206 answer with Content-Range \"" +
                                    get.contentRange.value_or("") + "\" for bytes " +
                                    std::to_string(from) + "- of " + std::to_string(total_));
            bodyLength_ = *range.last - *range.first + 1;
        } else if (get.status == 200) {
            restartFile();
            bodyLength_ = total_;
        } else if (get.status == 416) {
            if (range.first || range.total != size_)
                throw DownloadError("416 answer with Content-Range \"" +
                                    get.contentRange.value_or("") + "\" for a local file of " +
                                    std::to_string(size_) + " bytes");
        } else {
            throw DownloadError("GET answered " + shown(get.statusLine));
        }
        if (get.status != 416 && get.contentLength && *get.contentLength != bodyLength_)
            throw DownloadError("GET answered Content-Length " +
                                std::to_string(*get.contentLength) + " for " +
                                std::to_string(bodyLength_) + " bytes");
        if (size_ + bodyLength_ > total_)
            throw DownloadError("the answer would grow the file past its " +
                                std::to_string(total_) + " bytes");
        return true;
    }

    // The body: appended chunk by chunk, never more than the answer announced, which the
    // checks above keep within the total size (the listed size when the list gives one); the
    // size test comes before each receive, so a server that keeps the connection open after
    // the body is never waited on. False when cancelled.
    bool receive() {
        platform::TcpClient& socket = *core_.FSocket;
        int64_t appended = 0;
        char chunk[kChunk];
        while (socket.isOpen() && appended < bodyLength_) {
            if (core_.StopRequested())
                return false;
            if (floor_.tooSlow())
                throw DownloadError("body too slow: " + tooSlowReason(floor_));
            const size_t wanted =
                static_cast<size_t>(std::min<int64_t>(kChunk, bodyLength_ - appended));
            size_t received = 0;
            try {
                received = socket.receiveWithin(chunk, wanted,
                                                floor_.bound(core_.timeouts_.bodyReceiveMs));
            } catch (const platform::TcpTimeout&) {
                if (floor_.tooSlow())
                    throw DownloadError("body too slow: " + tooSlowReason(floor_));
                throw;
            }
            if (received == 0)
                break;
            floor_.count(received);
            core_.bytesFetched_ += static_cast<int64_t>(received);
            file_.append(chunk, received);
            appended += static_cast<int64_t>(received);
            size_ += static_cast<int64_t>(received);
        }
        file_.close();
        socket.close();
        return true;
    }

    // The whole file, with the list's sha256 when it gives one; a file that differs goes,
    // with its validator.
    void verify() {
        if (size_ != total_)
            throw DownloadError("the file has " + std::to_string(size_) + " of " +
                                std::to_string(total_) + " bytes; kept to resume");
        const std::string& expected = transfer_.sha256;
        if (expected.empty())
            return;
        const std::optional<std::string> actual = Sha256OfFile(transfer_.localPath);
        if (actual && *actual == expected)
            return;
        std::string reason =
            "sha256 " + actual.value_or("(unreadable)") + " differs from the list's " + expected;
        for (const std::filesystem::path& spoilt : {transfer_.localPath, validatorPath_}) {
            if (platform::FileStatus deleted = platform::deleteFile(spoilt); !deleted)
                reason += "; " + deleted.reason();
        }
        throw DownloadError(reason);
    }

    TKelvaneCore& core_;
    const Transfer& transfer_;
    const std::filesystem::path validatorPath_;
    LocalFile file_;
    platform::ThroughputFloor floor_;
    HeaderResult head_;
    int64_t size_ = 0;       // bytes in the local file
    int64_t total_ = 0;      // the file's size on the server
    int64_t bodyLength_ = 0; // bytes the GET's answer brings
};

TKelvaneCore::Outcome TKelvaneCore::download(const Transfer& transfer) {
    FRangeOk = false;
    return DownloadRun(*this, transfer).run();
}

} // namespace kelvane
