// Dorvik's speed against the SQLite command-line shells in the same run:
//  - ExportReport (through libdorvik.so, loaded with dlopen) of a 1 MiB template against the
//    sqlcipher / sqlite3 shell writing the same blob to a file with writefile(), on an encrypted
//    and on a plain database;
//  - `dorvik render` of 10,000 rows (one voucher page per row) to CSV and PDF, against the
//    sqlcipher shell writing the same rows as CSV (the floor: the data alone, no layout).
// Every measurement includes what a user waits for: process start-up for the programs, the
// whole call for the library.
#include "bench/reportsvc/program_runs.h"
#include "engine/core/template_format.h"
#include "platform/db/connection.h"
#include "platform/db/connection_string.h"
#include "tests/support/temp_folder.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <dlfcn.h>

namespace {

namespace fs = std::filesystem;

// Used to create the encrypted database, to write the password file and, between single quotes, in
// the shell scripts, so it must not contain a single quote.
constexpr const char* kPassword = "bench-password";
constexpr std::size_t kTemplateBytes = 1u << 20;
// Rows put into payments in each database, and the numerator of the rows/s counters; the labels in
// main repeat the number as text.
constexpr int kRows = 10000;

using ExportCall = int32_t (*)(const char*, const char*, const char*, const char*, const char*,
                               const char*, const char*);

// A real template of one page, filled with text objects up to 1 MiB.
std::string largeTemplate() {
    engine::Template report;
    report.name = "large";
    engine::Page page;
    std::string bytes;
    for (int i = 0;; ++i) {
        engine::TextObject text;
        text.text = "Line " + std::to_string(i) + ": [MoneyToCn(DSREPORT.\"amount\")] " +
                    std::string(40, 'x');
        page.objects.push_back(
            engine::ReportObject{"Memo" + std::to_string(i), {10, 10, 100, 5}, text});
        // Writing out the template is the expensive step, so it is done only for every 256th
        // index. The loop therefore ends with 1, 257, 513 or a similar number of objects, at the
        // first size that reaches kTemplateBytes.
        if (i % 256 == 0) {
            // Replaces the report's single page with a copy of the current one; appending instead
            // would pile up a page for each check.
            report.pages = {page};
            bytes = engine::writeTemplate(report);
            if (bytes.size() >= kTemplateBytes)
                break;
        }
    }
    return bytes;
}

// The paths and the password file are built from folder, which has to stay declared first. Both
// database files are finished by the time the constructor returns, and the benchmarks only read
// them.
struct Fixture {
    testsupport::TempFolder folder;
    fs::path encrypted = folder.path() / "encrypted.db";
    fs::path plain = folder.path() / "plain.db";
    fs::path passwordFile = folder.write("password", kPassword);
    std::string templateBytes = largeTemplate();
    ExportCall exportReport = nullptr;

    Fixture() {
        // Both databases get the same tables, rows and templates from the same code, so the
        // encrypted and plain figures are taken over equal content.
        for (const auto& [path, password] :
             {std::pair{encrypted, std::string(kPassword)}, std::pair{plain, std::string()}}) {
            platform::db::createDatabase(path, password);
            platform::db::Connection connection;
            connection.setConnectionString(
                platform::db::makeJetConnectionString(path.string(), password));
            connection.execute("CREATE TABLE ts_report (module TEXT, rptname TEXT, rptfile BLOB)");
            // The template is bound as a parameter, so its bytes go in as a blob without being
            // escaped or converted as SQL text.
            connection.execute("INSERT INTO ts_report VALUES ('bench', 'large', ?)",
                               {platform::db::Bytes(templateBytes.begin(), templateBytes.end())});
            connection.execute("CREATE TABLE payments (voucher_no TEXT, payee TEXT, "
                               "purpose TEXT, amount REAL, paydate DATE)");
            // Groups the 10,000 inserts into a single commit; committing each row separately would
            // make the setup far slower.
            connection.execute("BEGIN");
            // Row 0 is FK-100000 with 1000.00 on 2024-10-10, and row 17 has 1633.25 on 2024-12-27.
            // Months stay within 10 to 12 and days within 10 to 27, so the dates are valid and
            // need no zero padding.
            for (int i = 0; i < kRows; ++i)
                connection.execute(
                    "INSERT INTO payments VALUES (?, ?, ?, ?, ?)",
                    {"FK-" + std::to_string(100000 + i), "收款单位 " + std::to_string(i),
                     "付款事由 " + std::to_string(i), 1000.0 + i * 37.25,
                     "2024-" + std::to_string(10 + i % 3) + "-" + std::to_string(10 + i % 18)});
            connection.execute("COMMIT");
            // Stored after the commit above, so this insert commits by itself.
            std::string voucher = readSample();
            connection.execute("INSERT INTO ts_report VALUES ('bench', 'voucher', ?)",
                               {platform::db::Bytes(voucher.begin(), voucher.end())});
        }
        // Loading and binding happen once, here, so the timed calls measure ExportReport and not
        // the loading of the library. It stays loaded until the process ends.
        void* library = dlopen(DORVIK_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!library)
            throw std::runtime_error(dlerror());
        // The cast is the only link between the exported function and ExportCall: if the signature
        // changes, this type has to follow by hand.
        exportReport = reinterpret_cast<ExportCall>(dlsym(library, "ExportReport"));
    }

    static std::string readSample() { return testsupport::readFile(VOUCHER_TEMPLATE); }
};

// Set by main before the benchmarks run and null until then; the registered functions have no
// other way to reach the setup.
Fixture* fixture = nullptr;

// Runs a program with `input` (a script) as its standard input; true when it exits 0.
bool run(const std::vector<std::string>& arguments, const std::string& input = {}) {
    // Without a script the program reads from /dev/null, so it can't wait for input from the
    // terminal.
    if (input.empty())
        return bench::runProgram(arguments);
    // The script is written to the same file on each call, so runs must not overlap. The writing
    // falls within the measured time, but it is a few short lines next to the start of a process.
    return bench::runProgram(arguments, fixture->folder.write("stdin.sql", input).string());
}

// Has to be the first line of a script, because SQLCipher needs the key before the first access to
// the file. For the plain database it adds nothing, and the rest of the script is the same.
std::string keyLine(bool encrypted) {
    return encrypted ? std::string("PRAGMA key = '") + kPassword + "';\n" : std::string();
}

// --- 1 MiB template out to a file ---------------------------------------------------------------

void BM_ExportReport(benchmark::State& state, bool encrypted) {
    // `encrypted` picks both the file and the password argument, which is null for the plain
    // database, so the two always belong together.
    const fs::path out = fixture->folder.path() / "export.frf";
    const fs::path& database = encrypted ? fixture->encrypted : fixture->plain;
    for (auto _ : state) {
        // The size is checked along with the result, so that an incomplete file can't pass as a
        // fast export.
        if (fixture->exportReport(nullptr, nullptr, encrypted ? kPassword : nullptr,
                                  database.c_str(), "bench", "large", out.c_str()) != 0 ||
            fs::file_size(out) != fixture->templateBytes.size())
            state.SkipWithError("ExportReport failed");
    }
    state.SetBytesProcessed(
        static_cast<int64_t>(state.iterations() * fixture->templateBytes.size()));
}

// writefile() puts out the blob's raw bytes, so the shell's file must be exactly as large as the
// template, the same check that BM_ExportReport makes.
void BM_ShellWritefile(benchmark::State& state, bool encrypted) {
    const fs::path out = fixture->folder.path() / "shell.frf";
    const std::string script =
        keyLine(encrypted) + "SELECT writefile('" + out.string() +
        "', rptfile) FROM ts_report WHERE module = 'bench' AND rptname = 'large';\n";
    // Each database is read by its own shell: sqlcipher for the encrypted file, the ordinary
    // sqlite3 for the plain one.
    const std::string shell = encrypted ? SQLCIPHER_PROGRAM : SQLITE3_PROGRAM;
    const fs::path& database = encrypted ? fixture->encrypted : fixture->plain;
    for (auto _ : state) {
        // The shell also exits with 0 when the SELECT finds no row, so the exit status alone
        // wouldn't show that the template was written.
        if (!run({shell, database.string()}, script) ||
            fs::file_size(out) != fixture->templateBytes.size())
            state.SkipWithError("the shell failed");
    }
    state.SetBytesProcessed(
        static_cast<int64_t>(state.iterations() * fixture->templateBytes.size()));
}

// --- 10,000 rows rendered ---------------------------------------------------------------------

void BM_DorvikRender(benchmark::State& state, const char* format) {
    const fs::path out = fixture->folder.path() / (std::string("render.") + format);
    for (auto _ : state) {
        if (!run({DORVIK_PROGRAM, "render", "--db", fixture->encrypted.string(), "--module",
                  "bench", "--name", "voucher", "--password-file", fixture->passwordFile.string(),
                  "--sql", "SELECT * FROM payments", "--format", format, "--output", out.string()}))
            state.SkipWithError("dorvik render failed");
    }
    // Total rows over elapsed time: with a single PDF iteration of 4 seconds the counter would
    // show 2,500 rows/s.
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(state.iterations() * kRows),
                                                  benchmark::Counter::kIsRate);
}

void BM_SqlcipherCsv(benchmark::State& state) {
    const fs::path out = fixture->folder.path() / "shell.csv";
    // The key comes first, and `.once` directs only the SELECT that follows it to the file. The
    // query is the one given to `dorvik render`, so both sides read the same rows.
    const std::string script =
        keyLine(true) + ".mode csv\n.once " + out.string() + "\nSELECT * FROM payments;\n";
    for (auto _ : state) {
        if (!run({SQLCIPHER_PROGRAM, fixture->encrypted.string()}, script))
            state.SkipWithError("sqlcipher failed");
    }
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(state.iterations() * kRows),
                                                  benchmark::Counter::kIsRate);
}

// The second argument names the case and the third is the flag handed to the function, giving
// "BM_ExportReport/encrypted". Wall time is used so that the shell's work in a child process is
// counted on the same footing as the library call.
BENCHMARK_CAPTURE(BM_ExportReport, encrypted, true)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ShellWritefile, encrypted, true)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExportReport, plain, false)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ShellWritefile, plain, false)->UseRealTime()->Unit(benchmark::kMillisecond);
// A fixed iteration count stops the library from choosing one by trial runs, which would be slow
// when each iteration renders 10,000 pages. It adds "/iterations:3" to the name, which
// RatioReporter removes.
BENCHMARK_CAPTURE(BM_DorvikRender, csv, "csv")
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DorvikRender, pdf, "pdf")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqlcipherCsv)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

// The order matters: flags are parsed first, then the databases are built, then the pointer is
// set, and only then may the benchmarks run. `shared` stays alive until main returns.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Fixture shared;
    fixture = &shared;
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nTime per run, ours against the peer (ratio < 1: ours is faster)\n");
    // Each pair compares like with like, encrypted against encrypted and plain against plain. A
    // pair is left out when either side has no recorded time, for example after a benchmark
    // filter.
    reporter.printRatio("BM_ExportReport/encrypted", "BM_ShellWritefile/encrypted",
                        "ExportReport 1 MiB vs sqlcipher writefile()");
    reporter.printRatio("BM_ExportReport/plain", "BM_ShellWritefile/plain",
                        "ExportReport 1 MiB vs sqlite3 writefile()");
    reporter.printRatio("BM_DorvikRender/csv", "BM_SqlcipherCsv",
                        "dorvik render 10,000 rows CSV vs sqlcipher CSV");
    // Uses the same sqlcipher figure as the CSV line above, so the two ratios can be compared: if
    // CSV gives 2.00 and PDF 3.00, the PDF run took half as long again.
    reporter.printRatio("BM_DorvikRender/pdf", "BM_SqlcipherCsv",
                        "dorvik render 10,000 rows PDF vs sqlcipher CSV");
    benchmark::Shutdown();
    return 0;
}
