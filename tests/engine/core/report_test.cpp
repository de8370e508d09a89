/*
 * Checks Report from template and data rows to finished pages, mostly through a fixture with two
 * template pages over one main data set. A test adds rows, changes the template in place, calls
 * prepare and reads the prepared pages, or the error, that the report then holds. Copies come row
 * by row, so with two template pages row r (from 0) owns the pages 2r and 2r + 1. Further tests
 * cover the callbacks that can steer or stop a run, data sets that do not know their size, and
 * loading and saving.
 */
#include "engine/core/error.h"
#include "engine/core/expression.h"
#include "engine/core/report.h"
#include "engine/core/template_format.h"
#include "tests/engine/core/core_fixture.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace engine;

namespace {

// The reference points into the object and is good only as long as that object. An object that is
// not a text makes std::get throw, which fails the test.
const std::string& textOf(const ReportObject& object) {
    return std::get<TextObject>(object.content).text;
}

// A report "Orders" with two template pages over DSREPORT (name, amount).
class PrepareTest : public ::testing::Test {
protected:
    // Tests reach the objects by index: on the first page 0 is Memo1, 1 is Check1 and 2 is Bar1;
    // on the second page 0 is Memo2. The data set is still empty here. The report is given its
    // address, so rows that a test adds later are seen by prepare.
    PrepareTest() {
        Template report;
        report.name = "Orders";
        Page first;
        first.objects.push_back(engine_test::object(
            "Memo1", {10, 10, 80, 8},
            TextObject{
                "[DSREPORT.\"name\"]: [amount] ([PAGE#]/[TOTALPAGES], row [ROW#])", {}, {}, {}}));
        CheckBoxObject box;
        box.expression = "[amount] > 10";
        first.objects.push_back(engine_test::object("Check1", {10, 20, 5, 5}, box));
        BarcodeObject barcode;
        barcode.expression = "'NO-' + [name]";
        first.objects.push_back(engine_test::object("Bar1", {10, 30, 50, 10}, barcode));
        Page second;
        // A setup different from the first page's shows that each copy keeps the setup of its own
        // template page.
        second.setup.orientation = Orientation::Landscape;
        second.objects.push_back(engine_test::object(
            "Memo2", {0, 0, 50, 8}, TextObject{"[REPORTNAME] end of [name]", {}, {}, {}}));
        report.pages = {first, second};
        engine.setTemplate(report);
        engine.setMainDataSet(&data);
    }

    // Members end in reverse order: the report goes before the data set it points to, and the
    // registered kinds outlive both.
    engine_test::AllKindsRegistered kinds;
    MemoryDataSet data{"DSREPORT", {"name", "amount"}};
    Report engine;
};

TEST_F(PrepareTest, ThreeRowsGiveThreeCopiesEachFromItsOwnRow) {
    data.addRow({Value("A"), Value(5)});
    data.addRow({Value("B"), Value(20)});
    data.addRow({Value("C"), Value(7.5)});
    data.next(); // prepare starts from the first row wherever the cursor is
    ASSERT_EQ(engine.prepare(), PrepareResult::Done) << engine.lastError();
    const auto& pages = engine.preparedReport().pages;
    // Three rows times two template pages; the fixed indexes below need all six.
    ASSERT_EQ(pages.size(), 6u);
    EXPECT_EQ(engine.preparedReport().reportName, "Orders");
    // PAGE# runs on through all copies, while ROW# counts rows. The total of 6 stands on the very
    // first page, so it must be known before the later pages are made.
    EXPECT_EQ(textOf(pages[0].objects[0]), "A: 5 (1/6, row 1)");
    EXPECT_EQ(textOf(pages[2].objects[0]), "B: 20 (3/6, row 2)");
    EXPECT_EQ(textOf(pages[4].objects[0]), "C: 7.5 (5/6, row 3)");
    EXPECT_EQ(textOf(pages[5].objects[0]), "Orders end of C");
    // The expression is [amount] > 10, which is false for 5 and true for 20.
    EXPECT_FALSE(std::get<CheckBoxObject>(pages[0].objects[1].content).checked);
    EXPECT_TRUE(std::get<CheckBoxObject>(pages[2].objects[1].content).checked);
    EXPECT_EQ(std::get<BarcodeObject>(pages[4].objects[2].content).value, "NO-C");
    EXPECT_EQ(pages[1].setup.orientation, Orientation::Landscape);
    // The template itself is untouched.
    EXPECT_EQ(textOf(engine.reportTemplate().pages[0].objects[0]).substr(0, 2), "[D");
}

TEST_F(PrepareTest, NoRowGivesOneCopy) {
    // Drops the check box and the barcode, leaving only the memo whose text is replaced below.
    engine.reportTemplate().pages[0].objects.resize(1);
    textOf(engine.reportTemplate().pages[0].objects[0]); // still there
    std::get<TextObject>(engine.reportTemplate().pages[0].objects[0].content).text =
        "[PAGE#] of [TOTALPAGES], row [ROW#]";
    // The page itself stays, though empty, and still counts: the total is 2. ROW# is 0 because
    // there is no row.
    engine.reportTemplate().pages[1].objects.clear();
    ASSERT_EQ(engine.prepare(), PrepareResult::Done) << engine.lastError();
    const auto& pages = engine.preparedReport().pages;
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(textOf(pages[0].objects[0]), "1 of 2, row 0");
}

TEST_F(PrepareTest, FieldsOfTheOneCopyWithoutRowsReadAsNull) {
    engine.reportTemplate().pages[0].objects.resize(1);
    // A null field gives empty text, so nothing stands between the bars, and comparing it with
    // NULL is true, which picks 'none'.
    std::get<TextObject>(engine.reportTemplate().pages[0].objects[0].content).text =
        "<[DSREPORT.\"name\"]|[amount]|[name]|[IF(DSREPORT.\"amount\" = NULL, 'none', 'some')]>";
    engine.reportTemplate().pages.resize(1);
    ASSERT_EQ(engine.prepare(), PrepareResult::Done) << engine.lastError();
    ASSERT_EQ(engine.preparedReport().pages.size(), 1u);
    EXPECT_EQ(textOf(engine.preparedReport().pages[0].objects[0]), "<|||none>");
}

TEST_F(PrepareTest, NoMainDataSetGivesOneCopyAndNoPageGivesNothing) {
    engine.setMainDataSet(nullptr);
    // What is left of the template names no field, as there is no data set to supply one.
    engine.reportTemplate().pages.resize(1);
    engine.reportTemplate().pages[0].objects.resize(1);
    std::get<TextObject>(engine.reportTemplate().pages[0].objects[0].content).text = "[PAGE#]";
    ASSERT_EQ(engine.prepare(), PrepareResult::Done);
    EXPECT_EQ(engine.preparedReport().pages.size(), 1u);

    Report empty;
    // A report without pages is not an error: prepare ends normally with nothing in it.
    EXPECT_EQ(empty.prepare(), PrepareResult::Done);
    EXPECT_TRUE(empty.preparedReport().pages.empty());
}

TEST_F(PrepareTest, UnknownRowCountIsCountedForTotalPages) {
    // A data set that does not know its row count, like a forward-only query.
    class Streamed : public MemoryDataSet {
    public:
        using MemoryDataSet::MemoryDataSet;
        // Without a count from the data set, the total must be found by walking the rows.
        std::optional<std::size_t> rowCount() const override { return std::nullopt; }
    } streamed("DSREPORT", {"name", "amount"});
    streamed.addRow({Value("A"), Value(1)});
    streamed.addRow({Value("B"), Value(2)});
    engine.setMainDataSet(&streamed);
    ASSERT_EQ(engine.prepare(), PrepareResult::Done) << engine.lastError();
    // Two rows times two pages make 4, and page 3 is the first page of the second row.
    EXPECT_EQ(textOf(engine.preparedReport().pages[2].objects[0]), "B: 2 (3/4, row 2)");
}

// The handler gets the function name in upper case and each argument as source text, trimmed but
// not evaluated. It evaluates what it needs through the shared parser, which during prepare sees
// the current row and the report's own names.
TEST_F(PrepareTest, UserFunctionGetsArgumentTextsAndEvaluatesThemInTheCurrentRow) {
    data.addRow({Value("A"), Value(5)});
    data.addRow({Value("B"), Value(20)});
    std::get<TextObject>(engine.reportTemplate().pages[0].objects[0].content).text =
        "[MoneyToCn( [amount] * 2 , 'x,y')] [datetoen(  'mmm', #2024-03-05# )] [NoArgs()]";
    struct Call {
        std::string name, p1, p2, p3;
    };
    std::vector<Call> calls;
    engine.setUserFunctionHandler([&](const std::string& name, const std::string& p1,
                                      const std::string& p2, const std::string& p3, Value& val) {
        // The value comes in as null; a handler that leaves it so has not handled the function, as
        // the test for unhandled functions shows.
        EXPECT_TRUE(val.isNull());
        // Recorded before anything is evaluated. NOARGS evaluates NESTED, which enters this
        // handler again, so the outer call must be in the list first for the order checked below.
        calls.push_back({name, p1, p2, p3});
        if (name == "MONEYTOCN")
            val = "<" + sharedParser().evaluate(p1).toText() + "|" +
                  sharedParser().evaluate(p2).toText() + "|" +
                  sharedParser().evaluate("REPORTNAME").toText() + ">";
        else if (name == "DATETOEN")
            val = sharedParser().evaluate(p1).toText();
        else if (name == "NOARGS")
            val = sharedParser().evaluate("NESTED([name])");
        else if (name == "NESTED")
            val = "n:" + sharedParser().evaluate(p1).toText();
    });
    ASSERT_EQ(engine.prepare(), PrepareResult::Done) << engine.lastError();
    // The first row's amount 5 doubled gives 10 and the second row's 20 gives 40, so the same
    // argument text is evaluated anew in each row.
    EXPECT_EQ(textOf(engine.preparedReport().pages[0].objects[0]), "<10|x,y|Orders> mmm n:A");
    EXPECT_EQ(textOf(engine.preparedReport().pages[2].objects[0]), "<40|x,y|Orders> mmm n:B");
    ASSERT_GE(calls.size(), 4u);
    // Only the four calls of the first row are checked. The comma inside the quotes of 'x,y' does
    // not split the argument, and arguments that were not written arrive as empty strings.
    EXPECT_EQ(calls[0].name, "MONEYTOCN");
    EXPECT_EQ(calls[0].p1, "[amount] * 2");
    EXPECT_EQ(calls[0].p2, "'x,y'");
    EXPECT_EQ(calls[0].p3, "");
    EXPECT_EQ(calls[1].name, "DATETOEN");
    EXPECT_EQ(calls[1].p1, "'mmm'");
    EXPECT_EQ(calls[1].p2, "#2024-03-05#");
    EXPECT_EQ(calls[2].name, "NOARGS");
    EXPECT_EQ(calls[2].p1, "");
    EXPECT_EQ(calls[3].name, "NESTED");
    EXPECT_EQ(calls[3].p1, "[name]");
    // After prepare the shared parser has no report context any more.
    EXPECT_EQ(sharedParser().currentContext(), nullptr);
}

TEST_F(PrepareTest, UnhandledFunctionStopsPrepareWithAnError) {
    data.addRow({Value("A"), Value(5)});
    std::get<TextObject>(engine.reportTemplate().pages[1].objects[0].content).text = "[SumToCn(1)]";
    // Does nothing, so the value stays null and the call counts as unknown.
    engine.setUserFunctionHandler([](const std::string&, const std::string&, const std::string&,
                                     const std::string&, Value&) {});
    std::vector<std::string> reported;
    engine.setErrorCallback([&](const Error& error) {
        EXPECT_EQ(error.kind(), ErrorKind::UnknownFunction);
        reported.push_back(error.what());
    });
    EXPECT_EQ(engine.prepare(), PrepareResult::Failed);
    ASSERT_EQ(reported.size(), 1u);
    // The message names the object, its template page counted from 1, the row and the function in
    // upper case.
    EXPECT_EQ(reported[0], "Memo2 (page 2), row 1: unknown function SUMTOCN");
    EXPECT_EQ(engine.lastError(), reported[0]);
    // The first page of this row had no fault, but a failed run keeps none of its pages.
    EXPECT_TRUE(engine.preparedReport().pages.empty());
}

TEST_F(PrepareTest, HandlerExceptionsReachTheErrorCallback) {
    data.addRow({Value("A"), Value(5)});
    std::get<TextObject>(engine.reportTemplate().pages[1].objects[0].content).text =
        "[MoneyToCn('abc')]";
    engine.setUserFunctionHandler([](const std::string&, const std::string& p1, const std::string&,
                                     const std::string&, Value& val) {
        // The argument evaluates to the text abc, which is no number. The error thrown inside the
        // handler reaches the callback with its own kind.
        val = sharedParser().evaluate(p1).toNumber(); // a conversion error
    });
    // Starts with a kind that neither failure gives, so the checks cannot pass unless the callback
    // ran.
    ErrorKind kind = ErrorKind::NotImplemented;
    engine.setErrorCallback([&](const Error& error) { kind = error.kind(); });
    EXPECT_EQ(engine.prepare(), PrepareResult::Failed);
    EXPECT_EQ(kind, ErrorKind::Conversion);

    // An exception that is not one of the engine's own is reported as a Host error, with its text
    // kept in the message.
    engine.setUserFunctionHandler([](const std::string&, const std::string&, const std::string&,
                                     const std::string&,
                                     Value&) { throw std::runtime_error("host failure"); });
    EXPECT_EQ(engine.prepare(), PrepareResult::Failed);
    EXPECT_EQ(kind, ErrorKind::Host);
    EXPECT_NE(engine.lastError().find("host failure"), std::string::npos);
}

// A data set that holds something while it stands on a row (a database's read lock) must be
// told when prepare is done with it, however prepare ends; on an error before the error box.
TEST_F(PrepareTest, TheMainDataSetsWalkIsEndedHoweverPrepareEnds) {
    class Walked : public MemoryDataSet {
    public:
        using MemoryDataSet::MemoryDataSet;
        // Counts the calls, so the test sees a missing call as well as a second one.
        void endWalk() override { ++ended; }
        int ended = 0;
    } walked("DSREPORT", {"name", "amount"});
    walked.addRow({Value("A"), Value(1)});
    walked.addRow({Value("B"), Value(2)});
    engine.setMainDataSet(&walked);
    // No count can be -1, so this value would show that the callback did not run.
    int endedAtTheErrorBox = -1;
    engine.setErrorCallback([&](const Error&) { endedAtTheErrorBox = walked.ended; });

    EXPECT_EQ(engine.prepare(), PrepareResult::Done);
    EXPECT_EQ(walked.ended, 1);

    // Returning false cancels the run at the first report of progress.
    engine.setProgressCallback([](std::size_t, std::size_t) { return false; });
    EXPECT_EQ(engine.prepare(), PrepareResult::Cancelled);
    EXPECT_EQ(walked.ended, 2);
    // An empty function takes the callback away; otherwise the next run could end by cancelling
    // instead of by the error.
    engine.setProgressCallback({});

    // The syntax is correct, so this fails only when a row is evaluated and the walk has already
    // begun.
    std::get<TextObject>(engine.reportTemplate().pages[0].objects[0].content).text = "[1 / 'x']";
    EXPECT_EQ(engine.prepare(), PrepareResult::Failed);
    // The count was already 3 when the error callback ran, so the walk had ended by then. The same
    // 3 afterwards shows that it was not ended twice.
    EXPECT_EQ(endedAtTheErrorBox, 3);
    EXPECT_EQ(walked.ended, 3);
}

TEST_F(PrepareTest, SyntaxErrorsFailBeforeAnyPage) {
    data.addRow({Value("A"), Value(5)});
    std::get<CheckBoxObject>(engine.reportTemplate().pages[0].objects[1].content).expression =
        "1 +";
    std::size_t progressCalls = 0;
    // Counts the call and returns true, so progress itself would not stop the run.
    engine.setProgressCallback([&](std::size_t, std::size_t) { return ++progressCalls, true; });
    EXPECT_EQ(engine.prepare(), PrepareResult::Failed);
    EXPECT_EQ(progressCalls, 0u);
    // rfind with position 0 looks only at the start, so this checks how the message begins. It
    // names no row because no row was reached.
    EXPECT_EQ(engine.lastError().rfind("Check1 (page 1): syntax error", 0), 0u)
        << engine.lastError();
}

TEST_F(PrepareTest, ASinkGetsThePagesPrepareWouldKeepAndCanStop) {
    // A data set that does not know its row count, which counts its walks over the rows.
    class Streamed : public MemoryDataSet {
    public:
        using MemoryDataSet::MemoryDataSet;
        std::optional<std::size_t> rowCount() const override { return std::nullopt; }
        // Each walk over the rows begins with first(), so counting it here counts the walks.
        void first() override {
            ++walks;
            MemoryDataSet::first();
        }
        int walks = 0;
    } streamed("DSREPORT", {"name", "amount"});
    for (int i = 0; i < 3; ++i)
        streamed.addRow({Value("R" + std::to_string(i)), Value(i * 10)});
    engine.setMainDataSet(&streamed);
    ASSERT_EQ(engine.prepare(), PrepareResult::Done) << engine.lastError();
    // A copy, because the next prepare replaces the report's own pages.
    const PreparedReport kept = engine.preparedReport();

    std::vector<PreparedPage> streamedPages;
    // The sink gets each page as it is finished and returns true to go on. It must copy what it
    // wants to keep.
    ASSERT_EQ(engine.prepare([&](const PreparedPage& page) {
        streamedPages.push_back(page);
        return true;
    }),
              PrepareResult::Done);
    EXPECT_EQ(streamedPages, kept.pages);
    EXPECT_TRUE(engine.preparedReport().pages.empty()) << "the sink's pages are not kept";

    // Without TOTALPAGES the rows are walked once, not counted first.
    for (Page& page : engine.reportTemplate().pages)
        for (ReportObject& object : page.objects)
            if (auto* text = std::get_if<TextObject>(&object.content))
                text->text = "[name] [PAGE#]";
    // The runs above have raised the count, so it starts again for the run being measured.
    streamed.walks = 0;
    std::vector<std::string> texts;
    ASSERT_EQ(engine.prepare([&](const PreparedPage& page) {
        texts.push_back(textOf(page.objects[0]));
        // False on the third page, after its text was stored: the page that stops the run has
        // still been delivered. Two pages belong to R0, and the third is the first page of R1.
        return texts.size() < 3;
    }),
              PrepareResult::Cancelled);
    EXPECT_EQ(texts, (std::vector<std::string>{"R0 1", "R0 2", "R1 3"}));
    EXPECT_EQ(streamed.walks, 1);
}

TEST_F(PrepareTest, ProgressCountsPagesAndCanCancel) {
    for (int i = 0; i < 5; ++i)
        data.addRow({Value("R"), Value(i)});
    std::vector<std::pair<std::size_t, std::size_t>> seen;
    engine.setProgressCallback([&](std::size_t done, std::size_t total) {
        seen.emplace_back(done, total);
        // The call for page 3 returns false, so there is no fourth. The total is 10, five rows
        // times two pages, and done includes the page just made.
        return done < 3;
    });
    EXPECT_EQ(engine.prepare(), PrepareResult::Cancelled);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen.back(), std::make_pair(std::size_t{3}, std::size_t{10}));
    EXPECT_TRUE(engine.preparedReport().pages.empty());
}

// Charts and cross tables walk their whole data set for each copy, whatever row the copy stands
// for, and must leave the main data set's cursor where it was.
TEST_F(PrepareTest, ChartsAndCrossTabsReadAllRowsOfTheirDataSet) {
    MemoryDataSet sales("SALES", {"region", "year", "amount"});
    sales.addRow({Value("North"), Value(2024), Value(10)});
    sales.addRow({Value("South"), Value(2023), Value(5.5)});
    sales.addRow({Value("North"), Value(2023), Value(2)});
    // A null amount adds nothing to any sum.
    sales.addRow({Value("North"), Value(2024), Value()});
    sales.addRow({Value("East"), Value(2024), Value(1)});
    // Knows only SALES and answers null to other names, so the chart over the main data set cannot
    // get its rows from here.
    engine.setDataSetResolver(
        [&](const std::string& name) -> DataSet* { return name == "SALES" ? &sales : nullptr; });
    data.addRow({Value("A"), Value(5)});
    data.addRow({Value("B"), Value(6)});

    ChartObject chart;
    chart.dataSet = "SALES";
    chart.categoryColumn = "region";
    chart.valueColumn = "amount";
    CrossTabObject cross;
    cross.dataSet = "SALES";
    cross.rowField = "region";
    cross.columnField = "year";
    cross.valueField = "amount";
    cross.valueFormat = "0.0";
    ChartObject overMain;
    // Written in lower case: the main data set is found by name without regard to case.
    overMain.dataSet = "dsreport";
    overMain.categoryColumn = "name";
    overMain.valueColumn = "amount";
    // Refers to the template's own list, so the change near the end of the test reaches the next
    // prepare. Index 0 is Memo2, followed by the three objects added here.
    auto& objects = engine.reportTemplate().pages[1].objects;
    objects.push_back(engine_test::object("Chart1", {}, chart));
    objects.push_back(engine_test::object("Cross1", {}, cross));
    objects.push_back(engine_test::object("Chart2", {}, overMain));

    ASSERT_EQ(engine.prepare(), PrepareResult::Done) << engine.lastError();
    const auto& pages = engine.preparedReport().pages;
    ASSERT_EQ(pages.size(), 4u);
    // The chart over the main data set did not disturb the copies.
    EXPECT_EQ(textOf(pages[3].objects[0]), "Orders end of B");
    const auto& points = std::get<ChartObject>(pages[3].objects[1].content).points;
    // Values of one category are added up, 10 + 2 for North, and categories keep the order in
    // which they first appear.
    EXPECT_EQ(points, (std::vector<ChartPoint>{{"North", 12}, {"South", 5.5}, {"East", 1}}));
    const auto& mainPoints = std::get<ChartObject>(pages[1].objects[3].content).points;
    EXPECT_EQ(mainPoints, (std::vector<ChartPoint>{{"A", 5}, {"B", 6}}));
    const auto& crossTab = std::get<CrossTabObject>(pages[1].objects[2].content);
    // Unlike the chart's categories, the headers are sorted: East comes first though its row was
    // added last.
    EXPECT_EQ(crossTab.table.rowHeaders, (std::vector<std::string>{"East", "North", "South"}));
    EXPECT_EQ(crossTab.table.columnHeaders, (std::vector<std::string>{"2023", "2024"}));
    // A pair without rows, such as East in 2023, stays empty instead of showing 0.0. The columns
    // add up to 2 + 5.5 = 7.5 and 10 + 1 = 11, and together to 18.5.
    EXPECT_EQ(crossTabGrid(crossTab),
              (std::vector<std::vector<std::string>>{{"", "2023", "2024", "Total"},
                                                     {"East", "", "1.0", "1.0"},
                                                     {"North", "2.0", "10.0", "12.0"},
                                                     {"South", "5.5", "", "5.5"},
                                                     {"Total", "7.5", "11.0", "18.5"}}));

    // A column that the data set lacks is an error naming both the object and the column.
    std::get<ChartObject>(objects[1].content).valueColumn = "nope";
    EXPECT_EQ(engine.prepare(), PrepareResult::Failed);
    EXPECT_NE(engine.lastError().find("Chart1"), std::string::npos);
    EXPECT_NE(engine.lastError().find("nope"), std::string::npos);
}

TEST_F(PrepareTest, HostVariablesAndFrozenClock) {
    data.addRow({Value("A"), Value(5)});
    data.addRow({Value("B"), Value(6)});
    // Set as Company and read as [company]: variable names ignore case.
    engine.setVariable("Company", Value("ACME"));
    std::get<TextObject>(engine.reportTemplate().pages[1].objects[0].content).text =
        "[company] [FORMATDATETIME('yyyy-mm-dd hh:nn:ss.zzz', NOW)]";
    ASSERT_EQ(engine.prepare(), PrepareResult::Done);
    const auto& pages = engine.preparedReport().pages;
    EXPECT_EQ(textOf(pages[1].objects[0]).substr(0, 5), "ACME ");
    // Pages of different rows show the same time down to the millisecond, so NOW is fixed for the
    // whole run.
    EXPECT_EQ(textOf(pages[1].objects[0]), textOf(pages[3].objects[0]));
}

TEST(ReportTemplate, LoadSaveAndName) {
    Report report;
    // A new report saves as the empty template.
    EXPECT_EQ(report.saveToBytes(), emptyTemplateBytes());
    report.loadFromBytes(""); // nothing happens
    EXPECT_EQ(report.reportTemplate(), Template{});
    report.setReportName("Monthly");
    report.reportTemplate().pages.emplace_back();
    std::string bytes = report.saveToBytes();

    Report other;
    other.loadFromBytes(bytes);
    EXPECT_EQ(other.reportName(), "Monthly");
    EXPECT_EQ(other.reportTemplate().pages.size(), 1u);
    // Report names can also be evaluated outside prepare.
    EXPECT_EQ(other.evaluate("REPORTNAME"), Value("Monthly"));
    // A faulty template leaves the current one in place.
    EXPECT_THROW(other.loadFromBytes("{ nope"), TemplateFormatError);
    EXPECT_EQ(other.reportName(), "Monthly");
    // Unlike empty input, the bytes of an empty template do replace the current one, and its name
    // and pages go with it.
    other.loadFromBytes(emptyTemplateBytes());
    EXPECT_EQ(other.reportTemplate(), Template{});

    auto path = std::filesystem::temp_directory_path() /
                ("engine-report-" + std::to_string(::getpid()) + ".frf");
    // The same round trip through a file; the process id in its name keeps runs at the same time
    // apart.
    report.saveToFile(path);
    Report fromFile;
    fromFile.loadFromFile(path);
    EXPECT_EQ(fromFile.reportTemplate(), report.reportTemplate());
    std::filesystem::remove(path);
}

} // namespace
