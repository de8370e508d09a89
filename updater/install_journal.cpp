/*
 * Turns the install journal into text and back, and writes it to the application folder. Text
 * writes format 2 only; Parse also reads format 1 and takes a text whole or not at all, so that a
 * rollback is not led by half a plan. Both rest on lines of tab-separated fields: version texts
 * are escaped to fit them, while paths go in as they are and are checked by usablePath when read.
 */
#include "updater/install_journal.h"

#include "platform/text/ascii.h"
#include "platform/text/hex.h"

namespace kelvane {
namespace {

constexpr std::string_view kHeaderPrefix = "kelvane install journal ";
constexpr std::string_view kEnd = "end";
constexpr std::string_view kInstalled = "installed";

// Gives one part more than there are separators, empty ones included, so the result is never empty
// and callers may read the first part unchecked. "new\t" gives "new" and "".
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
    // Splitting at '/' turns "a//b" and "a/" into lists with an empty segment, so they are refused
    // along with "..", while a name such as "..a" passes.
    for (std::string_view segment : split(path, '/')) {
        if (segment.empty() || segment == "." || segment == "..")
            return false;
    }
    for (char c : path) {
        if (platform::isAsciiControl(c))
            return false;
    }
    return true;
}

std::string escaped(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (char c : text) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\t') {
            out += "\\t";
        } else if (platform::isAsciiControl(c)) {
            // A line feed, byte 10, becomes \x0a: 10 >> 4 is 0, and 10 & 0xf is 10, the digit 'a'.
            const auto byte = static_cast<unsigned char>(c);
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xf];
        } else {
            out += c;
        }
    }
    return out;
}

// Reverses escaped, but strictly: a raw control character, a backslash at the end, an unknown
// letter after one, or an \x without two hex digits fails the whole text.
std::optional<std::string> unescaped(std::string_view text) {
    const auto hex = platform::hexDigitValue;
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (platform::isAsciiControl(text[i]))
            return std::nullopt;
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (i + 1 >= text.size())
            return std::nullopt;
        const char kind = text[++i];
        if (kind == '\\') {
            out += '\\';
        } else if (kind == 't') {
            out += '\t';
        } else if (kind == 'x' && i + 2 < text.size() && hex(text[i + 1]) >= 0 &&
                   hex(text[i + 2]) >= 0) {
            out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        } else {
            return std::nullopt;
        }
    }
    return out;
}

} // namespace

std::string InstallJournal::Text() const {
    std::string text(kHeaderPrefix);
    text += "2\n";
    if (versions)
        text += "versions\t" + escaped(versions->from) + "\t" + escaped(versions->to) + "\n";
    for (const JournalEntry& entry : entries) {
        if (entry.existed)
            text += "existed\t" + entry.target + "\t" + entry.backup + "\n";
        else
            text += "new\t" + entry.target + "\n";
    }
    for (const std::string& folder : createdFolders)
        text += "folder\t" + folder + "\n";
    if (installed) {
        text += kInstalled;
        text += '\n';
    }
    text += kEnd;
    text += '\n';
    return text;
}

std::optional<InstallJournal> InstallJournal::Parse(std::string_view text) {
    // The final line feed and the end line are both required, so a text cut short at any point is
    // refused.
    if (!text.ends_with('\n'))
        return std::nullopt;
    text.remove_suffix(1);
    const std::vector<std::string_view> lines = split(text, '\n');
    if (lines.size() < 2 || lines.back() != kEnd || !lines.front().starts_with(kHeaderPrefix))
        return std::nullopt;
    const std::string_view format = lines.front().substr(kHeaderPrefix.size());
    if (format != "1" && format != "2")
        return std::nullopt;
    InstallJournal journal;
    size_t i = 1;
    // The versions come first, the mark of a finished install last.
    if (format == "2" && lines[i].starts_with("versions\t")) {
        const std::vector<std::string_view> fields = split(lines[i], '\t');
        if (fields.size() != 3)
            return std::nullopt;
        auto from = unescaped(fields[1]);
        auto to = unescaped(fields[2]);
        if (!from || !to)
            return std::nullopt;
        journal.versions = VersionChange{std::move(*from), std::move(*to)};
        ++i;
    }
    // The entries stop before last. With a header, versions, one new line, installed and end, size
    // is 5 and i is 2; last starts at 4, on the end line, and drops to 3, so the loop reads index
    // 2 alone.
    size_t last = lines.size() - 1;
    if (format == "2" && last > i && lines[last - 1] == kInstalled) {
        journal.installed = true;
        --last;
    }
    for (; i < last; ++i) {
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
            // One bad line discards the entries read so far. In format 1 this also catches
            // versions and installed lines, which were not taken above.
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
    // The temporary file has the fixed name from JournalTempPath, so a leftover from an
    // interrupted write can be found again.
    platform::ReplaceOptions options;
    options.temp = JournalTempPath(appDir);
    return platform::writeFileAtomically(JournalPath(appDir), journal.Text(), options);
}

} // namespace kelvane
