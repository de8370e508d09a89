#include "updater/apply.h"

#include "platform/files/files.h"
#include "platform/text/ascii.h"
#include "updater/failure_log.h"
#include "updater/kelvane_core.h"

#include <algorithm>
#include <filesystem>

namespace kelvane {
namespace {

namespace fs = std::filesystem;

fs::path resolved(const std::string& folder, std::string_view name) {
    return platform::resolveCaseInsensitive(folder, name);
}

// The folder itself, without its trailing separator.
fs::path folderPath(const std::string& folder) {
    fs::path path = resolved(folder, "");
    return path.has_filename() ? path : path.parent_path();
}

fs::path withSuffix(const fs::path& path, std::string_view suffix) {
    return path.string() + std::string(suffix);
}

// A copy into place through the fixed temporary file beside target, which a rollback finds.
platform::ReplaceOptions throughTemp(const fs::path& target,
                                     std::optional<unsigned> newFileMode = std::nullopt) {
    platform::ReplaceOptions options;
    options.temp = withSuffix(target, kTempSuffix);
    options.newFileMode = newFileMode;
    return options;
}

// Copies folder `from` + name over folder `to` + name when the source exists, creating the
// subfolder the name leads to first. False when there was nothing to copy or it failed.
bool copyListedFile(const std::string& from, const std::string& to, std::string_view name) {
    const fs::path source = resolved(from, name);
    if (!platform::fileExists(source))
        return false;
    const fs::path target = resolved(to, name);
    if (!platform::createFolder(target.parent_path()))
        return false;
    return static_cast<bool>(platform::copyFile(source, target, throughTemp(target)));
}

// Deletes `file` and then each folder between it and `base`, deepest first, while empty.
void deleteWithEmptyFolders(const fs::path& base, const fs::path& file) {
    platform::deleteFile(file);
    fs::path inside = file.lexically_relative(base).parent_path();
    if (!inside.empty() && *inside.begin() == "..")
        return;
    for (; !inside.empty(); inside = inside.parent_path()) {
        if (!platform::removeEmptyFolder(base / inside))
            break;
    }
}

void deleteListedFile(const std::string& folder, std::string_view name) {
    deleteWithEmptyFolders(folderPath(folder), resolved(folder, name));
}

} // namespace

bool IsUpdaterWorkingFile(std::string_view name) {
    const std::string lower = platform::lowerAscii(platform::withSlashes(name));
    const std::string journal(kJournalFileName);
    const std::string log(FailureLog::kFileName);
    return lower == journal || lower == journal + ".tmp" || lower == log || lower == log + ".tmp" ||
           lower.ends_with(kTempSuffix);
}

InstallJournal PlanInstall(const InstallFolders& folders, const std::vector<std::string>& names) {
    const fs::path app = folderPath(folders.appDir);
    InstallJournal plan;
    for (const std::string& name : names) {
        JournalEntry entry;
        entry.name = name;
        const fs::path target = resolved(folders.appDir, name);
        entry.target = target.lexically_relative(app).generic_string();
        entry.existed = platform::fileExists(target);
        if (entry.existed) {
            entry.backup = resolved(folders.backDir, name).lexically_relative(app).generic_string();
        } else {
            // The folders a new file needs, outermost first, each listed once.
            fs::path folder;
            for (const fs::path& segment : fs::path(entry.target).parent_path()) {
                folder /= segment;
                const std::string relative = folder.generic_string();
                if (!platform::folderExists(app / folder) &&
                    std::find(plan.createdFolders.begin(), plan.createdFolders.end(), relative) ==
                        plan.createdFolders.end())
                    plan.createdFolders.push_back(relative);
            }
        }
        plan.entries.push_back(std::move(entry));
    }
    return plan;
}

StepResult BackUpInstalledFiles(const InstallFolders& folders, const InstallJournal& plan) {
    const fs::path app = folderPath(folders.appDir);
    if (platform::fileExists(JournalPath(app)))
        return StepResult::Failed(std::string(kJournalFileName),
                                  "an unfinished install journal is in the way");
    const bool anyExisting = std::any_of(plan.entries.begin(), plan.entries.end(),
                                         [](const JournalEntry& e) { return e.existed; });
    if (!platform::folderExists(resolved(folders.backDir, ""))) {
        if (!platform::createFolder(folders.backDir) && anyExisting)
            return StepResult::Failed(folders.backDir, "cannot create the backup folder");
        (void)platform::syncFolder(app);
    }
    // A copy left at a backup path by an earlier run belongs to no journal: it goes before
    // the journal is written, so that every backup present while the journal exists is one
    // that this install made.
    for (const JournalEntry& entry : plan.entries) {
        if (!entry.existed)
            continue;
        for (const fs::path& stale :
             {app / entry.backup, withSuffix(app / entry.backup, kTempSuffix)}) {
            if (auto removed = platform::removeFileDurably(stale); !removed)
                return StepResult::Failed(entry.name, removed.reason());
        }
    }
    if (auto written = WriteJournal(app, plan); !written)
        return StepResult::Failed(std::string(kJournalFileName), written.reason());

    for (const JournalEntry& entry : plan.entries) {
        if (!entry.existed)
            continue;
        const fs::path backup = app / entry.backup;
        platform::FileStatus copied =
            platform::createFolder(backup.parent_path())
                ? platform::copyFile(app / entry.target, backup, throughTemp(backup))
                : platform::FileStatus::Failed("cannot create the folder " +
                                               backup.parent_path().string());
        if (!copied) {
            // Nothing has been replaced yet: the journal has nothing left to say.
            (void)platform::removeFileDurably(JournalPath(app));
            return StepResult::Failed(entry.name, copied.reason());
        }
    }
    copyListedFile(folders.appDir, folders.backDir, kDatabaseFileName);
    return StepResult::Ok();
}

StepResult InstallUpdatedFiles(const InstallFolders& folders, const InstallJournal& plan) {
    const fs::path app = folderPath(folders.appDir);
    for (const JournalEntry& entry : plan.entries) {
        const fs::path source = resolved(folders.updateDir, entry.name);
        if (!platform::fileExists(source))
            return StepResult::Failed(entry.name, "missing from the update folder");
        const fs::path target = app / entry.target;
        if (!platform::createFolder(target.parent_path()))
            return StepResult::Failed(entry.name,
                                      "cannot create the folder " + target.parent_path().string());
        if (auto copied =
                platform::copyFile(source, target, throughTemp(target, entry.newFileMode));
            !copied)
            return StepResult::Failed(entry.name, copied.reason());
    }
    if (auto removed = platform::removeFileDurably(JournalPath(app)); !removed)
        return StepResult::Failed(std::string(kJournalFileName), removed.reason());
    return StepResult::Ok();
}

StepResult RollBackInstall(const InstallFolders& folders, const InstallJournal& plan) {
    const fs::path app = folderPath(folders.appDir);
    StepResult result = StepResult::Ok();
    auto note = [&result](const std::string& file, const platform::FileStatus& status) {
        if (!status && result.ok())
            result = StepResult::Failed(file, status.reason());
    };
    for (const JournalEntry& entry : plan.entries) {
        const fs::path target = app / entry.target;
        note(entry.target, platform::removeFileDurably(withSuffix(target, kTempSuffix)));
        if (entry.existed) {
            // A backup that is missing was never made: its file was never replaced.
            const fs::path backup = app / entry.backup;
            if (platform::fileExists(backup))
                note(entry.target, platform::copyFile(backup, target, throughTemp(target)));
            note(entry.backup, platform::removeFileDurably(withSuffix(backup, kTempSuffix)));
        } else if (!platform::folderExists(target)) {
            note(entry.target, platform::removeFileDurably(target));
        }
    }
    for (auto folder = plan.createdFolders.rbegin(); folder != plan.createdFolders.rend(); ++folder)
        platform::removeEmptyFolder(app / *folder);
    if (result.ok())
        note(std::string(kJournalFileName), platform::removeFileDurably(JournalPath(app)));
    return result;
}

Recovery RecoverInterruptedInstall(const InstallFolders& folders) {
    const fs::path app = folderPath(folders.appDir);
    Recovery recovery;
    if (!platform::fileExists(JournalPath(app))) {
        // A journal that was being written when the install stopped: nothing was changed.
        (void)platform::removeFileDurably(JournalTempPath(app));
        return recovery;
    }
    recovery.found = true;
    const std::optional<InstallJournal> journal =
        InstallJournal::Parse(platform::readWholeFile(JournalPath(app)).value_or(""));
    if (!journal) {
        recovery.result =
            StepResult::Failed(std::string(kJournalFileName), "the install journal is unreadable");
        return recovery;
    }
    recovery.result = RollBackInstall(folders, *journal);
    if (recovery.result.ok()) {
        const fs::path back = folderPath(folders.backDir);
        for (const JournalEntry& entry : journal->entries) {
            if (entry.existed)
                deleteWithEmptyFolders(back, app / entry.backup);
        }
        deleteListedFile(folders.backDir, kDatabaseFileName);
        platform::deleteFile(withSuffix(resolved(folders.backDir, kDatabaseFileName), kTempSuffix));
        platform::removeEmptyFolder(back);
    }
    return recovery;
}

void RefreshDatabaseBackup(const InstallFolders& folders) {
    copyListedFile(folders.appDir, folders.backDir, kDatabaseFileName);
}

void CleanUpWorkingFolders(const InstallFolders& folders, const std::vector<std::string>& names) {
    for (const std::string& name : names)
        deleteListedFile(folders.backDir, name);
    deleteListedFile(folders.backDir, kDatabaseFileName);
    for (const std::string& name : names) {
        platform::deleteFile(resolved(folders.updateDir, TKelvaneCore::ValidatorFileName(name)));
        deleteListedFile(folders.updateDir, name);
    }
    deleteListedFile(folders.updateDir, kSavedFileListName);
    platform::removeEmptyFolder(resolved(folders.updateDir, ""));
    platform::removeEmptyFolder(resolved(folders.backDir, ""));
}

} // namespace kelvane
