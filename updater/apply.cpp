#include "updater/apply.h"

#include "platform/files/files.h"
#include "platform/ini/ini_file.h"
#include "platform/text/ascii.h"
#include "updater/failure_log.h"
#include "updater/kelvane_core.h"
#include "updater/kelvane_state.h"
#include "updater/listed_names.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <stdexcept>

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

// A copy into place through the fixed temporary file beside target, which a rollback finds.
platform::ReplaceOptions throughTemp(const fs::path& target,
                                     std::optional<unsigned> newFileMode = std::nullopt) {
    platform::ReplaceOptions options;
    options.temp = platform::withNameSuffix(target, kTempSuffix);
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

// Deletes `file` and then each folder between it and `base`, deepest first, while empty. The
// outcome is the file's: a folder that still holds something else is meant to stay.
platform::FileStatus deleteWithEmptyFolders(const fs::path& base, const fs::path& file) {
    platform::FileStatus deleted = platform::deleteFile(file);
    fs::path inside = file.lexically_relative(base).parent_path();
    if (!inside.empty() && *inside.begin() == "..")
        return deleted;
    for (; !inside.empty(); inside = inside.parent_path()) {
        if (!platform::removeEmptyFolder(base / inside))
            break;
    }
    return deleted;
}

platform::FileStatus deleteListedFile(const std::string& folder, std::string_view name) {
    return deleteWithEmptyFolders(folderPath(folder), resolved(folder, name));
}

// Keeps the reason of a working file that could not be removed, for the log.
void noteLeftover(std::vector<std::string>& leftovers, const platform::FileStatus& status) {
    if (!status)
        leftovers.push_back(status.reason());
}

// The backups a journal owns and the database's backup (with what an interrupted copy of it
// left) go; what cannot be removed is noted in `leftovers`.
void deleteOwnedBackups(const InstallFolders& folders, const InstallJournal& journal,
                        std::vector<std::string>& leftovers) {
    const fs::path app = folderPath(folders.appDir);
    const fs::path back = folderPath(folders.backDir);
    for (const JournalEntry& entry : journal.entries) {
        if (entry.existed)
            noteLeftover(leftovers, deleteWithEmptyFolders(back, app / entry.backup));
    }
    noteLeftover(leftovers, deleteListedFile(folders.backDir, kDatabaseFileName));
    noteLeftover(leftovers, platform::deleteFile(platform::withNameSuffix(
                                resolved(folders.backDir, kDatabaseFileName), kTempSuffix)));
}

// Where a journal's path may lie: inside the application folder, outside the working folders.
std::string placementProblem(const InstallFolders& folders, const std::string& path) {
    const fs::path app = folderPath(folders.appDir);
    if (!ResolvesStrictlyInto(app, path, app))
        return "outside the application folder";
    if (ResolvesInto(app, path, folderPath(folders.updateDir)) ||
        ResolvesInto(app, path, folderPath(folders.backDir)))
        return "inside the updater's working folders";
    return {};
}

// The updater's temporary files in the application folder that no journal owns: the journal's
// and tavu.ini's (as written now, and the unique names that earlier updaters used, which are
// ".tavu.ini." followed by six characters).
void removeLeftoverTemporaries(const fs::path& app) {
    (void)platform::removeFileDurably(JournalTempPath(app));
    (void)platform::removeFileDurably(platform::resolveCaseInsensitive(app, kStateTempFileName));
    (void)platform::removeFileDurably(platform::withNameSuffix(
        platform::resolveCaseInsensitive(app, kConfigFileName), kTempSuffix));
    const std::string legacyPrefix = "." + std::string(kConfigFileName) + ".";
    std::error_code error;
    for (fs::directory_iterator it(app, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.size() == legacyPrefix.size() + 6 &&
            platform::lowerAscii(name).starts_with(legacyPrefix) && !it->is_directory(error))
            (void)platform::removeFileDurably(it->path());
    }
}

// A journal that cannot be acted on is moved aside whole, so that the user is told once and
// later installs are not blocked by it; what it names is not touched.
StepResult setJournalAside(const fs::path& app, const std::string& problem) {
    const fs::path aside = app / kRefusedJournalFileName;
    if (std::rename(JournalPath(app).c_str(), aside.c_str()) != 0)
        return StepResult::Failed(std::string(kJournalFileName),
                                  problem + "; it cannot be set aside: " + std::strerror(errno));
    (void)platform::syncFolder(app);
    return StepResult::Failed(std::string(kJournalFileName),
                              problem + "; set aside as " + std::string(kRefusedJournalFileName));
}

StepResult recoverFromJournal(const InstallFolders& folders, bool& finishedInstall) {
    const fs::path app = folderPath(folders.appDir);
    std::string text;
    if (auto failure = platform::readWholeFile(JournalPath(app), text))
        return StepResult::Failed(
            std::string(kJournalFileName),
            std::string("cannot ") + failure->verb() +
                " the install journal: " + std::strerror(failure->systemError));
    const std::optional<InstallJournal> journal = InstallJournal::Parse(text);
    if (!journal)
        return setJournalAside(app, "the install journal is unreadable");
    if (std::string problem = ProblemWithJournal(folders, *journal); !problem.empty())
        return setJournalAside(app, "the install journal is refused: " + problem);
    if (journal->installed) {
        finishedInstall = true;
        return FinishInstall(folders, *journal);
    }
    StepResult result = RollBackInstall(folders, *journal);
    if (result.ok())
        deleteOwnedBackups(folders, *journal, result.leftovers);
    return result;
}

// The release's check, run on its installed program; its failure says how it ended and what
// it wrote last.
StepResult runHealthCheck(const InstallFolders& folders, const InstallJournal& plan) {
    const HealthCheck& check = *plan.healthCheck;
    const std::string program = ListedNameKey(check.program);
    const auto entry =
        std::find_if(plan.entries.begin(), plan.entries.end(),
                     [&](const JournalEntry& e) { return ListedNameKey(e.name) == program; });
    StepResult failed;
    failed.healthCheck = true;
    failed.file = check.program;
    if (entry == plan.entries.end()) {
        failed.reason = "the health check's program is not one of the installed files";
        return failed;
    }
    const fs::path app = folderPath(folders.appDir);
    const HealthCheckOutcome outcome = RunHealthCheck(app / entry->target, app, check);
    if (outcome.passed)
        return StepResult::Ok();
    failed.reason = "the health check \"" + check.CommandText() + "\" failed: " + outcome.ending;
    if (outcome.lastLines.empty()) {
        failed.reason += "; it wrote nothing";
    } else {
        failed.reason += "; its last output:";
        for (const std::string& line : outcome.lastLines)
            failed.reason += " | " + line;
    }
    return failed;
}

} // namespace

bool IsUpdaterWorkingFile(std::string_view name) {
    const std::string lower = platform::lowerAscii(platform::withSlashes(name));
    const std::string journal(kJournalFileName);
    const std::string log(FailureLog::kFileName);
    return lower == journal || lower == journal + ".tmp" || lower == kStateFileName ||
           lower == kStateTempFileName || lower == std::string(kRefusedJournalFileName) ||
           lower == log || lower == log + ".tmp" || lower.ends_with(kTempSuffix) ||
           lower.ends_with(TKelvaneCore::kPatchSuffix) ||
           lower.ends_with(TKelvaneCore::kDeltaSuffix);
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

std::string ProblemWithJournal(const InstallFolders& folders, const InstallJournal& journal) {
    std::set<std::string> targets;
    std::set<std::string> backups;
    const fs::path app = folderPath(folders.appDir);
    for (const JournalEntry& entry : journal.entries) {
        if (std::string problem = placementProblem(folders, entry.target); !problem.empty())
            return "target " + entry.target + " lies " + problem;
        if (IsUpdaterWorkingFile(entry.target))
            return "target " + entry.target + " is one of the updater's own files";
        if (!targets.insert(ListedNameKey(entry.target)).second)
            return "target " + entry.target + " is named twice";
        if (!entry.existed)
            continue;
        if (!ResolvesStrictlyInto(app, entry.backup, folderPath(folders.backDir)))
            return "backup " + entry.backup + " of " + entry.target +
                   " lies outside the backup folder";
        if (!backups.insert(ListedNameKey(entry.backup)).second)
            return "backup " + entry.backup + " is named twice";
    }
    for (const std::string& folder : journal.createdFolders) {
        if (std::string problem = placementProblem(folders, folder); !problem.empty())
            return "folder " + folder + " lies " + problem;
    }
    return {};
}

platform::FileStatus RecordInstalledVersion(const InstallFolders& folders,
                                            std::string_view version) {
    const fs::path config = resolved(folders.appDir, kConfigFileName);
    std::string text;
    if (auto failure = platform::readWholeFile(config, text);
        failure && failure->systemError != ENOENT)
        return platform::FileStatus::Failed(std::string("cannot ") + failure->verb() + " " +
                                            config.string() + ": " +
                                            std::strerror(failure->systemError));
    platform::IniDocument document(std::move(text));
    if (document.readString(kVersionSection, kVersionKey, "") == version)
        return platform::FileStatus::Ok();
    try {
        document.writeString(kVersionSection, kVersionKey, version);
    } catch (const std::invalid_argument&) {
        return platform::FileStatus::Failed("the version text cannot be written to " +
                                            config.string());
    }
    platform::ReplaceOptions options;
    options.temp = platform::withNameSuffix(config, kTempSuffix);
    return platform::writeFileAtomically(config, document.text(), options);
}

StepResult BackUpInstalledFiles(const InstallFolders& folders, const InstallJournal& plan) {
    const fs::path app = folderPath(folders.appDir);
    if (platform::fileExists(JournalPath(app)))
        return StepResult::Failed(std::string(kJournalFileName),
                                  "an unfinished install journal is in the way");
    const bool anyExisting = std::any_of(plan.entries.begin(), plan.entries.end(),
                                         [](const JournalEntry& e) { return e.existed; });
    if (!platform::folderExists(resolved(folders.backDir, ""))) {
        if (auto created = platform::createFolder(folders.backDir); !created && anyExisting)
            return StepResult::Failed(folders.backDir, created.reason());
        (void)platform::syncFolder(app);
    }
    // A copy left at a backup path by an earlier run belongs to no journal: it goes before
    // the journal is written, so that every backup present while the journal exists is one
    // that this install made.
    for (const JournalEntry& entry : plan.entries) {
        if (!entry.existed)
            continue;
        for (const fs::path& stale :
             {app / entry.backup, platform::withNameSuffix(app / entry.backup, kTempSuffix)}) {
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
        platform::FileStatus copied = platform::createFolder(backup.parent_path());
        if (copied)
            copied = platform::copyFile(app / entry.target, backup, throughTemp(backup));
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
        if (auto created = platform::createFolder(target.parent_path()); !created)
            return StepResult::Failed(entry.name, created.reason());
        if (auto copied =
                platform::copyFile(source, target, throughTemp(target, entry.newFileMode));
            !copied)
            return StepResult::Failed(entry.name, copied.reason());
    }
    if (plan.healthCheck) {
        if (StepResult checked = runHealthCheck(folders, plan); !checked.ok())
            return checked;
    }
    // The version goes in with the files, inside the journal's life: a crash before the mark
    // below rolls both back, one after it keeps both.
    if (plan.versions) {
        if (auto recorded = RecordInstalledVersion(folders, plan.versions->to); !recorded)
            return StepResult::Failed(std::string(kConfigFileName), recorded.reason());
    }
    InstallJournal installed = plan;
    installed.installed = true;
    if (auto marked = WriteJournal(app, installed); !marked)
        return StepResult::Failed(std::string(kJournalFileName), marked.reason());
    return StepResult::Ok();
}

StepResult FinishInstall(const InstallFolders& folders, const InstallJournal& journal) {
    const fs::path app = folderPath(folders.appDir);
    std::vector<std::string> leftovers;
    deleteOwnedBackups(folders, journal, leftovers);
    // The working files of a name: the download, its validator, and what a patch that was
    // given up on may have left (cancelled, then downloaded whole).
    for (const JournalEntry& entry : journal.entries) {
        for (std::string_view suffix :
             {std::string_view(), TKelvaneCore::kPatchSuffix, TKelvaneCore::kDeltaSuffix}) {
            const std::string working = entry.target + std::string(suffix);
            noteLeftover(leftovers,
                         platform::deleteFile(resolved(folders.updateDir,
                                                       TKelvaneCore::ValidatorFileName(working))));
            noteLeftover(leftovers, deleteListedFile(folders.updateDir, working));
        }
    }
    noteLeftover(leftovers, deleteListedFile(folders.updateDir, kSavedFileListName));
    // Each stays when it holds anything else, which is not this install's to remove.
    (void)platform::removeEmptyFolder(folderPath(folders.updateDir));
    (void)platform::removeEmptyFolder(folderPath(folders.backDir));
    if (auto removed = platform::removeFileDurably(JournalPath(app)); !removed)
        return StepResult::Failed(std::string(kJournalFileName), removed.reason());
    StepResult result = StepResult::Ok();
    result.leftovers = std::move(leftovers);
    return result;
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
        note(entry.target,
             platform::removeFileDurably(platform::withNameSuffix(target, kTempSuffix)));
        if (entry.existed) {
            // A backup that is missing was never made: its file was never replaced.
            const fs::path backup = app / entry.backup;
            if (platform::fileExists(backup))
                note(entry.target, platform::copyFile(backup, target, throughTemp(target)));
            note(entry.backup,
                 platform::removeFileDurably(platform::withNameSuffix(backup, kTempSuffix)));
        } else if (!platform::folderExists(target)) {
            note(entry.target, platform::removeFileDurably(target));
        }
    }
    // A created folder stays when the user has put something else into it meanwhile.
    for (auto folder = plan.createdFolders.rbegin(); folder != plan.createdFolders.rend(); ++folder)
        (void)platform::removeEmptyFolder(app / *folder);
    if (plan.versions)
        note(std::string(kConfigFileName), RecordInstalledVersion(folders, plan.versions->from));
    if (result.ok())
        note(std::string(kJournalFileName), platform::removeFileDurably(JournalPath(app)));
    return result;
}

Recovery RecoverInterruptedInstall(const InstallFolders& folders) {
    const fs::path app = folderPath(folders.appDir);
    Recovery recovery;
    if (platform::fileExists(JournalPath(app))) {
        recovery.found = true;
        recovery.result = recoverFromJournal(folders, recovery.finishedInstall);
    }
    removeLeftoverTemporaries(app);
    // A backup folder without a journal that is empty was made by a backup that stopped
    // before its journal was written.
    if (!platform::fileExists(JournalPath(app)))
        (void)platform::removeEmptyFolder(folderPath(folders.backDir));
    return recovery;
}

void RefreshDatabaseBackup(const InstallFolders& folders) {
    copyListedFile(folders.appDir, folders.backDir, kDatabaseFileName);
}

} // namespace kelvane
