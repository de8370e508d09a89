// The export filters, each checked by reading its output back with a real reader: pdftotext and
// pdfinfo, unrtf, Qt's XML stream reader and image readers, Python's zipfile for .xlsx, a CSV
// reader.
#include "engine/core/error.h"
#include "engine/core/report.h"
#include "engine/export/formats/export_factory.h"
#include "engine/export/formats/export_filters.h"
#include "engine/export/grid/page_grid.h"
#include "tests/engine/export/export_fixture.h"

#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QXmlStreamReader>
#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>

using namespace engine;
using namespace engine_test;

namespace {

// Only the alignment is added to what textObject builds. The std::get is sure to find a TextObject
// there, as textObject puts nothing else into the variant.
ReportObject text(std::string content, Rect rect, HAlign align = HAlign::Left) {
    ReportObject object = textObject(std::move(content), rect);
    std::get<TextObject>(object.content).style.hAlign = align;
    return object;
}

// Two pages: a title over a small table with a quote, a delimiter, a line break and Chinese
// text; the second page one text.
PreparedReport sampleReport() {
    PreparedReport report;
    report.reportName = "Sales 销售";
    PreparedPage first = blankPage();
    // The title runs from 10 to 90 mm, over the column at 10 to 50, the gap and the column at 60
    // to 90. The table formats therefore have to merge three columns for it, which several tests
    // check.
    ReportObject title = text("Sales 销售", Rect{10, 4, 80, 5}, HAlign::Center);
    std::get<TextObject>(title.content).style.font.bold = true;
    first.objects.push_back(title);
    first.objects.push_back(text("Name", Rect{10, 10, 40, 5}));
    first.objects.push_back(text("Amount", Rect{60, 10, 30, 5}, HAlign::Right));
    first.objects.push_back(text("张三", Rect{10, 20, 40, 5}));
    first.objects.push_back(text("1,234.50", Rect{60, 20, 30, 5}, HAlign::Right));
    first.objects.push_back(text("Say \"hi\"; bye", Rect{10, 30, 40, 5}));
    // This text is 10 mm high beside a neighbour of 5 mm, so it covers two rows wherever row edges
    // are taken from the objects.
    first.objects.push_back(text("Line1\nLine2", Rect{60, 30, 30, 10}));
    // An object without text: the text formats must leave no row for it, while the HTML layout
    // test counts it as its one svg element.
    first.objects.push_back(object(LineObject{}, Rect{10, 45, 80, 0}, "Line1"));
    report.pages.push_back(first);
    PreparedPage second = blankPage();
    second.objects.push_back(text("Page two", Rect{10, 10, 50, 5}));
    report.pages.push_back(second);
    return report;
}

// GoogleTest builds a new fixture object for each test, so every test gets a folder of its own and
// file names may repeat between tests. The Qt application is shared by the whole suite.
class ExportTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ensureGuiApplication(); }

    TempDir dir;
};

// --- Readers

// RFC 4180 fields of every record.
std::vector<std::vector<std::string>> readCsv(const std::string& data, char delimiter) {
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> record;
    std::string field;
    // Tells whether the current record has begun, even if its field is still empty. A quote, a
    // delimiter or a plain character sets it and the end of a record clears it.
    bool quoted = false;
    bool any = false;
    for (std::size_t i = 0; i < data.size(); ++i) {
        const char c = data[i];
        if (quoted) {
            // A doubled quote inside a quoted field stands for one quote, so the second is
            // skipped. "Say ""hi""" reads as Say "hi". This must be tested before the single
            // quote, which ends the quoted part.
            if (c == '"' && i + 1 < data.size() && data[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
            any = true;
        } else if (c == delimiter) {
            record.push_back(field);
            field.clear();
            any = true;
        } else if (c == '\r' && i + 1 < data.size() && data[i + 1] == '\n') {
            // Only CR LF outside quotes ends a record. A lone line feed is kept as field text, so
            // a text with a line break stays in one field.
            record.push_back(field);
            records.push_back(record);
            record.clear();
            field.clear();
            any = false;
            ++i;
        } else {
            field += c;
            any = true;
        }
    }
    // Data ending in CR LF leaves nothing pending and adds no empty record here; a last line
    // without its line end still counts as a record.
    if (any || !field.empty()) {
        record.push_back(field);
        records.push_back(record);
    }
    return records;
}

// Elements are kept as a flat list in order of their start tags. Nesting survives only in the
// order and in the text, which a parent collects from its children as well.
struct XmlElement {
    // The name comes without its namespace prefix, unlike the attributes: a test looks for "Cell"
    // but reads "ss:Index".
    std::string name;
    std::map<std::string, std::string> attributes; // qualified names
    std::string text;                              // all text inside, children included
};

// Every element of the document in order; fails the test when the XML is not well-formed.
std::vector<XmlElement> readXml(const std::string& data) {
    std::vector<XmlElement> elements;
    // Positions in the list of the elements not yet closed, outermost first. They are indices
    // because growing the vector moves its elements and would leave pointers dangling.
    std::vector<std::size_t> open;
    QXmlStreamReader reader(QByteArray::fromStdString(data));
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            XmlElement element;
            element.name = reader.name().toString().toStdString();
            for (const QXmlStreamAttribute& attribute : reader.attributes())
                element.attributes[attribute.qualifiedName().toString().toStdString()] =
                    attribute.value().toString().toStdString();
            open.push_back(elements.size());
            elements.push_back(std::move(element));
        } else if (reader.isEndElement()) {
            open.pop_back();
        } else if (reader.isCharacters()) {
            // Characters go to every open element, so for <td>a<b>c</b></td> the td holds "ac" and
            // the b holds "c".
            for (std::size_t index : open)
                elements[index].text += reader.text().toString().toStdString();
        }
    }
    // atEnd also becomes true on an error, so the loop stops at the first one and it is reported
    // here, with the elements read so far still returned.
    EXPECT_FALSE(reader.hasError())
        << reader.errorString().toStdString() << " at line " << reader.lineNumber();
    return elements;
}

// Returns copies in document order, nested matches included, so the result stays valid when the
// full list is a temporary.
std::vector<XmlElement> named(const std::vector<XmlElement>& elements, const std::string& name) {
    std::vector<XmlElement> found;
    for (const XmlElement& element : elements) {
        if (element.name == name)
            found.push_back(element);
    }
    return found;
}

std::vector<std::string> textsOf(const std::vector<XmlElement>& elements, const std::string& name) {
    std::vector<std::string> texts;
    for (const XmlElement& element : named(elements, name))
        texts.push_back(element.text);
    return texts;
}

bool contains(const std::vector<std::string>& list, const std::string& wanted) {
    return std::find(list.begin(), list.end(), wanted) != list.end();
}

// One member of a zip archive, read by Python's zipfile module.
std::string unzip(const std::string& archive, const std::string& member) {
    // A missing archive or member makes Python exit with an error, which runProgram reports as a
    // test failure. Writing through sys.stdout.buffer passes the bytes on without any text
    // encoding.
    return runProgram("python3",
                      {"-c",
                       "import sys, zipfile; "
                       "sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]))",
                       archive, member});
}

// Cell reference ("B3") -> text of an .xlsx's first sheet.
std::map<std::string, std::string> readXlsxCells(const std::string& path) {
    // An .xlsx keeps its strings in one shared table and the cells refer to them by position, so
    // the table has to be read before the sheet.
    std::vector<std::string> shared;
    for (const XmlElement& item : named(readXml(unzip(path, "xl/sharedStrings.xml")), "si"))
        shared.push_back(item.text);
    std::map<std::string, std::string> cells;
    const auto sheet = readXml(unzip(path, "xl/worksheets/sheet1.xml"));
    std::string reference;
    std::string type;
    for (const XmlElement& element : sheet) {
        // The list is in document order, so a cell comes just before its own value and the
        // reference remembered here belongs to the next "v". For <c r="A1" t="s"><v>0</v></c> the
        // entry "A1" becomes the first shared string.
        if (element.name == "c") {
            reference = element.attributes.count("r") ? element.attributes.at("r") : "";
            type = element.attributes.count("t") ? element.attributes.at("t") : "";
        } else if (element.name == "v" && type == "s") {
            const std::size_t index = std::stoul(element.text);
            // An index beyond the table gives "?", which makes the caller's comparison fail
            // without reading out of range. Cells of other types, and cells without a value, get
            // no entry at all.
            cells[reference] = index < shared.size() ? shared[index] : "?";
        }
    }
    return cells;
}

} // namespace

// --- Registration and factory ---------------------------------------------------------------

TEST(ExportRegistrationTest, FiltersAreListedWhileTheyExistInCreationOrder) {
    // Asks the registry anew at each call, so the same lambda shows the list before, during and
    // after the filters' lifetimes.
    auto masks = [] {
        std::vector<std::string> list;
        for (ExportFilter* filter : ExportFilterRegistry::instance().filters())
            list.push_back(filter->fileMask());
        return list;
    };
    // The registry is shared by the process, so the exact lists below hold only if nothing else in
    // the test program has a filter registered at this point.
    ASSERT_TRUE(masks().empty());
    {
        // The report host's thirteen filters, in its order, and the PDF writer.
        RegisteredExportFilter<TextExport> frTextExport1;
        RegisteredExportFilter<RtfExport> frRTFExport1;
        RegisteredExportFilter<CsvExport> frCSVExport1;
        RegisteredExportFilter<HtmExport> frHTMExport1;
        RegisteredExportFilter<Html2Export> frHTML2Export1;
        RegisteredExportFilter<HtmlTableExport> frHTMLTableExport1;
        RegisteredExportFilter<ExcelWorkbookExport> frOLEExcelExport1;
        RegisteredExportFilter<XmlExcelExport> frXMLExcelExport1;
        {
            // These six live in an inner block so that they go first: its end takes them out of
            // the registry, which falls from 14 entries to 8.
            RegisteredExportFilter<TextAdvExport> frTextAdvExport1;
            RegisteredExportFilter<RtfAdvExport> frRtfAdvExport1;
            RegisteredExportFilter<BmpExport> frBMPExport1;
            RegisteredExportFilter<JpegExport> frJPEGExport1;
            RegisteredExportFilter<TiffExport> frTIFFExport1;
            RegisteredExportFilter<PdfExport> pdf;
            EXPECT_EQ(masks(),
                      (std::vector<std::string>{"*.txt", "*.rtf", "*.csv", "*.htm", "*.html",
                                                "*.html", "*.xlsx", "*.xls;*.xml", "*.prn", "*.rtf",
                                                "*.bmp", "*.jpg", "*.tif", "*.pdf"}));
        }
        EXPECT_EQ(masks().size(), 8u);
        // Comparing addresses shows that the registry holds the caller's own objects and not
        // copies, and that the first one kept its place when the later ones left.
        EXPECT_EQ(ExportFilterRegistry::instance().filters().front(), &frTextExport1);
    }
    EXPECT_TRUE(masks().empty());
}

TEST(GridTextTest, CleanTextKeepsCharactersAndDropsControlsAndBadBytes) {
    // CR LF and a lone CR both become one LF, and a control such as 0x01 vanishes while tab and
    // 0x7F stay. Each undecodable byte turns into its own U+FFFD (EF BF BD), so a character cut
    // after two bytes gives two of them. The last case drops the noncharacter U+FFFE yet keeps a
    // U+FFFD that was already in the text.
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain", "plain"},
        {"中文 ¥1,234", "中文 ¥1,234"},
        {"a\r\nb\rc\nd", "a\nb\nc\nd"},
        {"x\x01y\x7f\tz", "xy\x7f\tz"},
        {"bad \xff\xfe end", "bad \xEF\xBF\xBD\xEF\xBF\xBD end"},
        {"cut \xE4\xB8", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xEF\xBF\xBE\xEF\xBF\xBD!", "\xEF\xBF\xBD!"},
    };
    for (const auto& test : cases)
        EXPECT_EQ(export_detail::cleanText(test.in), test.out) << test.in;
}

TEST(ExportFactoryTest, MakesAFilterForEachFormatName) {
    // Walking the published names ties the two functions together: a name that is listed but that
    // createExportFilter does not know fails here.
    for (const std::string& name : exportFormatNames()) {
        const auto filter = createExportFilter(name);
        ASSERT_NE(filter, nullptr) << name;
        // "xlsx-layout" writes *.xlsx files as "xlsx" does.
        const std::string extension = name.substr(0, name.find('-'));
        // The mask is searched and not compared, since it may hold several patterns, as
        // "*.xls;*.xml" does.
        EXPECT_NE(filter->fileMask().find("*." + extension), std::string::npos) << name;
        EXPECT_FALSE(filter->description().empty());
    }
    EXPECT_EQ(exportFormatNames().size(), 13u);
    // Names must match exactly: "PDF" and "pdf " show that neither letter case nor a trailing
    // blank is forgiven, and the answer is a null filter rather than an exception.
    for (const char* unknown : {"frp", "doc", "", "PDF", "pdf "})
        EXPECT_EQ(createExportFilter(unknown), nullptr) << unknown;
}

// --- CSV ------------------------------------------------------------------------------------

TEST_F(ExportTest, CsvWritesOneQuotedLinePerTextRow) {
    // The raw bytes are compared first, then read back through readCsv. Records end in CR LF while
    // the break inside the quoted text stays a bare LF, and the line object leaves no record.
    CsvExport csv;
    const std::string path = dir.file("report.csv");
    csv.exportReport(sampleReport(), path);
    const std::string data = readFile(path);
    EXPECT_EQ(data, "Sales 销售\r\n"
                    "Name;Amount\r\n"
                    "张三;1,234.50\r\n"
                    "\"Say \"\"hi\"\"; bye\";\"Line1\nLine2\"\r\n"
                    "Page two\r\n");
    // Reading the file back shows that the quoting can be undone: the fourth record has two fields
    // again, although the first one contains the delimiter.
    const auto records = readCsv(data, ';');
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[3], (std::vector<std::string>{"Say \"hi\"; bye", "Line1\nLine2"}));

    // Another delimiter: now the amount holds it and is quoted; the semicolon is plain.
    csv.Delimiter = ",";
    csv.exportReport(sampleReport(), path);
    const auto commaRecords = readCsv(readFile(path), ',');
    ASSERT_EQ(commaRecords.size(), 5u);
    EXPECT_EQ(commaRecords[2], (std::vector<std::string>{"张三", "1,234.50"}));
    // readCsv removes the quotes, so the raw file is searched to see that the amount was really
    // quoted.
    EXPECT_NE(readFile(path).find("\"1,234.50\""), std::string::npos);
}

// Objects whose edges differ by half a millimetre or less must share a column or row. The offsets
// of 0.4 and 0.5 mm below would otherwise open columns and rows of their own.
TEST_F(ExportTest, CsvKeepsColumnsAlignedAndJoinsTextsOfOneCell) {
    PreparedReport report;
    PreparedPage page = blankPage();
    page.objects.push_back(text("a", Rect{10, 10, 20, 5}));
    page.objects.push_back(text("b", Rect{40, 10, 20, 5}));
    page.objects.push_back(text("c", Rect{70, 10, 20, 5}));
    page.objects.push_back(text("only third", Rect{70.4, 20, 20, 5})); // same column as "c"
    page.objects.push_back(text("second", Rect{40, 30.5, 20, 5}));
    page.objects.push_back(text("joined", Rect{40.5, 30, 20, 5})); // same cell
    report.pages.push_back(page);
    CsvExport csv;
    csv.exportReport(report, dir.file("grid.csv"));
    // Empty cells before a text are written, as in ";;only third", but none after the last text of
    // a row. In the shared cell "second" comes first although "joined" lies 0.5 mm higher, so the
    // order there does not follow the tops.
    EXPECT_EQ(readFile(dir.file("grid.csv")), "a;b;c\r\n;;only third\r\n;second joined\r\n");
}

// --- Plain text -----------------------------------------------------------------------------

TEST_F(ExportTest, TextPutsEachTextAtItsCharacterCell) {
    // Compares the whole file, so blanks, empty lines and the end of each page all count. The page
    // is 297 mm high, yet its output stops after the last text.
    TextExport exporter;
    const std::string path = dir.file("report.txt");
    exporter.exportReport(sampleReport(), path);
    // 2.54 mm per column, 4.233 mm per line: x 10 -> column 4, x 60 -> 24 (a box of 12
    // columns); y 4 -> line 1, then each top from the one before: 10 (6 mm on) -> 2,
    // 20 (10 mm) -> 4, 30 (10 mm) -> 6. The title is centred in 31 columns.
    const std::string expected = std::string("\n") + "              Sales 销售\n"
                                                     "    Name                      Amount\n"
                                                     "\n"
                                                     "    张三                    1,234.50\n"
                                                     "\n"
                                                     "    Say \"hi\"; bye       Line1\n"
                                                     "                        Line2\n"
                                                     "\n" // between the pages
                                                     "\n"
                                                     "\n"
                                                     "    Page two\n";
    // A Chinese character counts as two columns. 张三 fills columns 4 to 7, and the right-aligned
    // amount of 8 characters starts at column 28, so that it ends with its 12-column box that
    // begins at 24.
    EXPECT_EQ(readFile(path), expected);
}

TEST_F(ExportTest, TextKeepsColumnsApartAndRowsOnAnEvenGrid) {
    PreparedReport report;
    PreparedPage page = blankPage();
    // Rows 5 mm apart (more than a line of 4.233 mm): one line each, no blank line between any
    // two, where rounding each top on its own left one after every fifth row.
    for (int row = 0; row < 12; ++row) {
        const double y = 20 + 5 * row;
        // Positions and widths are whole columns of 2.54 mm: the date box has columns 4 to 13, the
        // text box 14 to 23 and the number box 24 to 27.
        page.objects.push_back(
            text("2024-01-" + std::to_string(10 + row), Rect{10.16, y, 25.4, 5}));
        page.objects.push_back(text("Cash entry", Rect{35.56, y, 25.4, 5}));
        page.objects.push_back(text(std::to_string(row), Rect{60.96, y, 10.16, 5}, HAlign::Right));
    }
    report.pages.push_back(page);
    TextExport exporter;
    exporter.exportReport(report, dir.file("grid.txt"));
    std::string expected = "\n\n\n\n\n"; // the first row at 20 mm: line 5
    // The ten-character date fills its box, so one blank is put in and the text moves from column
    // 14 to 15, ending at 24. The number still ends at column 27, which leaves two blanks before
    // one digit and one blank before two.
    for (int row = 0; row < 12; ++row)
        expected += "    2024-01-" + std::to_string(10 + row) + " Cash entry" +
                    std::string(row < 10 ? 2 : 1, ' ') + std::to_string(row) + "\n";
    EXPECT_EQ(readFile(dir.file("grid.txt")), expected);
}

TEST_F(ExportTest, TheLedgerSampleAsTextReadsAsALedger) {
    // The data set has to outlive prepare, as the report is given only its address. Declared
    // before the report, it is also destroyed after it.
    MemoryDataSet rows("DSREPORT", {"entry_date", "account", "account_name", "voucher_no",
                                    "summary", "debit", "credit"});
    // The balances expected below follow from these rows: 10 - 2.50 + 1,250 gives 1,257.50 for the
    // first account. The balance starts again for the second, 30,000 - 12,345.67 = 17,654.33, and
    // the grand total adds both to 18,911.83.
    const struct {
        int day;
        const char* account;
        const char* name;
        const char* summary;
        double debit, credit;
    } entries[] = {
        {8, "1001", "Cash", "Cash entry", 10, 0},
        {9, "1001", "Cash", "Petty cash", 0, 2.5},
        {12, "1001", "Cash", "Cash entry", 1250, 0},
        {8, "1002", "Bank", "Transfer in", 30000, 0},
        {15, "1002", "Bank", "Supplier payment", 0, 12345.67},
    };
    // Raised before it is used, so the vouchers run from JZ-101 to JZ-105. A zero debit or credit
    // is passed as an empty Value, and its column stays blank in the expected lines.
    int voucher = 100;
    for (const auto& entry : entries)
        rows.addRow({makeDateTime(2024, 1, static_cast<unsigned>(entry.day)), entry.account,
                     entry.name, "JZ-" + std::to_string(++voucher), entry.summary,
                     entry.debit ? Value(entry.debit) : Value(),
                     entry.credit ? Value(entry.credit) : Value()});
    Report report;
    report.loadFromFile(GENERAL_LEDGER_SAMPLE);
    report.setMainDataSet(&rows);
    // Fatal on purpose, because the export below needs the pages that a completed run leaves in
    // the report.
    ASSERT_EQ(report.prepare(), PrepareResult::Done) << report.lastError();
    TextExport exporter;
    exporter.exportReport(report.preparedReport(), dir.file("ledger.txt"));
    // Columns apart, one line per band of 5 or 6 mm, no stray blank lines; the page footer at
    // the bottom of the page.
    std::vector<std::string> expected = {
        "",
        "",
        "                                      日记账",
        "",
        "                                                                       单位：元",
        "    日期     凭证号   摘要                           借方      贷方        余额",
        "    1001 Cash",
        "    2024-01-08 JZ-101 Cash entry                    10.00                 10.00",
        "    2024-01-09 JZ-102 Petty cash                               2.50        7.50",
        "    2024-01-12 JZ-103 Cash entry                 1,250.00              1,257.50",
        "                      本科目合计                 1,260.00      2.50    1,257.50",
        "    1002 Bank",
        "    2024-01-08 JZ-104 Transfer in               30,000.00             30,000.00",
        "    2024-01-15 JZ-105 Supplier payment                    12,345.67   17,654.33",
        "                      本科目合计                30,000.00 12,345.67   17,654.33",
        "                      总计                      31,260.00 12,348.17   18,911.83",
    };
    expected.insert(expected.end(), 45, "");
    expected.push_back("                      本页合计                  31,260.00 12,348.17");
    expected.push_back("                                      第 1 页");
    std::vector<std::string> lines;
    std::istringstream written(readFile(dir.file("ledger.txt")));
    // Split into lines so that a mismatch is shown line by line. getline takes the line ends away,
    // so whether the last line has one is not checked here.
    for (std::string line; std::getline(written, line);)
        lines.push_back(line);
    EXPECT_EQ(lines, expected);
}

// Covers wrapping inside a narrow box, two texts that claim the same cells, and the scale factors.
TEST_F(ExportTest, TextWrapsKeepsEveryTextAndHonoursScale) {
    PreparedReport report;
    PreparedPage page = blankPage();
    page.objects.push_back(text("aaa bbb ccc", Rect{0, 0, 10.16, 20}));      // 4 columns wide
    page.objects.push_back(text("中文报表测试", Rect{20.32, 0, 10.16, 20})); // wide characters
    page.objects.push_back(text("AAAA", Rect{0, 21.2, 20, 4}));
    page.objects.push_back(text("BBBB", Rect{1, 21.2, 20, 4})); // would overwrite AAAA
    report.pages.push_back(page);
    TextExport exporter;
    exporter.exportReport(report, dir.file("wrap.txt"));
    EXPECT_EQ(readFile(dir.file("wrap.txt")), "aaa     中文\n"
                                              "bbb     报表\n"
                                              "ccc     测试\n"
                                              "\n"
                                              "\n"
                                              "AAAA BBBB\n");

    PreparedReport single;
    single.pages.push_back(blankPage());
    single.pages[0].objects.push_back(text("X", Rect{10.16, 4.2333, 10, 4}));
    exporter.ScaleX = 2;
    exporter.ScaleY = 2;
    exporter.exportReport(single, dir.file("scaled.txt"));
    EXPECT_EQ(readFile(dir.file("scaled.txt")), "\n\n        X\n");
}

// --- Formatted text for printers ------------------------------------------------------------

namespace {

// The frame has to be set on the TextObject inside the variant, so the text is built first and
// then changed in place.
ReportObject framedText(std::string content, Rect rect) {
    ReportObject object = text(std::move(content), rect);
    std::get<TextObject>(object.content).frame = Frame{true, true, true, true, 1, kBlack};
    return object;
}

// Two framed cells side by side, 4 columns and one line each, on two pages.
PreparedReport framedReport() {
    // The right edge of A and the left edge of B are both at 20.32 mm, which lets the two frames
    // share a line. Two equal pages make the page separator visible in the output.
    PreparedReport report;
    for (int p = 0; p < 2; ++p) {
        PreparedPage page = blankPage();
        page.objects.push_back(framedText("A", Rect{10.16, 8.4666, 10.16, 4.2333}));
        page.objects.push_back(framedText("B", Rect{20.32, 8.4666, 10.16, 4.2333}));
        report.pages.push_back(page);
    }
    return report;
}

} // namespace

TEST_F(ExportTest, TextAdvDrawsFramesAsSharedLines) {
    TextAdvExport exporter;
    const std::string path = dir.file("report.prn");
    exporter.exportReport(framedReport(), path);
    // The left edge at 10.16 mm is column 4, the top edge at 8.47 mm line 2.
    const std::string page = "\n"
                             "\n"
                             "    +----+----+\n"
                             "    |A   |B   |\n"
                             "    +----+----+\n";
    // The form feed stands between the pages only; none follows the last one.
    EXPECT_EQ(readFile(path), page + "\f" + page);

    // The settings stay on the exporter, so each export below adds to the ones before. Without
    // empty lines and leading blanks, the two lines above the table and the four columns beside it
    // disappear, and without page breaks the pages follow each other directly.
    exporter.Pseudographic = true;
    exporter.PageBreaks = false;
    exporter.EmptyLines = false;
    exporter.LeadSpaces = false;
    exporter.exportReport(framedReport(), path);
    const std::string boxed = "┌────┬────┐\n"
                              "│A   │B   │\n"
                              "└────┴────┘\n";
    EXPECT_EQ(readFile(path), boxed + boxed);

    exporter.Borders = false;
    exporter.exportReport(framedReport(), path);
    // Without borders the columns keep their width: A is filled up to 4 characters before B
    // begins, while the blanks after B are not written.
    EXPECT_EQ(readFile(path), "A   B\nA   B\n");
}

TEST_F(ExportTest, TextAdvRowsGrowForWrappedTextsAndPrintAfterUsesTheHandler) {
    PreparedReport report;
    report.pages.push_back(blankPage());
    report.pages[0].objects.push_back(framedText("one two three", Rect{0, 0, 10.16, 4.2333}));
    TextAdvExport exporter;
    exporter.LeadSpaces = false;
    exporter.EmptyLines = false;
    const std::string path = dir.file("wrap.prn");
    exporter.exportReport(report, path);
    // The box is one line high but the row grows to the four lines its text needs. "three" is
    // longer than the 4 columns and has no blank to break at, so it is cut after "thre".
    EXPECT_EQ(readFile(path), "+----+\n|one |\n|two |\n|thre|\n|e   |\n+----+\n");

    exporter.PrintAfter = true;
    // Asking for a print without a handler is an error and not a silent skip, so a caller has to
    // set printHandler before PrintAfter is of use.
    EXPECT_THROW(exporter.exportReport(report, path), Error) << "no printer to print with";
    std::string printed;
    bool dialog = false;
    // The handler reads the file while the export is still running. That this equals the file read
    // afterwards shows the output was complete when the handler was called.
    exporter.printHandler = [&](const std::string& file, bool showDialog) {
        printed = readFile(file);
        dialog = showDialog;
    };
    exporter.exportReport(report, path);
    EXPECT_EQ(printed, readFile(path));
    EXPECT_TRUE(dialog);
}

// --- HTML -----------------------------------------------------------------------------------

TEST_F(ExportTest, HtmWritesATableOfTheTextGridPerPage) {
    // The output is read with an XML reader, so this test also demands that the HTML is
    // well-formed XML, with every tag closed.
    HtmExport exporter;
    const std::string path = dir.file("report.htm");
    exporter.exportReport(sampleReport(), path);
    const auto elements = readXml(readFile(path));
    ASSERT_EQ(named(elements, "table").size(), 2u);
    const auto cells = textsOf(elements, "td");
    // "Line1Line2" has no break in it because readXml collects characters only and the break
    // inside the cell is markup. The table export tested next keeps it as a character.
    for (const char* wanted : {"Sales 销售", "Name", "Amount", "张三", "1,234.50",
                               "Say \"hi\"; bye", "Line1Line2", "Page two"})
        EXPECT_TRUE(contains(cells, wanted)) << wanted;
    EXPECT_EQ(textsOf(elements, "title"), (std::vector<std::string>{"Sales 销售"}));
}

// Columns come from the edges of the objects here, so one text can cover several cells.
TEST_F(ExportTest, HtmlTableSpansCellsOverTheColumnsATextCovers) {
    HtmlTableExport exporter;
    const std::string path = dir.file("table.html");
    exporter.exportReport(sampleReport(), path);
    const auto elements = readXml(readFile(path));
    ASSERT_EQ(named(elements, "table").size(), 2u);
    // Set inside the loop and checked after it, so the test also fails when no cell holds the
    // title at all.
    bool titleSpans = false;
    for (const XmlElement& cell : named(elements, "td")) {
        if (cell.text == "Sales 销售") {
            // Edges at 10, 50, 60 and 90 mm: the title from 10 to 90 covers three columns.
            titleSpans = cell.attributes.count("colspan") && cell.attributes.at("colspan") == "3";
            EXPECT_NE(cell.attributes.at("style").find("font-weight:bold"), std::string::npos);
            EXPECT_NE(cell.attributes.at("style").find("text-align:center"), std::string::npos);
        }
        if (cell.text == "Line1\nLine2") {
            EXPECT_EQ(cell.attributes.count("rowspan"), 1u) << "10 mm high: two rows";
        }
    }
    EXPECT_TRUE(titleSpans);
    // Page 1 has the edges 10, 50, 60 and 90 mm, and the line from 10 to 90 adds none, which makes
    // three columns. Page 2 has only the edges 10 and 60, which makes one.
    EXPECT_EQ(named(elements, "col").size(), 3u + 1u); // page 1: three columns, page 2: one
}

TEST_F(ExportTest, Html2PlacesObjectsAndWritesTheNavigatorAsSet) {
    PreparedReport report = sampleReport();
    BarcodeObject barcode;
    barcode.value = "ABC-123";
    // Added after the sample's objects, so that the page has exactly one object that is neither
    // text nor line; it is the single img expected below.
    report.pages[0].objects.push_back(object(barcode, Rect{10, 60, 60, 20}, "Barcode1"));
    Html2Export exporter;
    const std::string path = dir.file("report.html");

    exporter.exportReport(report, path);
    auto elements = readXml(readFile(path));
    std::vector<std::string> pageIds;
    int navigators = 0;
    // Any class that contains the word counts as a navigator here, so the expected 0 also rules
    // out variants of the name.
    for (const XmlElement& div : named(elements, "div")) {
        const std::string cls = div.attributes.count("class") ? div.attributes.at("class") : "";
        if (cls == "page")
            pageIds.push_back(div.attributes.at("id"));
        if (cls.find("navigator") != std::string::npos)
            ++navigators;
    }
    EXPECT_EQ(pageIds, (std::vector<std::string>{"page1", "page2"}));
    EXPECT_EQ(navigators, 0) << "no position: no navigator";
    // A page's div collects the text of everything in it, so the exact comparison in contains can
    // match only a div that holds nothing but the wanted text.
    const auto texts = textsOf(elements, "div");
    EXPECT_TRUE(contains(texts, "张三"));
    EXPECT_TRUE(contains(texts, "Line1\nLine2"));
    EXPECT_EQ(named(elements, "svg").size(), 1u) << "the line";
    const auto images = named(elements, "img");
    ASSERT_EQ(images.size(), 1u);
    const std::string source = images[0].attributes.at("src");
    const std::string prefix = "data:image/png;base64,";
    // rfind with position 0 tests whether the string starts with the prefix. The picture is
    // embedded as a data URI, and decoding it below shows that the bytes form a real PNG.
    ASSERT_EQ(source.rfind(prefix, 0), 0u);
    const QImage barcodeImage = QImage::fromData(
        QByteArray::fromBase64(QByteArray::fromStdString(source.substr(prefix.size()))), "PNG");
    EXPECT_FALSE(barcodeImage.isNull());

    // The positions form a set of places, so one export can carry a navigator both above and below
    // the pages.
    exporter.Navigator.Position = {NavigatorPosition::Top, NavigatorPosition::Bottom};
    exporter.exportReport(report, path);
    elements = readXml(readFile(path));
    std::vector<std::string> order; // navigators and pages in document order
    for (const XmlElement& div : named(elements, "div")) {
        const std::string cls = div.attributes.count("class") ? div.attributes.at("class") : "";
        if (cls == "page" || cls == "navigator")
            order.push_back(cls);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"navigator", "page", "page", "navigator"}));
    std::vector<std::string> links;
    for (const XmlElement& link : named(elements, "a"))
        links.push_back(link.attributes.at("href"));
    // Each of the two navigators links to both pages, so the pair of links appears twice.
    EXPECT_EQ(links, (std::vector<std::string>{"#page1", "#page2", "#page1", "#page2"}));
}

// With InFrame one export writes three files: the frameset under the given name and, beside it,
// the navigator and the pages, whose names add "_nav" and "_pages" to its stem.
TEST_F(ExportTest, Html2InFrameWritesAFramesetWithNavigatorAndPages) {
    Html2Export exporter;
    exporter.Navigator.Position = {NavigatorPosition::Top};
    exporter.Navigator.InFrame = true;
    const std::string path = dir.file("framed.html");
    exporter.exportReport(sampleReport(), path);
    auto frames = named(readXml(readFile(path)), "frame");
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].attributes.at("src"), "framed_nav.html");
    EXPECT_EQ(frames[1].attributes.at("src"), "framed_pages.html");
    auto navigator = readXml(readFile(dir.file("framed_nav.html")));
    const auto links = named(navigator, "a");
    ASSERT_EQ(links.size(), 2u);
    // From another file "#page2" alone would not reach the page, so the link names the pages file
    // too, and its target opens it in the other frame.
    EXPECT_EQ(links[1].attributes.at("href"), "framed_pages.html#page2");
    EXPECT_EQ(links[1].attributes.at("target"), "pages");
    const auto pages = readXml(readFile(dir.file("framed_pages.html")));
    EXPECT_TRUE(named(pages, "a").empty()) << "the pages carry no navigator of their own";

    // The navigator is still at the top, yet the frameset now has a cols attribute, which lays
    // frames side by side.
    exporter.Navigator.WideInFrame = true;
    exporter.exportReport(sampleReport(), path);
    const auto framesets = named(readXml(readFile(path)), "frameset");
    ASSERT_EQ(framesets.size(), 1u);
    EXPECT_EQ(framesets[0].attributes.count("cols"), 1u);
}

// --- Spreadsheets ---------------------------------------------------------------------------

TEST_F(ExportTest, XmlExcelHoldsEveryPageOnOneSheetWithMergedCellsAndStyles) {
    // Both pages share one worksheet, named after the report, so the start of page two is visible
    // only as a row break.
    XmlExcelExport exporter;
    const std::string path = dir.file("report.xls");
    exporter.exportReport(sampleReport(), path);
    const auto elements = readXml(readFile(path));
    ASSERT_EQ(named(elements, "Workbook").size(), 1u);
    const auto worksheets = named(elements, "Worksheet");
    ASSERT_EQ(worksheets.size(), 1u);
    EXPECT_EQ(worksheets[0].attributes.at("ss:Name"), "Sales 销售");
    const auto data = textsOf(elements, "Data");
    for (const char* wanted : {"Sales 销售", "Name", "Amount", "张三", "1,234.50",
                               "Say \"hi\"; bye", "Line1\nLine2", "Page two"})
        EXPECT_TRUE(contains(data, wanted)) << wanted;
    std::map<std::string, std::string> styleOfTitle;
    for (const XmlElement& cell : named(elements, "Cell")) {
        if (cell.text == "Sales 销售") {
            // MergeAcross counts the cells added to the first, so a title over three columns has 2
            // here where the HTML table has a colspan of 3. Index counts columns from 1.
            EXPECT_EQ(cell.attributes.at("ss:MergeAcross"), "2");
            EXPECT_EQ(cell.attributes.at("ss:Index"), "1");
            // The cell refers to its formatting only by this ID. It is remembered so that the
            // matching Style can be looked up in the second pass.
            styleOfTitle["id"] = cell.attributes.at("ss:StyleID");
        }
    }
    // The title's style is bold and centred.
    bool inTitleStyle = false;
    bool bold = false;
    bool centred = false;
    // The list is flat, so being inside a style has to be tracked: a Style element decides it, and
    // the answer holds for the Font and Alignment that follow until the next Style.
    for (const XmlElement& element : elements) {
        if (element.name == "Style")
            inTitleStyle = element.attributes.at("ss:ID") == styleOfTitle["id"];
        if (inTitleStyle && element.name == "Font")
            bold = element.attributes.count("ss:Bold") > 0;
        if (inTitleStyle && element.name == "Alignment")
            centred = element.attributes.at("ss:Horizontal") == "Center";
    }
    EXPECT_TRUE(bold);
    EXPECT_TRUE(centred);
    EXPECT_EQ(textsOf(elements, "RowBreak").size(), 1u) << "a page break before page two";
}

TEST_F(ExportTest, ExcelWorkbookWritesARealXlsxHonouringTheCellsFlags) {
    ExcelWorkbookExport exporter;
    const std::string path = dir.file("report.xlsx");
    exporter.exportReport(sampleReport(), path);
    // Left non-const because operator[] on a map needs it. Looking up an absent cell adds an empty
    // entry, whose comparison then fails.
    auto cells = readXlsxCells(path);
    // Columns between the edges 10, 50, 60, 90 mm; rows between the edges 4, 9 (10 is within
    // 1 mm), 15, 20, 25, 30, 35, 40 mm, the gaps kept as empty rows; page two below.
    EXPECT_EQ(cells["A1"], "Sales 销售");
    EXPECT_EQ(cells["A2"], "Name");
    EXPECT_EQ(cells["C2"], "Amount");
    EXPECT_EQ(cells["A4"], "张三");
    EXPECT_EQ(cells["C4"], "1,234.50");
    EXPECT_EQ(cells["A6"], "Say \"hi\"; bye");
    EXPECT_EQ(cells["C6"], "Line1\nLine2");
    // Page one takes seven rows, from 4 to 40 mm, and the line at 45 mm adds none, so page two
    // begins in row 8.
    EXPECT_EQ(cells["A8"], "Page two");
    // The eight references above are all in the map by now, so this count shows that the sheet
    // holds no further texts.
    EXPECT_EQ(cells.size(), 8u);
    const std::string sheet = unzip(path, "xl/worksheets/sheet1.xml");
    // The title covers all three columns, the gap at 50 to 60 mm being column B. The 10 mm text
    // covers the rows 30 to 35 and 35 to 40 mm, which are rows 6 and 7.
    EXPECT_NE(sheet.find("<mergeCell ref=\"A1:C1\"/>"), std::string::npos);
    EXPECT_NE(sheet.find("<mergeCell ref=\"C6:C7\"/>"), std::string::npos);
    EXPECT_NE(sheet.find("<rowBreaks"), std::string::npos);
    EXPECT_EQ(unzip(path, "xl/styles.xml").find("<b/>"), std::string::npos) << "flags off";

    // Fonts and alignment reach the workbook only when asked for, so the same report now has to
    // give the styles that the first export left out.
    exporter.CellsFontStyle = true;
    exporter.CellsAlign = true;
    exporter.exportReport(sampleReport(), path);
    const std::string styles = unzip(path, "xl/styles.xml");
    EXPECT_NE(styles.find("<b/>"), std::string::npos);
    EXPECT_NE(styles.find("horizontal=\"center\""), std::string::npos);
    EXPECT_NE(styles.find("horizontal=\"right\""), std::string::npos);
}

TEST_F(ExportTest, TheLayoutWorkbookFormatKeepsBoldAndFontSizes) {
    PreparedReport report = sampleReport(); // the title bold, everything 10 pt
    // The title is the first object sampleReport adds. No other text has this size, so finding 16
    // in the styles shows that the title's own size was kept.
    std::get<TextObject>(report.pages[0].objects[0].content).style.font.size = 16;
    const std::string path = dir.file("layout.xlsx");
    // Goes through the factory and sets no flags, so bold and sizes have to come from the format
    // name alone. The temporary filter lives until the end of this statement.
    createExportFilter("xlsx-layout")->exportReport(report, path);
    const std::string styles = unzip(path, "xl/styles.xml");
    EXPECT_NE(styles.find("<b/>"), std::string::npos) << styles;
    EXPECT_NE(styles.find("<sz val=\"16\"/>"), std::string::npos) << styles;
    EXPECT_EQ(readXlsxCells(path)["A1"], "Sales 销售");
}

// --- RTF ------------------------------------------------------------------------------------

namespace {

// RTF groups must balance and only 7-bit bytes may appear.
void expectWellFormedRtf(const std::string& rtf) {
    // Walks the bytes once, counting open groups. The fatal checks only leave this helper, so a
    // caller goes on after a failure.
    int depth = 0;
    for (std::size_t i = 0; i < rtf.size(); ++i) {
        const char c = rtf[i];
        ASSERT_LT(static_cast<unsigned char>(c), 0x80) << "at " << i;
        // Skips the character after a backslash, so the escaped braces \{ and \} are not counted
        // as groups. In a control word this skips just its first letter, which does not matter
        // here.
        if (c == '\\') {
            ++i;
            continue;
        }
        depth += c == '{' ? 1 : c == '}' ? -1 : 0;
        // Checked at each step, because "}{" would also end at 0 without being balanced.
        ASSERT_GE(depth, 0) << "at " << i;
    }
    EXPECT_EQ(depth, 0);
    EXPECT_EQ(rtf.rfind("{\\rtf1", 0), 0u);
}

// The text unrtf reads from the file: its HTML output with tags dropped and character
// references decoded (its plain-text output turns non-ASCII into "?").
std::string unrtfText(const std::string& path) {
    // The page is decoded by hand in one pass, where each branch leaves i on the last character it
    // used and the loop steps past it.
    const std::string html = runProgram("unrtf", {"--html", "--nopict", path});
    std::string text;
    for (std::size_t i = 0; i < html.size(); ++i) {
        if (html[i] == '<') {
            const std::size_t end = html.find('>', i);
            if (end == std::string::npos)
                break;
            // A br tag becomes a line break, while other tags vanish without a trace. A tag that
            // never closes ends the text.
            if (html.compare(i, 3, "<br") == 0)
                text += '\n';
            i = end;
        } else if (html.compare(i, 2, "&#") == 0 && html.find(';', i) != std::string::npos) {
            const std::size_t end = html.find(';', i);
            // The reference is read as decimal: "&#24352;" has its digits from i + 2 up to the
            // semicolon and gives the character 张.
            const char32_t code =
                static_cast<char32_t>(std::stoul(html.substr(i + 2, end - i - 2)));
            text += QString::fromUcs4(&code, 1).toStdString();
            i = end;
        } else if (html.compare(i, 5, "&amp;") == 0) {
            text += '&';
            // The loop adds the fifth step, so all of "&amp;" is passed.
            i += 4;
        } else if (html.compare(i, 6, "&quot;") == 0) {
            text += '"';
            i += 5;
        } else {
            text += html[i];
        }
    }
    return text;
}

} // namespace

// Two views of one file: the raw RTF shows that tables and sections are used, and an independent
// reader shows that the texts survive, including those written as escapes because the file is
// 7-bit.
TEST_F(ExportTest, RtfTablesReadBackWithUnrtf) {
    RtfExport exporter;
    const std::string path = dir.file("report.rtf");
    exporter.exportReport(sampleReport(), path);
    const std::string rtf = readFile(path);
    expectWellFormedRtf(rtf);
    EXPECT_NE(rtf.find("\\trowd"), std::string::npos);
    EXPECT_NE(rtf.find("\\sect\\sectd\\sbkpage"), std::string::npos) << "page two's section";
    const std::string plain = unrtfText(path);
    for (const char* wanted :
         {"Sales 销售", "Name", "Amount", "张三", "1,234.50", "Line2", "Page two"})
        EXPECT_NE(plain.find(wanted), std::string::npos) << wanted << " in\n" << plain;
}

TEST_F(ExportTest, RtfAdvPlacesFramesAndPicturesOfOtherKinds) {
    PreparedReport report = sampleReport();
    // A shape has no text and no RTF table form, so it has to arrive as an embedded picture, which
    // the \pngblip check below looks for.
    ShapeObject shape;
    shape.fill = Color{0, 0, 255};
    report.pages[0].objects.push_back(object(shape, Rect{100, 100, 20, 20}, "Shape1"));
    RtfAdvExport exporter;
    const std::string path = dir.file("positioned.rtf");
    exporter.exportReport(report, path);
    const std::string rtf = readFile(path);
    expectWellFormedRtf(rtf);
    // RTF positions are in twips, 1440 to the inch: 10 mm is 566.9, rounded to 567, and 20 mm is
    // 1133.9, rounded to 1134.
    EXPECT_NE(rtf.find("\\posx567\\posy1134"), std::string::npos) << "Name at 10, 20 mm";
    EXPECT_NE(rtf.find("\\pngblip"), std::string::npos);
    const std::string plain = unrtfText(path);
    for (const char* wanted : {"Sales 销售", "张三", "1,234.50", "Page two"})
        EXPECT_NE(plain.find(wanted), std::string::npos) << wanted << " in\n" << plain;
}

// --- PDF and pictures -----------------------------------------------------------------------

namespace {

// The value after "label:" on its line of pdfinfo's output.
std::string pdfInfoValue(const std::string& info, const std::string& label) {
    // The colon is part of the search, so a longer label that merely begins the same way does not
    // match.
    const std::size_t at = info.find(label + ":");
    if (at == std::string::npos)
        return {};
    const std::size_t end = info.find('\n', at);
    // On a last line without a line end, end is npos and the count comes out so large that substr
    // simply takes the rest.
    std::string value = info.substr(at + label.size() + 1, end - at - label.size() - 1);
    value.erase(0, value.find_first_not_of(' '));
    return value;
}

// A missing page count gives -1, which no expectation matches, where std::stoi would throw on the
// empty text.
int pdfPageCount(const std::string& info) {
    const std::string value = pdfInfoValue(info, "Pages");
    return value.empty() ? -1 : std::stoi(value);
}

// A page's size in whole points, from "Page    N size:  595.28 x 841.89 pts".
QSize pdfPageSize(const std::string& info, int page) {
    const std::string number = std::to_string(page);
    // pdfinfo sets the number right-aligned in five places, so page 1 needs four blanks before it.
    // The padding works for numbers of up to five digits.
    const std::string label = "Page" + std::string(5 - number.size(), ' ') + number + " size";
    const std::string value = pdfInfoValue(info, label);
    const std::size_t cross = value.find(" x ");
    if (cross == std::string::npos)
        return {};
    // std::stod stops at the first character that is no part of the number, so the unit after the
    // height does no harm. 595.28 x 841.89 becomes 595 x 842.
    return QSize(static_cast<int>(std::lround(std::stod(value.substr(0, cross)))),
                 static_cast<int>(std::lround(std::stod(value.substr(cross + 3)))));
}

} // namespace

TEST_F(ExportTest, PdfHasOnePageOfTheRightSizePerPreparedPageWithTheTexts) {
    PreparedReport report = sampleReport();
    // Only the orientation changes while the paper stays 210 x 297, so the exporter itself has to
    // swap the sides for the second page.
    report.pages[1].setup.orientation = Orientation::Landscape;
    PdfExport exporter;
    const std::string path = dir.file("report.pdf");
    exporter.exportReport(report, path);
    const std::string text = runProgram("pdftotext", {"-layout", path, "-"});
    for (const char* wanted :
         {"Sales 销售", "Name", "Amount", "张三", "1,234.50", "Line1", "Line2", "Page two"})
        EXPECT_NE(text.find(wanted), std::string::npos) << wanted << " in\n" << text;
    // The positions in the extracted text show that the pages kept their order.
    EXPECT_LT(text.find("张三"), text.find("Page two"));
    // With a page range pdfinfo prints a size line for each page, which is the form pdfPageSize
    // looks for.
    const std::string info = runProgram("pdfinfo", {"-f", "1", "-l", "2", path});
    EXPECT_EQ(pdfPageCount(info), 2);
    EXPECT_EQ(pdfPageSize(info, 1), QSize(595, 842)) << "A4 portrait in points";
    EXPECT_EQ(pdfPageSize(info, 2), QSize(842, 595)) << "A4 landscape";
    const std::string fonts = runProgram("pdffonts", {path});
    // pdffonts lists the fonts the PDF uses, so this check depends on the fonts the test machine
    // offers.
    EXPECT_NE(fonts.find("WenQuanYi"), std::string::npos) << fonts;
}

TEST_F(ExportTest, PicturesWriteOneReadableFilePerPage) {
    PreparedReport report = sampleReport();
    ShapeObject square;
    square.fill = Color{0, 0, 0};
    report.pages[1].objects.push_back(object(square, Rect{100, 100, 20, 20}, "Square"));
    // The format is the name Qt's reader reports and can differ from the extension, as "jpeg" does
    // from "jpg".
    struct Case {
        std::unique_ptr<ExportFilter> filter;
        const char* extension;
        const char* format;
    };
    std::vector<Case> cases;
    // Added one by one because a Case owns its filter and can only be moved, while an initializer
    // list would have to copy it.
    cases.push_back({std::make_unique<BmpExport>(), "bmp", "bmp"});
    cases.push_back({std::make_unique<JpegExport>(), "jpg", "jpeg"});
    cases.push_back({std::make_unique<TiffExport>(), "tif", "tiff"});
    for (const Case& test : cases) {
        const std::string first = dir.file(std::string("page.") + test.extension);
        // The first page keeps the given name and the second gets "_2" before the extension.
        const std::string second = dir.file(std::string("page_2.") + test.extension);
        test.filter->exportReport(report, first);
        for (const std::string& file : {first, second}) {
            QImageReader reader(QString::fromStdString(file));
            EXPECT_EQ(reader.format().toStdString(), test.format) << file;
            const QImage image = reader.read();
            ASSERT_FALSE(image.isNull()) << file << ": " << reader.errorString().toStdString();
            // 210 / 25.4 * 96 is 793.7 and 297 / 25.4 * 96 is 1122.5, rounded to 794 and 1123
            // pixels.
            EXPECT_EQ(image.size(), QSize(794, 1123)) << file; // A4 at 96 dpi
        }
        const QImage page2(QString::fromStdString(second));
        // The square runs from 100 to 120 mm, about pixels 378 to 453, so 415 lies near its
        // middle, well away from the edges that JPEG may blur.
        EXPECT_TRUE(isDark(page2.pixelColor(415, 415))) << "the square at 110 mm";
        EXPECT_FALSE(std::filesystem::exists(dir.file(std::string("page_3.") + test.extension)));
    }
}

// --- Files are replaced whole ---------------------------------------------------------------

TEST_F(ExportTest, AFailedExportLeavesTheOldFileAndNoTemporaryFiles) {
    const std::string path = dir.file("keep.bmp");
    {
        // The inner block closes the stream, so the old content is on disk before the export
        // starts.
        std::ofstream old(path);
        old << "old content";
    }
    BmpExport exporter;
    // At this resolution an A4 page would be some 826,771 pixels wide and 1,169,291 high.
    exporter.Dpi = 100000; // far too large an image
    EXPECT_THROW(exporter.exportReport(sampleReport(), path), Error);
    EXPECT_EQ(readFile(path), "old content");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    // The complete folder listing is compared, so a temporary file left behind under any name
    // would show up.
    EXPECT_EQ(names, (std::vector<std::string>{"keep.bmp"}));

    CsvExport csv;
    try {
        // The export must not create the folder. A try block is used because the kind of the error
        // is checked too, and the line after this one is reached only if nothing was thrown.
        csv.exportReport(sampleReport(), dir.file("missing/folder/report.csv"));
        ADD_FAILURE() << "no error for a missing folder";
    } catch (const Error& error) {
        EXPECT_EQ(error.kind(), ErrorKind::Io);
    }
}

TEST_F(ExportTest, BadTextsStillGiveWellFormedXmlAndEmptyReportsGiveDocuments) {
    PreparedReport report;
    report.pages.push_back(blankPage());
    // Three dangers for XML in one text: bytes that are not UTF-8, control characters that XML 1.0
    // does not allow, and the markup characters, which need escaping.
    report.pages[0].objects.push_back(text("bad \xff\xfe bytes \x01\x02 <&>", Rect{10, 10, 50, 5}));
    for (auto* filter : std::initializer_list<ExportFilter*>{
             new HtmExport, new Html2Export, new HtmlTableExport, new XmlExcelExport}) {
        // Takes over the raw pointer at the start of its turn, so each filter is deleted when its
        // turn ends.
        std::unique_ptr<ExportFilter> owned(filter);
        const std::string path = dir.file("bad.xml");
        filter->exportReport(report, path);
        // The real check is inside readXml, which records a failure when the file is not
        // well-formed. All four filters write to the same name, each replacing the file of the one
        // before.
        const auto elements = readXml(readFile(path));
        EXPECT_FALSE(elements.empty()) << filter->description();
    }

    PdfExport pdf;
    // A report without pages still gives a valid PDF with one page, while as CSV it gives an empty
    // file.
    pdf.exportReport(PreparedReport{}, dir.file("empty.pdf"));
    EXPECT_EQ(pdfPageCount(runProgram("pdfinfo", {dir.file("empty.pdf")})), 1);
    CsvExport csv;
    csv.exportReport(PreparedReport{}, dir.file("empty.csv"));
    EXPECT_EQ(readFile(dir.file("empty.csv")), "");
}

// The one-object template goes through the real engine before the export, unlike the hand-built
// pages above. Preparing it evaluates the brackets: [1+2] becomes 3 and [REPORTNAME] the
// template's name.
TEST_F(ExportTest, ReportsPreparedByTheEngineExport) {
    Template report;
    report.name = "Prepared";
    Page page;
    TextObject total;
    total.text = "Total [1+2] for [REPORTNAME]";
    page.objects.push_back(object(total, Rect{10, 10, 80, 5}, "Memo1"));
    report.pages.push_back(page);
    Report engineReport;
    engineReport.setTemplate(report);
    ASSERT_EQ(engineReport.prepare(), PrepareResult::Done) << engineReport.lastError();
    CsvExport csv;
    csv.exportReport(engineReport.preparedReport(), dir.file("prepared.csv"));
    EXPECT_EQ(readFile(dir.file("prepared.csv")), "Total 3 for Prepared\r\n");
}
