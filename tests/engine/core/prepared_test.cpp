/*
 * Checks the file format of prepared reports and the way back from a prepared page to a template.
 * One helper prepares the full template over fixed rows, and the tests write that result, read it
 * again and compare objects or bytes. Other tests build small pages by hand for input that needs
 * care: broken UTF-8, damaged files and text that looks like an expression.
 */
#include "engine/core/error.h"
#include "engine/core/prepared.h"
#include "engine/core/report.h"
#include "engine/core/template_format.h"
#include "tests/engine/core/core_fixture.h"
#include "tests/support/temp_folder.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace engine;

namespace {

// The full template prepared over three rows: six pages with every kind resolved.
PreparedReport preparedFullReport() {
    // The rows are fixed because later checks rest on them: the amounts add up to 150.25 + 20 + 99
    // = 269.25, the grand total expected of the cross table.
    MemoryDataSet data("DSREPORT", {"name", "amount", "region", "year"});
    data.addRow({Value("Wang"), Value(150.25), Value("North"), Value(2024)});
    data.addRow({Value("Li"), Value(20), Value("South"), Value(2023)});
    data.addRow({Value("Zhao"), Value(99), Value("North"), Value(2023)});
    Report report;
    report.setTemplate(engine_test::fullTemplate());
    report.setMainDataSet(&data);
    // EXPECT rather than ASSERT, since ASSERT returns without a value and so does not compile in a
    // function that returns one.
    EXPECT_EQ(report.prepare(), PrepareResult::Done) << report.lastError();
    // Returned by value, as the report and its data set end with this function.
    return report.preparedReport();
}

// Pages without bands are written and prepared exactly as before bands existed: the full
// template and its prepared report over three rows are, byte for byte, the files that the
// engine wrote before it knew bands.
TEST(PreparedFormat, PagesWithoutBandsGiveTheRecordedBytes) {
    engine_test::AllKindsRegistered kinds;
    const std::filesystem::path data = ENGINE_TEST_DATA;
    // Comparing with stored bytes also catches a change that writer and reader make together,
    // which a round trip cannot show.
    EXPECT_EQ(writeTemplate(engine_test::fullTemplate()),
              testsupport::readFile(data / "full_template_v1.frf"));
    EXPECT_EQ(writePreparedReport(preparedFullReport()),
              testsupport::readFile(data / "full_report_v1.frp"));
}

TEST(PreparedFormat, RoundTripKeepsEveryResolvedObject) {
    engine_test::AllKindsRegistered kinds;
    PreparedReport prepared = preparedFullReport();
    // Three rows times two template pages. This must hold before the fixed page indexes below are
    // used.
    ASSERT_EQ(prepared.pages.size(), 6u);
    std::string bytes = writePreparedReport(prepared);
    PreparedReport read = readPreparedReport(bytes);
    ASSERT_EQ(read.pages.size(), prepared.pages.size());
    for (std::size_t p = 0; p < read.pages.size(); ++p) {
        EXPECT_EQ(read.pages[p].setup, prepared.pages[p].setup) << p;
        ASSERT_EQ(read.pages[p].objects.size(), prepared.pages[p].objects.size());
        for (std::size_t o = 0; o < read.pages[p].objects.size(); ++o)
            EXPECT_EQ(read.pages[p].objects[o], prepared.pages[p].objects[o])
                << "page " << p << " object " << prepared.pages[p].objects[o].name;
    }
    // Writing what was read must give the same bytes again, which also covers anything the
    // comparison of objects would not notice.
    EXPECT_EQ(writePreparedReport(read), bytes);
    // The picture is stored once for all three copies.
    std::string base64Start = "\"iVBORw0KGgo";
    // First and last occurrence are the same place, so the picture data does not appear a second
    // time.
    EXPECT_EQ(bytes.find(base64Start), bytes.rfind(base64Start));
    const auto& checked = std::get<CheckBoxObject>(read.pages[0].objects[4].content);
    EXPECT_TRUE(checked.checked);
    EXPECT_EQ(std::get<BarcodeObject>(read.pages[1].objects[1].content).value, "400638133393");
    EXPECT_EQ(std::get<RoundRectObject>(read.pages[5].objects[3].content).text, "Page 6 of 6");
    // The page belongs to the first row, yet the total is that of all three rows: a cross table
    // reads the whole data set.
    EXPECT_EQ(std::get<CrossTabObject>(read.pages[1].objects[4].content).table.grandTotal, 269.25);
}

TEST(PreparedFormat, InvalidUtf8FromDataIsReplacedNotRefused) {
    PreparedReport prepared;
    prepared.pages.emplace_back();
    // The two bytes after the space are not valid UTF-8: d6 would need a continuation byte, which
    // d0 is not, and d0 has nothing after it. Each becomes its own U+FFFD, written ef bf bd.
    prepared.pages[0].objects.push_back(
        engine_test::object("t", {}, TextObject{"GBK \xd6\xd0", {}, {}, {}}));
    PreparedReport read = readPreparedReport(writePreparedReport(prepared));
    EXPECT_EQ(std::get<TextObject>(read.pages[0].objects[0].content).text,
              "GBK \xef\xbf\xbd\xef\xbf\xbd");
}

TEST(PreparedFormat, FilesRoundTripAndFaultsAreClear) {
    engine_test::AllKindsRegistered kinds;
    PreparedReport prepared = preparedFullReport();
    // The process id keeps test runs that go on at the same time from using one another's file.
    auto path = std::filesystem::temp_directory_path() /
                ("engine-prepared-" + std::to_string(::getpid()) + ".frp");
    writePreparedReportFile(prepared, path);
    PreparedReport read = readPreparedReportFile(path);
    EXPECT_EQ(read.pages.size(), prepared.pages.size());
    std::filesystem::remove(path);

    // Each text breaks one thing: no content, the last ten bytes cut off, a version that is not
    // known, another format name, picture index 0 with an empty picture list, and a cross table
    // with one row header but no row of values.
    std::string good = writePreparedReport(read);
    for (const std::string& bad :
         {std::string(), good.substr(0, good.size() - 10),
          std::string(R"({"format": "tavora-prepared-report", "version": 9, "pages": []})"),
          std::string(R"({"format": "tavora-report", "version": 1, "pages": []})"),
          std::string(R"({"format": "tavora-prepared-report", "version": 1, "pictures": [],
                          "pages": [{"objects": [{"kind": "picture", "picture": 0}]}]})"),
          std::string(R"({"format": "tavora-prepared-report", "version": 1, "pages": [{"objects":
             [{"kind": "crosstab", "table": {"rowHeaders": ["a"], "values": []}}]}]})")}) {
        // Caught by hand instead of with EXPECT_THROW because the kind of the error is checked
        // too. Input that is read without an error is reported with its text, and the loop goes
        // on.
        try {
            readPreparedReport(bad);
            ADD_FAILURE() << bad;
        } catch (const Error& error) {
            EXPECT_EQ(error.kind(), ErrorKind::PreparedFormat) << error.what();
        }
    }
}

TEST(PreparedPageAsTemplate, KeepsTheResolvedContentLiteral) {
    engine_test::AllKindsRegistered kinds;
    PreparedPage page;
    // In a template [b] would be an expression to evaluate. Here it is finished text, so the new
    // template must carry it in a form that prepares to the same characters.
    page.objects.push_back(engine_test::object("t", {}, TextObject{"a [b] c", {}, {}, {}}));
    CheckBoxObject box;
    // Nothing in this test supplies x, so the tick must come from the stored checked state and not
    // from this expression.
    box.expression = "[x] > 1";
    box.checked = true;
    page.objects.push_back(engine_test::object("c", {}, box));
    BarcodeObject barcode;
    // Strings in expressions stand between single quotes, so a value with an apostrophe shows
    // whether it is carried over whole.
    barcode.value = "it's";
    page.objects.push_back(engine_test::object("b", {}, barcode));
    Template edit = templateFromPreparedPage(page, "Orders");
    EXPECT_EQ(edit.name, "Orders");

    // Preparing the page template again gives back the same content.
    Report report;
    // Going through the written bytes covers the template format as well as the conversion.
    report.loadFromBytes(writeTemplate(edit));
    ASSERT_EQ(report.prepare(), PrepareResult::Done) << report.lastError();
    const auto& objects = report.preparedReport().pages.at(0).objects;
    EXPECT_EQ(std::get<TextObject>(objects[0].content).text, "a [b] c");
    EXPECT_TRUE(std::get<CheckBoxObject>(objects[1].content).checked);
    EXPECT_EQ(std::get<BarcodeObject>(objects[2].content).value, "it's");
}

} // namespace
