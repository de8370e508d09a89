/*
 * Turns a Template into JSON text and back, through the shared json_io helpers. Writing walks
 * pages, bands and objects into an ordered JSON tree and dumps it. Reading goes the other way:
 * size check, parse, header check, then one ObjectReader per nested level, each closed with
 * finish(). Both directions take the same format() description, which supplies the picture
 * conversion and the error kind. A member added to one direction has to be added to the other,
 * because finish() refuses members that were not read.
 */
#include "engine/core/template_format.h"

#include "engine/core/json_io_internal.h"

namespace engine {

namespace {

using json_io::Json;
using json_io::OrderedJson;

// The two hooks decide how a picture is stored here: as base64 text inside the JSON, decoded and
// checked again when read.
json_io::FormatInfo templateFormat() {
    json_io::FormatInfo format{ErrorKind::TemplateFormat, "template", false, true, {}, {}};
    format.writePicture = [](const PictureData& picture) -> OrderedJson {
        return json_io::encodeBase64(picture.bytes());
    };
    format.readPicture = [](const Json& data, const std::string& path) {
        std::vector<std::uint8_t> bytes;
        // is_string() comes first: get<std::string>() on another JSON type would throw the JSON
        // library's own exception instead of a TemplateFormatError.
        if (!data.is_string() || !json_io::decodeBase64(data.get<std::string>(), bytes))
            throw TemplateFormatError("invalid template: " + path +
                                      ": \"picture\" must be base64 text");
        // The PictureData constructor also rejects foreign bytes, but checking here lets the
        // message name the path of the object.
        if (!PictureData::detectFormat(bytes))
            throw TemplateFormatError("invalid template: " + path +
                                      ": \"picture\" is neither PNG nor JPEG");
        return PictureData(std::move(bytes));
    };
    return format;
}

// Built on the first call and shared by every later read and write.
const json_io::FormatInfo& format() {
    static const json_io::FormatInfo info = templateFormat();
    return info;
}

// Band kinds as the format names them, in the order of BandKind.
const std::initializer_list<const char*> kBandKinds = {
    "reportTitle", "pageHeader",   "columnHeader", "groupHeader",   "masterData", "detailData",
    "groupFooter", "columnFooter", "pageFooter",   "reportSummary", "child"};

// Serves both pages and bands. The list order is kept, and an empty list gives an empty array.
OrderedJson writeObjects(const std::vector<ReportObject>& objects) {
    OrderedJson array = OrderedJson::array();
    for (const ReportObject& object : objects)
        array.push_back(json_io::writeObject(object, format()));
    return array;
}

OrderedJson writeBand(const Band& band) {
    OrderedJson json = OrderedJson::object();
    // The enum value is the index into kBandKinds, e.g. GroupHeader is 3 and gives "groupHeader".
    // A new BandKind needs its name at the same position, or this reads the wrong entry or past
    // the end.
    json["kind"] = kBandKinds.begin()[static_cast<int>(band.kind)];
    json["name"] = band.name;
    json["height"] = json_io::writeNumber(band.height);
    json["stretch"] = band.stretch;
    json["keepTogether"] = band.keepTogether;
    json["startNewPage"] = band.startNewPage;
    json["printOnFirstPage"] = band.printOnFirstPage;
    if (band.repeatOnEveryPage) // written only when set: templates without it keep their bytes
        json["repeatOnEveryPage"] = true;
    json["visibleWhen"] = band.visibleWhen;
    json["dataSet"] = band.dataSet;
    json["query"] = band.query;
    json["condition"] = band.condition;
    json["objects"] = writeObjects(band.objects);
    return json;
}

// One banded page is enough to make the whole template version 2.
bool anyBand(const Template& report) {
    for (const Page& page : report.pages)
        if (page.banded())
            return true;
    return false;
}

std::string writeTemplateJson(const Template& report) {
    // Version 1 bytes stay exactly as before bands existed: no "bands" member at all.
    const bool banded = anyBand(report);
    OrderedJson root = OrderedJson::object();
    root["format"] = kTemplateFormatName;
    root["version"] = banded ? kTemplateFormatVersion : kTemplateFormatVersionWithoutBands;
    root["name"] = report.name;
    // Written only when it is not the default, so that existing templates keep their bytes.
    if (report.language != kDefaultReportLanguage)
        root["language"] = report.language;
    OrderedJson pages = OrderedJson::array();
    for (const Page& page : report.pages) {
        OrderedJson pageJson = OrderedJson::object();
        json_io::writePageSetup(pageJson, page.setup);
        pageJson["objects"] = writeObjects(page.objects);
        // The flag covers the whole report, not this page: with bands on page 1 only, page 2 still
        // gets an empty "bands" array.
        if (banded) {
            OrderedJson bands = OrderedJson::array();
            for (const Band& band : page.bands)
                bands.push_back(writeBand(band));
            pageJson["bands"] = bands;
        }
        pages.push_back(pageJson);
    }
    root["pages"] = pages;
    return json_io::dump(root, false, format());
}

std::vector<ReportObject> readObjects(json_io::ObjectReader& reader, const std::string& path) {
    const json_io::Json& objects = reader.array("objects", false);
    // Checked before reserve(), so an oversized list is refused before memory is set aside for it.
    // The limit counts each page's and each band's list separately.
    if (objects.size() > kMaxObjectsPerPage)
        reader.fail("more than " + std::to_string(kMaxObjectsPerPage) + " objects");
    std::vector<ReportObject> read;
    read.reserve(objects.size());
    for (std::size_t o = 0; o < objects.size(); ++o)
        read.push_back(json_io::readObject(objects[o], path + ".objects[" + std::to_string(o) + "]",
                                           format()));
    return read;
}

Band readBand(const json_io::Json& json, const std::string& path) {
    const std::string where = json_io::placeNamed(json, path);
    json_io::ObjectReader reader(json, where, format());
    // Checked separately because the 0 given to choice() below stands for ReportTitle, which a
    // band without a kind must not silently become.
    if (!reader.has("kind"))
        reader.fail("\"kind\" is missing");
    Band band;
    band.kind = static_cast<BandKind>(reader.choice("kind", kBandKinds, 0));
    band.name = reader.string("name", "");
    band.height = reader.number("height", band.height, 0, kMaxLength);
    band.stretch = reader.boolean("stretch", band.stretch);
    band.keepTogether = reader.boolean("keepTogether", band.keepTogether);
    band.startNewPage = reader.boolean("startNewPage", band.startNewPage);
    band.printOnFirstPage = reader.boolean("printOnFirstPage", band.printOnFirstPage);
    // The writer leaves this member out when it is false, so the default from Band has to stay
    // false for templates to read back unchanged.
    band.repeatOnEveryPage = reader.boolean("repeatOnEveryPage", band.repeatOnEveryPage);
    band.visibleWhen = reader.string("visibleWhen", "");
    band.dataSet = reader.string("dataSet", "");
    band.query = reader.string("query", "");
    band.condition = reader.string("condition", "");
    band.objects = readObjects(reader, where);
    // Has to come after every member has been read, since it refuses the ones left over.
    reader.finish();
    return band;
}

std::vector<Band> readBands(json_io::ObjectReader& pageReader, const std::string& pagePath) {
    const json_io::Json& bands = pageReader.array("bands", false);
    if (bands.size() > kMaxBandsPerPage)
        pageReader.fail("more than " + std::to_string(kMaxBandsPerPage) + " bands");
    std::vector<Band> read;
    read.reserve(bands.size());
    for (std::size_t b = 0; b < bands.size(); ++b)
        read.push_back(readBand(bands[b], pagePath + ".bands[" + std::to_string(b) + "]"));
    return read;
}

} // namespace

// Translates the internal NonFiniteNumber into the error type callers expect; other exceptions
// pass through.
std::string writeTemplate(const Template& report) {
    try {
        return writeTemplateJson(report);
    } catch (const json_io::NonFiniteNumber&) {
        throw TemplateFormatError(
            "cannot write the template: a number is infinite or not a number");
    }
}

// A hand-kept copy of what writeTemplate(Template{}) yields: no bands, hence version 1, and the
// default language, hence no "language" member. A change to the writer's layout must be repeated
// here. The view stays valid because the literal is static.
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
    // The value was already checked by checkHeader(); reading it here keeps finish() from refusing
    // it as unknown.
    reader.raw("format");
    // Relies on checkHeader() having run before the version is dereferenced and converted.
    const bool mayHaveBands = reader.raw("version")->get<std::int64_t>() >= 2;
    Template report;
    report.name = reader.string("name", "");
    // A missing member means the default language, matching the writer, which omits it in that
    // case.
    report.language = reader.string("language", kDefaultReportLanguage);
    const Json& pages = reader.array("pages", true);
    if (pages.size() > kMaxPages)
        reader.fail("more than " + std::to_string(kMaxPages) + " pages");
    for (std::size_t p = 0; p < pages.size(); ++p) {
        std::string pagePath = "pages[" + std::to_string(p) + "]";
        json_io::ObjectReader pageReader(pages[p], pagePath, format());
        Page page;
        page.setup = json_io::readPageSetup(pageReader);
        page.objects = readObjects(pageReader, pagePath);
        // Version 1 knows no bands: its "bands" member is refused as unknown, as before.
        if (mayHaveBands)
            page.bands = readBands(pageReader, pagePath);
        pageReader.finish();
        report.pages.push_back(std::move(page));
    }
    reader.finish();
    return report;
}

void writeTemplateFile(const Template& report, const std::filesystem::path& path) {
    // writeTemplate() finishes before the file is touched, so a template that cannot be written
    // leaves an existing file as it was.
    json_io::writeFileBytes(path, writeTemplate(report));
}

Template readTemplateFile(const std::filesystem::path& path) {
    return readTemplate(json_io::readFileBytes(path));
}

} // namespace engine
