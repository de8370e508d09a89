// Prepare speed against a hand-written peer in the same run.
//
// The engine prepares 10,000 rows of a one-page template with 20 objects (16 texts with
// expressions, 2 check boxes, a barcode and a line). The peer is what a programmer would write
// without an engine: a loop that formats the same 20 values per row with snprintf and stores
// them in the same prepared-page structures. The ratio shows what the expression language and
// the generality of prepare cost.
#include "engine/core/report.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>

namespace {

// Compares the pages per second of the report engine with those of a plain loop that fills the
// same page structures. Both take their rows from `dataSet` and their layout from `benchTemplate`,
// so they differ only in how the values are produced. The peer writes into the template's objects
// by position, which ties its loop to the order in which `benchTemplate` adds them. Each benchmark
// leaves its rate in a counter, and `RatioReporter` picks the two rates up for the line printed at
// the end.
constexpr int kRows = 10000;

// Built on first use and shared by both benchmarks, including its current row, so a reader has to
// go back to the first row before it starts.
engine::MemoryDataSet& dataSet() {
    static engine::MemoryDataSet data = [] {
        // The name is the one used in the expression [DSREPORT."id"], and the column order is the
        // one the peer uses for its numbered reads.
        engine::MemoryDataSet rows("DSREPORT", {"id", "customer", "amount", "qty", "day", "note"});
        // Row 0 has id 1, "Customer 0", amount 1234.5 and quantity 0. Days run from 1 to 28, so
        // the date exists in any month, and the note is null in one row of five.
        for (int i = 0; i < kRows; ++i)
            rows.addRow({engine::Value(i + 1), engine::Value("Customer " + std::to_string(i % 97)),
                         engine::Value(1234.5 + i * 0.25), engine::Value(i % 13),
                         engine::Value(engine::makeDateTime(2024, 1 + i % 12, 1 + i % 28)),
                         engine::Value(i % 5 == 0 ? engine::Value() : engine::Value("ok"))});
        return rows;
    }();
    return data;
}

// The 16 text objects; the peer below formats exactly these values.
const char* const kTexts[16] = {
    "Invoice [DSREPORT.\"id\"]",
    "[customer]",
    "[FORMATFLOAT('#,##0.00', [amount])]",
    "Qty: [qty]",
    "[FORMATDATETIME('yyyy-mm-dd', [day])]",
    "[FORMATFLOAT('0.00', [amount] * [qty])]",
    "Page [PAGE#] of [TOTALPAGES]",
    "[REPORTNAME]",
    "[UPPERCASE([customer])]",
    "[IF([qty] > 6, 'large', 'small')]",
    "Note: [note]",
    "[COPY([customer], 1, 8)]",
    "[FORMATFLOAT('0.0', [amount] / 3)]",
    "[LENGTH([customer])]",
    "Tax: [FORMATFLOAT('0.00', [amount] * 0.13)]",
    "static footer text",
};

// The order of the objects is a contract with the peer: 0 to 15 are the texts, 16 and 17 the check
// boxes, 18 the barcode and 19 the line.
engine::Template benchTemplate() {
    engine::Template report;
    report.name = "Bench";
    engine::Page page;
    // Texts are 7 high and 8 apart, so they do not overlap: the first starts at 10 and the last at
    // 130, above the line at 150.
    for (int i = 0; i < 16; ++i)
        page.objects.push_back({"Memo" + std::to_string(i + 1),
                                {10, 10.0 + i * 8, 80, 7},
                                engine::TextObject{kTexts[i], {}, {}, {}}});
    engine::CheckBoxObject big;
    big.expression = "[qty] > 6";
    page.objects.push_back({"Check1", {100, 10, 5, 5}, big});
    engine::CheckBoxObject noted;
    // True for four rows in five; the peer gets the same answer from isNull().
    noted.expression = "NOT ISNULL([note])";
    page.objects.push_back({"Check2", {100, 20, 5, 5}, noted});
    engine::BarcodeObject barcode;
    // The peer builds this value with snprintf, so row 0 gives INV1 there.
    barcode.expression = "'INV' + STR([id])";
    page.objects.push_back({"Bar1", {100, 30, 50, 15}, barcode});
    page.objects.push_back({"Line1", {10, 150, 180, 0}, engine::LineObject{}});
    report.pages.push_back(std::move(page));
    return report;
}

void BM_EnginePrepare(benchmark::State& state) {
    // Held as locals of the function, so the two registrations stay in place for the whole timed
    // loop.
    engine::ObjectKindRegistration checkBoxes(engine::ObjectKind::CheckBox);
    engine::ObjectKindRegistration barcodes(engine::ObjectKind::Barcode);
    engine::Report report;
    report.setTemplate(benchTemplate());
    // The report gets only a pointer; the data set is static and so outlives it.
    report.setMainDataSet(&dataSet());
    std::size_t pages = 0;
    for (auto _ : state) {
        // A failed prepare would give a meaningless rate, so the run is marked as an error with
        // the engine's message and left at once.
        if (report.prepare() != engine::PrepareResult::Done) {
            state.SkipWithError(report.lastError().c_str());
            return;
        }
        // Added up over the iterations, because the rate counter below divides the total by the
        // time of the whole run.
        pages += report.preparedReport().pages.size();
        benchmark::DoNotOptimize(report.preparedReport().pages.data());
    }
    state.counters["pages_per_second"] =
        benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kIsRate);
}

// The peer: the same values formatted by hand.
std::string grouped(double number) {
    char digits[64];
    std::snprintf(digits, sizeof digits, "%.2f", number);
    std::string text = digits;
    auto dot = text.find('.');
    // Works from the decimal point to the left, so an insertion does not move the places still to
    // come. For 1234567.00 the point is at 7: commas go in at 4 and then 1, giving 1,234,567.00.
    // For 123.00 the start is 0 and nothing is inserted.
    for (int i = static_cast<int>(dot) - 3; i > 0; i -= 3)
        text.insert(static_cast<std::size_t>(i), ",");
    return text;
}

void BM_HandWrittenPeer(benchmark::State& state) {
    // Copied once outside the loop; the rows below take their layout from this page.
    engine::Template tpl = benchTemplate();
    const engine::Page& page = tpl.pages[0];
    engine::MemoryDataSet& data = dataSet();
    std::size_t pages = 0;
    for (auto _ : state) {
        // Made anew in each iteration, so building and freeing the 10,000 pages is part of the
        // measured time.
        engine::PreparedReport prepared;
        prepared.reportName = tpl.name;
        // One page per row, so the vector never has to grow during the loop.
        prepared.pages.reserve(kRows);
        int pageNumber = 0;
        char buffer[128];
        // first() matters because the data set is shared and stands at its end after the previous
        // pass.
        for (data.first(); !data.eof(); data.next()) {
            ++pageNumber;
            std::int64_t id = data.value(0).integer();
            std::string customer = data.value(1).text();
            double amount = data.value(2).real();
            std::int64_t qty = data.value(3).integer();
            // Cuts the time of day off, since a calendar date can only be built from whole days.
            auto day = std::chrono::year_month_day(
                std::chrono::floor<std::chrono::days>(data.value(4).dateTime()));
            engine::Value note = data.value(5);
            // The index is that of the expression in kTexts; a change to one of the two lists has
            // to be made in the other.
            std::string texts[16];
            std::snprintf(buffer, sizeof buffer, "Invoice %lld", static_cast<long long>(id));
            texts[0] = buffer;
            texts[1] = customer;
            texts[2] = grouped(amount);
            std::snprintf(buffer, sizeof buffer, "Qty: %lld", static_cast<long long>(qty));
            texts[3] = buffer;
            std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", static_cast<int>(day.year()),
                          static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
            texts[4] = buffer;
            std::snprintf(buffer, sizeof buffer, "%.2f", amount * static_cast<double>(qty));
            texts[5] = buffer;
            // The total is known beforehand because one row makes one page, so no second pass over
            // the pages is needed.
            std::snprintf(buffer, sizeof buffer, "Page %d of %d", pageNumber, kRows);
            texts[6] = buffer;
            texts[7] = tpl.name;
            texts[8] = customer;
            // ASCII only, which is enough for "Customer 12"; the difference between small and
            // capital letters is 32.
            for (char& c : texts[8])
                c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
            texts[9] = qty > 6 ? "large" : "small";
            texts[10] = "Note: " + note.toText();
            // Eight characters of "Customer 12" leave "Customer".
            texts[11] = customer.substr(0, 8);
            std::snprintf(buffer, sizeof buffer, "%.1f", amount / 3);
            texts[12] = buffer;
            // "Customer 5" gives 10 and "Customer 42" gives 11.
            texts[13] = std::to_string(customer.size());
            std::snprintf(buffer, sizeof buffer, "Tax: %.2f", amount * 0.13);
            texts[14] = buffer;
            texts[15] = "static footer text";

            // Copies the 20 template objects; the lines below then overwrite only what depends on
            // the row. The line object stays as copied.
            engine::PreparedPage out{page.setup, page.objects, {}};
            for (int i = 0; i < 16; ++i)
                std::get<engine::TextObject>(out.objects[static_cast<std::size_t>(i)].content)
                    .text = std::move(texts[i]);
            std::get<engine::CheckBoxObject>(out.objects[16].content).checked = qty > 6;
            std::get<engine::CheckBoxObject>(out.objects[17].content).checked = !note.isNull();
            std::snprintf(buffer, sizeof buffer, "INV%lld", static_cast<long long>(id));
            std::get<engine::BarcodeObject>(out.objects[18].content).value = buffer;
            prepared.pages.push_back(std::move(out));
        }
        pages += prepared.pages.size();
        benchmark::DoNotOptimize(prepared.pages.data());
    }
    state.counters["pages_per_second"] =
        benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kIsRate);
}

// The minimum time becomes part of the reported name, which printRatio spells out in full.
BENCHMARK(BM_EnginePrepare)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_HandWrittenPeer)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Prints the usual table and then the ratio of the two rates.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // Rows without the counter are passed over. The value stored is already the rate, not
            // the page total.
            auto counter = run.counters.find("pages_per_second");
            if (counter != run.counters.end())
                rates_[run.benchmark_name()] = counter->second.value;
        }
    }
    void printRatio() const {
        // These keys must match the registered names, with "min_time:2.000" coming from
        // MinTime(2.0). With another minimum time nothing is found and no ratio is printed.
        auto engine = rates_.find("BM_EnginePrepare/min_time:2.000");
        auto peer = rates_.find("BM_HandWrittenPeer/min_time:2.000");
        // Happens when a filter leaves one of the two out.
        if (engine == rates_.end() || peer == rates_.end())
            return;
        // Higher is better for the engine: 0.25 means it makes a quarter of the pages the peer
        // makes in the same time.
        std::printf("\nengine prepare: %.0f pages/s; hand-written peer: %.0f pages/s; "
                    "engine / peer = %.2f\n",
                    engine->second, peer->second, engine->second / peer->second);
    }

private:
    std::map<std::string, double> rates_;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Has to come after the run, which is what fills the rates.
    reporter.printRatio();
    benchmark::Shutdown();
    return 0;
}
