/*
 * Parses INI text into a list of lines that hold offsets into it, and edits by splicing the text
 * and parsing it again, so comments, blank lines and order outside the edited spot stay as they
 * were. Key lookups ignore case and use a section's first occurrence; later ones of the same name
 * are neither read from nor written to. IniFile keeps only a path: it reads the file afresh for
 * each call, and a write replaces the whole file.
 */
#include "platform/ini/ini_file.h"

#include "platform/files/files.h"
#include "platform/text/ascii.h"

namespace platform {
namespace {

void requireSingleLine(std::string_view what, std::string_view s) {
    // A line break in a value would start a new line, even a new section, at the next parse. The
    // length 3 keeps the NUL in the search set.
    if (s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
        throw std::invalid_argument(std::string("INI ") + std::string(what) +
                                    " must not contain a line break or NUL");
}

} // namespace

IniWriteError::IniWriteError(const std::filesystem::path& path)
    : std::runtime_error("Unable to write to " + path.string()) {}

IniDocument::IniDocument(std::string text) : text_(std::move(text)) {
    parse();
}

// Offsets hold only until text_ changes, so each edit calls this again. In "[A]", CR LF, "k = v",
// CR LF, the second line begins at 5, its value at 8, its content ends at 10 and next is 12.
void IniDocument::parse() {
    lines_.clear();
    firstSectionByName_.clear();
    firstSectionLines_.clear();
    size_t pos = 0;
    while (pos < text_.size()) {
        Line line;
        line.begin = pos;
        size_t lf = text_.find('\n', pos);
        line.next = (lf == std::string::npos) ? text_.size() : lf + 1;
        line.contentEnd = (lf == std::string::npos) ? text_.size() : lf;
        if (line.contentEnd > line.begin && text_[line.contentEnd - 1] == '\r')
            --line.contentEnd;
        std::string_view content(text_.data() + line.begin, line.contentEnd - line.begin);
        std::string_view trimmed = trimSpacesAndTabs(content);
        if (!trimmed.empty() && trimmed.front() == '[') {
            std::string_view inner = trimmed.substr(1);
            // With no ']' the find gives npos and the rest of the line is the name: "[Main" names
            // Main.
            inner = inner.substr(0, inner.find(']'));
            line.kind = LineKind::Section;
            line.name = std::string(trimSpacesAndTabs(inner));
            if (firstSectionByName_.try_emplace(lowerAscii(line.name), lines_.size()).second)
                firstSectionLines_.push_back(lines_.size());
        } else if (!trimmed.empty() && trimmed.front() != ';' && trimmed.front() != '#') {
            // The first '=' splits the line, so "a=b=c" is key a with value "b=c".
            size_t eq = content.find('=');
            if (eq != std::string_view::npos) {
                line.kind = LineKind::Key;
                line.name = std::string(trimSpacesAndTabs(content.substr(0, eq)));
                line.valueBegin = line.begin + eq + 1;
            }
        }
        lines_.push_back(std::move(line));
        pos = lines_.back().next;
    }
}

std::vector<std::string> IniDocument::sectionNames() const {
    std::vector<std::string> names;
    names.reserve(firstSectionLines_.size());
    for (size_t index : firstSectionLines_)
        names.push_back(lines_[index].name);
    return names;
}

size_t IniDocument::findSection(std::string_view section) const {
    auto found = firstSectionByName_.find(lowerAscii(section));
    return found == firstSectionByName_.end() ? lines_.size() : found->second;
}

std::vector<std::string> IniDocument::everySectionLine() const {
    std::vector<std::string> names;
    for (const Line& line : lines_) {
        if (line.kind == LineKind::Section)
            names.push_back(line.name);
    }
    return names;
}

bool IniDocument::hasSection(std::string_view section) const {
    return findSection(trimSpacesAndTabs(section)) < lines_.size();
}

std::string IniDocument::readString(std::string_view section, std::string_view key,
                                    std::string_view defaultValue) const {
    section = trimSpacesAndTabs(section);
    key = trimSpacesAndTabs(key);
    // For a missing section findSection gives lines_.size(), so the loop never runs and the
    // default is returned. A key with nothing after its '=' gives an empty string, not the
    // default.
    for (size_t i = findSection(section) + 1; i < lines_.size(); ++i) {
        const Line& line = lines_[i];
        if (line.kind == LineKind::Section)
            break;
        if (line.kind == LineKind::Key && equalsIgnoringCase(line.name, key)) {
            return std::string(trimSpacesAndTabs(std::string_view(
                text_.data() + line.valueBegin, line.contentEnd - line.valueBegin)));
        }
    }
    return std::string(defaultValue);
}

// One CR LF anywhere in the text makes added lines end in CR LF; otherwise, and for an empty text,
// they end in LF.
std::string IniDocument::lineEnding() const {
    return text_.find("\r\n") != std::string::npos ? "\r\n" : "\n";
}

void IniDocument::writeString(std::string_view section, std::string_view key,
                              std::string_view value) {
    requireSingleLine("section", section);
    requireSingleLine("key", key);
    requireSingleLine("value", value);
    section = trimSpacesAndTabs(section);
    key = trimSpacesAndTabs(key);
    const std::string eol = lineEnding();
    const std::string keyLine = std::string(key) + "=" + std::string(value);

    size_t sectionIndex = findSection(section);
    if (sectionIndex == lines_.size()) {
        std::string addition;
        if (!text_.empty() && text_.back() != '\n')
            addition += text_.back() == '\r' ? "\n" : eol; // end the unfinished last line
        addition += "[" + std::string(section) + "]" + eol + keyLine + eol;
        text_ += addition;
        parse();
        return;
    }

    // A new key goes below this line, and so above the blank lines that separate sections; in a
    // section with no content it goes right below the header.
    size_t lastContent = sectionIndex; // last non-blank line of the section
    for (size_t i = sectionIndex + 1; i < lines_.size(); ++i) {
        const Line& line = lines_[i];
        if (line.kind == LineKind::Section)
            break;
        if (line.kind == LineKind::Key && equalsIgnoringCase(line.name, key)) {
            // Replaces all after the '=', so the key's spelling stays but spaces after the '=' go:
            // "Key = old" becomes "Key =new". The parse invalidates line, hence the return.
            text_.replace(line.valueBegin, line.contentEnd - line.valueBegin, value);
            parse();
            return;
        }
        if (!trimSpacesAndTabs(
                 std::string_view(text_.data() + line.begin, line.contentEnd - line.begin))
                 .empty())
            lastContent = i;
    }

    const Line& after = lines_[lastContent];
    std::string insertion;
    if (text_[after.next - 1] != '\n') // the text's last line has no LF
        insertion += text_[after.next - 1] == '\r' ? "\n" : eol;
    insertion += keyLine + eol;
    text_.insert(after.next, insertion);
    parse();
}

IniFile::IniFile(std::filesystem::path path) : path_(std::move(path)) {}

// A missing or unreadable file counts as empty, so reads give their defaults.
IniDocument IniFile::load() const {
    return IniDocument(readWholeFile(path_).value_or(std::string()));
}

std::vector<std::string> IniFile::sectionNames() const {
    return load().sectionNames();
}

bool IniFile::hasSection(std::string_view section) const {
    return load().hasSection(section);
}

std::string IniFile::readString(std::string_view section, std::string_view key,
                                std::string_view defaultValue) const {
    return load().readString(section, key, defaultValue);
}

void IniFile::writeString(std::string_view section, std::string_view key, std::string_view value) {
    std::string old;
    std::error_code error;
    // Unlike load(), a write must tell a missing file, which starts empty, from one that cannot be
    // read; treating the latter as empty would replace its content with a single key.
    if (std::filesystem::exists(path_, error)) {
        std::optional<std::string> content = readWholeFile(path_);
        if (!content)
            throw IniWriteError(path_);
        old = std::move(*content);
    } else if (error) {
        throw IniWriteError(path_);
    }
    IniDocument document(std::move(old));
    document.writeString(section, key, value);
    // A failure may come after the rename, when the folder flush fails, so the new content can be
    // in place although this throws.
    if (!writeFileAtomically(path_, document.text()))
        throw IniWriteError(path_);
}

} // namespace platform
