// Internal: the JSON reading and writing shared by the template and prepared-report formats.
#pragma once

#include "engine/core/error.h"
#include "engine/core/template.h"

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace engine::json_io {

using Json = nlohmann::json;                // read side
using OrderedJson = nlohmann::ordered_json; // write side: keys in the order written

// Which file is being read or written; decides the error kind and what objects carry.
struct FormatInfo {
    ErrorKind errorKind;     // TemplateFormat or PreparedFormat
    const char* what;        // "template" or "prepared report"
    bool withResolved;       // write and read the resolved members (prepared pages)
    bool checkKindAvailable; // refuse kinds whose component is not registered
    // Pictures: templates inline them as base64, prepared reports refer to a shared table.
    std::function<OrderedJson(const PictureData&)> writePicture;
    std::function<PictureData(const Json&, const std::string& path)> readPicture;
};

[[noreturn]] void fail(const FormatInfo& format, const std::string& message);

// Parses bytes as one JSON document; refuses nesting deeper than 64 and duplicate keys.
Json parseDocument(std::string_view bytes, const FormatInfo& format);
// Checks "format" and "version" of the document root; returns nothing, throws on a mismatch.
void checkHeader(const Json& root, const char* formatName, int newestVersion,
                 const FormatInfo& format);
// Serialises with two-space indentation and a final newline. Invalid UTF-8 in a text is an
// error when `replaceInvalidUtf8` is false, and replaced by U+FFFD otherwise.
std::string dump(const OrderedJson& document, bool replaceInvalidUtf8, const FormatInfo& format);

std::string encodeBase64(const std::vector<std::uint8_t>& bytes);
bool decodeBase64(std::string_view text, std::vector<std::uint8_t>& bytes);

// Reads the members of one JSON object, with defaults for the missing ones, and refuses
// members of the wrong type, out of range, or not known at all.
class ObjectReader {
public:
    ObjectReader(const Json& object, std::string path, const FormatInfo& format);

    bool has(const char* key) const;
    const Json* raw(const char* key); // marks the key as known; nullptr when missing
    std::string string(const char* key, const std::string& fallback);
    double number(const char* key, double fallback, double min, double max);
    std::int64_t integer(const char* key, std::int64_t fallback, std::int64_t min,
                         std::int64_t max);
    bool boolean(const char* key, bool fallback);
    Color color(const char* key, Color fallback);
    Fill fill(const char* key);
    // One of `names` (index into it); `fallback` is an index.
    int choice(const char* key, std::initializer_list<const char*> names, int fallback);
    const Json& array(const char* key, bool required); // empty array when missing
    // A nested object; the returned reader must be finished by the caller.
    ObjectReader object(const char* key);

    // Fails on any member not asked for.
    void finish() const;
    const std::string& path() const { return path_; }
    [[noreturn]] void fail(const std::string& message) const;

private:
    const Json* find(const char* key);
    const Json& object_;
    std::string path_;
    const FormatInfo& format_;
    std::vector<std::string> known_;
};

OrderedJson writeColor(Color color);
OrderedJson writeFill(const Fill& fill);
// Integral values as integers. Throws NonFiniteNumber for infinities and NaN, which JSON cannot
// hold; the writers turn it into a format error.
struct NonFiniteNumber {};
OrderedJson writeNumber(double number);

void writePageSetup(OrderedJson& page, const PageSetup& setup);
PageSetup readPageSetup(ObjectReader& page);

// The place of a member in messages: its path, with its "name" in brackets when it has one
// ("pages[0].objects[3] (Memo4)").
std::string placeNamed(const Json& json, const std::string& path);

OrderedJson writeObject(const ReportObject& object, const FormatInfo& format);
ReportObject readObject(const Json& object, const std::string& path, const FormatInfo& format);

// Whole files; Error of kind Io on failure. Writing creates the file or empties it first.
std::string readFileBytes(const std::filesystem::path& path);
void writeFileBytes(const std::filesystem::path& path, std::string_view bytes);

} // namespace engine::json_io
