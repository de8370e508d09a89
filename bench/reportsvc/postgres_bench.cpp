// Dorvik on a PostgreSQL server (started for the run on a loopback port) against psql fetching
// the same data from the same server in the same run:
//  - ExportReport (through libdorvik.so, loaded with dlopen) of a 1 MiB template into a file,
//    against psql writing the same rptfile value to a file;
//  - `dorvik render --format csv` of 10,000 rows, one page per row, with the sample payment
//    voucher and with a one-line template (the data path with the least layout), against psql
//    writing the same rows as CSV (the floor: the data alone, no layout).
// Each figure is what a user waits for: the whole call for the library (connecting and the
// password exchange included), process start-up for the programs.
#include "bench/reportsvc/program_runs.h"
#include "engine/core/template_format.h"
#include "tests/support/postgres_server.h"
#include "tests/support/temp_folder.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <dlfcn.h>

namespace {

namespace fs = std::filesystem;

// A lower bound: largeTemplate stops at the first checked size that reaches it, so the real
// template is somewhat larger and the benchmarks use its actual size.
constexpr std::size_t kTemplateBytes = 1u << 20;
// Sets both the number of payments generated and the numerator of the rows/s counters. The labels
// printed in main spell out 10,000 and have to be changed along with it.
constexpr int kRows = 10000;
constexpr const char* kOneLine = "[DSREPORT.\"voucher_no\"] [DSREPORT.\"payee\"] "
                                 "[MoneyToCn(DSREPORT.\"amount\")] "
                                 "[DateToEn('mmm.dd,yyyy', DSREPORT.\"paydate\")]";

using ExportCall = int32_t (*)(const char*, const char*, const char*, const char*, const char*,
                               const char*, const char*);

// A template of one page, filled with text objects up to 1 MiB.
std::string largeTemplate() {
    // The loop has no end condition of its own; it leaves only through the return, once the
    // serialized size is large enough.
    engine::Template report;
    engine::Page page;
    for (int i = 0;; ++i) {
        engine::TextObject text;
        text.text = "Line " + std::to_string(i) + ": [MoneyToCn(DSREPORT.\"amount\")] " +
                    std::string(40, 'x');
        // All the objects share one rectangle, since only the size of the template counts here: it
        // is exported, never rendered. The index keeps the names distinct.
        page.objects.push_back(
            engine::ReportObject{"Memo" + std::to_string(i), {10, 10, 100, 5}, text});
        // Serializing the whole template after each object would make the work grow with the
        // square of the count, so the size is checked only at i = 0, 256, 512 and so on. The
        // result may overshoot by up to 256 objects.
        if (i % 256 == 0) {
            // The page is copied into the report, so `page` itself keeps its objects and goes on
            // growing in the next round.
            report.pages = {page};
            std::string bytes = engine::writeTemplate(report);
            if (bytes.size() >= kTemplateBytes)
                return bytes;
        }
    }
}

std::string oneLineTemplate() {
    engine::Template report;
    engine::Page page;
    engine::TextObject text;
    text.text = kOneLine;
    page.objects.push_back(engine::ReportObject{"Memo1", {10, 10, 180, 10}, text});
    report.pages = {page};
    return engine::writeTemplate(report);
}

// Bytes as a bytea literal in hex, for the setup script.
std::string byteaLiteral(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string literal = "'\\x";
    // The bytes are read as unsigned because a negative char would give a negative index into
    // `digits`. The byte 0xE6 becomes "e6", so the 1 MiB template takes a little over 2 MiB of SQL
    // text.
    for (unsigned char c : bytes) {
        literal += digits[c >> 4];
        literal += digits[c & 15];
    }
    return literal + "'::bytea";
}

// Members are initialized in the order they are declared: passwordFile needs both folder and
// server, so it has to follow them. They are destroyed in reverse, the server before the folder.
struct Fixture {
    testsupport::TempFolder folder;
    testsupport::PostgresServer server;
    fs::path passwordFile = folder.write("password", server.password());
    std::string templateBytes = largeTemplate();
    ExportCall exportReport = nullptr;

    Fixture() {
        // Everything is created in one script, before any timing. Payment n = 0 is FK-100000 with
        // 1000.00 on 2024-10-10, and n = 1 has 1037.25 a day later; n % 60 keeps the dates up to
        // 2024-12-08. The closing ANALYZE gives the planner its statistics before the first
        // measured query.
        server.execute("CREATE TABLE ts_report (module text, rptname text, rptfile bytea);"
                       "INSERT INTO ts_report VALUES ('bench', 'large', " +
                       byteaLiteral(templateBytes) + "), ('bench', 'voucher', " +
                       byteaLiteral(testsupport::readFile(VOUCHER_TEMPLATE)) +
                       "), ('bench', 'oneline', " + byteaLiteral(oneLineTemplate()) +
                       ");"
                       "CREATE TABLE payments (voucher_no text, payee text, purpose text, "
                       "amount numeric(14,2), paydate date);"
                       "INSERT INTO payments SELECT 'FK-' || (100000 + n), '收款单位 ' || n, "
                       "'付款事由 ' || n, 1000 + n * 37.25, date '2024-10-10' + n % 60 "
                       "FROM generate_series(0, " +
                       std::to_string(kRows - 1) + ") AS n; ANALYZE");
        // RTLD_NOW resolves the library's symbols here, so an unresolved one fails the setup and
        // the cost of binding stays out of the first timed call. The handle is never closed, which
        // keeps the function pointer valid until the process ends.
        void* library = dlopen(DORVIK_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!library)
            throw std::runtime_error(dlerror());
        // dlsym carries no type, so ExportCall has to match the exported function's signature
        // exactly; the compiler can't check it.
        exportReport = reinterpret_cast<ExportCall>(dlsym(library, "ExportReport"));
    }
};

// Google Benchmark calls plain functions, so they reach the shared setup through this pointer. It
// is null until main sets it, which must happen before the benchmarks run.
Fixture* fixture = nullptr;

// Runs a program with PGPASSWORD set for psql; true when it exits 0.
bool run(const std::vector<std::string>& arguments) {
    // psql takes the password from this variable rather than asking for it. The variable is also
    // set for `dorvik render`, which is given the password file as well.
    return bench::runProgram(arguments, {}, {"PGPASSWORD=" + fixture->server.password()});
}

// Builds the argument list once, so a benchmark can reuse it in its loop. -X skips the user's
// psqlrc, whose settings could change the output or the time, and `options` adds the output
// format, such as --csv.
std::vector<std::string> psql(const std::string& sql, const fs::path& out,
                              const std::vector<std::string>& options) {
    std::vector<std::string> arguments = {PSQL_PROGRAM,
                                          "-X",
                                          "-q",
                                          "-h",
                                          "127.0.0.1",
                                          "-p",
                                          std::to_string(fixture->server.port()),
                                          "-U",
                                          fixture->server.user(),
                                          "-d",
                                          "postgres",
                                          "-o",
                                          out.string(),
                                          "-c",
                                          sql};
    arguments.insert(arguments.end(), options.begin(), options.end());
    return arguments;
}

// Each iteration is a complete call, connection included, and overwrites the same file. A zero
// result isn't enough: the file must also have exactly the template's size.
void BM_ExportReport(benchmark::State& state) {
    const fs::path out = fixture->folder.path() / "export.frf";
    const std::string uri = fixture->server.uri();
    for (auto _ : state) {
        if (fixture->exportReport(nullptr, nullptr, fixture->server.password().c_str(), uri.c_str(),
                                  "bench", "large", out.c_str()) != 0 ||
            fs::file_size(out) != fixture->templateBytes.size())
            state.SkipWithError("ExportReport failed");
    }
    state.SetBytesProcessed(
        static_cast<int64_t>(state.iterations() * fixture->templateBytes.size()));
}

// psql writes a bytea as text, with \x and two hex digits for each byte, so the file must be at
// least twice the template's size. -At leaves out headers and padding, which would otherwise count
// towards that size.
void BM_PsqlFetchTemplate(benchmark::State& state) {
    const fs::path out = fixture->folder.path() / "psql.hex";
    const auto arguments = psql(
        "SELECT rptfile FROM ts_report WHERE module = 'bench' AND rptname = 'large'", out, {"-At"});
    for (auto _ : state) {
        if (!run(arguments) || fs::file_size(out) < 2 * fixture->templateBytes.size())
            state.SkipWithError("psql failed");
    }
    // Counts the template's own bytes, not the hex digits written, so the throughput compares
    // directly with that of BM_ExportReport.
    state.SetBytesProcessed(
        static_cast<int64_t>(state.iterations() * fixture->templateBytes.size()));
}

// `report` is the rptname stored by Fixture, so the same query is laid out with either template.
// Each iteration starts a new process and connects again.
void BM_DorvikRenderCsv(benchmark::State& state, const char* report) {
    const fs::path out = fixture->folder.path() / "render.csv";
    for (auto _ : state) {
        if (!run({DORVIK_PROGRAM, "render", "--db", fixture->server.uri(), "--module", "bench",
                  "--name", report, "--password-file", fixture->passwordFile.string(), "--sql",
                  "SELECT * FROM payments", "--format", "csv", "--output", out.string()}))
            state.SkipWithError("dorvik render failed");
    }
    // kIsRate divides the total by the elapsed time: 3 iterations make 30,000 rows, and if they
    // took 6 seconds the counter shows 5,000 rows/s.
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(state.iterations() * kRows),
                                                  benchmark::Counter::kIsRate);
}

void BM_PsqlCsv(benchmark::State& state) {
    const fs::path out = fixture->folder.path() / "psql.csv";
    // The same query as the renderer's, so both sides fetch the same columns and rows from the
    // server.
    const auto arguments = psql("SELECT * FROM payments", out, {"--csv"});
    for (auto _ : state) {
        if (!run(arguments))
            state.SkipWithError("psql failed");
    }
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(state.iterations() * kRows),
                                                  benchmark::Counter::kIsRate);
}

// Wall time is needed because much of the work happens in the server or in child processes, whose
// processor time isn't charged to this one. It also adds "/real_time" to the name, which
// RatioReporter cuts off.
BENCHMARK(BM_ExportReport)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PsqlFetchTemplate)->UseRealTime()->Unit(benchmark::kMillisecond);
// The second argument becomes part of the name, giving "BM_DorvikRenderCsv/voucher", the key main
// looks up. The third is the value passed to the function as `report`.
BENCHMARK_CAPTURE(BM_DorvikRenderCsv, voucher, "voucher")
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
// The name here is oneLine while the stored report is "oneline": the first has to match printRatio
// in main, the second the row in ts_report.
BENCHMARK_CAPTURE(BM_DorvikRenderCsv, oneLine, "oneline")
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PsqlCsv)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

// Flags are parsed before the costly setup. The fixture lives on main's stack and so outlasts the
// run that uses it through the global pointer.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Fixture shared;
    fixture = &shared;
    bench::RatioReporter reporter;
    // The reporter has to be passed in here, as it collects the times that printRatio reads
    // afterwards.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nTime per run on the server, ours against psql (ratio < 1: ours is faster)\n");
    const char* goal = " (goal at most 1.5)";
    // Both names must equal the registered ones without their "/iterations" and "/real_time"
    // endings. If either has no time, because it failed or was filtered out, the line is simply
    // not printed. 30 ms against 20 ms prints a ratio of 1.50.
    reporter.printRatio("BM_ExportReport", "BM_PsqlFetchTemplate",
                        "ExportReport 1 MiB vs psql fetching it", goal);
    reporter.printRatio("BM_DorvikRenderCsv/voucher", "BM_PsqlCsv",
                        "dorvik render 10,000 vouchers CSV vs psql --csv", goal);
    reporter.printRatio("BM_DorvikRenderCsv/oneLine", "BM_PsqlCsv",
                        "dorvik render 10,000 one-line pages vs psql --csv", goal);
    benchmark::Shutdown();
    return 0;
}
