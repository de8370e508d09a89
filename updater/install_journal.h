// The install journal: what an install is about to change in the application folder, written
// to disk before the first backup and removed only once the install, its cleanup or its
// rollback is complete. A journal found at start means an install was interrupted (a crash, a
// power loss): one not yet marked installed tells enough to put the old files and the old
// version back; one marked installed tells which working files its cleanup still has to delete.
//
// The file "kelvane.journal" in the application folder is text, one line for each item:
//   kelvane install journal 2
//   versions<TAB><old><TAB><new>        the version recorded before and after (optional)
//   existed<TAB><target><TAB><backup>   a file that is replaced; its old copy is <backup>
//   new<TAB><target>                    a file that the install adds
//   folder<TAB><path>                   a folder that the install creates for new files
//   installed                           the files and the new version are in (optional)
//   end
// Paths are relative to the application folder, with '/' between folders; they never hold
// control characters (listed names cannot), so tabs and line ends cannot occur inside one.
// Version texts are escaped: '\' as "\\", a tab as "\t", any other control byte as "\xHH".
// A journal of version 1 (written by earlier updaters) has no versions and installed lines.
// The journal is written to "kelvane.journal.tmp", flushed and renamed into place, and its
// folder is flushed, so it is either whole or absent.
#pragma once

#include "platform/files/files.h"
#include "updater/health_check.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane {

inline constexpr std::string_view kJournalFileName = "kelvane.journal";
// Where a journal that cannot be trusted is set aside, so that it is reported once and does
// not block later updates.
inline constexpr std::string_view kRefusedJournalFileName = "kelvane.journal.refused";

struct JournalEntry {
    std::string target; // where the file goes, relative to the application folder
    bool existed = false;
    std::string backup; // where its old copy goes (existed only)

    // Not written to the journal: the listed name and the bits of a new file.
    std::string name;
    std::optional<unsigned> newFileMode;
};

// The version texts that an install changes in the configuration file.
struct VersionChange {
    std::string from;
    std::string to;
};

struct InstallJournal {
    std::optional<VersionChange> versions; // absent: the install leaves tavu.ini alone
    // Not written to the journal: the release's check, run once its files are in.
    std::optional<HealthCheck> healthCheck;
    std::vector<JournalEntry> entries;
    std::vector<std::string> createdFolders; // outermost first
    bool installed = false;                  // files and new version are in; cleanup remains

    std::string Text() const;
    // Nothing when the text is not a whole journal.
    static std::optional<InstallJournal> Parse(std::string_view text);
};

// The journal's path and its temporary path in the application folder.
std::filesystem::path JournalPath(const std::filesystem::path& appDir);
std::filesystem::path JournalTempPath(const std::filesystem::path& appDir);

// Writes the journal durably (see above).
[[nodiscard]] platform::FileStatus WriteJournal(const std::filesystem::path& appDir,
                                                const InstallJournal& journal);

} // namespace kelvane
