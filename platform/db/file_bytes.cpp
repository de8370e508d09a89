/*
 * Turns the failure that the whole-file helpers may return into a thrown Error naming the path, so
 * a caller gets either a finished read or write, or an exception.
 */
#include "platform/db/file_bytes.h"

#include "platform/db/error.h"
#include "platform/files/file_failure_message.h"
#include "platform/files/files.h"

#include <cstring>
#include <string>

namespace platform::db {

namespace {

[[noreturn]] void fail(const FileFailure& failure, const std::filesystem::path& path) {
    throw Error(fileFailureMessage(failure, path));
}

} // namespace

Bytes readFileBytes(const std::filesystem::path& path) {
    std::string content;
    if (std::optional<FileFailure> failure = readWholeFile(path, content))
        fail(*failure, path);
    return Bytes(content.begin(), content.end());
}

void writeFileBytes(const std::filesystem::path& path, const Bytes& bytes) {
    // Views the caller's bytes as characters without copying them; an empty vector gives a view of
    // length 0.
    const std::string_view content(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (std::optional<FileFailure> failure = writeWholeFile(path, content))
        fail(*failure, path);
}

} // namespace platform::db
