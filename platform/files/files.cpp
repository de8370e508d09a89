/*
 * Reads, writes, copies, removes and looks up files on POSIX, reporting failures as values. Atomic
 * writes and copies both go through replaceWith(), which stages the new content in a StagedFile
 * and commits it only once it is completely written; writeWholeFile() writes straight into the
 * target instead. Error texts are built from errno, so a failing step must leave it set until the
 * status is made. resolveCaseInsensitive() finds files whose names were written with backslashes
 * or in another case.
 */
#include "platform/files/files.h"

#include "platform/files/staged_file.h"
#include "platform/files/unique_fd.h"
#include "platform/text/ascii.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace platform {
namespace {

std::string errnoText(int error) {
    return std::strerror(error);
}

// Stages target (see StagedFile), lets fill() write it through its handle and commits it.
template <typename Fill>
FileStatus replaceWith(const fs::path& target, mode_t newFileMode, const ReplaceOptions& options,
                       Fill fill) {
    StagedFile staged(target, options, newFileMode);
    if (FileStatus opened = staged.open(); !opened)
        return opened;
    // On failure fill() must return false with errno set, because the message is built from it.
    // The commit is reached only after fill() has succeeded.
    if (!fill(staged.fd()))
        return FileStatus::FromErrno("cannot write " + staged.tempPath().string());
    return staged.commit();
}

// Links are not followed, so a link whose target is missing still counts as existing. A failed
// look-up does not throw.
bool existsNoThrow(const fs::path& p) {
    std::error_code error;
    return fs::exists(fs::symlink_status(p, error));
}

// The entry of folder whose name equals segment ignoring ASCII case, alphabetically first.
std::optional<std::string> findIgnoringCase(const fs::path& folder, const std::string& segment) {
    std::error_code error;
    // An empty path means the current folder, which the iterator needs spelled out as ".".
    fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, error);
    if (error)
        return std::nullopt;
    std::optional<std::string> best;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error)
            break;
        std::string entry = it->path().filename().string();
        // Keeping the smallest name makes the result independent of the order in which the folder
        // is listed: for "readme.txt", "README.TXT" wins over "Readme.txt" because capitals sort
        // first.
        if (equalsIgnoringCase(entry, segment) && (!best || entry < *best))
            best = entry;
    }
    return best;
}

// Appends the segments to base, matching each by case where the exact one is missing.
fs::path appendResolved(fs::path base, const std::vector<std::string>& segments) {
    bool matching = true;
    for (const std::string& segment : segments) {
        // "." and ".." are appended as they stand. Once a segment has no match at all, matching
        // stops and the rest is appended as written, since nothing below a missing entry could be
        // found.
        if (matching && segment != "." && segment != ".." && !existsNoThrow(base / segment)) {
            if (auto found = findIgnoringCase(base, segment)) {
                base /= *found;
                continue;
            }
            matching = false;
        }
        base /= segment;
    }
    return base;
}

// Empty pieces vanish, so "/a//b/" gives "a" and "b". A leading slash is lost too, which makes the
// name relative to whatever folder it is appended to.
std::vector<std::string> splitSegments(std::string_view text) {
    std::vector<std::string> segments;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t slash = text.find('/', pos);
        if (slash == std::string_view::npos)
            slash = text.size();
        if (slash > pos)
            segments.emplace_back(text.substr(pos, slash - pos));
        pos = slash + 1;
    }
    return segments;
}

} // namespace

FileStatus FileStatus::FromErrno(std::string_view what) {
    return Failed(std::string(what) + ": " + errnoText(errno));
}

// write() may accept only part of the data, so the rest is offered again until nothing is left; an
// interrupted call is repeated. Empty data succeeds without a call.
bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0) {
            // A write of 0 bytes sets no errno; this supplies one for the caller's message and
            // keeps the loop from spinning.
            errno = ENOSPC;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

FileStatus copyFile(const fs::path& from, const fs::path& to, const ReplaceOptions& options) {
    UniqueFd source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!source.valid())
        return FileStatus::FromErrno("cannot open " + from.string());
    struct stat info {};
    // The opened handle is examined, not the path, so the type and mode belong to the very file
    // that is read.
    if (::fstat(source.get(), &info) != 0)
        return FileStatus::FromErrno("cannot read the size of " + from.string());
    if (!S_ISREG(info.st_mode))
        return FileStatus::Failed("not a file: " + from.string());
    // The mask strips the file type and keeps the permission bits: 0100644 becomes 0644.
    return replaceWith(to, info.st_mode & 07777, options, [&](int fd) {
        std::vector<char> buffer(1 << 16);
        for (;;) {
            ssize_t n = ::read(source.get(), buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return false;
            if (n == 0)
                return true;
            if (!writeAll(fd, std::string_view(buffer.data(), static_cast<size_t>(n))))
                return false;
        }
    });
}

std::optional<FileFailure> readWholeFile(const fs::path& path, std::string& content) {
    using Step = FileFailure::Step;
    // Content is replaced, never appended to. After a read failure it holds whatever was read up
    // to that point.
    content.clear();
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid())
        return FileFailure{Step::Open, errno};
    struct stat info {};
    if (::fstat(fd.get(), &info) == 0) {
        // Opening a folder for reading succeeds on Linux and only read() would fail, so the case
        // is reported here as a failure to open.
        if (S_ISDIR(info.st_mode))
            return FileFailure{Step::Open, EISDIR};
        // The size only saves reallocations. The loop reads to the end regardless, so a file that
        // grows or reports size 0 is still read completely.
        if (S_ISREG(info.st_mode))
            content.reserve(static_cast<size_t>(info.st_size));
    }
    char buffer[1 << 16];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return FileFailure{Step::Read, errno};
        if (n == 0)
            return std::nullopt;
        content.append(buffer, static_cast<size_t>(n));
    }
}

std::optional<std::string> readWholeFile(const fs::path& path) {
    std::string content;
    // A value returned here is a failure, so the test reads the opposite way from a FileStatus.
    if (readWholeFile(path, content))
        return std::nullopt;
    return content;
}

std::optional<FileFailure> writeWholeFile(const fs::path& path, std::string_view content) {
    using Step = FileFailure::Step;
    // O_TRUNC empties an existing file at once, so a later failure leaves partial content; use
    // writeFileAtomically() where the old content must survive. The umask reduces the mode 0666 of
    // a new file.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd.valid())
        return FileFailure{Step::Create, errno};
    // close() reports a write the file system could not complete.
    if (!writeAll(fd.get(), content) || !fd.close())
        return FileFailure{Step::Write, errno};
    return std::nullopt;
}

FileStatus writeFileAtomically(const fs::path& path, std::string_view content,
                               const ReplaceOptions& options) {
    return replaceWith(path, 0644, options, [&](int fd) { return writeAll(fd, content); });
}

// Flushing the folder itself makes changes to its entries, such as a removal, survive a crash;
// flushing a file does not cover its entry. O_DIRECTORY refuses anything but a folder.
FileStatus syncFolder(const fs::path& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid())
        return FileStatus::FromErrno("cannot open the folder " + folder.string());
    if (::fsync(fd.get()) != 0)
        return FileStatus::FromErrno("cannot flush the folder " + folder.string());
    return FileStatus::Ok();
}

// A missing file counts as success, and a link is removed itself rather than its target.
FileStatus removeFileDurably(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return errno == ENOENT ? FileStatus::Ok()
                               : FileStatus::FromErrno("cannot look at " + path.string());
    if (S_ISDIR(info.st_mode))
        return FileStatus::Failed("a folder stands where a file was expected: " + path.string());
    // ENOENT here means that someone else removed the file after the check above; the folder is
    // still flushed.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return FileStatus::FromErrno("cannot remove " + path.string());
    fs::path folder = path.parent_path();
    return syncFolder(folder.empty() ? fs::path(".") : folder);
}

// Links are followed, so a dangling link gives false. Anything other than a folder counts, not
// just regular files.
bool fileExists(const fs::path& path) {
    std::error_code error;
    auto status = fs::status(path, error);
    return fs::exists(status) && !fs::is_directory(status);
}

bool folderExists(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

FileStatus createFolder(const fs::path& path) {
    std::error_code error;
    fs::create_directories(path, error);
    // The outcome is judged by whether the folder is there, not by the error code, so one that
    // already existed or was created meanwhile by another process is a success.
    if (folderExists(path))
        return FileStatus::Ok();
    return FileStatus::Failed("cannot create the folder " + path.string() + ": " +
                              (error ? error.message() : std::string("a file is in the way")));
}

// Unlike removeFileDurably(), this does not flush the folder. A link to a folder is not itself a
// folder, so the link is removed.
FileStatus deleteFile(const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    if (!fs::exists(status))
        return FileStatus::Ok();
    if (fs::is_directory(status))
        return FileStatus::Failed("cannot delete " + path.string() + ": it is a folder");
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return FileStatus::FromErrno("cannot delete " + path.string());
    return FileStatus::Ok();
}

// rmdir() refuses a folder that still has entries, so no content can be lost; a missing folder
// counts as removed.
FileStatus removeEmptyFolder(const fs::path& path) {
    if (::rmdir(path.c_str()) != 0 && errno != ENOENT)
        return FileStatus::FromErrno("cannot remove the folder " + path.string());
    return FileStatus::Ok();
}

std::string withSlashes(std::string_view name) {
    std::string result(name);
    for (char& c : result) {
        if (c == '\\')
            c = '/';
    }
    return result;
}

// The suffix goes after the extension: "/t/x.frf" with ".bak" gives "/t/x.frf.bak".
fs::path withNameSuffix(const fs::path& path, std::string_view suffix) {
    return path.parent_path() / (path.filename().string() + std::string(suffix));
}

// With /data/forms/main.frf on disk, "Forms\Main.frf" in /data becomes that path: the exact
// spelling is missing, so each segment is matched in turn. If only the forms folder existed, the
// result would be /data/forms/Main.frf, so callers must still expect a path that does not exist.
fs::path resolveCaseInsensitive(const fs::path& folder, std::string_view name) {
    std::vector<std::string> segments = splitSegments(withSlashes(name));
    fs::path exact = folder;
    for (const std::string& segment : segments)
        exact /= segment;
    // An exact match wins over other spellings and spares the folder listings.
    if (existsNoThrow(exact))
        return exact;

    fs::path base;
    if (existsNoThrow(folder)) {
        base = folder;
    } else {
        // The folder's own spelling may differ as well, so it is resolved from its root down. For
        // a relative folder the root is empty and the search starts in the current folder.
        std::vector<std::string> folderSegments = splitSegments(folder.relative_path().string());
        base = appendResolved(folder.root_path(), folderSegments);
    }
    return appendResolved(base, segments);
}

// Follows Linux's link to the running program. The result ends in exactly one added or existing
// slash, so a file name can be appended directly; it is empty when the link cannot be read.
std::string executableFolder() {
    std::error_code error;
    fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error)
        return {};
    std::string folder = self.parent_path().string();
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

} // namespace platform
