#include "engine/core/template_format.h"

#include "engine/core/json_io.h"

namespace engine {

namespace {

using json_io::Json;
using json_io::OrderedJson;

json_io::FormatInfo templateFormat() {
    json_io::FormatInfo format{ErrorKind::TemplateFormat, "template", false, true, {}, {}};
    format.writePicture = [](const PictureData& picture) -> OrderedJson {
        return json_io::encodeBase64(picture.bytes());
    };
    format.readPicture = [](const Json& data, const std::string& path) {
        std::vector<std::uint8_t> bytes;
        if (!data.is_string() || !json_io::decodeBase64(data.get<std::string>(), bytes))
            throw TemplateFormatError("invalid template: " + path +
                                      ": \"picture\" must be base64 text");
        if (!PictureData::detectFormat(bytes))
            throw TemplateFormatError("invalid template: " + path +
                                      ": \"picture\" is neither PNG nor JPEG");
        return PictureData(std::move(bytes));
    };
    return format;
}

const json_io::FormatInfo& format() {
    static const json_io::FormatInfo info = templateFormat();
    return info;
}

std::string writeTemplateJson(const Template& report) {
    OrderedJson root = OrderedJson::object();
    root["format"] = kTemplateFormatName;
    root["version"] = kTemplateFormatVersion;
    root["name"] = report.name;
    OrderedJson pages = OrderedJson::array();
    for (const Page& page : report.pages) {
        OrderedJson pageJson = OrderedJson::object();
        json_io::writePageSetup(pageJson, page.setup);
        OrderedJson objects = OrderedJson::array();
        for (const ReportObject& object : page.objects)
            objects.push_back(json_io::writeObject(object, format()));
        pageJson["objects"] = objects;
        pages.push_back(pageJson);
    }
    root["pages"] = pages;
    return json_io::dump(root, false, format());
}

} // namespace

std::string writeTemplate(const Template& report) {
    try {
        return writeTemplateJson(report);
    } catch (const json_io::NonFiniteNumber&) {
        throw TemplateFormatError(
            "cannot write the template: a number is infinite or not a number");
    }
}

std::string_view emptyTemplateBytes() noexcept {
    static constexpr std::string_view bytes = "{\n"
                                              "  \"format\": \"tavora-report\",\n"
                                              "  \"version\": 1,\n"
                                              "  \"name\": \"\",\n"
                                              "  \"pages\": []\n"
                                              "}\n";
    return bytes;
}

Template readTemplate(std::string_view bytes) {
    if (bytes.size() > kMaxTemplateBytes)
        json_io::fail(format(), "larger than " + std::to_string(kMaxTemplateBytes) + " bytes");
    Json root = json_io::parseDocument(bytes, format());
    json_io::checkHeader(root, kTemplateFormatName, kTemplateFormatVersion, format());
    json_io::ObjectReader reader(root, "", format());
    reader.raw("format");
    reader.raw("version");
    Template report;
    report.name = reader.string("name", "");
    const Json& pages = reader.array("pages", true);
    if (pages.size() > kMaxPages)
        reader.fail("more than " + std::to_string(kMaxPages) + " pages");
    for (std::size_t p = 0; p < pages.size(); ++p) {
        std::string pagePath = "pages[" + std::to_string(p) + "]";
        json_io::ObjectReader pageReader(pages[p], pagePath, format());
        Page page;
        page.setup = json_io::readPageSetup(pageReader);
        const Json& objects = pageReader.array("objects", false);
        if (objects.size() > kMaxObjectsPerPage)
            pageReader.fail("more than " + std::to_string(kMaxObjectsPerPage) + " objects");
        page.objects.reserve(objects.size());
        for (std::size_t o = 0; o < objects.size(); ++o)
            page.objects.push_back(json_io::readObject(
                objects[o], pagePath + ".objects[" + std::to_string(o) + "]", format()));
        pageReader.finish();
        report.pages.push_back(std::move(page));
    }
    reader.finish();
    return report;
}

void writeTemplateFile(const Template& report, const std::filesystem::path& path) {
    json_io::writeFileBytes(path, writeTemplate(report));
}

Template readTemplateFile(const std::filesystem::path& path) {
    return readTemplate(json_io::readFileBytes(path));
}

} // namespace engine
