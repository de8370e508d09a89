// The install journal: what an install is about to change in the application folder, written
// to disk before the first backup and removed only once the install or its rollback is
// complete. A journal found at start means an install was interrupted (a crash, a power loss)
// and tells enough to put the old files back.
//
// The file "kelvane.journal" in the application folder is text, one line for each item:
//   kelvane install journal 1
//   existed<TAB><target><TAB><backup>   a file that is replaced; its old copy is <backup>
//   new<TAB><target>                    a file that the install adds
//   folder<TAB><path>                   a folder that the install creates for new files
//   end
// Paths are relative to the application folder, with '/' between folders. Listed names never
// hold control characters, so tabs and line ends cannot occur inside a path. The journal is
// written to "kelvane.journal.tmp", flushed and renamed into place, and its folder is flushed,
// so it is either whole or absent.
#pragma once

#include "platform/files/files.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane {

inline constexpr std::string_view kJournalFileName = "kelvane.journal";

struct JournalEntry {
    std::string target; // where the file goes, relative to the application folder
    bool existed = false;
    std::string backup; // where its old copy goes (existed only)

    // Not written to the journal: the listed name and the bits of a new file.
    std::string name;
    std::optional<unsigned> newFileMode;
};

struct InstallJournal {
    std::vector<JournalEntry> entries;
    std::vector<std::string> createdFolders; // outermost first

    std::string Text() const;
    // Nothing when the text is not a whole journal.
    static std::optional<InstallJournal> Parse(std::string_view text);
};

// The journal's path and its temporary path in the application folder.
std::filesystem::path JournalPath(const std::filesystem::path& appDir);
std::filesystem::path JournalTempPath(const std::filesystem::path& appDir);

// Writes the journal durably (see above).
platform::FileStatus WriteJournal(const std::filesystem::path& appDir,
                                  const InstallJournal& journal);

} // namespace kelvane
