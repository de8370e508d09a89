// The data workbook, read by real clients: LibreOffice opens each workbook headless, recalculates
// every formula and shows it as CSV, which must show what the report printed (its subtotals,
// totals and running balances among them); openpyxl reads cell types, number formats, formulas,
// frozen panes, autofilters and outline levels.
#include "engine/core/report.h"
#include "engine/export/formats/export_filters.h"
#include "engine/export/formats/workbook_support.h"
#include "tests/engine/export/export_fixture.h"

#include <algorithm>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <numeric>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using engine::BandKind;
using engine::Value;
using engine_test::TempDir;
using testing::HasSubstr;

// --- Templates ---------------------------------------------------------------------------

engine::ReportObject text(std::string name, double x, double width, std::string content,
                          bool bold = false) {
    // The x position decides the column: in the workbooks read back below, objects with the same x
    // in different bands share a column. The y of 0 and the height of 5 fill the bands made by the
    // next helper.
    engine::TextObject object;
    object.text = std::move(content);
    object.style.font.bold = bold;
    return engine::ReportObject{std::move(name), {x, 0, width, 5}, object};
}

engine::Band band(BandKind kind, std::string name, std::vector<engine::ReportObject> objects,
                  std::string condition = {}) {
    // The condition is the grouping expression and is given for group headers; other bands leave
    // it empty.
    engine::Band made;
    made.kind = kind;
    made.name = std::move(name);
    made.height = 5;
    made.objects = std::move(objects);
    made.condition = std::move(condition);
    return made;
}

engine::Template banded(std::vector<engine::Band> bands) {
    engine::Template report;
    // The sheets take their names from this: "Data", then "Data (2)" when the rows need a second
    // sheet.
    report.name = "Data";
    engine::Page page;
    page.bands = std::move(bands);
    report.pages.push_back(std::move(page));
    return report;
}

// --- Rendering -----------------------------------------------------------------------------

// Keeps the texts each row-making band printed (in x order, empty ones left out) and hands the
// band on to the workbook.
class RecordingSink : public engine::BandSink {
public:
    // Holds a reference, so the next sink must outlive this one.
    explicit RecordingSink(engine::BandSink& next) : next_(next) {}
    // Passed on unchanged, so the writer is told of group starts as it would be without the
    // recorder in between.
    void groupStarts(std::size_t page, std::size_t group) override {
        next_.groupStarts(page, group);
    }
    void bandPrinted(const engine::PrintedBandEvent& event) override {
        // Titles and the headers and footers of pages and columns are no data rows. The column
        // header is compared apart from them, as the first row of each sheet.
        if (event.role != BandKind::PageHeader && event.role != BandKind::PageFooter &&
            event.role != BandKind::ColumnHeader && event.role != BandKind::ColumnFooter &&
            event.role != BandKind::ReportTitle) {
            std::vector<std::pair<double, std::string>> placed;
            const std::vector<engine::ReportObject>& objects = event.objects->designed();
            for (std::size_t o = 0; o < objects.size(); ++o)
                if (objects[o].kind() == engine::ObjectKind::Text)
                    if (std::string shown = event.objects->shownText(o); !shown.empty())
                        placed.emplace_back(objects[o].rect.x, std::move(shown));
            // Sorting by x gives the order of the columns, which need not be the order of design.
            // The sort is stable, so texts at the same x keep their design order.
            std::stable_sort(placed.begin(), placed.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            std::vector<std::string> texts;
            for (auto& [x, shown] : placed)
                texts.push_back(std::move(shown));
            // A band that shows no text still adds an empty row, so the number of rows recorded
            // matches the rows of the sheets.
            rows.push_back(std::move(texts));
        }
        next_.bandPrinted(event);
    }
    std::vector<std::vector<std::string>> rows;

private:
    engine::BandSink& next_;
};

struct Rendered {
    // Starts as Failed, so returning early without a writer counts as a failure for the caller.
    engine::PrepareResult result = engine::PrepareResult::Failed;
    std::string error;
    std::vector<std::vector<std::string>> printed; // what each row's band printed
};

Rendered renderWorkbook(engine::Report& report, const fs::path& path,
                        std::size_t rowsPerSheet = 1048576) {
    engine::DataWorkbookExport filter;
    // The limit counts the header row: with 12, a sheet takes 11 data rows.
    filter.RowsPerSheet = rowsPerSheet;
    std::unique_ptr<engine::BandWriter> writer =
        filter.startBands(report.reportTemplate(), path.string());
    Rendered rendered;
    // startBands gives null for a template without bands; that is reported as an error text
    // instead of being used.
    if (!writer) {
        rendered.error = "no band writer";
        return rendered;
    }
    // Stands between prepare and the writer, so the texts and the workbook come from the same run
    // and can be compared row by row.
    RecordingSink recording(*writer);
    rendered.result = report.prepare([](const engine::PreparedPage&) { return true; }, &recording);
    rendered.error = report.lastError();
    // The workbook is completed after a full run and at no other time. After a failed one the
    // writer is dropped unfinished, and no file may be left.
    if (rendered.result == engine::PrepareResult::Done)
        writer->finish();
    rendered.printed = std::move(recording.rows);
    return rendered;
}

// --- Reading the workbook back -------------------------------------------------------------

struct Cell {
    std::string type; // n, s, b, f, d (openpyxl's)
    std::string numberFormat;
    bool bold = false;
    std::string value;  // repr()
    std::string cached; // repr() of the value kept with a formula
};

struct SheetFacts {
    std::string name, freeze, filter;
    int maxRow = 0;
};

struct Workbook {
    std::vector<SheetFacts> sheets;
    std::map<std::string, Cell> cells; // "Sheet!D3"
    std::map<std::string, int> levels; // "Sheet!3"
    // An address without a cell gives an empty Cell, so an empty type means "no cell here".
    // Looking up a missing row in levels with the map's own at() throws instead.
    const Cell& at(const std::string& where) const {
        static const Cell none;
        auto found = cells.find(where);
        return found == cells.end() ? none : found->second;
    }
};

// The script prints one line per sheet, row or cell: the sort of fact first, then name=value
// fields, with tabs between them. The lines are sorted into the three containers by that first
// word.
Workbook readWorkbook(const fs::path& path) {
    const std::string dump =
        engine_test::runProgram("/usr/bin/python3", {XLSX_DUMP_SCRIPT, path.string()});
    Workbook workbook;
    std::istringstream lines(dump);
    std::string line;
    while (std::getline(lines, line)) {
        std::map<std::string, std::string> field;
        std::istringstream in(line);
        std::string what, token;
        std::getline(in, what, '\t');
        while (std::getline(in, token, '\t')) {
            // Splits at the first "=", so a formula keeps its own: value='=SUM(D2:D4)' gives the
            // name "value" and the text '=SUM(D2:D4)' with its quotes.
            const auto equals = token.find('=');
            field[token.substr(0, equals)] = token.substr(equals + 1);
        }
        // A field the script did not print reads as an empty text, and std::stoi throws on that,
        // so a missing number ends the test instead of passing as 0.
        if (what == "sheet")
            workbook.sheets.push_back(
                {field["name"], field["freeze"], field["filter"], std::stoi(field["maxrow"])});
        else if (what == "row")
            workbook.levels[field["sheet"] + "!" + field["row"]] = std::stoi(field["level"]);
        else if (what == "cell")
            workbook.cells[field["sheet"] + "!" + field["at"]] = {field["type"], field["format"],
                                                                  field["bold"] == "1",
                                                                  field["value"], field["cached"]};
    }
    return workbook;
}

std::vector<std::string> csvFields(const std::string& line) {
    // Starts with one field, so an empty line gives a single empty field. The caller has already
    // split the text at line ends, so a cell's text must not hold a line break.
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        // A doubled quote inside a quoted field stands for one quote and the second is skipped; a
        // single one opens or closes the quoting. Commas count as separators outside quotes, so
        // "1,234.50" in quotes stays one field.
        if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"')
            fields.back() += '"', ++i;
        else if (c == '"')
            quoted = !quoted;
        else if (c == ',' && !quoted)
            fields.emplace_back();
        else
            fields.back() += c;
    }
    return fields;
}

// LibreOffice's view of the workbook after recalculating it: per sheet (in order) its rows as
// shown, each as its non-empty cells.
std::vector<std::vector<std::vector<std::string>>> recalculatedRows(const fs::path& path,
                                                                    const Workbook& facts) {
    TempDir work;
    // A profile of its own keeps the run apart from the user's settings and from a LibreOffice
    // that is already open. The settings file has to lie in the "user" folder below the profile
    // that is named on the command line.
    const fs::path profile = work.path() / "profile" / "user";
    fs::create_directories(profile);
    // Recalculate on load always: the cached values would otherwise be shown as they are.
    std::ofstream(profile / "registrymodifications.xcu")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\" "
           "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">\n"
           "<item oor:path=\"/org.openoffice.Office.Calc/Formula/Load\"><prop "
           "oor:name=\"OOXMLRecalcMode\" oor:op=\"fuse\"><value>0</value></prop></item>\n"
           "</oor:items>\n";
    engine_test::runProgram(
        "soffice", {"-env:UserInstallation=file://" + (work.path() / "profile").string(),
                    "--headless", "--norestore",
                    // UTF-8, shown as formatted, every sheet into a file of its own
                    "--convert-to",
                    "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,true,false,false,-1",
                    "--outdir", work.path().string(), path.string()});
    std::vector<std::vector<std::vector<std::string>>> sheets;
    // Goes by the workbook's sheet list and not by the folder, whose order is not defined, so the
    // rows come back in the order they were printed.
    for (const SheetFacts& sheet : facts.sheets) {
        // LibreOffice names each file after the workbook and the sheet: the second sheet of
        // data.xlsx becomes "data-Data (2).csv".
        const fs::path csv = work.path() / (path.stem().string() + "-" + sheet.name + ".csv");
        EXPECT_TRUE(fs::exists(csv)) << "LibreOffice wrote no " << csv;
        std::istringstream lines(engine_test::readFile(csv));
        std::vector<std::vector<std::string>> rows;
        std::string line;
        while (std::getline(lines, line)) {
            std::vector<std::string> shown;
            // Empty cells are dropped just as the recorder leaves out empty texts, so the two
            // lists can be compared. Which column a value stands in is therefore not checked here
            // but through the cell addresses.
            for (std::string& field : csvFields(line))
                if (!field.empty())
                    shown.push_back(std::move(field));
            rows.push_back(std::move(shown));
        }
        sheets.push_back(std::move(rows));
    }
    return sheets;
}

// Every data row of every sheet, recalculated by LibreOffice, shows what the report printed;
// each sheet starts with `header`.
void expectRecalculatedAsPrinted(const fs::path& path, const Workbook& facts,
                                 const Rendered& rendered, const std::vector<std::string>& header) {
    // The sheets are joined into one list without their first rows, because the recorder knows
    // nothing of sheets. An assertion that fails here leaves this helper but not the test that
    // called it.
    std::vector<std::vector<std::string>> shown;
    for (auto& sheet : recalculatedRows(path, facts)) {
        ASSERT_FALSE(sheet.empty());
        EXPECT_EQ(sheet.front(), header);
        shown.insert(shown.end(), sheet.begin() + 1, sheet.end());
    }
    // The counts must agree before the loop uses the same index in both lists.
    ASSERT_EQ(shown.size(), rendered.printed.size());
    for (std::size_t r = 0; r < shown.size(); ++r)
        EXPECT_EQ(shown[r], rendered.printed[r]) << "data row " << r + 1;
}

// --- The general ledger ---------------------------------------------------------------------

// Entries of three accounts, some debit and some credit (the other side null), dates as dates.
std::unique_ptr<engine::MemoryDataSet> ledgerRows(int count) {
    auto rows = std::make_unique<engine::MemoryDataSet>(
        "DSREPORT", std::vector<std::string>{"entry_date", "account", "account_name", "voucher_no",
                                             "summary", "debit", "credit"});
    const char* const accounts[][2] = {
        {"1001", "库存现金"}, {"1002", "银行存款"}, {"2202", "应付账款"}};
    for (int i = 0; i < count; ++i) {
        // Integer division cuts the rows into three runs in account order, as grouping needs. With
        // 40 rows, i = 13 gives 39 / 40 = 0 and i = 14 gives 42 / 40 = 1, so the accounts have 14,
        // 13 and 13 entries.
        const int a = i * 3 / count;
        // Spreads the amounts from 100 to under 1,099 and rounds them to cents, so the same rows
        // come out on every run. For i = 1 the amount is 100 + 79.19 = 179.19.
        const Value amount = std::round((100 + (i * 7919) % 99900 / 100.0) * 100) / 100;
        // Days run from 2 to 26 and so exist in every month. Even rows carry a debit and odd ones
        // a credit, with a null on the other side.
        rows->addRow({engine::makeDateTime(2024, 1 + static_cast<unsigned>(i % 12), 2 + i % 25),
                      accounts[a][0], accounts[a][1], "JZ-" + std::to_string(1000 + i),
                      i % 4 == 0 ? "提取备用金" : "支付材料款", i % 2 == 0 ? amount : Value(),
                      i % 2 == 1 ? amount : Value()});
    }
    return rows;
}

TEST(DataWorkbook, GeneralLedgerRecalculatesToItsOwnTotals) {
    TempDir dir;
    engine::Report report;
    report.loadFromFile(GENERAL_LEDGER_SAMPLE);
    // The test keeps ownership; the report is handed a plain pointer.
    auto rows = ledgerRows(40);
    report.setMainDataSet(rows.get());
    const fs::path path = dir.path() / "ledger.xlsx";
    const Rendered rendered = renderWorkbook(report, path);
    ASSERT_EQ(rendered.result, engine::PrepareResult::Done) << rendered.error;

    const Workbook book = readWorkbook(path);
    ASSERT_EQ(book.sheets.size(), 1u);
    const SheetFacts& sheet = book.sheets[0];
    // Header, 3 x (group header + entries + footer), summary; no page headers or footers.
    EXPECT_EQ(sheet.maxRow, 1 + 40 + 3 * 2 + 1);
    EXPECT_EQ(sheet.freeze, "A2");
    EXPECT_EQ(sheet.filter, "A1:F" + std::to_string(sheet.maxRow));
    const std::string s = sheet.name + "!";
    EXPECT_EQ(book.at(s + "A1").value, "'日期'");
    EXPECT_TRUE(book.at(s + "F1").bold);
    // Group header bold as designed, entries typed, the balance a running formula.
    EXPECT_TRUE(book.at(s + "A2").bold);
    EXPECT_EQ(book.levels.at(s + "2"), 0);
    // Row 1 is the header and row 2 the first account's group header, so row 3 is its first entry,
    // a debit.
    EXPECT_EQ(book.at(s + "A3").type, "d");
    EXPECT_EQ(book.at(s + "A3").numberFormat, "yyyy-mm-dd");
    EXPECT_EQ(book.at(s + "B3").type, "s");
    EXPECT_EQ(book.at(s + "D3").type, "n");
    EXPECT_EQ(book.at(s + "D3").numberFormat, "#,##0.00");
    EXPECT_EQ(book.at(s + "E3").type, ""); // the null credit: no cell
    EXPECT_EQ(book.levels.at(s + "3"), 1);
    EXPECT_EQ(book.at(s + "F4").type, "f");
    // The running range starts at the group header's row and ends at the entry's own row, so the
    // balance begins anew with each account. The header has no numbers in these columns and adds
    // nothing.
    EXPECT_EQ(book.at(s + "F4").value, "'=(SUM(D2:D4)-SUM(E2:E4))'");
    // The account's footer totals its entries with SUBTOTAL, the summary all of them without
    // counting the subtotals twice.
    const int footer = 3 + 14; // 14 entries of the first account
    const std::string f = std::to_string(footer);
    EXPECT_EQ(book.at(s + "C" + f).value, "'本科目合计'");
    EXPECT_EQ(book.at(s + "D" + f).value, "'=SUBTOTAL(9,D2:D" + std::to_string(footer - 1) + ")'");
    EXPECT_EQ(book.levels.at(s + f), 0);
    const std::string last = std::to_string(sheet.maxRow);
    EXPECT_EQ(book.at(s + "D" + last).value,
              "'=SUBTOTAL(9,D2:D" + std::to_string(sheet.maxRow - 1) + ")'");

    expectRecalculatedAsPrinted(path, book, rendered,
                                {"日期", "凭证号", "摘要", "借方", "贷方", "余额"});
}

// --- Nested groups, every aggregate, master-detail, nulls, texts ----------------------------

struct Fixture {
    std::string what;
    engine::Template report;
    std::vector<std::string> columns;
    std::vector<std::vector<Value>> rows;
    std::size_t rowsPerSheet = 1048576;
};

std::vector<Fixture> fixtures() {
    const std::vector<std::string> columns{"region", "city", "amount", "ref"};
    // Builds a footer or the summary with one aggregate per column. The labels passed in end in
    // "total", and the test finds the total rows by that ending.
    auto amountBand = [](BandKind kind, std::string name, std::string label, bool bold) {
        return band(kind, std::move(name),
                    {text(name + "L", 10, 30, std::move(label), bold),
                     text(name + "S", 60, 25, "[FORMATFLOAT('#,##0.00', SUM(amount))]", bold),
                     text(name + "C", 85, 15, "[COUNT(amount)]", bold),
                     text(name + "A", 100, 25, "[FORMATFLOAT('0.0000', AVG(amount))]", bold),
                     text(name + "N", 125, 20, "[MIN(amount)]", bold),
                     text(name + "X", 145, 20, "[MAX(amount)]", bold)});
    };
    // The city header stands inside the region header, and the city footer comes before the region
    // footer, so the inner group closes first.
    auto nested = [&] {
        return banded(
            {band(BandKind::ColumnHeader, "Head",
                  {text("H1", 10, 30, "Where", true), text("H2", 60, 25, "Amount", true),
                   text("H3", 85, 15, "Count"), text("H4", 100, 25, "Average"),
                   text("H5", 125, 20, "Least"), text("H6", 145, 20, "Most")}),
             band(BandKind::GroupHeader, "RegionHead", {text("R", 10, 30, "[region]", true)},
                  "region"),
             band(BandKind::GroupHeader, "CityHead", {text("C", 10, 30, "[city]")}, "city"),
             band(BandKind::MasterData, "Rows",
                  {text("Ref", 40, 20, "[ref]"),
                   text("Amount", 60, 25, "[FORMATFLOAT('#,##0.00', amount)]"),
                   text("Running", 100, 25, "[FORMATFLOAT('0.00;(0.00)', SUM(amount) - 100)]")}),
             amountBand(BandKind::GroupFooter, "CityFoot", "city total", false),
             amountBand(BandKind::GroupFooter, "RegionFoot", "region total", true),
             amountBand(BandKind::ReportSummary, "Total", "total", true)});
    };
    // Cities change every 5 rows but the region changes at row 18, inside C3 (rows 15 to 19). C3
    // is therefore split into two groups, and six cities make seven city totals. Amounts start at
    // -200 and turn positive from i = 6 on, so negative numbers are covered too.
    std::vector<std::vector<Value>> rows;
    for (int i = 0; i < 30; ++i)
        rows.push_back({i < 18 ? "North" : "South", "C" + std::to_string(i / 5),
                        // a null in every city but one; "12.5" as text is still a number
                        i % 7 == 3 ? Value()
                        : i == 11  ? Value("12.5")
                                   : Value(i * 37.25 - 200),
                        // references: numbers and a text that cannot be one
                        i == 4 ? Value("n/a") : Value(1000 + i)});
    std::vector<Fixture> all;
    all.push_back({"nested groups", nested(), columns, rows});
    // 11 data rows a sheet: groups, running totals and the summary span sheets.
    all.push_back({"nested groups over five sheets", nested(), columns, rows, 12});
    // A city whose amounts are all null: AVG, MIN and MAX print nothing.
    std::vector<std::vector<Value>> nulls = rows;
    // Empties rows 10 to 14, among them the one whose amount is the text "12.5".
    for (auto& row : nulls)
        if (row[1].toText() == "C2")
            row[2] = Value();
    all.push_back({"a group of nulls", nested(), columns, nulls});
    // No rows at all: the header and the summary.
    all.push_back({"no rows", nested(), columns, {}});
    return all;
}

TEST(DataWorkbook, NestedGroupsAcrossSheetsRecalculateToTheEngineTotals) {
    for (const Fixture& fixture : fixtures()) {
        SCOPED_TRACE(fixture.what);
        TempDir dir;
        engine::Report report;
        report.setTemplate(fixture.report);
        engine::MemoryDataSet data("DSREPORT", fixture.columns);
        for (const auto& row : fixture.rows)
            data.addRow(row);
        report.setMainDataSet(&data);
        const fs::path path = dir.path() / "data.xlsx";
        const Rendered rendered = renderWorkbook(report, path, fixture.rowsPerSheet);
        ASSERT_EQ(rendered.result, engine::PrepareResult::Done) << rendered.error;
        const Workbook book = readWorkbook(path);
        for (const SheetFacts& sheet : book.sheets) {
            EXPECT_EQ(sheet.freeze, "A2") << sheet.name;
            EXPECT_EQ(sheet.filter, "A1:G" + std::to_string(sheet.maxRow)) << sheet.name;
        }
        const std::string s = book.sheets.front().name + "!";
        // Without rows, the summary follows the header directly, so there are no group rows,
        // levels or entries to look at.
        if (!fixture.rows.empty()) {
            // Region header level 0, city header 1, rows 2; the text reference stays text.
            EXPECT_EQ(book.levels.at(s + "2"), 0);
            EXPECT_EQ(book.levels.at(s + "3"), 1);
            EXPECT_EQ(book.levels.at(s + "4"), 2);
            EXPECT_EQ(book.at(s + "B4").type, "n");
            // The header and two group headers come first, so i = 0 stands in row 4 and i = 4,
            // with the text reference, in row 8.
            EXPECT_EQ(book.at(s + "B8").value, "'n/a'");
            EXPECT_EQ(book.at(s + "E4").type, "f");
            EXPECT_EQ(book.at(s + "E4").numberFormat, "0.00;(0.00)");
            // Every total is a SUBTOTAL formula (never a value in its place), whose range
            // holds the inner groups' subtotals; every one of its columns too.
            int totals = 0;
            for (const auto& [where, cell] : book.cells) {
                // Values are repr() texts, so the closing quote ties the match to the end of the
                // label: 'city total', 'region total' and 'total' are found.
                if (cell.value.find("total'") == std::string::npos)
                    continue;
                ++totals;
                // Puts a mark where the column letter stands, so "Data!A10" becomes "Data!%10" and
                // the loop can fill in other columns. This takes the label to be in a column of
                // one letter, here A.
                const std::string sheetAndRow =
                    where.substr(0, where.find('!') + 1) + "%" + where.substr(where.find('!') + 2);
                for (const char* column : {"C", "D", "E", "F", "G"}) {
                    std::string at = sheetAndRow;
                    at.replace(at.find('%'), 1, column);
                    // AVG, MIN and MAX of nulls print nothing; MIN of the text "12.5" is that
                    // text, which stays one.
                    if (book.at(at).type.empty() || book.at(at).type == "s")
                        continue;
                    EXPECT_EQ(book.at(at).type, "f") << at;
                    EXPECT_THAT(book.at(at).value, HasSubstr("SUBTOTAL(")) << at;
                }
            }
            // Seven city groups, as C3 counts once in each region, two regions and the summary.
            EXPECT_EQ(totals, 7 + 2 + 1);
        }
        // Column B has no heading, as no header text stands at its x, and empty cells are left out
        // of the comparison.
        expectRecalculatedAsPrinted(path, book, rendered,
                                    {"Where", "Amount", "Count", "Average", "Least", "Most"});
        if (fixture.rowsPerSheet < 100) {
            // Rounds up at 11 data rows a sheet. The rows are 30 entries, 9 group headers, 9
            // footers and the summary, 49 in all, and (49 + 10) / 11 gives 5 sheets.
            EXPECT_EQ(book.sheets.size(), (rendered.printed.size() + 10) / 11);
            EXPECT_EQ(book.sheets[1].name, "Data (2)");
        }
    }
}

// Detail rows print numbers in the master's totalled column: the summary cannot total that
// column with a formula and keeps the engine's value; totals over detail rows are values too.
TEST(DataWorkbook, MasterDetailKeepsTotalsThatNoFormulaCanGive) {
    TempDir dir;
    engine::Report report;
    report.setTemplate(banded(
        {band(BandKind::MasterData, "Orders",
              {text("Id", 10, 20, "[id]", true),
               text("Total", 60, 25, "[FORMATFLOAT('0.00', total)]")}),
         band(BandKind::DetailData, "Lines",
              {text("Item", 30, 30, "[item]"), text("Qty", 60, 25, "[FORMATFLOAT('0.00', qty)]")}),
         band(BandKind::ReportSummary, "Sum",
              {text("All", 10, 20, "all"),
               text("Totals", 60, 25, "[FORMATFLOAT('0.00', SUM(total))]"),
               text("Qty", 85, 25, "[FORMATFLOAT('0.00', SUM(Lines.qty))]")})}));
    // The band helper takes no query, so it is set on the report's template. The runner below does
    // not look at the text.
    report.reportTemplate().pages[0].bands[1].query = "lines";
    engine::MemoryDataSet orders("DSREPORT", {"id", "total"});
    // The totals are 10.5, 21, 31.5 and 42, which makes the 105 expected in the summary.
    for (int i = 1; i <= 4; ++i)
        orders.addRow({i, i * 10.5});
    report.setMainDataSet(&orders);
    report.setDetailQueryRunner([](const std::string&, const engine::ParameterLookup& parameter) {
        auto lines = std::make_unique<engine::MemoryDataSet>(
            "lines", std::vector<std::string>{"item", "qty"});
        // The id comes from the order being printed, so the detail rows follow their master: order
        // n has n - 1 lines, 0 + 1 + 2 + 3 = 6 in all.
        const auto id = parameter("id")->toNumber();
        for (int j = 0; j < id - 1; ++j) // order 1 has no lines
            lines->addRow({"item " + std::to_string(j), j + 0.25});
        return std::unique_ptr<engine::DataSet>(std::move(lines));
    });
    const fs::path path = dir.path() / "orders.xlsx";
    const Rendered rendered = renderWorkbook(report, path);
    ASSERT_EQ(rendered.result, engine::PrepareResult::Done) << rendered.error;
    const Workbook book = readWorkbook(path);
    const std::string s = book.sheets.front().name + "!";
    // The first row is the header row, there even though the template has no column header band.
    // The summary is therefore row 12.
    EXPECT_EQ(book.sheets.front().maxRow, 1 + 4 + 6 + 1);
    // Order 1 has no lines and takes row 2 alone, so order 2 is in row 3 and its line in row 4,
    // one outline level deeper.
    EXPECT_EQ(book.levels.at(s + "3"), 0); // order 2
    EXPECT_EQ(book.levels.at(s + "4"), 1); // its line
    EXPECT_TRUE(book.at(s + "A3").bold);
    // The type is "n" and not "f": a plain number. A formula over column C would also add the
    // quantities that the detail rows print there.
    EXPECT_EQ(book.at(s + "C12").type, "n");
    EXPECT_EQ(book.at(s + "C12").value, "105");
    EXPECT_EQ(book.at(s + "D12").type, "n");
    // An empty list stands for the blank first row.
    expectRecalculatedAsPrinted(path, book, rendered, {});
}

// 1.1 million rows: the first sheet is full at Excel's 1,048,576 rows, the second repeats the
// header, and the grand total sums both sheets.
TEST(DataWorkbook, RowsBeyondOneSheetGoOnToTheNext) {
    TempDir dir;
    engine::Report report;
    report.setTemplate(
        banded({band(BandKind::ColumnHeader, "Head",
                     {text("H1", 10, 20, "No"), text("H2", 30, 25, "Amount")}),
                band(BandKind::MasterData, "Rows",
                     {text("No", 10, 20, "[no]"),
                      text("Amount", 30, 25, "[FORMATFLOAT('0.00', amount)]")}),
                band(BandKind::ReportSummary, "Sum",
                     {text("Total", 30, 25, "[FORMATFLOAT('0.00', SUM(amount))]")})}));
    // The band helper gives a height of 5, which would spread 1.1 million rows over a great many
    // pages.
    report.reportTemplate().pages[0].bands[1].height = 0; // many rows a page: fewer pages
    engine::MemoryDataSet data("DSREPORT", {"no", "amount"});
    constexpr int kRows = 1100000;
    for (int i = 1; i <= kRows; ++i)
        data.addRow({i, (i % 100) / 4.0});
    report.setMainDataSet(&data);
    const fs::path path = dir.path() / "big.xlsx";
    const Rendered rendered = renderWorkbook(report, path);
    ASSERT_EQ(rendered.result, engine::PrepareResult::Done) << rendered.error;
    // Each sheet's name, extent and last formula, read from the package itself (openpyxl would
    // take minutes over a million rows).
    const std::string facts = engine_test::runProgram(
        "/usr/bin/python3",
        {"-c",
         "import re, sys, zipfile\n"
         "z = zipfile.ZipFile(sys.argv[1])\n"
         "print(re.findall(r'<sheet name=\"([^\"]*)\"', z.read('xl/workbook.xml').decode()))\n"
         "for n in (1, 2):\n"
         "    x = z.read(f'xl/worksheets/sheet{n}.xml').decode()\n"
         "    print(re.search(r'<dimension ref=\"([^\"]*)\"', x).group(1),\n"
         "          re.search(r'<autoFilter ref=\"([^\"]*)\"', x).group(1),\n"
         "          'pane' if '<pane ' in x else 'no pane', re.findall(r'<f>([^<]*)</f>', "
         "x)[-1:])\n",
         path.string()});
    // Adds up the printed amounts of the entries, leaving out the last row, which is the summary
    // itself. Position 1 is the amount, behind the row number.
    const double total = std::accumulate(
        rendered.printed.begin(), rendered.printed.end() - 1, 0.0,
        [](double sum, const std::vector<std::string>& row) { return sum + std::stod(row[1]); });
    EXPECT_EQ(rendered.printed.back(),
              (std::vector<std::string>{engine::formatFloat("0.00", total)}));
    // The first sheet holds the header and 1,048,575 entries. The other 51,425 go to the second,
    // which with its header and the summary ends at row 51,427. No formula stands in the first
    // sheet; the one in the second names both ranges and stops a row above itself.
    EXPECT_EQ(facts, "['Data', 'Data (2)']\n"
                     "A1:B1048576 A1:B1048576 pane []\n"
                     "A1:B51427 A1:B51427 pane [\"SUM('Data'!B2:B1048576,B2:B51426)\"]\n");
}

// --- Number formats -------------------------------------------------------------------------

TEST(DataWorkbook, TranslatesTheFormatsThatExcelShowsAlike) {
    using engine::export_detail::excelFormatOfFormatDateTime;
    using engine::export_detail::excelFormatOfFormatFloat;
    // nullopt marks a format that Excel would not show alike. An empty negative section means a
    // minus before the first format in FORMATFLOAT, but in Excel it would show nothing, so "-0.00"
    // is written out.
    const std::pair<const char*, std::optional<std::string>> floats[] = {
        {"#,##0.00", "#,##0.00"},
        {"0.00", "0.00"},
        {"0.00%", "0.00\"%\""}, // FORMATFLOAT does not scale by 100
        {"#,##0.00;(#,##0.00)", "#,##0.00;(#,##0.00)"},
        {"0.00;;'zero'", "0.00;-0.00;\"zero\""},
        {"", "General"},
        {"'¥'#,##0.00", "\"¥\"#,##0.00"},
        {"0.0#", "0.0#"},
        {"00-00", std::nullopt}, // FORMATFLOAT moves the "-" behind the digits
    };
    for (const auto& [format, excel] : floats)
        EXPECT_EQ(excelFormatOfFormatFloat(format), excel) << format;
    // FORMATDATETIME has "n" for minutes and "m" for months, while Excel uses "m" for both and
    // takes it as minutes next to hours or seconds. That is why "hh:nn:ss" translates and "nn"
    // alone does not.
    const std::pair<const char*, std::optional<std::string>> dates[] = {
        {"yyyy-mm-dd", "yyyy-mm-dd"},
        {"yyyy/mm/dd hh:nn:ss", "yyyy\"/\"mm\"/\"dd hh:mm:ss"},
        {"dd mmm yyyy", "dd mmm yyyy"},
        {"h:nn am/pm", "h:mm AM/PM"},
        {"yyyy'年'm'月'd'日'", "yyyy\"年\"m\"月\"d\"日\""},
        {"nn", std::nullopt},           // minutes alone: Excel would show the month
        {"hh:nn:ss.zzz", std::nullopt}, // milliseconds
    };
    for (const auto& [format, excel] : dates)
        EXPECT_EQ(excelFormatOfFormatDateTime(format), excel) << format;
}

// --- Evaluation ---------------------------------------------------------------------------

// A host's function behind a cell runs once per printed cell, whichever way the cell is typed:
// the writer evaluates the value it writes, and prepare, laying out no page, evaluates no object
// for itself.
TEST(DataWorkbook, AHostFunctionBehindACellRunsOncePerRow) {
    TempDir dir;
    engine::Report report;
    // One cell of each sort: a formatted number, a formatted date, a bare value and a text with an
    // expression inside. Each has its own function name, so the calls can be counted apart.
    report.setTemplate(banded({band(
        BandKind::MasterData, "Rows",
        {text("Number", 10, 20, "[FORMATFLOAT('0.00', NUMBERED(amount))]"),
         text("Date", 30, 20, "[FORMATDATETIME('yyyy-mm-dd', DATED(amount))]"),
         text("Value", 50, 20, "[VALUED(amount)]"), text("Text", 70, 20, "n=[NOTED(amount)]")})}));
    engine::MemoryDataSet data("DSREPORT", {"amount"});
    for (double amount : {1.5, 2.5, 3.5})
        data.addRow({amount});
    report.setMainDataSet(&data);
    std::map<std::string, int> calls;
    report.setUserFunctionHandler([&](const std::string& name, const std::string& p1,
                                      const std::string&, const std::string&, Value& value) {
        ++calls[name];
        // The argument arrives as the text of an expression, so the handler evaluates it itself.
        // DATED answers with a fixed date; the others give back their argument, so the cells show
        // the amount.
        value = engine::sharedParser().evaluate(name == "DATED" ? "#2024-03-05#" : p1);
    });
    const fs::path path = dir.path() / "calls.xlsx";
    engine::DataWorkbookExport filter;
    // Started by hand and not through renderWorkbook, whose recorder asks for the shown texts
    // itself and could add calls to the count.
    std::unique_ptr<engine::BandWriter> writer =
        filter.startBands(report.reportTemplate(), path.string());
    ASSERT_NE(writer, nullptr);
    ASSERT_EQ(report.prepare({}, writer.get()), engine::PrepareResult::Done) << report.lastError();
    writer->finish();
    EXPECT_EQ(calls, (std::map<std::string, int>{
                         {"DATED", 3}, {"NOTED", 3}, {"NUMBERED", 3}, {"VALUED", 3}}));
    const Workbook book = readWorkbook(path);
    // Row 1 is the blank header, so the third amount, 3.5, is in row 4.
    EXPECT_EQ(book.at("Data!A4").type, "n");
    EXPECT_EQ(book.at("Data!A4").value, "3.5");
    EXPECT_EQ(book.at("Data!B4").type, "d");
    EXPECT_EQ(book.at("Data!C4").value, "3.5");
    EXPECT_EQ(book.at("Data!D4").value, "'n=3.5'");
}

// --- Failures -------------------------------------------------------------------------------

TEST(DataWorkbook, AFailedPrepareLeavesNoWorkbookAndNamesTheObject) {
    TempDir dir;
    engine::Report report;
    report.setTemplate(banded({band(BandKind::MasterData, "Rows",
                                    {text("Amount", 10, 20, "[FORMATFLOAT('0.00', amount)]")})}));
    engine::MemoryDataSet data("DSREPORT", {"amount"});
    data.addRow({1.5});
    // The second row fails after the first has already gone to the writer, so there is begun
    // output that must not stay behind.
    data.addRow({"not a number"});
    report.setMainDataSet(&data);
    const fs::path path = dir.path() / "broken.xlsx";
    const Rendered rendered = renderWorkbook(report, path);
    EXPECT_EQ(rendered.result, engine::PrepareResult::Failed);
    EXPECT_THAT(rendered.error, HasSubstr("Amount in Rows (page 1), row 2"));
    EXPECT_FALSE(fs::exists(path));
    // The whole folder must be empty, which also rules out a temporary file under another name.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 0);
}

TEST(DataWorkbook, ATemplateWithoutBandsIsLaidOutAsPages) {
    engine::DataWorkbookExport filter;
    engine::Template pages;
    pages.pages.emplace_back();
    // Null tells the caller that there is nothing to write band by band. The path lies in a folder
    // that does not exist, so the answer must not depend on opening the file.
    EXPECT_EQ(filter.startBands(pages, "/nonexistent/x.xlsx"), nullptr);
}

} // namespace
