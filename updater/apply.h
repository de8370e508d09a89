// Installing a downloaded update into the application folder: the backup of what it replaces,
// the copies into place, the record of the new version, the rollback after a failed copy or an
// interrupted install, and the cleanup of the working folders. No window is involved; the
// wizard runs these steps and shows their outcome.
//
// The install is crash-safe, and the files and the recorded version always agree. Its plan,
// with the version before and after, is written as a journal (install_journal.h) before the
// first backup; no backup that the journal owns is overwritten while it exists; every copy
// goes to "<target>.kelvane-tmp" and is renamed into place; after the last copy (and the
// release's health check, when it names one) the new version is written to tavu.ini and the journal
// is marked installed; only then do the working folders go, and the journal last. A journal found
// at start is rolled back, old version included, unless it is marked installed, in which case its
// cleanup is finished (RecoverInterruptedInstall).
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
// The configuration file in the application folder and the key of the installed version.
inline constexpr std::string_view kConfigFileName = "tavu.ini";
inline constexpr std::string_view kVersionSection = "TAVU";
inline constexpr std::string_view kVersionKey = "CurrentVer";

// The three folders of an install, each ending in '/'.
struct InstallFolders {
    std::string appDir;    // the application folder, target of the install
    std::string updateDir; // holds the downloaded files and the saved file list
    std::string backDir;   // holds the old copies while the install runs
};

// The outcome of an install step: success, or the file concerned and the reason.
struct [[nodiscard]] StepResult {
    std::string file;
    std::string reason;       // empty: success
    bool healthCheck = false; // the failure is the release's health check
    // Working files that could not be removed, each with its reason: logged, not a failure.
    std::vector<std::string> leftovers{};

    bool ok() const { return reason.empty(); }
    static StepResult Ok() { return {}; }
    static StepResult Failed(std::string file, std::string reason) {
        return {std::move(file), std::move(reason)};
    }
};

// True when a listed name would be one of the updater's own working files in the application
// folder: the journal (also set aside or temporary), the log and its temporary file, the state
// file and its temporary file, or a name ending in kTempSuffix or in the suffixes of a patch
// being used (TKelvaneCore::kPatchSuffix, kDeltaSuffix).
bool IsUpdaterWorkingFile(std::string_view name);

// The plan of an install of these names: for each, its target in the application folder
// (letter case matched against what exists now), whether a file is there, and where its
// backup goes; and the folders that new files need. newFileMode and versions are left for
// the caller.
InstallJournal PlanInstall(const InstallFolders& folders, const std::vector<std::string>& names);

// Why a journal read from disk cannot be acted on, or an empty text when it can: every target
// and created folder must lie inside the application folder, outside the update and backup
// folders and apart from the updater's own files; every backup inside the backup folder; no
// target or backup named twice.
std::string ProblemWithJournal(const InstallFolders& folders, const InstallJournal& journal);

// Records `version` as the installed one in tavu.ini: only the CurrentVer line changes, and the
// file is replaced atomically through "tavu.ini" + kTempSuffix. Nothing is written when the
// file already says so.
[[nodiscard]] platform::FileStatus RecordInstalledVersion(const InstallFolders& folders,
                                                          std::string_view version);

// Step 1, backup. Refuses to start while an unfinished journal exists. Creates the backup
// folder, removes stale copies at the plan's backup paths, writes the journal, copies each
// file that exists to its backup, then the database file (whose failure is ignored, as is its
// absence). The first failed backup of an existing file stops the step before anything is
// replaced; the journal is then removed again.
StepResult BackUpInstalledFiles(const InstallFolders& folders, const InstallJournal& plan);

// Step 2, install. Copies each planned file from the update folder over its target, in list
// order, a new file with its newFileMode when it has one; each copy replaces its target in one
// rename. Then runs the plan's health check, when it has one, on its program's target in the
// application folder (the working folder): anything but exit status 0 fails the step, with
// how it ended and the last lines of its output as the reason. Then records the plan's new
// version and marks the journal installed: from here on the install is complete, and only its
// cleanup (FinishInstall) remains. Stops at the first failure, leaving the journal for
// RollBackInstall.
StepResult InstallUpdatedFiles(const InstallFolders& folders, const InstallJournal& plan);

// Step 3, cleanup of an installed journal: deletes the journal's backups and the database's
// backup from the backup folder, the installed files, their validator files and the saved file
// list from the update folder, then removes the update folder and the backup folder, each only
// when nothing else is left in it (folders inside them that the names led to likewise). Single
// deletions that fail are ignored; then the journal is removed, which can fail.
StepResult FinishInstall(const InstallFolders& folders, const InstallJournal& journal);

// Puts the application folder back as the journal found it: each replaced file whose backup
// was made is copied back, each added file and temporary file is removed, the folders the
// install created are removed when empty, and the old version goes back into tavu.ini. Then
// the journal is removed, unless something could not be put back: the journal then stays, so
// that the next start tries again.
StepResult RollBackInstall(const InstallFolders& folders, const InstallJournal& plan);

// At start, before anything else. A journal left by an interrupted install is rolled back
// (then the backups it owned and the database's backup are deleted and the backup folder is
// removed when empty), or, when it is marked installed, its cleanup is finished. A journal that
// cannot be read or acted on (ProblemWithJournal) is set aside as kRefusedJournalFileName with
// nothing else touched. Then the updater's own temporary files (of the journal, the state file
// and tavu.ini)
// are removed, and with no journal left, an empty backup folder.
struct Recovery {
    bool found = false;           // there was a journal
    bool finishedInstall = false; // it was marked installed: only its cleanup was left
    StepResult result;
};
Recovery RecoverInterruptedInstall(const InstallFolders& folders);

// After a failed install: the database's backup copy is refreshed from the application
// folder (a failure is ignored).
void RefreshDatabaseBackup(const InstallFolders& folders);

} // namespace kelvane
