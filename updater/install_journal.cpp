#include "updater/install_journal.h"

namespace kelvane {
namespace {

constexpr std::string_view kHeader = "kelvane install journal 1";
constexpr std::string_view kEnd = "end";

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const size_t at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos)
            return parts;
        text.remove_prefix(at + 1);
    }
}

// A relative path that stays inside the application folder.
bool usablePath(std::string_view path) {
    if (path.empty() || path.front() == '/')
        return false;
    for (std::string_view segment : split(path, '/')) {
        if (segment.empty() || segment == "." || segment == "..")
            return false;
    }
    return true;
}

} // namespace

std::string InstallJournal::Text() const {
    std::string text(kHeader);
    text += '\n';
    for (const JournalEntry& entry : entries) {
        if (entry.existed)
            text += "existed\t" + entry.target + "\t" + entry.backup + "\n";
        else
            text += "new\t" + entry.target + "\n";
    }
    for (const std::string& folder : createdFolders)
        text += "folder\t" + folder + "\n";
    text += kEnd;
    text += '\n';
    return text;
}

std::optional<InstallJournal> InstallJournal::Parse(std::string_view text) {
    if (!text.ends_with('\n'))
        return std::nullopt;
    text.remove_suffix(1);
    const std::vector<std::string_view> lines = split(text, '\n');
    if (lines.size() < 2 || lines.front() != kHeader || lines.back() != kEnd)
        return std::nullopt;
    InstallJournal journal;
    for (size_t i = 1; i + 1 < lines.size(); ++i) {
        const std::vector<std::string_view> fields = split(lines[i], '\t');
        JournalEntry entry;
        if (fields[0] == "existed" && fields.size() == 3 && usablePath(fields[1]) &&
            usablePath(fields[2])) {
            entry.target = fields[1];
            entry.existed = true;
            entry.backup = fields[2];
            journal.entries.push_back(std::move(entry));
        } else if (fields[0] == "new" && fields.size() == 2 && usablePath(fields[1])) {
            entry.target = fields[1];
            journal.entries.push_back(std::move(entry));
        } else if (fields[0] == "folder" && fields.size() == 2 && usablePath(fields[1])) {
            journal.createdFolders.emplace_back(fields[1]);
        } else {
            return std::nullopt;
        }
    }
    return journal;
}

std::filesystem::path JournalPath(const std::filesystem::path& appDir) {
    return appDir / kJournalFileName;
}

std::filesystem::path JournalTempPath(const std::filesystem::path& appDir) {
    return appDir / (std::string(kJournalFileName) + ".tmp");
}

platform::FileStatus WriteJournal(const std::filesystem::path& appDir,
                                  const InstallJournal& journal) {
    platform::ReplaceOptions options;
    options.temp = JournalTempPath(appDir);
    return platform::writeFileAtomically(JournalPath(appDir), journal.Text(), options);
}

} // namespace kelvane
