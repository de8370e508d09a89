#include "platform/files/files.h"

#include "platform/text/ascii.h"

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace platform {
namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool close() {
        int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Creates the temporary file beside target, lets fill() write it, flushes it and renames it
// over target. Removes the temporary file on any failure.
template <typename Fill> bool replaceWith(const fs::path& target, mode_t newFileMode, Fill fill) {
    fs::path folder = target.parent_path();
    if (folder.empty())
        folder = ".";
    std::string temp = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    int raw = ::mkstemp(temp.data());
    if (raw < 0)
        return false;
    Fd fd(raw);
    struct stat existing {};
    mode_t mode = ::stat(target.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : newFileMode;
    bool ok = ::fchmod(fd.get(), mode) == 0 && fill(fd.get()) && ::fsync(fd.get()) == 0;
    ok = fd.close() && ok;
    ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0)
        ::fsync(dir.get());
    return true;
}

bool existsNoThrow(const fs::path& p) {
    std::error_code error;
    return fs::exists(fs::symlink_status(p, error));
}

// The entry of folder whose name equals segment ignoring ASCII case, alphabetically first.
std::optional<std::string> findIgnoringCase(const fs::path& folder, const std::string& segment) {
    std::error_code error;
    fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, error);
    if (error)
        return std::nullopt;
    std::optional<std::string> best;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error)
            break;
        std::string entry = it->path().filename().string();
        if (equalsIgnoringCase(entry, segment) && (!best || entry < *best))
            best = entry;
    }
    return best;
}

// Appends the segments to base, matching each by case where the exact one is missing.
fs::path appendResolved(fs::path base, const std::vector<std::string>& segments) {
    bool matching = true;
    for (const std::string& segment : segments) {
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

bool copyFile(const fs::path& from, const fs::path& to) {
    Fd source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (source.get() < 0)
        return false;
    struct stat info {};
    if (::fstat(source.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    return replaceWith(to, info.st_mode & 07777, [&](int fd) {
        std::vector<char> buffer(1 << 16);
        for (;;) {
            ssize_t n = ::read(source.get(), buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return false;
            if (n == 0)
                return true;
            if (!writeAll(fd, buffer.data(), static_cast<size_t>(n)))
                return false;
        }
    });
}

std::optional<std::string> readWholeFile(const fs::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return std::nullopt;
    std::string content;
    char buffer[1 << 14];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            return content;
        content.append(buffer, static_cast<size_t>(n));
    }
}

bool writeFileAtomically(const fs::path& path, std::string_view content) {
    return replaceWith(path, 0644,
                       [&](int fd) { return writeAll(fd, content.data(), content.size()); });
}

bool fileExists(const fs::path& path) {
    std::error_code error;
    auto status = fs::status(path, error);
    return fs::exists(status) && !fs::is_directory(status);
}

bool folderExists(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

bool createFolder(const fs::path& path) {
    std::error_code error;
    fs::create_directories(path, error);
    return folderExists(path);
}

bool deleteFile(const fs::path& path) {
    std::error_code error;
    if (!fs::exists(fs::symlink_status(path, error)) || fs::is_directory(path, error))
        return false;
    return fs::remove(path, error) && !error;
}

bool removeEmptyFolder(const fs::path& path) {
    return ::rmdir(path.c_str()) == 0;
}

std::string withSlashes(std::string_view name) {
    std::string result(name);
    for (char& c : result) {
        if (c == '\\')
            c = '/';
    }
    return result;
}

fs::path resolveCaseInsensitive(const fs::path& folder, std::string_view name) {
    std::vector<std::string> segments = splitSegments(withSlashes(name));
    fs::path exact = folder;
    for (const std::string& segment : segments)
        exact /= segment;
    if (existsNoThrow(exact))
        return exact;

    fs::path base;
    if (existsNoThrow(folder)) {
        base = folder;
    } else {
        std::vector<std::string> folderSegments = splitSegments(folder.relative_path().string());
        base = appendResolved(folder.root_path(), folderSegments);
    }
    return appendResolved(base, segments);
}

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
