// Installing a downloaded update into the application folder: the backup of what it replaces,
// the copies into place, the rollback after a failed copy and the cleanup of the working
// folders. No window is involved; the wizard runs these steps and shows their outcome.
//
// Names come from the update's file list. A `\` or `/` in a name separates folders, and each
// name is matched against existing files and folders without regard to letter case.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelvane {

// The database file of the main application; backed up on every install.
inline constexpr std::string_view kDatabaseFileName = "tavuzen.mdb";
// The saved copy of the file list in the update folder.
inline constexpr std::string_view kSavedFileListName = "updatefilelist.ini";

// The three folders of an install, each ending in '/'.
struct InstallFolders {
    std::string appDir;    // the application folder, target of the install
    std::string updateDir; // holds the downloaded files and the saved file list
    std::string backDir;   // holds the old copies while the install runs
};

// Creates the backup folder when missing and copies each listed file of the application
// folder, then the database file, into it. A copy that fails is ignored: a file that is new
// in this update has no old copy.
void BackUpInstalledFiles(const InstallFolders& folders, const std::vector<std::string>& names);

// Copies each listed file from the update folder over its namesake in the application folder,
// in list order. Each copy replaces its target in one step (a temporary file beside it is
// renamed over it), so a target is either the old file or the whole new one. Stops at the
// first copy that fails and returns false; true when every file was copied.
bool InstallUpdatedFiles(const InstallFolders& folders, const std::vector<std::string>& names);

// After a failed install: copies every listed file that has a backup copy back into the
// application folder (all of them, not only those already replaced), then refreshes the
// database file's backup copy from the application folder. Single failures are ignored.
void RestoreBackedUpFiles(const InstallFolders& folders, const std::vector<std::string>& names);

// After a finished install: deletes the listed files and the database file from the backup
// folder, the listed files and the saved file list from the update folder, then removes the
// update folder and the backup folder, each only when nothing else is left in it. Folders
// inside them that listed names led to are removed the same way. Single failures are ignored.
void CleanUpWorkingFolders(const InstallFolders& folders, const std::vector<std::string>& names);

} // namespace kelvane
