#include "updater/apply.h"

#include "platform/files/files.h"

#include <filesystem>

namespace kelvane {
namespace {

namespace fs = std::filesystem;

fs::path resolved(const std::string& folder, std::string_view name) {
    return platform::resolveCaseInsensitive(folder, name);
}

// Copies folder `from` + name over folder `to` + name. A name that leads into a subfolder
// gets that subfolder created at the destination first, but only when there is a file to
// copy, so that no empty folders are left behind for files that do not exist.
bool copyListedFile(const std::string& from, const std::string& to, std::string_view name) {
    const fs::path source = resolved(from, name);
    if (!platform::fileExists(source))
        return false;
    const fs::path target = resolved(to, name);
    if (!platform::createFolder(target.parent_path()))
        return false;
    return platform::copyFile(source, target);
}

// Deletes folder + name, then each folder that the name passes through inside `folder`,
// deepest first, as long as it is left empty.
void deleteListedFile(const std::string& folder, std::string_view name) {
    fs::path base = resolved(folder, "");
    if (!base.has_filename())
        base = base.parent_path(); // the folder's trailing '/'
    const fs::path file = resolved(folder, name);
    platform::deleteFile(file);
    fs::path inside = file.lexically_relative(base).parent_path();
    if (!inside.empty() && *inside.begin() == "..")
        return;
    for (; !inside.empty(); inside = inside.parent_path()) {
        if (!platform::removeEmptyFolder(base / inside))
            break;
    }
}

} // namespace

void BackUpInstalledFiles(const InstallFolders& folders, const std::vector<std::string>& names) {
    if (!platform::folderExists(resolved(folders.backDir, "")))
        platform::createFolder(folders.backDir);
    for (const std::string& name : names)
        copyListedFile(folders.appDir, folders.backDir, name);
    copyListedFile(folders.appDir, folders.backDir, kDatabaseFileName);
}

bool InstallUpdatedFiles(const InstallFolders& folders, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        if (!copyListedFile(folders.updateDir, folders.appDir, name))
            return false;
    }
    return true;
}

void RestoreBackedUpFiles(const InstallFolders& folders, const std::vector<std::string>& names) {
    for (const std::string& name : names)
        copyListedFile(folders.backDir, folders.appDir, name);
    copyListedFile(folders.appDir, folders.backDir, kDatabaseFileName);
}

void CleanUpWorkingFolders(const InstallFolders& folders, const std::vector<std::string>& names) {
    for (const std::string& name : names)
        deleteListedFile(folders.backDir, name);
    deleteListedFile(folders.backDir, kDatabaseFileName);
    for (const std::string& name : names)
        deleteListedFile(folders.updateDir, name);
    deleteListedFile(folders.updateDir, kSavedFileListName);
    platform::removeEmptyFolder(resolved(folders.updateDir, ""));
    platform::removeEmptyFolder(resolved(folders.backDir, ""));
}

} // namespace kelvane
