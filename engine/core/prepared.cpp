/*
 * Writes prepared reports as JSON, reads them back, and turns a prepared page into a template that
 * can be edited. Objects and page setups go through the json_io functions shared with other
 * formats; what is special here is the picture table, which the writer fills and the reader
 * resolves through the writePicture and readPicture hooks of FormatInfo. Reading checks sizes,
 * header, pictures and indexes as it goes and returns a report only when everything has passed.
 */
#include "engine/core/prepared.h"

#include "engine/core/expression.h"
#include "engine/core/json_io_internal.h"
#include "engine/core/template_format.h"

#include <map>

namespace engine {

namespace {

using json_io::Json;
using json_io::OrderedJson;

constexpr std::size_t kMaxPreparedBytes = 2048u * 1024 * 1024;
constexpr std::size_t kMaxPreparedPages = 10'000'000;

// Leaves the picture hooks unset: the writer and the reader each set theirs on their own copy
// before any object is handled, since both hooks refer to local variables.
json_io::FormatInfo preparedFormat() {
    return json_io::FormatInfo{ErrorKind::PreparedFormat, "prepared report", true, false, {}, {}};
}

// A text that stays literal when read back as a text with [expression] parts.
std::string literalText(const std::string& text) {
    std::string escaped;
    // Only the opening bracket is replaced, so "a[1]" becomes "a['[']1]": the part between the
    // brackets is the constant text "[".
    for (char c : text) {
        if (c == '[')
            escaped += "['[']";
        else
            escaped += c;
    }
    return escaped;
}

std::string writePreparedReportJson(const PreparedReport& report) {
    // Pictures are stored once, in order of first use, and objects refer to them by index.
    std::vector<const PictureData*> pictures;
    // Keyed by address, which holds because the report is not changed while it is written. It
    // spares comparing whole pictures when the same buffer comes up again.
    std::map<const std::vector<std::uint8_t>*, std::size_t> indexByBuffer;
    std::map<std::vector<std::uint8_t>, std::size_t> indexByContent;
    json_io::FormatInfo format = preparedFormat();
    format.writePicture = [&](const PictureData& picture) -> OrderedJson {
        // An empty picture is written as null and takes no place in the table; the reader turns
        // null back into an empty picture.
        if (picture.empty())
            return nullptr;
        const auto* buffer = &picture.bytes();
        if (auto found = indexByBuffer.find(buffer); found != indexByBuffer.end())
            return found->second;
        // The size before the push is the index the new picture will get. Pictures A, B and a
        // separate copy of A get 0, 1 and 0: the copy misses in indexByBuffer but is found here by
        // its bytes.
        auto [found, inserted] = indexByContent.try_emplace(picture.bytes(), pictures.size());
        if (inserted)
            pictures.push_back(&picture);
        indexByBuffer[buffer] = found->second;
        return found->second;
    };

    // The pages are built before the picture table although they follow it in the output: writing
    // their objects is what fills `pictures`.
    OrderedJson pages = OrderedJson::array();
    for (const PreparedPage& page : report.pages) {
        OrderedJson pageJson = OrderedJson::object();
        json_io::writePageSetup(pageJson, page.setup);
        OrderedJson objects = OrderedJson::array();
        for (const ReportObject& object : page.objects)
            objects.push_back(json_io::writeObject(object, format));
        pageJson["objects"] = std::move(objects);
        pages.push_back(std::move(pageJson));
    }
    OrderedJson root = OrderedJson::object();
    root["format"] = kPreparedFormatName;
    root["version"] = kPreparedFormatVersion;
    root["reportName"] = report.reportName;
    OrderedJson pictureTable = OrderedJson::array();
    for (const PictureData* picture : pictures)
        pictureTable.push_back(json_io::encodeBase64(picture->bytes()));
    root["pictures"] = std::move(pictureTable);
    root["pages"] = std::move(pages);
    return json_io::dump(root, true, format);
}

} // namespace

// JSON has no notation for infinity or NaN, so such a number makes the whole write fail and no
// partial text is returned.
std::string writePreparedReport(const PreparedReport& report) {
    try {
        return writePreparedReportJson(report);
    } catch (const json_io::NonFiniteNumber&) {
        throw Error(ErrorKind::PreparedFormat,
                    "cannot write the prepared report: a number is infinite or not a number");
    }
}

PreparedReport readPreparedReport(std::string_view bytes) {
    json_io::FormatInfo format = preparedFormat();
    // Checked before parsing, so an oversized input costs no parse.
    if (bytes.size() > kMaxPreparedBytes)
        json_io::fail(format, "larger than " + std::to_string(kMaxPreparedBytes) + " bytes");
    Json root = json_io::parseDocument(bytes, format);
    json_io::checkHeader(root, kPreparedFormatName, kPreparedFormatVersion, format);
    json_io::ObjectReader reader(root, "", format);
    reader.raw("format");
    reader.raw("version");
    PreparedReport report;
    report.reportName = reader.string("reportName", "");

    std::vector<PictureData> pictures;
    const Json& pictureTable = reader.array("pictures", false);
    for (std::size_t i = 0; i < pictureTable.size(); ++i) {
        std::vector<std::uint8_t> data;
        const Json& item = pictureTable[i];
        // The order of the tests matters: get<std::string>() throws on another JSON type, and the
        // format is detected only in data that was decoded and is not empty.
        if (!item.is_string() || !json_io::decodeBase64(item.get<std::string>(), data) ||
            data.empty() || !PictureData::detectFormat(data))
            reader.fail("pictures[" + std::to_string(i) + "] is not a base64 PNG or JPEG picture");
        pictures.emplace_back(std::move(data));
    }
    // Set after the whole picture table is read, because the index check compares with its final
    // size. The hook refers to `pictures` and `format`, so it must not be used once this function
    // has returned.
    format.readPicture = [&](const Json& data, const std::string& path) {
        if (data.is_null())
            return PictureData();
        // Negative numbers and fractions are not unsigned and fail here. With three pictures the
        // indexes 0 to 2 pass and 3 fails.
        if (!data.is_number_unsigned() || data.get<std::uint64_t>() >= pictures.size())
            json_io::fail(format, path + ": \"picture\" must be an index into \"pictures\"");
        return pictures[data.get<std::size_t>()];
    };

    const Json& pages = reader.array("pages", true);
    if (pages.size() > kMaxPreparedPages)
        reader.fail("too many pages");
    report.pages.reserve(pages.size());
    for (std::size_t p = 0; p < pages.size(); ++p) {
        // Paths in these errors count from 0, like the JSON arrays they point into:
        // "pages[0].objects[2]" is the third object of the first page.
        std::string pagePath = "pages[" + std::to_string(p) + "]";
        json_io::ObjectReader pageReader(pages[p], pagePath, format);
        PreparedPage page;
        page.setup = json_io::readPageSetup(pageReader);
        const Json& objects = pageReader.array("objects", false);
        if (objects.size() > kMaxObjectsPerPage)
            pageReader.fail("too many objects");
        page.objects.reserve(objects.size());
        for (std::size_t o = 0; o < objects.size(); ++o)
            page.objects.push_back(json_io::readObject(
                objects[o], pagePath + ".objects[" + std::to_string(o) + "]", format));
        pageReader.finish();
        report.pages.push_back(std::move(page));
    }
    reader.finish();
    return report;
}

// The text is complete before the file is touched, so a report that cannot be written as JSON
// leaves an existing file as it was.
void writePreparedReportFile(const PreparedReport& report, const std::filesystem::path& path) {
    json_io::writeFileBytes(path, writePreparedReport(report));
}

PreparedReport readPreparedReportFile(const std::filesystem::path& path) {
    return readPreparedReport(json_io::readFileBytes(path));
}

// Works on a copy, so the prepared page stays as it is. The new page has no bands, and kinds not
// handled in the loop are copied unchanged.
Template templateFromPreparedPage(const PreparedPage& page, const std::string& reportName) {
    Template result;
    result.name = reportName;
    Page editable{page.setup, page.objects, {}};
    for (ReportObject& object : editable.objects) {
        if (auto* text = std::get_if<TextObject>(&object.content)) {
            text->text = literalText(text->text);
        } else if (auto* rich = std::get_if<RichTextObject>(&object.content)) {
            rich->html = literalText(rich->html);
        } else if (auto* round = std::get_if<RoundRectObject>(&object.content)) {
            round->text = literalText(round->text);
        } else if (auto* box = std::get_if<CheckBoxObject>(&object.content)) {
            // The reverse of resolveObject: the state becomes a constant expression that gives the
            // same state when the page is prepared again, and the resolved field is reset.
            box->expression = box->checked ? "TRUE" : "FALSE";
            box->checked = false;
        } else if (auto* barcode = std::get_if<BarcodeObject>(&object.content)) {
            // The value has to be quoted as a literal: taken as it stands, a value such as 12-3
            // would be calculated.
            barcode->expression = toExpressionLiteral(Value(barcode->value));
            barcode->value.clear();
        }
    }
    result.pages.push_back(std::move(editable));
    return result;
}

} // namespace engine
