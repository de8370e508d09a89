// A file written beside its target and renamed over it once complete, so that a reader never
// sees half a file and a crash leaves either the old content or the new. This is the one way
// files are replaced in the project: copyFile, writeFileAtomically and the report exports all
// go through it.
#pragma once

#include "platform/files/files.h"
#include "platform/files/unique_fd.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace platform {

class StagedFile {
public:
    // Nothing is created until open(). newFileMode: the permission bits of a target that does
    // not exist yet when options name none; without either, those of a plain new file (0666
    // less the umask). An existing target always keeps its own bits.
    explicit StagedFile(std::filesystem::path target, ReplaceOptions options = {},
                        std::optional<unsigned> newFileMode = std::nullopt);
    // Removes the temporary file unless it was committed.
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // Creates the temporary file (a fresh name ".<target's name>.XXXXXX" beside the target, or
    // options.temp) with its final permission bits, so a secret is never readable by others.
    FileStatus open();

    const std::filesystem::path& target() const { return target_; }
    // Where the bytes go; another writer (an image or workbook library) may write here by
    // name after closeForWriting().
    const std::filesystem::path& tempPath() const { return temp_; }
    // Our handle while open, for callers that write through it themselves.
    int fd() const { return fd_.get(); }

    FileStatus write(std::string_view bytes);
    // Closes our handle, reporting a write the file system could not complete; the file
    // stays for another writer.
    FileStatus closeForWriting();
    // Flushes the bytes to disk, renames the file over the target and flushes the folder's
    // entry. On a failure the temporary file is removed and the target left as it was.
    FileStatus commit();

private:
    FileStatus fail(FileStatus status);

    std::filesystem::path target_;
    ReplaceOptions options_;
    std::optional<unsigned> newFileMode_;
    std::filesystem::path temp_;
    UniqueFd fd_;
    bool committed_ = false;
};

} // namespace platform
