// INI files in the Windows profile format: "[section]" lines followed by "key=value" lines.
//
// Names of sections and keys match without regard to ASCII letter case, and white space
// around names and values is ignored. Lines end in LF or CR LF. Lines starting with ';' or
// '#' are comments; any other line without '=' is ignored. Reading accepts arbitrary bytes.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform {

// Raised when an INI file cannot be written. Its text, "Unable to write to <path>", is meant
// to be shown to the user as it is.
class IniWriteError : public std::runtime_error {
public:
    explicit IniWriteError(const std::filesystem::path& path);
};

// A parsed INI text. Holds a copy of the text, so edits can keep every other byte.
class IniDocument {
public:
    explicit IniDocument(std::string text);

    const std::string& text() const { return text_; }

    // Section names in document order. A name that appears again (in any letter case) is
    // listed once, spelled as at its first appearance. Parsing indexes the sections, so listing
    // them and finding one take time linear in the text, however many sections it has.
    std::vector<std::string> sectionNames() const;
    // Every section line's name in document order, repeats included, for callers that must
    // refuse a name given twice.
    std::vector<std::string> everySectionLine() const;
    bool hasSection(std::string_view section) const;

    // The value of the first such key in the first such section, or defaultValue.
    std::string readString(std::string_view section, std::string_view key,
                           std::string_view defaultValue) const;

    // Sets one key. Only the line of that key changes (the bytes after its '=' are replaced);
    // a missing key is added at the end of its section, and a missing section is appended
    // with the key. New lines use the text's own line ending (CR LF when it has any).
    // Section, key and value must not hold CR, LF or NUL (std::invalid_argument otherwise).
    void writeString(std::string_view section, std::string_view key, std::string_view value);

private:
    enum class LineKind { Other, Section, Key };
    struct Line {
        size_t begin = 0;      // first byte of the line
        size_t contentEnd = 0; // end of the line without its line ending
        size_t next = 0;       // first byte of the following line
        LineKind kind = LineKind::Other;
        std::string name;      // section name or key
        size_t valueBegin = 0; // for keys: first byte after '='
    };

    void parse();
    std::string lineEnding() const;
    // Index of the section line, or lines_.size() when missing.
    size_t findSection(std::string_view section) const;

    std::string text_;
    std::vector<Line> lines_;
    // The first section line of each name, keyed by the name in lower case, and those lines in
    // document order.
    std::unordered_map<std::string, size_t> firstSectionByName_;
    std::vector<size_t> firstSectionLines_;
};

// An INI file on disk. Every read loads the file afresh and nothing is held open between
// calls, so the file may be replaced or deleted while the object exists. A missing or
// unreadable file reads as empty.
class IniFile {
public:
    explicit IniFile(std::filesystem::path path);

    const std::filesystem::path& path() const { return path_; }

    std::vector<std::string> sectionNames() const;
    // Every section line's name in document order, repeats included, for callers that must
    // refuse a name given twice.
    std::vector<std::string> everySectionLine() const;
    bool hasSection(std::string_view section) const;
    std::string readString(std::string_view section, std::string_view key,
                           std::string_view defaultValue = {}) const;

    // Changes one key as IniDocument::writeString does and replaces the file atomically: a
    // temporary file in the same folder is written, flushed to disk and renamed over the
    // file. Raises IniWriteError when any of that fails; the old file then stays unchanged.
    void writeString(std::string_view section, std::string_view key, std::string_view value);

private:
    IniDocument load() const;

    std::filesystem::path path_;
};

} // namespace platform
