// Installing a downloaded update into the application folder: the backup of what it replaces,
// the copies into place, the rollback after a failed copy or an interrupted install, and the
// cleanup of the working folders. No window is involved; the wizard runs these steps and shows
// their outcome.
//
// The install is crash-safe. Its plan is written as a journal (install_journal.h) before the
// first backup; no backup that the journal owns is overwritten while it exists; every copy
// goes to "<target>.kelvane-tmp" and is renamed into place; and the journal is removed only
// once the last copy, or the rollback, is complete. A journal found at start is rolled back
// (RecoverInterruptedInstall), which leaves the application folder as it was before.
//
// Names come from the update's file list. A `\` or `/` in a name separates folders, and each
// name is matched against existing files and folders without regard to letter case.
#pragma once

#include "updater/install_journal.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane {

// The database file of the main application; backed up on every install.
inline constexpr std::string_view kDatabaseFileName = "tavuzen.mdb";
// The saved copy of the file list in the update folder.
inline constexpr std::string_view kSavedFileListName = "updatefilelist.ini";
// Suffix of the temporary file beside a file that is being put into place.
inline constexpr std::string_view kTempSuffix = ".kelvane-tmp";

// The three folders of an install, each ending in '/'.
struct InstallFolders {
    std::string appDir;    // the application folder, target of the install
    std::string updateDir; // holds the downloaded files and the saved file list
    std::string backDir;   // holds the old copies while the install runs
};

// The outcome of an install step: success, or the file concerned and the reason.
struct StepResult {
    std::string file;
    std::string reason; // empty: success

    bool ok() const { return reason.empty(); }
    static StepResult Ok() { return {}; }
    static StepResult Failed(std::string file, std::string reason) {
        return {std::move(file), std::move(reason)};
    }
};

// True when a listed name would be one of the updater's own working files in the application
// folder: the journal, the log, their temporary files, or a name ending in kTempSuffix.
bool IsUpdaterWorkingFile(std::string_view name);

// The plan of an install of these names: for each, its target in the application folder
// (letter case matched against what exists now), whether a file is there, and where its
// backup goes; and the folders that new files need. newFileMode is left for the caller.
InstallJournal PlanInstall(const InstallFolders& folders, const std::vector<std::string>& names);

// Step 1, backup. Refuses to start while an unfinished journal exists. Creates the backup
// folder, removes stale copies at the plan's backup paths, writes the journal, copies each
// file that exists to its backup, then the database file (whose failure is ignored, as is its
// absence). The first failed backup of an existing file stops the step before anything is
// replaced; the journal is then removed again.
StepResult BackUpInstalledFiles(const InstallFolders& folders, const InstallJournal& plan);

// Step 2, install. Copies each planned file from the update folder over its target, in list
// order, a new file with its newFileMode when it has one; each copy replaces its target in one
// rename. Stops at the first failure, leaving the journal for RollBackInstall. After the last
// copy the journal is removed: the install is complete.
StepResult InstallUpdatedFiles(const InstallFolders& folders, const InstallJournal& plan);

// Puts the application folder back as the journal found it: each replaced file whose backup
// was made is copied back, each added file and temporary file is removed, and the folders
// the install created are removed when empty. Then the journal is removed, unless something
// could not be put back: the journal then stays, so that the next start tries again.
StepResult RollBackInstall(const InstallFolders& folders, const InstallJournal& plan);

// At start, before anything else: a journal left by an interrupted install is rolled back, and
// then the backups it owned and the database's backup are deleted and the backup folder is
// removed when empty. `found` tells whether there was a journal.
struct Recovery {
    bool found = false;
    StepResult result;
};
Recovery RecoverInterruptedInstall(const InstallFolders& folders);

// After a failed install: the database's backup copy is refreshed from the application
// folder (a failure is ignored).
void RefreshDatabaseBackup(const InstallFolders& folders);

// After a finished install: deletes the listed files and the database file from the backup
// folder, the listed files, their validator files and the saved file list from the update
// folder, then removes the update folder and the backup folder, each only when nothing else
// is left in it. Folders inside them that listed names led to are removed the same way.
// Single failures are ignored.
void CleanUpWorkingFolders(const InstallFolders& folders, const std::vector<std::string>& names);

} // namespace kelvane
