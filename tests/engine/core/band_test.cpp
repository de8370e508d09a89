// Banded pages: where bands land on the pages, aggregates, master-detail and page numbers.
#include "engine/core/band_layout.h"
#include "engine/core/dataset.h"
#include "engine/core/error.h"
#include "engine/core/expression.h"
#include "engine/core/fonts.h"
#include "engine/core/prepared.h"
#include "engine/core/report.h"
#include "engine/core/template_format.h"
#include "engine/core/text_measure.h"
#include "tests/engine/core/core_fixture.h"
#include "tests/support/gui_application.h"

#include <QFontMetricsF>
#include <QImage>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <sstream>

using namespace engine;

namespace {

// The object sits at y 0 of its band, so the y it has on the page is the place of the band itself.
// Its width of 40 mm is what long texts wrap against in the stretch test.
ReportObject memo(std::string text, double height, std::string name = "Memo") {
    TextObject content;
    content.text = std::move(text);
    return ReportObject{std::move(name), {10, 0, 40, height}, content};
}

// A band of one text object as high as the band.
Band band(BandKind kind, double height, std::string text) {
    Band made;
    made.kind = kind;
    made.height = height;
    made.name = "Band";
    // An empty text gives a band that takes up its height but places no object, so it leaves no
    // trace in describe().
    if (!text.empty())
        made.objects.push_back(memo(std::move(text), height));
    return made;
}

// Always 10 mm high. A new group starts where the value of the condition changes from one row to
// the next.
Band groupHeader(std::string condition, std::string text) {
    Band made = band(BandKind::GroupHeader, 10, std::move(text));
    made.condition = std::move(condition);
    return made;
}

// Paper 100 mm wide, `height` high, margins of 10 mm.
Template bandedTemplate(std::vector<Band> bands, double height = 100) {
    // At the default height the bands have 100 - 10 - 10 = 80 mm, from y 10 to y 90: room for
    // eight bands of 10 mm, the last of them at y 80. A height of 200 leaves 180 mm.
    Template report;
    Page page;
    page.setup.paperWidth = 100;
    page.setup.paperHeight = height;
    page.setup.margins = {10, 10, 10, 10};
    page.bands = std::move(bands);
    report.pages.push_back(std::move(page));
    return report;
}

// Each page as "text@y ..." in the order of its objects.
std::vector<std::string> describe(const PreparedReport& report) {
    std::vector<std::string> pages;
    for (const PreparedPage& page : report.pages) {
        std::ostringstream out;
        for (const ReportObject& object : page.objects) {
            // tellp() is 0 until something has been written, so the space stands between objects
            // and not before the first. An object that is no text shows as its position alone.
            if (out.tellp() > 0)
                out << ' ';
            if (const auto* text = std::get_if<TextObject>(&object.content))
                out << text->text;
            out << '@' << object.rect.y;
        }
        pages.push_back(out.str());
    }
    return pages;
}

// Rows keep the order given, so a test that wants one group for an account lists the rows of that
// account together.
MemoryDataSet ledger(const std::vector<std::tuple<std::string, int, double>>& rows) {
    MemoryDataSet data("DSREPORT", {"account", "day", "amount"});
    for (const auto& [account, day, amount] : rows)
        data.addRow({Value(account), Value(day), Value(amount)});
    return data;
}

// One group throughout (account a, day 1) with the amounts 1 to count. The amount therefore
// doubles as the row number in the expected pages, and a total is count * (count + 1) / 2: 36 for
// eight rows.
MemoryDataSet amounts(int count) {
    MemoryDataSet data("DSREPORT", {"account", "day", "amount"});
    for (int i = 1; i <= count; ++i)
        data.addRow({Value("a"), Value(1), Value(i)});
    return data;
}

// Runs one prepare on a fresh engine and returns the pages by value, since the engine ends with
// the call. A failure is recorded with EXPECT because ASSERT cannot be used in a function that
// returns a value; the caller then goes on to compare whatever pages there are.
PreparedReport prepared(const Template& report, DataSet* data) {
    Report engine;
    engine.setTemplate(report);
    engine.setMainDataSet(data);
    EXPECT_EQ(engine.prepare(), PrepareResult::Done) << engine.lastError();
    return engine.preparedReport();
}

// Compares the text and the y of each object on each page, so a change in the break rules, in the
// order of bands or in a total shows up as a different string.
TEST(Bands, LayoutCases) {
    // The flag comes as a pointer to member, so one helper sets any bool of Band; the band is
    // taken by value and the caller's stays as it was.
    auto withFlag = [](Band made, bool Band::*flag, bool value) {
        made.*flag = value;
        return made;
    };
    // Row 1 fails the test 1 > 1, so rows 2 and 3 print at y 10 and 20: a hidden band takes no
    // space. COUNT() in the summary is still 3.
    Band hidden = band(BandKind::MasterData, 10, "[amount]");
    hidden.visibleWhen = "[amount] > 1";
    // Higher than the 80 mm a page offers, so it fits on no page. Layout has to place it on an
    // empty page all the same, or it would go on breaking pages without end.
    Band tall = band(BandKind::MasterData, 100, "[amount]");
    // Group b moves to the top of page 2. Group a, the first, causes no break, or the report would
    // begin with an empty page.
    Band newPageGroup = withFlag(groupHeader("[account]", "G[account]"), &Band::startNewPage, true);
    // The title and three pairs of band and child take 10 + 3 * 20 = 70 mm. The fourth pair needs
    // 20 mm and has 10 left, so both its bands move. In the case without the flag, 4 still prints
    // at y 80 and only c4 goes to the next page.
    Band keptData = withFlag(band(BandKind::MasterData, 10, "[amount]"), &Band::keepTogether, true);
    // Page header and heading leave 60 mm, so 15 rows fall 6, 6 and 3 to a page. Without the flag
    // the later pages have room for a seventh row, and the rows fall 6, 7 and 2.
    Band repeated =
        withFlag(groupHeader("[account]", "G[account]"), &Band::repeatOnEveryPage, true);
    // The amount runs on from one account to the next: {a, 6} and {b, 2} give a the amounts 1 to 6
    // and b the amounts 7 and 8. So a printed number identifies its row, and the subtotal of a is
    // 21.
    auto accountRows = [](std::vector<std::pair<std::string, int>> accounts) {
        std::vector<std::tuple<std::string, int, double>> rows;
        int amount = 0;
        for (const auto& [account, count] : accounts)
            for (int i = 0; i < count; ++i)
                rows.emplace_back(account, 1, ++amount);
        return ledger(rows);
    };

    // The case owns its data set and the loop takes the case by non-const reference, because
    // prepare needs a data set it can move through.
    struct Case {
        const char* what;
        Template report;
        MemoryDataSet data;
        std::vector<std::string> pages;
    };
    // Account a adds up to 1 + 2 = 3 and b to 3, which makes 6 over three rows.
    const std::vector<std::tuple<std::string, int, double>> threeRows = {
        {"a", 1, 1}, {"a", 1, 2}, {"b", 2, 3}};
    // An entry is the printed text, then @, then y in millimetres. In the first case header and
    // footer take 20 of the 80 mm, which leaves six rows for page 1 and two for page 2. The page
    // footer stays at y 80 on a short page, but a column footer follows the last row: in the page
    // totals case, page 2 has c21 at 50 and p21 at 80. The footers of nested groups close in the
    // reverse order of their headers.
    Case cases[] = {
        {"overflow to a new page, page header and footer on every page",
         bandedTemplate({band(BandKind::PageHeader, 10, "H"),
                         band(BandKind::MasterData, 10, "[amount]"),
                         band(BandKind::PageFooter, 10, "P[PAGE#]/[TOTALPAGES]")}),
         amounts(8),
         {"H@10 1@20 2@30 3@40 4@50 5@60 6@70 P1/2@80", "H@10 7@20 8@30 P2/2@80"}},
        {"first-page rules: title once, header and footer not on the first page",
         bandedTemplate(
             {band(BandKind::ReportTitle, 10, "T"),
              withFlag(band(BandKind::PageHeader, 10, "H"), &Band::printOnFirstPage, false),
              band(BandKind::MasterData, 10, "[amount]"),
              withFlag(band(BandKind::PageFooter, 10, "P[PAGE#]"), &Band::printOnFirstPage,
                       false)}),
         amounts(8),
         {"T@10 1@20 2@30 3@40 4@50 5@60 6@70 7@80", "H@10 8@20 P2@80"}},
        {"group breaks with subtotals and a grand total",
         bandedTemplate({groupHeader("[account]", "G[account]"),
                         band(BandKind::MasterData, 10, "[amount]"),
                         band(BandKind::GroupFooter, 10, "S[SUM([amount])]"),
                         band(BandKind::ReportSummary, 10, "T[SUM([amount])] n[COUNT()]")}),
         ledger(threeRows),
         {"Ga@10 1@20 2@30 S3@40 Gb@50 3@60 S3@70 T6 n3@80"}},
        {"nested groups: footers innermost first",
         bandedTemplate({groupHeader("[account]", "A[account]"), groupHeader("[day]", "D[day]"),
                         band(BandKind::MasterData, 10, "[amount]"),
                         band(BandKind::GroupFooter, 10, "d[SUM([amount])]"),
                         band(BandKind::GroupFooter, 10, "a[SUM([amount])]")},
                        200),
         ledger({{"a", 1, 1}, {"a", 1, 2}, {"a", 2, 4}, {"b", 2, 8}}),
         {"Aa@10 D1@20 1@30 2@40 d3@50 D2@60 4@70 d4@80 a7@90 Ab@100 D2@110 8@120 d8@130 "
          "a8@140"}},
        {"keep together: a band and its child move whole",
         bandedTemplate({band(BandKind::ReportTitle, 10, "T"), keptData,
                         band(BandKind::Child, 10, "c[amount]")}),
         amounts(5),
         {"T@10 1@20 c1@30 2@40 c2@50 3@60 c3@70", "4@10 c4@20 5@30 c5@40"}},
        {"without keep together the child goes on alone",
         bandedTemplate({band(BandKind::ReportTitle, 10, "T"),
                         band(BandKind::MasterData, 10, "[amount]"),
                         band(BandKind::Child, 10, "c[amount]")}),
         amounts(5),
         {"T@10 1@20 c1@30 2@40 c2@50 3@60 c3@70 4@80", "c4@10 5@20 c5@30"}},
        {"start new page: each group but the first begins a page",
         bandedTemplate({newPageGroup, band(BandKind::MasterData, 10, "[amount]")}),
         ledger(threeRows),
         {"Ga@10 1@20 2@30", "Gb@10 3@20"}},
        {"repeated group header: the account heading atop each page its group continues on",
         bandedTemplate({band(BandKind::PageHeader, 10, "H"), repeated,
                         band(BandKind::MasterData, 10, "[amount]")}),
         amounts(15),
         {"H@10 Ga@20 1@30 2@40 3@50 4@60 5@70 6@80", "H@10 Ga@20 7@30 8@40 9@50 10@60 11@70 12@80",
          "H@10 Ga@20 13@30 14@40 15@50"}},
        {"without the flag page 2 starts mid-account, as it always did",
         bandedTemplate({band(BandKind::PageHeader, 10, "H"),
                         groupHeader("[account]", "G[account]"),
                         band(BandKind::MasterData, 10, "[amount]")}),
         amounts(15),
         {"H@10 Ga@20 1@30 2@40 3@50 4@60 5@70 6@80", "H@10 7@20 8@30 9@40 10@50 11@60 12@70 13@80",
          "H@10 14@20 15@30"}},
        {"a group that starts a page is headed once",
         bandedTemplate({band(BandKind::PageHeader, 10, "H"), repeated,
                         band(BandKind::MasterData, 10, "[amount]")}),
         accountRows({{"a", 6}, {"b", 2}}),
         {"H@10 Ga@20 1@30 2@40 3@50 4@60 5@70 6@80", "H@10 Gb@20 7@30 8@40"}},
        {"a group footer alone on the next page keeps its heading",
         bandedTemplate({band(BandKind::PageHeader, 10, "H"), repeated,
                         band(BandKind::MasterData, 10, "[amount]"),
                         band(BandKind::GroupFooter, 10, "S[SUM([amount])]"),
                         band(BandKind::ReportSummary, 10, "T")}),
         accountRows({{"a", 6}, {"b", 1}}),
         {"H@10 Ga@20 1@30 2@40 3@50 4@60 5@70 6@80", "H@10 Ga@20 S21@30 Gb@40 7@50 S7@60 T@70"}},
        {"visible-when hides a band; aggregates still take every row",
         bandedTemplate({hidden, band(BandKind::ReportSummary, 10, "n[COUNT()]")}),
         amounts(3),
         {"2@10 3@20 n3@30"}},
        {"column header and footer on each page, page totals",
         bandedTemplate({band(BandKind::ColumnHeader, 10, "C"),
                         band(BandKind::MasterData, 10, "[amount]"),
                         band(BandKind::ColumnFooter, 10, "c[SUM([amount])]"),
                         band(BandKind::PageFooter, 10, "p[SUM([amount])]")}),
         amounts(8),
         {"C@10 1@20 2@30 3@40 4@50 5@60 c15@70 p15@80", "C@10 6@20 7@30 8@40 c21@50 p21@80"}},
        {"running totals and line numbers within the group",
         bandedTemplate({groupHeader("[account]", "G"),
                         band(BandKind::MasterData, 10, "[LINE#]:[SUM([amount])]:[ROW#]")}),
         ledger(threeRows),
         {"G@10 1:1:1@20 2:3:2@30 G@40 1:3:3@50"}},
        {"running totals over all rows without groups",
         bandedTemplate({band(BandKind::MasterData, 10, "[LINE#]:[SUM([amount])]")}),
         amounts(3),
         {"1:1@10 2:3@20 3:6@30"}},
        {"a band taller than the page is cut, once per page",
         bandedTemplate({tall}),
         amounts(2),
         {"1@10", "2@10"}},
        {"no rows: title and summary still print, totals are empty",
         bandedTemplate({band(BandKind::ReportTitle, 10, "T"),
                         band(BandKind::MasterData, 10, "[amount]"),
                         band(BandKind::ReportSummary, 10, "s[SUM([amount])] m[MAX([amount])]")}),
         amounts(0),
         {"T@10 s0 m@20"}},
        {"the summary moves to a new page when it does not fit",
         bandedTemplate({band(BandKind::MasterData, 10, "[amount]"),
                         band(BandKind::ReportSummary, 10, "s[SUM([amount])]")}),
         amounts(8),
         {"1@10 2@20 3@30 4@40 5@50 6@60 7@70 8@80", "s36@10"}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(describe(prepared(c.report, &c.data)), c.pages);
    }
}

// A page object keeps its y of 0 from the edge of the paper, not from the margin, and comes before
// the bands in the object list. Two bands of 40 mm fill the 80 mm, so three rows need two pages.
TEST(Bands, PageObjectsPrintOnEveryPageBeneathTheBands) {
    Template report = bandedTemplate({band(BandKind::MasterData, 40, "[amount]")});
    report.pages[0].objects.push_back(memo("W[PAGE#]", 5, "Watermark"));
    MemoryDataSet data = amounts(3);
    EXPECT_EQ(describe(prepared(report, &data)),
              (std::vector<std::string>{"W1@0 1@10 2@50", "W2@0 3@10"}));
}

// Each page records which band placed which objects (tagged PDFs make rows and headings of
// them), counted after the page's own objects.
TEST(Bands, PagesRecordTheBandsThatPlacedTheirObjects) {
    Template report = bandedTemplate(
        {band(BandKind::PageHeader, 10, "H"), groupHeader("[account]", "G[account]"),
         band(BandKind::MasterData, 10, "[amount]"), band(BandKind::PageFooter, 10, "P[PAGE#]")});
    report.pages[0].objects.push_back(memo("W", 5, "Watermark"));
    // Page 1 holds the header, two headings with two rows each, and the footer: 1 + 6 + 1 = 8
    // bands of 10 mm, exactly the 80 mm. The third row of b is what makes a second page.
    MemoryDataSet data = ledger({{"a", 1, 1}, {"a", 1, 2}, {"b", 2, 3}, {"b", 2, 4}, {"b", 2, 5}});
    const PreparedReport pages = prepared(report, &data);
    ASSERT_EQ(pages.pages.size(), 2u);
    const auto kinds = [](const PreparedPage& page) {
        std::vector<std::pair<BandKind, std::size_t>> listed;
        for (const PlacedBand& placed : page.bands) {
            // first and end are indexes into page.objects, with end one past the last object; the
            // bands of this test hold one object each.
            EXPECT_EQ(placed.end, placed.first + 1);
            listed.emplace_back(placed.kind, placed.first);
        }
        return listed;
    };
    using K = BandKind;
    // Index 0 is the watermark, so the header starts the count at 1 and the footer ends it at 8.
    EXPECT_EQ(kinds(pages.pages[0]),
              (std::vector<std::pair<BandKind, std::size_t>>{{K::PageHeader, 1},
                                                             {K::GroupHeader, 2},
                                                             {K::MasterData, 3},
                                                             {K::MasterData, 4},
                                                             {K::GroupHeader, 5},
                                                             {K::MasterData, 6},
                                                             {K::MasterData, 7},
                                                             {K::PageFooter, 8}}));
    // Ties the indexes to the objects: the second group header is listed with first = 5, and
    // object 5 is indeed the heading of b.
    EXPECT_EQ(std::get<TextObject>(pages.pages[0].objects[5].content).text, "Gb");
    // The indexes start again on each page, again after the watermark, so the header of page 2 is
    // at 1 as well.
    EXPECT_EQ(kinds(pages.pages[1]).front(), (std::pair<BandKind, std::size_t>{K::PageHeader, 1}));
}

// Group, page and report totals against sums computed here, over enough rows for many pages.
TEST(Bands, TotalsMatchSumsOfTheRows) {
    // The fixed seed, with a generator whose sequence the C++ standard lays down, gives the same
    // rows on each run, so a failure can be repeated.
    std::mt19937 random(7);
    std::vector<std::tuple<std::string, int, double>> rows;
    for (int account = 0; account < 9; ++account) {
        // From 0 to 39 rows. An account that draws 0 has no row, and therefore no group in the
        // expected map or on the pages.
        const int count = static_cast<int>(random() % 40);
        for (int i = 0; i < count; ++i)
            rows.emplace_back("acc" + std::to_string(account), i,
                              static_cast<double>(random() % 100000) / 100);
    }
    MemoryDataSet data = ledger(rows);
    // The texts of both footers and of the summary begin with a letter and separate their values
    // by spaces, so that the scan below can tell them from the rows. The group heading prints
    // nothing, as its text would be taken for an amount.
    Template report =
        bandedTemplate({band(BandKind::PageHeader, 7, "H"), groupHeader("[account]", ""),
                        band(BandKind::MasterData, 5, "[amount]"),
                        band(BandKind::GroupFooter, 5, "G [account] [SUM([amount])] [COUNT()]"),
                        band(BandKind::PageFooter, 5, "P [SUM([amount])]"),
                        band(BandKind::ReportSummary, 5, "R [SUM([amount])] [AVG([amount])]")},
                       150);
    report.pages[0].bands[1].objects.clear();
    PreparedReport result = prepared(report, &data);
    ASSERT_GT(result.pages.size(), 3u);

    std::map<std::string, std::pair<double, int>> expectedGroups;
    double total = 0;
    for (const auto& [account, day, amount] : rows) {
        expectedGroups[account].first += amount;
        expectedGroups[account].second += 1;
        total += amount;
    }
    std::map<std::string, std::pair<double, int>> printedGroups;
    // Amounts are never negative, so -1 cannot be a real total: if the summary does not print, the
    // comparisons at the end fail.
    double printedTotal = -1, printedAverage = -1, sumOfPageTotals = 0;
    for (const PreparedPage& page : result.pages) {
        double rowsOnPage = 0;
        bool pageFooterSeen = false;
        for (const ReportObject& object : page.objects) {
            const std::string& text = std::get<TextObject>(object.content).text;
            char account[32];
            double sum = 0, average = 0;
            int count = 0;
            // Matches a text such as "G acc3 1234.5 17", and only if all three values are read.
            // The width 31 leaves room for the closing zero in account[32].
            if (std::sscanf(text.c_str(), "G %31s %lf %d", account, &sum, &count) == 3) {
                printedGroups[account] = {sum, count};
            } else if (std::sscanf(text.c_str(), "P %lf", &sum) == 1) {
                // rowsOnPage holds the rows met so far on this page, so the comparison relies on
                // the footer coming after the page's rows in the object list.
                EXPECT_NEAR(sum, rowsOnPage, 1e-6);
                sumOfPageTotals += sum;
                pageFooterSeen = true;
            } else if (std::sscanf(text.c_str(), "R %lf %lf", &sum, &average) == 2) {
                printedTotal = sum;
                printedAverage = average;
            } else if (text != "H") {
                // What matched nothing above is the amount of a row. std::stod throws for a text
                // that is no number, so a stray text fails the test instead of being passed over.
                rowsOnPage += std::stod(text);
            }
        }
        EXPECT_TRUE(pageFooterSeen);
    }
    // The sizes are compared first because printedGroups[account] below would quietly add an
    // account that was not printed.
    ASSERT_EQ(printedGroups.size(), expectedGroups.size());
    for (const auto& [account, expected] : expectedGroups) {
        EXPECT_NEAR(printedGroups[account].first, expected.first, 1e-6) << account;
        EXPECT_EQ(printedGroups[account].second, expected.second) << account;
    }
    EXPECT_NEAR(printedTotal, total, 1e-6);
    EXPECT_NEAR(printedAverage, total / static_cast<double>(rows.size()), 1e-6);
    // A row belongs to exactly one page, so the page totals add up to the grand total; a row
    // counted twice or lost at a page break would show here.
    EXPECT_NEAR(sumOfPageTotals, total, 1e-6);
}

// A detail query runner over rows in memory: the lines of the master row's voucher.
class LinesRunner {
public:
    explicit LinesRunner(std::vector<std::pair<int, std::string>> lines)
        : lines_(std::move(lines)) {}

    // Stands in for a database: the SQL is only recorded, and the rows are picked by the voucher
    // number that the lookup returns for the current master row. The caller owns the data set it
    // gets.
    std::unique_ptr<DataSet> operator()(const std::string& sql, const ParameterLookup& parameter) {
        sqls.push_back(sql);
        std::optional<Value> voucher = parameter("VOUCHER_NO"); // ASCII case ignored
        if (!voucher)
            throw Error(ErrorKind::UnknownName, "no parameter voucher_no");
        // A name that is no field must give an empty optional, which a runner can tell apart from
        // a field whose value is null.
        EXPECT_FALSE(parameter("no_such_field").has_value());
        // A voucher without lines, such as 1, gets an empty data set and not a null pointer.
        auto rows = std::make_unique<MemoryDataSet>("lines", std::vector<std::string>{"item"});
        for (const auto& [number, item] : lines_)
            if (number == voucher->toNumber())
                rows->addRow({Value(item)});
        rows->first();
        return rows;
    }
    // Public so that the test can see how often the runner was called and with what text.
    std::vector<std::string> sqls;

private:
    std::vector<std::pair<int, std::string>> lines_;
};

TEST(Bands, MasterDetailWithNoneOneAndManyDetailRows) {
    MemoryDataSet vouchers("DSREPORT", {"voucher_no"});
    for (int number : {1, 2, 3})
        vouchers.addRow({Value(number)});
    // Shared between the test and the callback given to the engine. A runner copied into the
    // callback would record its calls where the test cannot read them.
    auto runner = std::make_shared<LinesRunner>(
        std::vector<std::pair<int, std::string>>{{2, "pen"}, {3, "ink"}, {3, "paper"}, {3, "nib"}});
    // In a detail band LINE# and COUNT() go by the lines of the current voucher, so both start
    // again at 1 under the next one.
    Band detail = band(BandKind::DetailData, 5, "[LINE#] [lines.\"item\"] [COUNT()]");
    detail.query = "SELECT * FROM lines WHERE voucher_no = :voucher_no";
    Template report = bandedTemplate({band(BandKind::MasterData, 5, "V[voucher_no]"), detail,
                                      band(BandKind::ReportSummary, 5, "n[COUNT()]")},
                                     200);
    Report engine;
    engine.setTemplate(report);
    engine.setMainDataSet(&vouchers);
    engine.setDetailQueryRunner([runner](const std::string& sql, const ParameterLookup& parameter) {
        return (*runner)(sql, parameter);
    });
    ASSERT_EQ(engine.prepare(), PrepareResult::Done) << engine.lastError();
    // V1 has no lines and is followed at once by V2. Under V3 the line number and the running
    // count both go 1, 2, 3, although voucher 2 had a line before. The summary prints 3, the
    // number of vouchers, not 4, the number of lines.
    EXPECT_EQ(describe(engine.preparedReport()),
              (std::vector<std::string>{"V1@10 V2@15 1 pen 1@20 V3@25 1 ink 1@30 2 paper 2@35 "
                                        "3 nib 3@40 n3@45"}));
    // One query for each voucher, the one without lines included. The text arrives with
    // :voucher_no still in it, since values travel only through the lookup.
    EXPECT_EQ(runner->sqls.size(), 3u);
    EXPECT_EQ(runner->sqls[0], detail.query);

    // Without a runner, a band with a query stops prepare with a message naming the band.
    Report without;
    // band() names each band "Band", so this one gets a name of its own that the message can be
    // checked for.
    report.pages[0].bands[1].name = "Lines";
    without.setTemplate(report);
    without.setMainDataSet(&vouchers);
    EXPECT_EQ(without.prepare(), PrepareResult::Failed);
    EXPECT_NE(without.lastError().find("Lines (page 1), row 1"), std::string::npos)
        << without.lastError();
}

TEST(Bands, DetailBandOverANamedDataSet) {
    MemoryDataSet masters = amounts(2);
    MemoryDataSet notes("notes", {"text"});
    notes.addRow({Value("x")});
    notes.addRow({Value("y")});
    Band detail = band(BandKind::DetailData, 10, "[notes.text][amount]");
    // The resolver below compares with NOTES, so it has to get the name just as the band gives it.
    // The expression [notes.text] uses the name the data set itself carries.
    detail.dataSet = "NOTES";
    Report engine;
    engine.setTemplate(bandedTemplate({band(BandKind::MasterData, 10, "[amount]"), detail}));
    engine.setMainDataSet(&masters);
    // Hands out a pointer to a local data set and no ownership, so notes has to outlive the
    // prepare.
    engine.setDataSetResolver([&notes](const std::string& name) -> DataSet* {
        return name == "NOTES" ? &notes : nullptr;
    });
    ASSERT_EQ(engine.prepare(), PrepareResult::Done) << engine.lastError();
    // Both notes print under each of the two masters, so the detail data set is read from its
    // first row again every time.
    EXPECT_EQ(describe(engine.preparedReport()),
              (std::vector<std::string>{"1@10 x1@20 y1@30 2@40 x2@50 y2@60"}));
}

TEST(Bands, StretchGrowsTheBandToItsWrappedText) {
    // Has to come first: a stretching band measures its text with Qt fonts, which need a running
    // QGuiApplication.
    engine_test::ensureGuiApplication();
    Band data = band(BandKind::MasterData, 6, "[text]");
    data.stretch = true;
    // Paper of 297 mm leaves 277 mm between the margins, so the whole test stays on one page and
    // the y values follow directly from one another.
    Template report = bandedTemplate({data, band(BandKind::ReportSummary, 5, "end")}, 297);
    MemoryDataSet rows("DSREPORT", {"text"});
    rows.addRow({Value("short")});
    std::string longText;
    for (int i = 0; i < 40; ++i)
        longText += "word" + std::to_string(i) + " ";
    rows.addRow({Value(longText)});
    PreparedReport result = prepared(report, &rows);
    ASSERT_EQ(result.pages.size(), 1u);
    const auto& objects = result.pages[0].objects;
    ASSERT_EQ(objects.size(), 3u);
    EXPECT_EQ(objects[0].rect.height, 6); // fits: unchanged
    // The top margin of 10 plus the first row's unchanged 6.
    EXPECT_EQ(objects[1].rect.y, 16);
    EXPECT_GT(objects[1].rect.height, 20); // 40 words in 40 mm take many lines
    // The next band follows the grown height. If only the object grew and not its band, the
    // summary would sit at 16 + 6 = 22, on top of the text.
    EXPECT_EQ(objects[2].rect.y, 16 + objects[1].rect.height);

    // Without stretch the text keeps its box.
    report.pages[0].bands[0].stretch = false;
    EXPECT_EQ(prepared(report, &rows).pages[0].objects[1].rect.height, 6);
}

TEST(Bands, SinkGetsTheSamePagesAsThePreparedReport) {
    // The header prints TOTALPAGES, which is not known while page 1 is laid out. The sink must
    // still get each page with the right number in it, as the report in memory has it.
    Template report =
        bandedTemplate({band(BandKind::PageHeader, 10, "H [PAGE#] of [TOTALPAGES]"),
                        groupHeader("[day]", "D[day]"), band(BandKind::MasterData, 10, "[amount]"),
                        band(BandKind::GroupFooter, 10, "[SUM([amount])]"),
                        band(BandKind::PageFooter, 10, "[SUM([amount])]")});
    MemoryDataSet data("DSREPORT", {"day", "amount"});
    // Integer division makes groups of seven rows: rows 0 to 6 are day 0, and the last group, day
    // 14, has only rows 98 and 99. Groups therefore break at changing places on the page.
    for (int i = 0; i < 100; ++i)
        data.addRow({Value(i / 7), Value(i)});
    Report engine;
    engine.setTemplate(report);
    engine.setMainDataSet(&data);
    ASSERT_EQ(engine.prepare(), PrepareResult::Done);
    // A copy, because the next prepare on the same engine leaves its prepared report without
    // pages.
    const PreparedReport inMemory = engine.preparedReport();
    std::vector<PreparedPage> streamed;
    // The same engine and data set are used again, so this also shows that prepare goes back to
    // the first row. push_back returns nothing; the comma gives the lambda the value true, which
    // means go on.
    ASSERT_EQ(
        engine.prepare([&](const PreparedPage& page) { return streamed.push_back(page), true; }),
        PrepareResult::Done);
    EXPECT_TRUE(engine.preparedReport().pages.empty());
    EXPECT_EQ(streamed, inMemory.pages);
    ASSERT_GT(streamed.size(), 5u);
    // The last header must show the same number twice, since the last page is also the page count.
    EXPECT_EQ(std::get<TextObject>(streamed.back().objects[0].content).text,
              "H " + std::to_string(streamed.size()) + " of " + std::to_string(streamed.size()));
    // A sink that stops cancels.
    EXPECT_EQ(engine.prepare([](const PreparedPage&) { return false; }), PrepareResult::Cancelled);
}

// A master band of no height prints every row at one place; the page is cut at its object
// limit all the same, so a streamed render holds a bounded page however many rows there are.
TEST(Bands, PagesOfBandsWithoutHeightStopAtTheObjectLimit) {
    // Rows of height 0 never fill a page. Of rows 0.001 mm high, 70,000 would fit in the 70 mm
    // below the header, so there too it is the object limit that ends the page.
    for (const double height : {0.0, 0.001}) {
        SCOPED_TRACE(height);
        Template report = bandedTemplate({band(BandKind::PageHeader, 10, "P[PAGE#]"),
                                          band(BandKind::MasterData, height, "[amount]"),
                                          band(BandKind::ReportSummary, 10, "[SUM([amount])]")});
        constexpr int kRows = 200000;
        MemoryDataSet data("DSREPORT", {"amount"});
        for (int i = 0; i < kRows; ++i)
            data.addRow({Value(1)});
        Report engine;
        engine.setTemplate(report);
        engine.setMainDataSet(&data);
        std::size_t pages = 0;
        std::size_t rows = 0;
        std::size_t largest = 0;
        std::string total;
        ASSERT_EQ(engine.prepare([&](const PreparedPage& page) {
            ++pages;
            // Measured on the pages as they arrive, since nothing is kept: the largest page is
            // what a streamed render has to hold at once.
            largest = std::max(largest, page.objects.size());
            for (const ReportObject& object : page.objects) {
                const std::string& text = std::get<TextObject>(object.content).text;
                // A row prints exactly "1", while a header reads P1, P2 and so on and the summary
                // prints 200000, so rows can be counted by their text.
                rows += text == "1" ? 1 : 0;
                // The length keeps out the rows and the P keeps out the headers, which leaves only
                // the summary.
                if (text.size() > 1 && text[0] != 'P')
                    total = text;
            }
            return true;
        }),
                  PrepareResult::Done);
        EXPECT_EQ(rows, static_cast<std::size_t>(kRows)) << "every row printed once";
        EXPECT_EQ(total, std::to_string(kRows));
        EXPECT_LE(largest, kMaxObjectsPerBandedPage);
        // The page header uses one object of each page, so limit - 1 rows fit. The division rounds
        // down and the 1 adds the last, partly filled page, which also takes the summary. If the
        // limit were 1,000, this would be 200000 / 999 + 1 = 201 pages.
        EXPECT_EQ(pages, static_cast<std::size_t>(kRows) / (kMaxObjectsPerBandedPage - 1) + 1);
    }
}

TEST(Bands, FaultsNameTheBandAndObject) {
    // messagePart is only a piece of the expected message, so the wording around the names and the
    // place can change without breaking the test.
    struct Case {
        const char* what;
        std::vector<Band> bands;
        std::string messagePart;
    };
    // Band and object get different names here, so the message shows whether it names both, and in
    // the right order.
    Band named = band(BandKind::PageHeader, 10, "[SUM([amount])]");
    named.name = "PageHeader1";
    named.objects[0].name = "Memo3";
    Band broken = band(BandKind::GroupFooter, 10, "[1 +]");
    broken.name = "GroupFooter1";
    broken.objects[0].name = "Memo4";
    // The expression is well formed and fails only when a row is read, because the account "a"
    // cannot be multiplied by 2. That is why the expected message carries a row number.
    Band failing = band(BandKind::MasterData, 10, "[SUM([account] * 2)]");
    failing.name = "MasterData1";
    // band() leaves the condition empty, which is the fault this case is about.
    Band noCondition = band(BandKind::GroupHeader, 10, "");
    noCondition.name = "GroupHeader1";
    const Case cases[] = {
        {"aggregate before its rows",
         {named},
         "Memo3 in PageHeader1 (page 1): SUM cannot stand in a page header band"},
        {"syntax",
         {groupHeader("[account]", ""), band(BandKind::MasterData, 10, ""), broken},
         "Memo4 in GroupFooter1 (page 1): syntax"},
        {"an aggregate's argument fails on a row",
         {failing},
         "Memo in MasterData1 (page 1), row 1"},
        {"group without condition", {noCondition}, "GroupHeader1 (page 1): a group header needs"},
        {"footer without header", {band(BandKind::GroupFooter, 10, "")}, "no group header"},
        {"nested aggregates",
         {band(BandKind::ReportSummary, 10, "[SUM(MAX([amount]))]")},
         "cannot be inside another aggregate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One row is enough to make the failing argument run, and it fixes the row number in the
        // message at 1.
        MemoryDataSet data = ledger({{"a", 1, 1}});
        Report engine;
        engine.setTemplate(bandedTemplate(c.bands));
        engine.setMainDataSet(&data);
        EXPECT_EQ(engine.prepare(), PrepareResult::Failed);
        EXPECT_NE(engine.lastError().find(c.messagePart), std::string::npos) << engine.lastError();
    }
}

TEST(Bands, AggregatesOutsideBandsAreTheHostsFunctionsAsBefore) {
    Template report;
    // A page without bands, where SUM is no aggregate but a function name like any other.
    report.pages.emplace_back();
    report.pages[0].objects.push_back(memo("[SUM([amount])]", 5));
    MemoryDataSet data = amounts(2);
    Report engine;
    engine.setTemplate(report);
    engine.setMainDataSet(&data);
    // With no handler set, nobody knows the name SUM, so prepare fails instead of printing a
    // total.
    EXPECT_EQ(engine.prepare(), PrepareResult::Failed);
    EXPECT_NE(engine.lastError().find("unknown function SUM"), std::string::npos);
    // p1 is the argument as written, not its value, so the text comes out as "host sum of
    // [amount]" with the brackets still in it. Setting the handler after a failed prepare is
    // enough for the next one to succeed.
    engine.setUserFunctionHandler([](const std::string& name, const std::string& p1,
                                     const std::string&, const std::string&, Value& val) {
        if (name == "SUM")
            val = "host sum of " + p1;
    });
    ASSERT_EQ(engine.prepare(), PrepareResult::Done);
    EXPECT_EQ(std::get<TextObject>(engine.preparedReport().pages[0].objects[0].content).text,
              "host sum of [amount]");
    // MIN and MAX of two values are still the ordinary functions.
    EXPECT_EQ(engine.evaluate("MIN(3, 2)"), Value(2));
}

TEST(Bands, PagesWithoutBandsBesideBandedOnesPrintOnce) {
    Template report = bandedTemplate({band(BandKind::MasterData, 10, "[amount]")});
    Page cover;
    cover.objects.push_back(memo("cover [amount] [PAGE#]", 5));
    // The cover goes in front of the banded page and prints once, with the amount of the first
    // row, though there are two rows. After it the bands start at the first row again, so 1 prints
    // on both pages.
    report.pages.insert(report.pages.begin(), cover);
    MemoryDataSet data = amounts(2);
    EXPECT_EQ(describe(prepared(report, &data)),
              (std::vector<std::string>{"cover 1 1@0", "1@10 2@20"}));
}

} // namespace

namespace {

TEST(Bands, ReadmeLedgerExamplePrepares) {
    // Needed before the template is prepared in case its bands stretch and their texts have to be
    // measured.
    engine_test::ensureGuiApplication();
    Report report;
    report.loadFromBytes(engine_test::readmeExample("<!-- example-banded-template -->"));
    EXPECT_EQ(report.reportName(), "日记账 General ledger");
    MemoryDataSet data("DSREPORT", {"account", "entry_date", "memo", "amount"});
    std::map<std::string, double> subtotals;
    double total = 0;
    for (int i = 0; i < 300; ++i) {
        // i / 100 is 0, 1 or 2, so the rows fall into the accounts 100, 101 and 102, one hundred
        // rows each and already in order.
        const std::string account = "10" + std::to_string(i / 100);
        const double amount = (i % 7) * 10.25;
        // Every fiftieth memo is a run of 300 letters without a space, so it offers no word break
        // to wrap at; the others are one short word.
        data.addRow({Value(account), Value("2026-01-0" + std::to_string(1 + i % 9)),
                     Value(i % 50 == 0 ? std::string(300, 'x') : "entry"), Value(amount)});
        // For account 100, fourteen full runs of 0 to 6 add up to 294 and rows 98 and 99 add 0 and
        // 1, so the subtotal is 295 * 10.25 = 3,023.75.
        subtotals[account] += amount;
        total += amount;
    }
    report.setMainDataSet(&data);
    ASSERT_EQ(report.prepare(), PrepareResult::Done) << report.lastError();
    const auto& pages = report.preparedReport().pages;
    ASSERT_GT(pages.size(), 5u);
    std::vector<std::string> texts;
    for (const PreparedPage& page : pages)
        for (const ReportObject& object : page.objects)
            texts.push_back(std::get<TextObject>(object.content).text);
    // Compares whole texts, so label, entry count, thousands separator and decimals all have to be
    // right.
    auto has = [&](const std::string& text) {
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    };
    EXPECT_TRUE(has("Subtotal 100 (100 entries): " + formatFloat("#,##0.00", subtotals["100"])));
    EXPECT_TRUE(has("Subtotal 102 (100 entries): " + formatFloat("#,##0.00", subtotals["102"])));
    EXPECT_TRUE(has("Grand total: " + formatFloat("#,##0.00", total)));
    // The page footer is the last band placed on a page, so its text is the last object in the
    // list.
    const std::string lastFooter = std::get<TextObject>(pages.back().objects.back().content).text;
    EXPECT_NE(lastFooter.find("Page " + std::to_string(pages.size()) + " of " +
                              std::to_string(pages.size())),
              std::string::npos)
        << lastFooter;
}

} // namespace

namespace {

// Stretching bands measure a text as Qt lays it out in the renderer's font (a quick path
// handles short ASCII texts; it must agree with the full layout).
TEST(Bands, TextHeightsAgreeWithQtLayout) {
    engine_test::ensureGuiApplication();
    // Nothing is drawn on this image; it only gives the font metrics a device whose resolution the
    // test can set.
    QImage device(1, 1, QImage::Format_ARGB32);
    // 72 dots per inch make one pixel one point: 72 / 0.0254 = 2834.6, rounded to 2835 dots per
    // metre.
    const int dotsPerMeter = static_cast<int>(72 / 0.0254 + 0.5);
    device.setDotsPerMeterX(dotsPerMeter);
    device.setDotsPerMeterY(dotsPerMeter);
    const double pixelsPerMm = 72 / 25.4;
    std::mt19937 random(1);
    for (const char* family : {"Sans", "WenQuanYi Micro Hei"}) {
        for (double size : {8.0, 13.5}) {
            TextStyle style;
            style.font.family = family;
            style.font.size = size;
            QFontMetricsF metrics(toQFont(style.font), &device);
            for (int i = 0; i < 200; ++i) {
                std::string text;
                const int length = 1 + static_cast<int>(random() % 30);
                // About a quarter of the characters are spaces, so runs of spaces and spaces at
                // either end turn up too, which is where wrapping is easiest to get wrong. The
                // rest are the codes 33 to 126, the visible ASCII characters.
                for (int k = 0; k < length; ++k)
                    text += random() % 4 == 0 ? ' ' : static_cast<char>(33 + random() % 94);
                // Every tenth text ends in characters outside ASCII, which the quick path does not
                // handle, so both ways of measuring are covered.
                if (i % 10 == 0)
                    text += "合计";
                const double width = 5 + static_cast<double>(random() % 80);
                // The text wraps in the box width less the padding on both sides; the height of
                // 1e6 puts no limit on the number of lines. The padding above and below is added
                // back once the height is in millimetres.
                const QRectF box(0, 0, (width - 2 * kTextBoxPaddingMm) * pixelsPerMm, 1e6);
                const double expected =
                    metrics.boundingRect(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                                         QString::fromUtf8(text))
                            .height() /
                        pixelsPerMm +
                    2 * kTextBoxPaddingMm;
                // Agreement to within a few units in the last place, not merely to a fraction of a
                // millimetre: a small difference in height can decide whether a band still fits on
                // its page.
                EXPECT_DOUBLE_EQ(textBoxHeightMm(text, style, width), expected)
                    << family << " " << size << " '" << text << "' in " << width << " mm";
            }
        }
    }
}

} // namespace
