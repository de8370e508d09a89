// Detail bands: which row a name reads there, aggregates over detail rows in the detail band,
// in group footers, page footers and the summary, and the README's invoice example.
#include "engine/core/dataset.h"
#include "engine/core/error.h"
#include "engine/core/expression.h"
#include "engine/core/prepared.h"
#include "engine/core/report.h"
#include "tests/engine/core/core_fixture.h"
#include "tests/support/gui_application.h"

#include <gtest/gtest.h>
#include <map>

using namespace engine;

namespace {

// Error messages name the object, so the fixed name "Memo" is what the messages expected below
// begin with, as in "Memo in Lines (page 1)".
ReportObject memo(std::string text, double height) {
    TextObject content;
    content.text = std::move(text);
    return ReportObject{"Memo", {10, 0, 80, height}, content};
}

// An empty text gives a band without any object. It then adds nothing to the collected texts and
// cannot raise an error of its own, which the refusal cases use for their master band.
Band band(BandKind kind, std::string name, std::string text, double height = 5) {
    Band made;
    made.kind = kind;
    made.height = height;
    made.name = std::move(name);
    if (!text.empty())
        made.objects.push_back(memo(std::move(text), height));
    return made;
}

// The detail band "Lines" over the order's lines, as a query that binds :order_id.
Band linesBand(std::string text) {
    // linesRunner never looks at the SQL. It picks the rows by asking for order_id itself, so the
    // query and the runner have to agree on that parameter's name.
    Band lines = band(BandKind::DetailData, "Lines", std::move(text));
    lines.query = "SELECT * FROM lines WHERE order_id = :order_id";
    return lines;
}

// The margins take 10 from each side: a height of 290 leaves 270 for bands, while 60 leaves 40,
// which is eight bands of the default height 5. The height therefore decides whether a test
// spreads over pages.
Template bandedTemplate(std::vector<Band> bands, double paperHeight = 290) {
    Template report;
    Page page;
    page.setup.paperWidth = 100;
    page.setup.paperHeight = paperHeight;
    page.setup.margins = {10, 10, 10, 10};
    page.bands = std::move(bands);
    report.pages.push_back(std::move(page));
    return report;
}

struct Line {
    // Links the line to its order. The detail data set has no such column, so a band can read
    // order_id only from the master row.
    int orderId;
    int qty;
    Value amount; // null on some lines, to show what COUNT(x) and AVG(x) leave out
    std::string memo;
};

// The lines of the master row's order, as the data set "detail" (the name `dorvik` gives its
// detail rows), with a column `memo` that the orders have too.
DetailQueryRunner linesRunner(std::vector<Line> lines) {
    // The closure owns the lines, so it may outlive the caller's vector. It builds a new data set
    // on each call and leaves its own list unchanged, which matters when the same order is queried
    // again.
    return [lines = std::move(lines)](const std::string&, const ParameterLookup& parameter) {
        // A parameter that cannot be resolved throws instead of giving an empty set, so a failed
        // binding cannot pass for an order without lines.
        std::optional<Value> order = parameter("order_id");
        if (!order)
            throw Error(ErrorKind::UnknownName, "no parameter order_id");
        auto rows = std::make_unique<MemoryDataSet>(
            "detail", std::vector<std::string>{"qty", "amount", "memo"});
        for (const Line& line : lines)
            if (line.orderId == order->toNumber())
                rows->addRow({Value(line.qty), line.amount, Value(line.memo)});
        // Adding rows is finished, so the set is put on its first row before it is handed over. An
        // order without lines hands over an empty set.
        rows->first();
        // The lambda declares no return type, so this conversion sets it to the base class
        // pointer. Ownership of the rows passes to the caller.
        return std::unique_ptr<DataSet>(std::move(rows));
    };
}

// The memo column is made from the id, so order 7 carries "order 7". It differs from every line's
// memo on purpose of telling which row a shared name was read from.
MemoryDataSet orders(const std::vector<std::tuple<int, std::string, std::string>>& rows) {
    MemoryDataSet data("DSREPORT", {"order_id", "region", "customer", "memo"});
    for (const auto& [id, region, customer] : rows)
        data.addRow(
            {Value(id), Value(region), Value(customer), Value("order " + std::to_string(id))});
    return data;
}

// The texts are in print order. They stay empty when prepare fails, because run returns before
// collecting them.
struct Outcome {
    std::vector<std::string> texts; // every text object, page by page
    std::string error;              // empty when prepare succeeded
};

// The master is only lent to the engine and stays with the caller, who can walk it again
// afterwards. The prepared texts are copied out, since the engine and its pages end with this
// call.
Outcome run(const Template& report, DataSet& master, DetailQueryRunner runner) {
    Report engine;
    engine.setTemplate(report);
    engine.setMainDataSet(&master);
    engine.setDetailQueryRunner(std::move(runner));
    Outcome outcome;
    if (engine.prepare() != PrepareResult::Done) {
        outcome.error = engine.lastError();
        return outcome;
    }
    for (const PreparedPage& page : engine.preparedReport().pages)
        for (const ReportObject& object : page.objects)
            if (const auto* text = std::get_if<TextObject>(&object.content))
                outcome.texts.push_back(text->text);
    return outcome;
}

// Compares whole texts, so a total that is merely part of a longer line does not count as found.
bool contains(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// One order with one line is enough here, because both rows have a memo: the line's reads "line
// memo" and the order's "order 7". The text printed thus tells which row won, and the qualified
// name DSREPORT still gets past the shadowing.
TEST(DetailBands, NamesReadTheDetailRowFirstThenTheMasterRow) {
    struct Case {
        const char* what;
        std::string text;     // the detail band's text
        std::string expected; // what it prints for the one line, or part of the error
        // Left false by the cases that print. When true, `expected` is only a fragment of the
        // message, so the surrounding wording may change without breaking the case.
        bool fails = false;
    };
    const Case cases[] = {
        {"bare detail column", "[qty]", "5"},
        {"bare detail column in an expression", "[qty * 2] [QTY]", "10 5"},
        {"bare name the master alone has", "[customer]", "Bob"},
        {"a master name the detail row shadows", "[memo]", "line memo"},
        {"the master's own field stays reachable", "[DSREPORT.\"memo\"]", "order 7"},
        {"the band's name", "[Lines.\"qty\"] [LINES.\"qty\"]", "5 5"},
        {"the alias detail", "[detail.\"qty\"]", "5"},
        {"dotted form", "[Lines.qty] [detail.qty] [Lines.memo]", "5 5 line memo"},
        {"unknown bare name names both data sets searched", "[nope]",
         "Memo in Lines (page 1), row 1: unknown variable or column nope: data set Lines has no "
         "column \"nope\", nor has data set DSREPORT",
         true},
        {"unknown bracketed name in an expression", "[[nope] + 1]",
         "data set Lines has no column \"nope\", nor has data set DSREPORT", true},
        {"unknown field of the band's rows", "[Lines.nope]", "has no column \"nope\"", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryDataSet master = orders({{7, "north", "Bob"}});
        Outcome outcome = run(
            bandedTemplate({band(BandKind::MasterData, "Order", "[order_id]"), linesBand(c.text)}),
            master, linesRunner({{7, 5, Value(12), "line memo"}}));
        if (c.fails) {
            EXPECT_NE(outcome.error.find(c.expected), std::string::npos) << outcome.error;
        } else {
            EXPECT_EQ(outcome.error, "");
            // The whole list is compared, so the case also requires one master text, "7", followed
            // by exactly one detail text.
            EXPECT_EQ(outcome.texts, (std::vector<std::string>{"7", c.expected}));
        }
    }
}

// Orders with 0, 1 and several lines in two regions; some amounts are null.
struct Fixture {
    // Orders of one region stand next to each other, so a region can be one group with one footer.
    // Shuffling them would break the comparison with totals that are gathered by region name.
    MemoryDataSet master = orders({{1, "east", "Ann"},
                                   {2, "east", "Bob"},
                                   {3, "east", "Cy"},
                                   {4, "west", "Di"},
                                   {5, "west", "Ed"},
                                   {6, "south", "Flo"}});
    // Order 3 is the telling one: its amounts are 20, null and 45, so it has three lines but two
    // counted amounts, with a sum of 65.
    std::vector<Line> lines = {
        {2, 1, Value(10), "a"}, {3, 2, Value(20), "b"}, {3, 3, Value(), "c"},
        {3, 4, Value(45), "d"}, {4, 7, Value(70), "e"}, {5, 1, Value(5), "f"},
        {5, 9, Value(90), "g"}, {5, 2, Value(21), "h"},
        // order 1 and order 6 have no line
    };
};

// The last line of order 3 prints "3 4 65 3 2 4 9": third line, quantity 4, amounts 20 + 45, three
// rows, two amounts that are not null, greatest quantity 4, quantities 2 + 3 + 4. Orders 1 and 6
// print their master text and nothing after it.
TEST(DetailBands, AggregatesInTheDetailBandRunOverTheOrdersLines) {
    Fixture fixture;
    Outcome outcome =
        run(bandedTemplate({band(BandKind::MasterData, "Order", "O[order_id]"),
                            linesBand("[LINE#] [qty] [SUM(amount)] [COUNT()] [COUNT(amount)] "
                                      "[MAX(qty)] [SUM(Lines.\"qty\")]")}),
            fixture.master, linesRunner(fixture.lines));
    ASSERT_EQ(outcome.error, "");
    // Each order's running values start again; a null amount is left out of SUM and COUNT(x).
    EXPECT_EQ(outcome.texts, (std::vector<std::string>{
                                 "O1", "O2", "1 1 10 1 1 1 1", "O3", "1 2 20 1 1 2 2",
                                 "2 3 20 2 1 3 5", "3 4 65 3 2 4 9", "O4", "1 7 70 1 1 7 7", "O5",
                                 "1 1 5 1 1 1 1", "2 9 95 2 2 9 10", "3 2 116 3 3 9 12", "O6"}));
}

TEST(DetailBands, FootersAndTheSummaryTotalTheDetailRowsOfTheirMasterRows) {
    Fixture fixture;
    // COUNT() without an argument counts orders in these bands, although it counts lines inside
    // the detail band. The other six aggregates name a field of the detail rows, under the band's
    // name or the alias. Totals::text() must list its values in this same order.
    const std::string totalsText = "[SUM(Lines.\"amount\")] [COUNT(Lines.\"amount\")] "
                                   "[COUNT(detail.qty)] [AVG(Lines.amount)] [MIN(Lines.qty)] "
                                   "[MAX(Lines.qty)] [COUNT()]";
    Band regionHeader = band(BandKind::GroupHeader, "Region", "R[region]");
    regionHeader.condition = "[region]";
    // A small page, so that the lines spread over several pages with their page totals.
    Template report = bandedTemplate(
        {regionHeader, band(BandKind::MasterData, "Order", "O[order_id]"), linesBand("[qty]"),
         band(BandKind::GroupFooter, "RegionFooter", "G[region] " + totalsText),
         band(BandKind::PageFooter, "PageFooter", "P[SUM(Lines.\"amount\")]"),
         band(BandKind::ReportSummary, "Summary", "S " + totalsText)},
        60);
    Outcome outcome = run(report, fixture.master, linesRunner(fixture.lines));
    ASSERT_EQ(outcome.error, "");

    // The expected totals, from the rows themselves.
    struct Totals {
        // The start values of least and greatest lose against any quantity in the fixture. They
        // are never printed, because text() leaves both empty when there are no lines.
        double sum = 0;
        int counted = 0, lines = 0, orders = 0, least = 1 << 30, greatest = -1;
        // For region east this gives "75 3 4 25 1 4 3": amounts 10 + 20 + 45, three of them
        // counted over four lines, average 75 / 3, quantities from 1 to 4, three orders.
        std::string text() const {
            return formatNumber(sum) + " " + std::to_string(counted) + " " + std::to_string(lines) +
                   " " + (counted ? Value(sum / counted).toText() : std::string()) + " " +
                   (lines ? std::to_string(least) : std::string()) + " " +
                   (lines ? std::to_string(greatest) : std::string()) + " " +
                   std::to_string(orders);
        }
    };
    std::map<std::string, Totals> byRegion;
    Totals all;
    // Preparing the report has already moved through the master, so the walk has to start again
    // from the first row.
    for (fixture.master.first(); !fixture.master.eof(); fixture.master.next()) {
        const std::string region = fixture.master.field("region").toText();
        const int id = static_cast<int>(fixture.master.field("order_id").toNumber());
        // Each order is added to its region and to the grand total in one pass, so the two sets of
        // totals cannot be built by different rules.
        for (Totals* totals : {&byRegion[region], &all}) {
            ++totals->orders;
            for (const Line& line : fixture.lines) {
                if (line.orderId != id)
                    continue;
                ++totals->lines;
                totals->least = std::min(totals->least, line.qty);
                totals->greatest = std::max(totals->greatest, line.qty);
                // A null amount still counts as a line, and its quantity still enters least and
                // greatest. Only the sum and the divisor of the average leave it out.
                if (!line.amount.isNull()) {
                    ++totals->counted;
                    totals->sum += line.amount.toNumber();
                }
            }
        }
    }
    for (const auto& [region, totals] : byRegion)
        EXPECT_TRUE(contains(outcome.texts, "G" + region + " " + totals.text()))
            << region << ": " << totals.text();
    // Three values are empty here, the average, the least and the greatest, yet their separators
    // stay. That is why four spaces stand between the last 0 and the 1.
    EXPECT_EQ(byRegion["south"].text(), "0 0 0    1"); // an order without lines
    EXPECT_TRUE(contains(outcome.texts, "S " + all.text())) << all.text();

    // Page totals take each line on the page where it printed, and add up to the grand total.
    double pageTotals = 0;
    int pages = 0;
    // Only the page footer's text begins with "P"; the other bands begin with R, O, G, S or a
    // digit. The number after that letter is read back, and std::stod would throw if the total
    // were empty.
    for (const std::string& text : outcome.texts)
        if (text.rfind("P", 0) == 0) {
            pageTotals += std::stod(text.substr(1));
            ++pages;
        }
    // With a single page its total would equal the grand total anyway, and the sum below would
    // prove nothing about splitting by page.
    EXPECT_GT(pages, 1);
    // Exact comparison of doubles works because every amount in the fixture is a whole number.
    EXPECT_EQ(pageTotals, all.sum);
}

TEST(DetailBands, AggregatesOverDetailRowsWhereTheyCannotBeKnownAreRefused) {
    struct Case {
        const char* what;
        std::vector<Band> bands;
        std::string messagePart;
    };
    // Same query and columns as Lines under another name, so a case can hold two detail bands that
    // differ only in what they are called.
    Band second = linesBand("[qty]");
    second.name = "Notes";
    Band notesSummingLines = linesBand("[SUM(Lines.amount)]");
    notesSummingLines.name = "Notes";
    const Case cases[] = {
        {"in the master band, which prints before its lines",
         {band(BandKind::MasterData, "Order", "[SUM(Lines.amount)]"), linesBand("[qty]")},
         "Memo in Order (page 1): SUM over the rows of Lines cannot stand in Order"},
        {"in one detail band over another's rows",
         {band(BandKind::MasterData, "Order", ""), linesBand("[qty]"), notesSummingLines},
         "SUM over the rows of Lines cannot stand in Notes"},
        {"over the rows of two detail bands",
         {band(BandKind::MasterData, "Order", ""), linesBand("[qty]"), second,
          band(BandKind::ReportSummary, "Summary", "[SUM(Lines.qty + Notes.qty)]")},
         "SUM totals the rows of one detail band"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture fixture;
        Outcome outcome = run(bandedTemplate(c.bands), fixture.master, linesRunner(fixture.lines));
        // A case that prepares after all leaves the error empty, the fragment is not found, and
        // the check fails. Refusal is therefore tested along with the wording.
        EXPECT_NE(outcome.error.find(c.messagePart), std::string::npos) << outcome.error;
    }
}

TEST(DetailBands, ReadmeInvoiceExamplePrepares) {
    engine_test::ensureGuiApplication();
    Report report;
    // The fixed texts looked for below, such as "Total of the lines " and ", stated ", belong to
    // the README's template. Rewording them there means changing this test too.
    report.loadFromBytes(engine_test::readmeExample("<!-- example-invoice-template -->"));
    EXPECT_EQ(report.reportName(), "Invoices");
    EXPECT_EQ(report.lastError(), "");

    // Invoices with 0, 1 and many lines; each invoice's stated total is the sum of its lines.
    MemoryDataSet invoices("DSREPORT", {"invoice_no", "customer", "invoice_date", "memo", "total"});
    struct InvoiceLine {
        int invoice;
        int lineNo;
        std::string item;
        int qty;
        double price;
    };
    std::vector<InvoiceLine> lines;
    double grandTotal = 0;
    int lineCount = 0;
    for (int invoice = 1; invoice <= 40; ++invoice) {
        double total = 0;
        // The number of lines cycles through 3, 6, 9, 12 and 0, so every fifth invoice has none.
        // Forty invoices make eight rounds of 30, which is 240 lines.
        for (int n = 1; n <= invoice % 5 * 3; ++n) {
            // Prices run 5, 7.5, 10, 2.5 and repeat. Multiples of 2.5 of this size are exact in a
            // double, so adding them in any order gives the same total.
            const double price = 2.5 * (n % 4 + 1);
            lines.push_back({invoice, n, "item " + std::to_string(n), n, price});
            total += n * price;
            ++lineCount;
        }
        grandTotal += total;
        // The day comes from 1 + invoice % 9 and so stays a single digit after the written zero.
        // The customer text contains a quote and SQL words, which must pass through as plain data.
        invoices.addRow({Value(invoice), Value("Customer'; DROP TABLE invoices; --"),
                         Value("2026-12-0" + std::to_string(1 + invoice % 9)),
                         Value("invoice memo"), Value(total)});
    }
    std::vector<std::string> sqls;
    // The closure refers to sqls and lines instead of copying them, so both must exist for as long
    // as prepare can call it.
    report.setDetailQueryRunner(
        [&](const std::string& sql, const ParameterLookup& parameter) -> std::unique_ptr<DataSet> {
            sqls.push_back(sql);
            const double invoice = parameter("invoice_no").value_or(Value()).toNumber();
            auto rows = std::make_unique<MemoryDataSet>(
                "detail",
                std::vector<std::string>{"line_no", "item", "qty", "price", "amount", "memo"});
            for (const InvoiceLine& line : lines)
                if (line.invoice == invoice)
                    rows->addRow({Value(line.lineNo), Value(line.item), Value(line.qty),
                                  Value(line.price), Value(line.qty * line.price),
                                  Value("line memo " + std::to_string(line.lineNo))});
            rows->first();
            // Unlike linesRunner, this lambda declares its return type, so the derived pointer
            // converts by itself.
            return rows;
        });
    report.setMainDataSet(&invoices);
    ASSERT_EQ(report.prepare(), PrepareResult::Done) << report.lastError();
    // Forty invoices with one query each make 40 calls for one layout. Invoices without lines are
    // queried as well, since only the query can tell that they have none.
    ASSERT_EQ(sqls.size(), 80u); // TOTALPAGES: the pages are laid out twice
    // The runner gets the SQL with the placeholder still in it and fetches the value through the
    // lookup; the value is not written into the statement.
    EXPECT_NE(sqls[0].find(":invoice_no"), std::string::npos) << sqls[0];

    std::vector<std::string> texts;
    for (const PreparedPage& page : report.preparedReport().pages)
        for (const ReportObject& object : page.objects)
            if (const auto* text = std::get_if<TextObject>(&object.content))
                texts.push_back(text->text);
    // Every invoice's lines add up to its stated total.
    int footers = 0;
    for (const std::string& text : texts) {
        const std::string prefix = "Total of the lines ";
        if (text.rfind(prefix, 0) != 0)
            continue;
        ++footers;
        const std::size_t stated = text.find(", stated ");
        ASSERT_NE(stated, std::string::npos) << text;
        // The 9 is the length of ", stated ". Both amounts are compared as printed text, so they
        // have to agree in value and in format.
        EXPECT_EQ(text.substr(prefix.size(), stated - prefix.size()), text.substr(stated + 9))
            << text;
    }
    // Without this count the loop would also pass if no footer were found. Invoices that have no
    // lines print a footer too.
    EXPECT_EQ(footers, 40);
    EXPECT_TRUE(contains(texts, "3  item 3  3 x 10.00  30.00  line memo 3")) << texts[5];
    EXPECT_TRUE(contains(texts, "All invoices: " + std::to_string(lineCount) + " lines, " +
                                    formatFloat("#,##0.00", grandTotal)));
}

} // namespace
