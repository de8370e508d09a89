// The resumable download of one listed file: a HEAD request for the total size, then a GET for
// the bytes from the local file's size onward, each on a fresh connection.
#include "platform/files/files.h"
#include "platform/text/ascii.h"
#include "updater/download_protocol.h"
#include "updater/file_digest.h"
#include "updater/kelvane_core.h"
#include "updater/listed_names.h"

#include <cerrno>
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

// The local file, open for reading and writing while the download runs.
class LocalFile {
public:
    explicit LocalFile(const std::filesystem::path& path)
        : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
        if (fd_ < 0)
            throw DownloadError("cannot open " + path.string());
    }
    ~LocalFile() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    LocalFile(const LocalFile&) = delete;
    LocalFile& operator=(const LocalFile&) = delete;

    int64_t size() const {
        struct stat info {};
        if (::fstat(fd_, &info) != 0)
            throw DownloadError("cannot read the file size");
        return info.st_size;
    }
    void seekToEnd() {
        if (::lseek(fd_, 0, SEEK_END) < 0)
            throw DownloadError("cannot position the file");
    }
    void truncate() {
        if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0)
            throw DownloadError("cannot truncate the file");
    }
    void append(const char* data, size_t size) {
        while (size > 0) {
            ssize_t n = ::write(fd_, data, size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                throw DownloadError("cannot write the file");
            data += n;
            size -= static_cast<size_t>(n);
        }
    }
    void close() {
        int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0)
            throw DownloadError("cannot close the file");
    }

private:
    int fd_;
};

bool isSha256Hex(std::string_view text) {
    if (text.size() != 64)
        return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

} // namespace

std::string ReadUntil(const TKelvaneCore& form, platform::TcpClient& connection, int waitMs,
                      std::string_view terminator) {
    std::string text;
    while (connection.isOpen() && !form.StopRequested()) {
        char byte = 0;
        if (connection.readByte(byte, waitMs) == 0)
            break; // nothing within the wait, or the peer closed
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
    std::optional<int32_t> contentLength;
    bool contentRange = false;
    std::string validator; // ETag and Last-Modified lines of a HEAD response
    bool cancelled = false;
};

TKelvaneCore::HeaderResult TKelvaneCore::readHeaders(bool isGet) {
    HeaderResult result;
    std::optional<std::string> etag;
    std::optional<std::string> lastModified;
    while (FSocket->isOpen()) {
        if (StopRequested()) {
            result.cancelled = true;
            break;
        }
        const std::string line = ReadUntil(*this, *FSocket, timeouts_.headerByteWaitMs, "\r\n");
        if (line.empty()) {
            if (StopRequested()) {
                result.cancelled = true;
                break;
            }
            throw DownloadError("response header ended early");
        }
        if (auto length = ContentLengthOf(line))
            result.contentLength = length;
        if (isGet && platform::startsWithIgnoringCase(line, "Content-Range:"))
            FRangeOk = true;
        if (!isGet) {
            if (auto value = HeaderValue(line, "ETag"))
                etag = value;
            if (auto value = HeaderValue(line, "Last-Modified"))
                lastModified = value;
        }
        if (line == "\r\n")
            break;
    }
    if (etag)
        result.validator += "ETag: " + *etag + "\n";
    if (lastModified)
        result.validator += "Last-Modified: " + *lastModified + "\n";
    return result;
}

bool TKelvaneCore::DownloadFile(const std::string& name) {
    try {
        return download(name) != Outcome::Failed;
    } catch (const std::exception&) {
        return false;
    }
}

TKelvaneCore::Outcome TKelvaneCore::download(const std::string& name) {
    // 1. Local and remote names. Names are checked again here, whoever passes them.
    if (!ProblemWithListedName(name).empty() || !StaysInsideFolder(FUpdateDir, name))
        return Outcome::Failed;
    if (!FSocket)
        return Outcome::Failed; // the window has closed and released the socket
    const std::filesystem::path localPath = LocalPathOf(name);
    const std::filesystem::path validatorPath =
        localPath.parent_path() / ValidatorFileName(localPath.filename().string());
    const std::string remotePath = RemotePath(settings_.UpdatePath, name);
    std::string expectedSha256;
    if (auto it = checksums_.find(platform::lowerAscii(name)); it != checksums_.end())
        expectedSha256 = it->second;

    // 2.
    FRangeOk = false;
    FCancelled = false;
    if (!expectedSha256.empty() && !isSha256Hex(expectedSha256))
        return Outcome::Failed;
    if (expectedSha256.empty() && settings_.RequireSha256)
        return Outcome::Failed;

    // 3. Resume from the size of what an earlier attempt left. A name with a folder part
    // ("plugins\\p.dll") gets its subfolder inside the update folder first.
    if (name.find_first_of("/\\") != std::string::npos)
        platform::createFolder(localPath.parent_path());
    LocalFile file(localPath);
    int64_t size = file.size();
    if (size > INT32_MAX)
        return Outcome::Failed;
    FResumeFrom = static_cast<int32_t>(size);
    file.seekToEnd();

    // 4-6. HEAD: the total size, and the validator of the release on offer.
    FSocket->close();
    FSocket->setHost(settings_.UpdateHost);
    FSocket->setPort(settings_.UpdatePort);
    FSocket->open();
    FSocket->sendAll(HeadRequest(remotePath, settings_.UpdateHost));
    const HeaderResult head = readHeaders(false);
    if (head.cancelled) {
        file.close();
        FSocket->close();
        return Outcome::Cancelled;
    }
    if (!head.contentLength)
        return Outcome::Failed; // without a total, no file can be known complete
    const int64_t total = *head.contentLength;

    // A partial file of another release, or one longer than the file on offer, is stale:
    // start again from the first byte.
    const std::string oldValidator = platform::readWholeFile(validatorPath).value_or("");
    const bool releaseChanged =
        !head.validator.empty() && !oldValidator.empty() && head.validator != oldValidator;
    if (size > total || (size > 0 && releaseChanged)) {
        file.truncate();
        size = 0;
        FResumeFrom = 0;
    }
    if (size < total) {
        if (head.validator.empty())
            platform::deleteFile(validatorPath);
        else if (head.validator != oldValidator &&
                 !platform::writeFileAtomically(validatorPath, head.validator))
            return Outcome::Failed;
    }

    // 7-9. GET the bytes from the local size onward.
    FSocket->close();
    FSocket->open();
    FSocket->sendAll(GetRequest(remotePath, FResumeFrom, settings_.UpdateHost));
    const HeaderResult get = readHeaders(true);
    if (get.cancelled) {
        file.close();
        FSocket->close();
        return Outcome::Cancelled;
    }
    const int64_t rangeLength = get.contentLength.value_or(0);

    // 10. Body: append chunk by chunk; the size test comes before each receive, so a server
    // that keeps the connection open after the body is never waited on.
    int64_t appended = 0;
    bool cancelled = false;
    char chunk[kChunk];
    while (FSocket->isOpen() && FRangeOk) {
        if (StopRequested()) {
            cancelled = true;
            break;
        }
        if (size >= total)
            break;
        const size_t received = FSocket->receiveWithin(chunk, kChunk, timeouts_.bodyReceiveMs);
        if (received == 0)
            break;
        if (appended >= rangeLength)
            break;
        file.append(chunk, received);
        appended += static_cast<int64_t>(received);
        size += static_cast<int64_t>(received);
    }

    // 11.
    file.close();
    FSocket->close();
    if (cancelled)
        return Outcome::Cancelled;
    if (size != total)
        return Outcome::Failed; // kept: the next attempt resumes or starts again
    platform::deleteFile(validatorPath);
    if (!expectedSha256.empty()) {
        const std::optional<std::string> actual = Sha256OfFile(localPath);
        if (!actual || *actual != expectedSha256) {
            platform::deleteFile(localPath);
            return Outcome::Failed;
        }
    }
    return Outcome::Complete;
}

} // namespace kelvane
