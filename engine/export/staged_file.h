// Writing export files so that a reader never sees half a file: the bytes go to a temporary
// file beside the target, which is synced and renamed over the target once complete. A staged
// file that is never committed is removed again.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace engine::export_detail {

class StagedFile {
public:
    // Creates the temporary file (mode 0666 less the umask, like a plain new file).
    // Throws engine::Error (Io) when it cannot be created.
    explicit StagedFile(std::filesystem::path target);
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    const std::filesystem::path& target() const { return target_; }
    // Where another writer (Qt, libxlsxwriter) may write instead; call closeForWriting() first.
    const std::filesystem::path& tempPath() const { return temp_; }

    // Appends bytes (buffered). Throws engine::Error (Io) on a write failure.
    void write(std::string_view bytes);
    // Flushes and closes our handle; the temporary file stays for another writer.
    void closeForWriting();
    // Flushes, syncs and renames the temporary file over the target.
    void commit();

private:
    void flush();

    std::filesystem::path target_;
    std::filesystem::path temp_;
    int fd_ = -1;
    std::string buffer_;
    bool committed_ = false;
};

// Several files that appear together: each is committed only after all were written.
class StagedFiles {
public:
    StagedFile& add(const std::filesystem::path& target);
    void commitAll();

private:
    std::vector<std::unique_ptr<StagedFile>> files_;
};

// "report.bmp" for the first page, "report_2.bmp", "report_3.bmp" ... for the further ones.
std::filesystem::path numberedPath(const std::filesystem::path& first, std::size_t pageIndex);

} // namespace engine::export_detail
