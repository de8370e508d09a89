// Export files written through the platform's staged file (a temporary file beside the target,
// flushed and renamed over it once complete; removed again when never committed), with a
// write buffer and failures thrown as engine errors, which is how the exports report them.
#pragma once

#include "platform/files/staged_file.h"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace engine::export_detail {

class StagedFile {
public:
    // Creates the temporary file (a new target gets the bits of a plain new file, 0666 less the
    // umask; an existing one keeps its own). Throws engine::Error (Io) when it cannot be created.
    explicit StagedFile(std::filesystem::path target);
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    const std::filesystem::path& target() const { return file_.target(); }
    // Where another writer (Qt, libxlsxwriter) may write instead; call closeForWriting() first.
    const std::filesystem::path& tempPath() const { return file_.tempPath(); }

    // Appends bytes (buffered). Throws engine::Error (Io) on a write failure.
    void write(std::string_view bytes);
    // Flushes and closes our handle; the temporary file stays for another writer.
    void closeForWriting();
    // Flushes, syncs and renames the temporary file over the target.
    void commit();

private:
    void flush();

    platform::StagedFile file_;
    std::string buffer_;
    bool open_ = false;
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
