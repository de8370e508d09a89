/*
 * Gathers written bytes in a buffer of 1 MiB and passes them to the platform's staged file,
 * turning a failed status into an Io error. The buffer goes out when it is full and on closing,
 * and commit closes first, so that buffered bytes reach the file before it is committed. A group
 * closes all its files before it commits the first.
 */
#include "engine/export/staged_file.h"

#include "engine/core/error.h"

namespace engine::export_detail {

namespace {

constexpr std::size_t kBufferSize = 1 << 20;

void throwIfFailed(const platform::FileStatus& status) {
    if (!status)
        throw Error(ErrorKind::Io, status.reason());
}

} // namespace

StagedFile::StagedFile(std::filesystem::path target) : file_(std::move(target)) {
    throwIfFailed(file_.open());
    buffer_.reserve(kBufferSize);
    open_ = true;
}

void StagedFile::write(std::string_view bytes) {
    if (!open_)
        throw Error(ErrorKind::Io, "write after close: " + target().string());
    buffer_.append(bytes);
    if (buffer_.size() >= kBufferSize)
        flush();
}

void StagedFile::flush() {
    const platform::FileStatus written = file_.write(buffer_);
    // Cleared before the status is checked, so that bytes of a failed write are not sent again.
    buffer_.clear();
    throwIfFailed(written);
}

void StagedFile::closeForWriting() {
    if (!open_)
        return;
    // Set before the flush: if that throws, a second call returns early.
    open_ = false;
    flush();
    throwIfFailed(file_.closeForWriting());
}

void StagedFile::commit() {
    closeForWriting();
    throwIfFailed(file_.commit());
}

StagedFile& StagedFiles::add(const std::filesystem::path& target) {
    files_.push_back(std::make_unique<StagedFile>(target));
    return *files_.back();
}

void StagedFiles::commitAll() {
    for (auto& file : files_)
        file->closeForWriting();
    for (auto& file : files_)
        file->commit();
}

std::filesystem::path numberedPath(const std::filesystem::path& first, std::size_t pageIndex) {
    if (pageIndex == 0)
        return first;
    std::filesystem::path numbered = first;
    numbered.replace_filename(first.stem().string() + "_" + std::to_string(pageIndex + 1) +
                              first.extension().string());
    return numbered;
}

} // namespace engine::export_detail
