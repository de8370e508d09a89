#include "platform/files/staged_file.h"

#include <cerrno>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace platform {
namespace {

fs::path folderOf(const fs::path& target) {
    fs::path folder = target.parent_path();
    return folder.empty() ? fs::path(".") : folder;
}

// ".<name>.XXXXXX" beside target, the X's random letters and digits, as mkstemp makes them.
fs::path uniqueTempName(const fs::path& target, std::mt19937& random) {
    static constexpr char kLetters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string name = "." + target.filename().string() + ".";
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
    for (int i = 0; i < 6; ++i)
        name += kLetters[pick(random)];
    return folderOf(target) / name;
}

} // namespace

StagedFile::StagedFile(fs::path target, ReplaceOptions options, std::optional<unsigned> newFileMode)
    : target_(std::move(target)), options_(std::move(options)), newFileMode_(newFileMode) {}

StagedFile::~StagedFile() {
    fd_ = UniqueFd();
    if (!committed_ && !temp_.empty())
        ::unlink(temp_.c_str());
}

FileStatus StagedFile::open() {
    if (target_.filename().empty())
        return FileStatus::Failed("no file name in " + target_.string());
    struct stat existing {};
    std::optional<mode_t> mode = options_.newFileMode ? options_.newFileMode : newFileMode_;
    if (::stat(target_.c_str(), &existing) == 0)
        mode = existing.st_mode & 07777;
    // Without a mode to set, the system's own for a new file (0666 less the umask) is wanted;
    // otherwise the file starts private and gets its bits before a byte is written.
    const mode_t createMode = mode ? 0600 : 0666;
    constexpr int kCreate = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    if (!options_.temp.empty()) {
        // Whatever stands at the fixed name (an interrupted copy, or a link someone placed
        // there) goes first, so that the bytes land in a new file and never through a link.
        temp_ = options_.temp;
        if (::unlink(temp_.c_str()) != 0 && errno != ENOENT)
            return FileStatus::FromErrno("cannot remove " + temp_.string());
        fd_ = UniqueFd(::open(temp_.c_str(), kCreate, createMode));
    } else {
        std::mt19937 random(std::random_device{}());
        for (int attempt = 0; attempt < 100 && !fd_.valid(); ++attempt) {
            temp_ = uniqueTempName(target_, random);
            fd_ = UniqueFd(::open(temp_.c_str(), kCreate, createMode));
            if (!fd_.valid() && errno != EEXIST)
                break;
        }
    }
    if (!fd_.valid()) {
        FileStatus status = FileStatus::FromErrno("cannot create " + temp_.string());
        temp_.clear(); // not ours to remove
        return status;
    }
    if (mode && ::fchmod(fd_.get(), *mode) != 0)
        return fail(FileStatus::FromErrno("cannot set the permissions of " + temp_.string()));
    return FileStatus::Ok();
}

FileStatus StagedFile::write(std::string_view bytes) {
    if (!fd_.valid())
        return FileStatus::Failed("write after close: " + temp_.string());
    if (!writeAll(fd_.get(), bytes))
        return FileStatus::FromErrno("cannot write " + temp_.string());
    return FileStatus::Ok();
}

FileStatus StagedFile::closeForWriting() {
    if (fd_.valid() && !fd_.close())
        return FileStatus::FromErrno("cannot write " + temp_.string());
    return FileStatus::Ok();
}

FileStatus StagedFile::commit() {
    if (temp_.empty())
        return FileStatus::Failed("nothing staged for " + target_.string());
    // Another writer may have written by name: flush through a fresh handle then.
    if (!fd_.valid())
        fd_ = UniqueFd(::open(temp_.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd_.valid())
        return fail(FileStatus::FromErrno("cannot reopen " + temp_.string()));
    if (::fsync(fd_.get()) != 0)
        return fail(FileStatus::FromErrno("cannot flush " + temp_.string()));
    if (!fd_.close())
        return fail(FileStatus::FromErrno("cannot close " + temp_.string()));
    if (::rename(temp_.c_str(), target_.c_str()) != 0)
        return fail(
            FileStatus::FromErrno("cannot rename " + temp_.string() + " to " + target_.string()));
    committed_ = true;
    return syncFolder(folderOf(target_));
}

FileStatus StagedFile::fail(FileStatus status) {
    fd_ = UniqueFd();
    ::unlink(temp_.c_str());
    temp_.clear();
    return status;
}

} // namespace platform
