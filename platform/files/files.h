// File operations that report success or failure and never throw, and path helpers.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The outcome of a file operation that can fail: success, or the reason (what was being done,
// the path and the system's error text), ready to be logged.
class [[nodiscard]] FileStatus {
public:
    static FileStatus Ok() { return FileStatus(); }
    static FileStatus Failed(std::string reason) { return FileStatus(std::move(reason)); }
    // The reason of a failed system call: what, then the text of the current errno.
    static FileStatus FromErrno(std::string_view what);

    explicit operator bool() const { return reason_.empty(); }
    const std::string& reason() const { return reason_; }

private:
    FileStatus() = default;
    explicit FileStatus(std::string reason) : reason_(std::move(reason)) {}
    std::string reason_;
};

// How a file is replaced. The new bytes are written to a temporary file beside the target,
// flushed to disk and renamed over the target; the folder's entry is then flushed as well.
struct ReplaceOptions {
    // The temporary file. Empty: a fresh unique name beside the target. A fixed name lets a
    // caller that may be interrupted find and remove what an interrupted copy left; whatever
    // stands there is removed first, so the bytes never go through a link placed at it.
    std::filesystem::path temp;
    // Permission bits of a target that does not exist yet; without them a copy takes the
    // source's bits and a write 0644. An existing target always keeps its own bits.
    std::optional<unsigned> newFileMode;
};

// Copies a file over an existing one or to a new name, as ReplaceOptions tell.
FileStatus copyFile(const std::filesystem::path& from, const std::filesystem::path& to,
                    const ReplaceOptions& options = {});

// A whole-file read or write that failed: the step and the system's error number, for callers
// that word their own messages.
struct FileFailure {
    enum class Step { Open, Read, Create, Write };
    Step step;
    int systemError;

    // The step as a verb: "open", "read", "create" or "write".
    const char* verb() const {
        static constexpr const char* kVerbs[] = {"open", "read", "create", "write"};
        return kVerbs[static_cast<int>(step)];
    }
};

// Reads the whole content of a file into `content`; a folder is refused at Open with EISDIR.
[[nodiscard]] std::optional<FileFailure> readWholeFile(const std::filesystem::path& path,
                                                       std::string& content);
// The whole content of a file, or nothing when it cannot be read.
std::optional<std::string> readWholeFile(const std::filesystem::path& path);

// Creates the file or empties an existing one, then writes the bytes in place (for files that a
// user names, whose identity and permissions stay; replacing files atomically is
// writeFileAtomically's job).
[[nodiscard]] std::optional<FileFailure> writeWholeFile(const std::filesystem::path& path,
                                                        std::string_view content);

// Writes bytes as the whole content of a file, in the same way as copyFile.
FileStatus writeFileAtomically(const std::filesystem::path& path, std::string_view content,
                               const ReplaceOptions& options = {});

// Flushes a folder's entries to disk, so that a file created, renamed or removed in it
// stays so after a power loss.
FileStatus syncFolder(const std::filesystem::path& folder);

// Removes a file when there is one (no file is success too) and flushes its folder's
// entries. Never removes a folder.
FileStatus removeFileDurably(const std::filesystem::path& path);

bool fileExists(const std::filesystem::path& path);   // exists and is not a folder
bool folderExists(const std::filesystem::path& path); // exists and is a folder

// Creates the folder and any missing parents; succeeds when the folder exists afterwards.
FileStatus createFolder(const std::filesystem::path& path);
// Deletes a file, never a folder; no file there is success too.
FileStatus deleteFile(const std::filesystem::path& path);
// Removes a folder when it is empty; no folder there is success too. A folder that is not
// empty fails (with the system's reason), so that a caller pruning folders stops there.
FileStatus removeEmptyFolder(const std::filesystem::path& path);

// A name from the update server or the configuration with every `\` turned into `/`.
std::string withSlashes(std::string_view name);

// The file beside `path` whose name is path's name followed by `suffix` ("a.exe" and ".tmp"
// give "a.exe.tmp"): where a working copy of a file is kept.
std::filesystem::path withNameSuffix(const std::filesystem::path& path, std::string_view suffix);

// folder + name, where name may use `\` or `/` between folders. Each segment of the result
// that does not exist with its exact spelling is matched against the entries of its parent
// folder without regard to ASCII letter case (the alphabetically first match wins); from the
// first segment that matches nothing, the rest is kept as given. So with a folder "update"
// present, ("/app", "Update/A.EXE") gives "/app/update/a.exe" when that file exists, and
// "/app/update/A.EXE" when it does not.
std::filesystem::path resolveCaseInsensitive(const std::filesystem::path& folder,
                                             std::string_view name);

// The folder holding the running executable, with a trailing '/'; empty when unknown.
std::string executableFolder();

} // namespace platform
