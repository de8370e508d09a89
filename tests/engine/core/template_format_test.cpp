/*
 * Checks the JSON form of report templates from both sides: the exact bytes the writer gives, the
 * model the reader builds from them, and the errors raised for bad input. The usual path is to
 * build a Template, write it, read it back and compare both the models and the bytes. Fault tests
 * take good writer output and change one spot, so their search texts depend on the writer's
 * spacing and key order. Tests that use the full template hold an AllKindsRegistered object in
 * scope, because reading a kind whose component is not registered is refused even when the JSON is
 * correct.
 */
#include "engine/core/dataset.h"
#include "engine/core/error.h"
#include "engine/core/report.h"
#include "engine/core/template_format.h"
#include "tests/engine/core/core_fixture.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <sstream>
#include <unistd.h>

using namespace engine;

namespace {

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string and no error, so the caller has to check the content it expects.
std::string readTextFile(const char* path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

TEST(TemplateFormat, EmptyTemplateHasFixedBytes) {
    // Pins key order, two-space indentation, the empty array on one line and the final newline.
    // The same literal is held against the writer, the ready-made empty bytes and the reader, so
    // the three cannot drift apart.
    const std::string expected = "{\n"
                                 "  \"format\": \"tavora-report\",\n"
                                 "  \"version\": 1,\n"
                                 "  \"name\": \"\",\n"
                                 "  \"pages\": []\n"
                                 "}\n";
    EXPECT_EQ(writeTemplate(Template{}), expected);
    EXPECT_EQ(emptyTemplateBytes(), expected);
    EXPECT_EQ(readTemplate(expected), Template{});
}

// The language and a picture's alternative text are written only when set, so that
// templates without them keep their bytes.
TEST(TemplateFormat, LanguageAndAlternativeTextRoundTripAndDefaultsAreNotWritten) {
    Template report;
    Page page;
    PictureObject picture;
    page.objects.push_back(ReportObject{"Logo", {0, 0, 10, 10}, picture});
    report.pages.push_back(page);
    const std::string plain = writeTemplate(report);
    EXPECT_EQ(plain.find("language"), std::string::npos);
    EXPECT_EQ(plain.find("altText"), std::string::npos);
    // A missing language reads as "zh-CN". Changing this default would change the meaning of files
    // written without the member.
    EXPECT_EQ(readTemplate(plain).language, "zh-CN");

    report.language = "en-GB";
    std::get<PictureObject>(report.pages[0].objects[0].content).altText = "公司标志 Company logo";
    const Template read = readTemplate(writeTemplate(report));
    EXPECT_EQ(read, report);
    EXPECT_EQ(read.language, "en-GB");
}

TEST(TemplateFormat, EveryKindRoundTripsAndWritingIsStable) {
    // Must live until the read below is done, since reading looks up the kinds found in the bytes.
    engine_test::AllKindsRegistered kinds;
    Template original = engine_test::fullTemplate();
    std::string bytes = writeTemplate(original);
    Template read = readTemplate(bytes);
    EXPECT_EQ(read, original);
    // Writing the read model again catches differences in order or number layout that comparing
    // the models cannot show.
    EXPECT_EQ(writeTemplate(read), bytes);
    // Human-readable: the Chinese name is written as it is, not escaped.
    EXPECT_NE(bytes.find("发票 Invoice"), std::string::npos);
    // rfind with position 0 looks at the start of the text and nowhere else, so this is a
    // starts-with check. The version is 1 because this template has no bands.
    EXPECT_EQ(bytes.rfind("{\n  \"format\": \"tavora-report\",\n  \"version\": 1,", 0), 0u);
}

TEST(TemplateFormat, ResolvedMembersAreNotPartOfATemplate) {
    Template report;
    CheckBoxObject box;
    box.expression = "1";
    // This flag and the barcode value below are set away from their defaults, so a writer that
    // stored such results of preparing would be noticed after reading.
    box.checked = true;
    BarcodeObject barcode;
    barcode.value = "resolved";
    engine_test::AllKindsRegistered kinds;
    report.pages.push_back(
        Page{{}, {engine_test::object("c", {}, box), engine_test::object("b", {}, barcode)}, {}});
    Template read = readTemplate(writeTemplate(report));
    EXPECT_FALSE(std::get<CheckBoxObject>(read.pages[0].objects[0].content).checked);
    EXPECT_EQ(std::get<BarcodeObject>(read.pages[0].objects[1].content).value, "");
}

TEST(TemplateFormat, HandWrittenTemplateWithDefaultsLoads) {
    // Leaves out what a person would leave out: page setup, font family, and the line's name and
    // height. Reading succeeds only if each of these has a default.
    const char* bytes = R"({
      "format": "tavora-report", "version": 1, "name": "Hello",
      "pages": [ { "objects": [
        { "kind": "text", "name": "Title", "x": 10, "y": 10, "width": 100, "height": 10,
          "text": "Hello [DSREPORT.\"name\"]", "font": { "size": 14, "bold": true },
          "frame": { "sides": ["bottom"] } },
        { "kind": "line", "x": 10, "y": 21, "width": 100 }
      ] } ] })";
    Template report = readTemplate(bytes);
    ASSERT_EQ(report.pages.size(), 1u);
    EXPECT_EQ(report.pages[0].setup, PageSetup{});
    const auto& title = std::get<TextObject>(report.pages[0].objects[0].content);
    // Defaults fill in member by member: size and bold come from the text while the family, not
    // given, stays "Sans". Giving a font object does not require giving all of it.
    EXPECT_EQ(title.style.font.size, 14);
    EXPECT_TRUE(title.style.font.bold);
    EXPECT_EQ(title.style.font.family, "Sans");
    // "sides" lists the sides that are drawn; a side that is not listed is off.
    EXPECT_TRUE(title.frame.bottom);
    EXPECT_FALSE(title.frame.top);
    EXPECT_EQ(report.pages[0].objects[1].kind(), ObjectKind::Line);
}

// The example template of engine/README.md loads and prepares as the README describes.
TEST(TemplateFormat, ReadmeExampleLoadsAndPrepares) {
    engine_test::AllKindsRegistered kinds;
    std::string readme = readTextFile(ENGINE_README_PATH);
    auto marker = readme.find("<!-- example-template -->");
    // Stops here if the marker was removed from the README or the file could not be read, since
    // the searches below start from this position.
    ASSERT_NE(marker, std::string::npos);
    auto start = readme.find("```json\n", marker);
    // 8 is the length of the opening fence with its newline, so the search starts behind it and
    // finds the closing fence instead of the opening one. The same 8 is taken off the length when
    // the JSON is cut out below.
    auto end = readme.find("```", start + 8);
    ASSERT_NE(end, std::string::npos);
    Report report;
    report.loadFromBytes(readme.substr(start + 8, end - start - 8));
    EXPECT_EQ(report.reportName(), "Delivery note");
    MemoryDataSet data("DSREPORT", {"order_no", "customer", "order_date", "amount", "paid"});
    // One row is enough to drive the checks below: 17 gives "No. 17" and "DN17", 1234.5 prints as
    // "1,234.50", and paid = 1 ticks the check box.
    data.addRow({Value(17), Value("王"), Value("2024-03-05"), Value(1234.5), Value(1)});
    report.setMainDataSet(&data);
    ASSERT_EQ(report.prepare(), PrepareResult::Done) << report.lastError();
    const auto& objects = report.preparedReport().pages.at(0).objects;
    // Objects are addressed by position, so inserting or reordering objects in the README example
    // shifts these indices. Position 5 is passed over.
    EXPECT_EQ(std::get<TextObject>(objects[0].content).text, "Delivery note No. 17");
    EXPECT_EQ(std::get<TextObject>(objects[1].content).text, "Customer: 王\nDate: 2024-03-05");
    EXPECT_EQ(std::get<TextObject>(objects[2].content).text, "1,234.50");
    EXPECT_TRUE(std::get<CheckBoxObject>(objects[3].content).checked);
    EXPECT_EQ(std::get<BarcodeObject>(objects[4].content).value, "DN17");
    EXPECT_EQ(std::get<TextObject>(objects[6].content).text, "Page 1 of 1");
}

TEST(TemplateFormat, FaultyBytesGiveClearErrors) {
    engine_test::AllKindsRegistered kinds;
    std::string good = writeTemplate(engine_test::fullTemplate());
    // Changes the first occurrence in a fresh copy, so the cases do not affect each other. If the
    // text is not found, the expectation fails and replace then throws std::out_of_range, which
    // ends the test; a change in the writer's layout shows up here first.
    auto withReplaced = [&](const std::string& from, const std::string& to) {
        std::string bytes = good;
        auto at = bytes.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return bytes.replace(at, from.size(), to);
    };
    struct Case {
        std::string bytes;
        std::string messagePart;
    };
    // Where a value gets the wrong type, the old value moves to a spare key ("x1", "o"), so the
    // JSON stays well formed and the type check is what refuses it. An empty message part matches
    // any message, leaving the error kind and the prefix as the check. Versions 1 and 2 are in
    // use, so 3 stands for a newer program; a new format version has to move that case on.
    const Case cases[] = {
        {"", "empty"},
        {good.substr(0, good.size() / 2), "truncated"},
        {"\x19\x00\x00\x00", "not valid JSON"},
        {"[1, 2]", "not a tavora-report document"},
        {R"({"format": "other", "version": 1, "pages": []})", "not a tavora-report document"},
        {R"({"format": "tavora-report", "version": 3, "pages": []})", "newer than this program"},
        {R"({"format": "tavora-report", "version": 0, "pages": []})", "does not exist"},
        {R"({"format": "tavora-report", "version": "1", "pages": []})", "version"},
        {R"({"format": "tavora-report", "version": 1})", "\"pages\" is missing"},
        {R"({"format": "tavora-report", "version": 1, "pages": [], "pages": []})", "duplicate"},
        {R"({"format": "tavora-report", "version": 1, "pages": [], "extra": 1})",
         "unknown member \"extra\""},
        {std::string(R"({"format": "tavora-report", "version": 1, "name": ")") + "\xff\xfe" +
             R"(", "pages": []})",
         "not valid JSON"},
        {std::string(100, '[') + std::string(100, ']'), "nesting"},
        {withReplaced("\"kind\": \"line\"", "\"kind\": \"sparkle\""), "unknown object kind"},
        {withReplaced("\"width\": 148", "\"width\": -5"), "between"},
        {withReplaced("\"width\": 148", "\"width\": 1e400"), ""},
        {withReplaced("\"orientation\": \"landscape\"", "\"orientation\": \"sideways\""), "one of"},
        {withReplaced("\"textColor\": \"#123456\"", "\"textColor\": \"red\""), "#rrggbb"},
        {withReplaced("\"bold\": true", "\"bold\": 1"), "true or false"},
        {withReplaced("\"text\": \"Customer", "\"text\": 5, \"x1\": \"Customer"), "must be a text"},
        {withReplaced("\"picture\": \"iVBOR", "\"picture\": \"*VBOR"), "base64"},
        {withReplaced("\"picture\": \"iVBOR", "\"picture\": \"AAAA"), ""},
        {withReplaced("\"sides\": [\n", "\"sides\": [\"middle\", "), "sides"},
        {withReplaced("\"objects\": [", "\"objects\": 3, \"o\": ["), "must be an array"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.substr(0, 60));
        try {
            readTemplate(c.bytes);
            // ADD_FAILURE records the failure and goes on, so one accepted input does not hide the
            // cases after it.
            ADD_FAILURE() << "accepted";
        } catch (const Error& error) {
            EXPECT_EQ(error.kind(), ErrorKind::TemplateFormat);
            std::string message = error.what();
            // Each message has to start with this fixed prefix; the case's own part may stand
            // anywhere in it.
            EXPECT_EQ(message.rfind("invalid template: ", 0), 0u) << message;
            EXPECT_NE(message.find(c.messagePart), std::string::npos) << message;
        }
    }
}

TEST(TemplateFormat, EveryTruncationIsRefused) {
    engine_test::AllKindsRegistered kinds;
    // Cutting at steps of 7 bytes, from the empty text on, samples places inside keys, strings and
    // brackets without parsing every prefix.
    std::string good = writeTemplate(engine_test::fullTemplate());
    // The last bytes are "}\n": dropping only the newline still leaves a whole document.
    for (std::size_t length = 0; length + 1 < good.size(); length += 7)
        EXPECT_THROW(readTemplate(good.substr(0, length)), TemplateFormatError) << length;
}

TEST(TemplateFormat, KindWithoutRegisteredComponentIsRefused) {
    Template report;
    report.pages.push_back(Page{{}, {engine_test::object("Chart1", {}, ChartObject{})}, {}});
    std::string bytes;
    {
        // The registration ends with this block. The bytes are declared outside it so that they
        // can be read again without the chart component.
        engine_test::AllKindsRegistered kinds;
        bytes = writeTemplate(report);
        // Shows that the bytes are good while the kind is registered, so the refusal below can
        // come from nothing but the missing registration.
        EXPECT_NO_THROW(readTemplate(bytes));
    }
    try {
        readTemplate(bytes);
        FAIL();
    } catch (const Error& error) {
        // A kind of its own, apart from TemplateFormat: the document is well formed, but this
        // program lacks a component for it. The message names both the kind and the object, so a
        // user can find it.
        EXPECT_EQ(error.kind(), ErrorKind::UnavailableKind);
        EXPECT_NE(std::string(error.what()).find("chart"), std::string::npos);
        EXPECT_NE(std::string(error.what()).find("Chart1"), std::string::npos);
    }
}

TEST(TemplateFormat, UnwritableValuesAreRefusedNotWrittenWrong) {
    Template report;
    // The byte 0xff cannot occur in UTF-8, which JSON text needs. The space after it also ends the
    // hex escape in the literal.
    report.name = "bad \xff name";
    EXPECT_THROW(writeTemplate(report), TemplateFormatError);
    // The name has to be good again, or the second refusal would still come from it and not from
    // the coordinate.
    report.name = "ok";
    report.pages.push_back(Page{{}, {engine_test::object("t", {0, 0, 1, 1}, TextObject{})}, {}});
    // JSON has no notation for infinity, so the writer must throw instead of writing a number no
    // reader could take.
    report.pages[0].objects[0].rect.x = std::numeric_limits<double>::infinity();
    EXPECT_THROW(writeTemplate(report), TemplateFormatError);
}

TEST(TemplateFormat, FilesAreCreatedOrEmptiedAndReadBack) {
    // The process id in the name keeps test processes that run at the same time from sharing the
    // file.
    auto path = std::filesystem::temp_directory_path() /
                ("engine-template-" + std::to_string(::getpid()) + ".frf");
    {
        // The old content is longer than the new template. A writer that did not empty the file
        // first would leave a tail of "x", which the size check below would show. The block closes
        // the stream before the file is written again.
        std::ofstream old(path);
        old << std::string(10000, 'x');
    }
    Template report;
    report.name = "File";
    report.pages.emplace_back();
    writeTemplateFile(report, path);
    EXPECT_EQ(readTemplateFile(path), report);
    EXPECT_EQ(std::filesystem::file_size(path), writeTemplate(report).size());
    std::filesystem::remove(path);
    EXPECT_THROW(readTemplateFile(path), Error);
    // A folder that does not exist makes opening fail; the writer has to report that and not
    // return as if the file were saved.
    EXPECT_THROW(writeTemplateFile(report, "/nonexistent-folder/x.frf"), Error);
}

// A banded page with every band kind and every band setting away from its default somewhere.
Template bandedTemplate() {
    // The bands go onto the first page, beside the objects it already has. Clearing them again
    // gives back the full template, which a test below relies on.
    Template report = engine_test::fullTemplate();
    Page& page = report.pages[0];
    // The order fixes each band's index, and the settings below and the error places in later
    // tests go by index: 3 is the group header, 6 the group footer, 10 the child band.
    const BandKind kinds[] = {
        BandKind::ReportTitle,   BandKind::PageHeader,   BandKind::ColumnHeader,
        BandKind::GroupHeader,   BandKind::MasterData,   BandKind::DetailData,
        BandKind::GroupFooter,   BandKind::ColumnFooter, BandKind::PageFooter,
        BandKind::ReportSummary, BandKind::Child};
    int number = 0;
    for (BandKind kind : kinds) {
        Band band;
        band.kind = kind;
        // The number is raised here, before the height and the memo use it, so names run one ahead
        // of indices: bands[6] is Band7 with height 4.5 + 7 = 11.5 and holds Memo7.
        band.name = "Band" + std::to_string(++number);
        band.height = 4.5 + number;
        band.objects.push_back(engine_test::object("Memo" + std::to_string(number), {1, 0.5, 30, 4},
                                                   TextObject{"[COUNT()] 合计", {}, {}, {}}));
        page.bands.push_back(band);
    }
    page.bands[1].printOnFirstPage = false;
    page.bands[3].condition = "DSREPORT.\"account\"";
    page.bands[3].keepTogether = true;
    page.bands[4].dataSet = "DSREPORT";
    page.bands[4].stretch = true;
    page.bands[5].dataSet = "lines";
    page.bands[5].query = "SELECT * FROM lines WHERE voucher_no = :voucher_no";
    page.bands[6].startNewPage = true;
    page.bands[10].visibleWhen = "[amount] > 0";
    // Leaves one band without objects, so an empty list inside a band is written and read as well.
    page.bands[10].objects.clear();
    return report;
}

TEST(TemplateFormat, BandedTemplatesAreVersionTwoAndRoundTrip) {
    engine_test::AllKindsRegistered kinds;
    Template original = bandedTemplate();
    std::string bytes = writeTemplate(original);
    EXPECT_EQ(bytes.rfind("{\n  \"format\": \"tavora-report\",\n  \"version\": 2,", 0), 0u);
    Template read = readTemplate(bytes);
    EXPECT_EQ(read, original);
    EXPECT_EQ(writeTemplate(read), bytes);
    // Band members in their fixed order, after the page's own objects.
    const std::string band = bytes.substr(bytes.find("\"kind\": \"groupHeader\""));
    // The text searched starts at the group header's "kind", so each find gives the first such key
    // from there on. Each one must lie behind the one before.
    const char* order[] = {"\"name\"",         "\"height\"",       "\"stretch\"",
                           "\"keepTogether\"", "\"startNewPage\"", "\"printOnFirstPage\"",
                           "\"visibleWhen\"",  "\"dataSet\"",      "\"query\"",
                           "\"condition\"",    "\"objects\""};
    std::size_t last = 0;
    for (const char* key : order) {
        std::size_t at = band.find(key);
        EXPECT_GT(at, last) << key;
        last = at;
    }
    // A page without bands beside a banded one carries an empty list; without any band the
    // template is version 1 again.
    EXPECT_NE(bytes.find("\"bands\": []"), std::string::npos);
    original.pages[0].bands.clear();
    // Compares whole texts, so the version must fall back to 1 and the "bands" members must be
    // gone from the other pages too.
    EXPECT_EQ(writeTemplate(original), writeTemplate(engine_test::fullTemplate()));
}

TEST(TemplateFormat, ARepeatedGroupHeaderIsWrittenOnlyWhenSet) {
    engine_test::AllKindsRegistered kinds;
    Template report = bandedTemplate();
    const std::string without = writeTemplate(report);
    EXPECT_EQ(without.find("repeatOnEveryPage"), std::string::npos); // the bytes as they were
    // Index 3 is the group header. bandedTemplate leaves this setting at its default, which is why
    // the text written above must not contain the key.
    report.pages[0].bands[3].repeatOnEveryPage = true;
    const std::string with = writeTemplate(report);
    const std::string header = with.substr(with.find("\"kind\": \"groupHeader\""));
    // The search starts at the group header because the bands before it hold some of the same
    // keys. The new member belongs between printOnFirstPage and visibleWhen.
    EXPECT_LT(header.find("\"printOnFirstPage\""), header.find("\"repeatOnEveryPage\": true"));
    EXPECT_LT(header.find("\"repeatOnEveryPage\""), header.find("\"visibleWhen\""));
    EXPECT_EQ(readTemplate(with), report);
    EXPECT_FALSE(readTemplate(without).pages[0].bands[3].repeatOnEveryPage);
}

TEST(TemplateFormat, HandWrittenBandsTakeDefaults) {
    const char* text = R"({
      "format": "tavora-report", "version": 2,
      "pages": [{ "bands": [
        { "kind": "masterData", "objects": [{ "kind": "text", "text": "[amount]" }] },
        { "kind": "pageFooter", "name": "Foot", "height": 6 } ] }]
    })";
    Template report = readTemplate(text);
    ASSERT_EQ(report.pages.size(), 1u);
    ASSERT_EQ(report.pages[0].bands.size(), 2u);
    const Band& data = report.pages[0].bands[0];
    EXPECT_EQ(data.kind, BandKind::MasterData);
    // Compared with a fresh Band and not with a number, so the check follows the default if that
    // changes.
    EXPECT_EQ(data.height, Band{}.height);
    // This flag is true by default. A reader that took missing flags as false would hide such
    // bands on the first page.
    EXPECT_TRUE(data.printOnFirstPage);
    EXPECT_EQ(data.objects.size(), 1u);
    EXPECT_EQ(report.pages[0].bands[1].kind, BandKind::PageFooter);
    EXPECT_EQ(report.pages[0].bands[1].height, 6);
}

TEST(TemplateFormat, FaultyBandsNameTheirPlace) {
    engine_test::AllKindsRegistered kinds;
    std::string good = writeTemplate(bandedTemplate());
    auto withReplaced = [&](const std::string& from, const std::string& to) {
        std::string bytes = good;
        auto at = bytes.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return bytes.replace(at, from.size(), to);
    };
    // Replaces the 12 characters of the version member and leaves the rest alone, so the "bands"
    // members now stand in a version 1 document, where they are unknown.
    auto version1 = [](std::string bytes) {
        return bytes.replace(bytes.find("\"version\": 2"), 12, "\"version\": 1");
    };
    struct Case {
        std::string bytes;
        std::string messagePart;
    };
    // A place is the path by index with the name in brackets, and the name is given even when
    // "kind" is missing. The search texts are chosen by their first occurrence: 11.5 is the height
    // of Band7 alone, and the first true "stretch" is that of Band5.
    const Case cases[] = {
        {withReplaced("\"kind\": \"groupFooter\"", "\"kind\": \"sideBar\""),
         "pages[0].bands[6] (Band7): \"kind\" must be one of"},
        {withReplaced("\"kind\": \"groupFooter\",", ""),
         "pages[0].bands[6] (Band7): \"kind\" is missing"},
        {withReplaced("\"height\": 11.5", "\"height\": -1"),
         "pages[0].bands[6] (Band7): \"height\""},
        {withReplaced("\"stretch\": true", "\"stretch\": \"yes\""), "pages[0].bands[4] (Band5)"},
        {withReplaced("\"kind\": \"line\"", "\"kind\": \"sparkle\""), "unknown object kind"},
        {withReplaced("\"name\": \"Memo7\"", "\"name\": \"Memo7\", \"colour\": 1"),
         "pages[0].bands[6] (Band7).objects[0] (Memo7): unknown member \"colour\""},
        {withReplaced("\"condition\": \"\",\n", "\"condition\": \"\", \"rows\": 1,\n"),
         "unknown member \"rows\""},
        {withReplaced("\"bands\": [", "\"bands\": 1, \"b\": ["), "must be an array"},
        {version1(good), "pages[0]: unknown member \"bands\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.messagePart);
        try {
            readTemplate(c.bytes);
            ADD_FAILURE() << "accepted";
        } catch (const Error& error) {
            EXPECT_EQ(error.kind(), ErrorKind::TemplateFormat);
            EXPECT_NE(std::string(error.what()).find(c.messagePart), std::string::npos)
                << error.what();
        }
    }
    // Every truncation of a banded template is refused too.
    for (std::size_t length = 0; length + 1 < good.size(); length += 13)
        EXPECT_THROW(readTemplate(good.substr(0, length)), TemplateFormatError) << length;
}

} // namespace
