// The general ledger's data workbook (`dorvik render --format xlsx`) against Python's xlsxwriter
// in constant-memory mode writing the same cells (`xlsxwriter_ledger.py`: rows read, every cell,
// formula and result worked out before its clock starts), and the peak memory of the render at
// 100,000 and 1,000,000 rows. Our figures include process start-up, the query and prepare.
//
// Usage: workbook_bench [--rows N] [--runs R] [--memory]
#include "bench/reportsvc/ledger_database.h"
#include "bench/reportsvc/program_runs.h"

#include <cstdlib>
#include <stdexcept>

namespace {

namespace fs = std::filesystem;

using bench::megabytes;
using Options = bench::LedgerOptions;

// Times both writers on the same ledger: the peer reads rows exported from the very database our
// render queries. The two output files have different names, so both still exist when their sizes
// are printed at the end.
void benchWorkbook(const Options& options, const testsupport::TempFolder& folder,
                   const fs::path& database, const fs::path& passwordFile) {
    // Exported before either writer is measured, so this step counts in neither time.
    const fs::path rows = bench::exportLedgerRows(folder, database);
    const fs::path ours = folder.path() / "ledger.xlsx";
    const fs::path theirs = folder.path() / "xlsxwriter.xlsx";
    const bench::ProgramRun run =
        bench::bestRun(options.runs, "dorvik render --format xlsx",
                       bench::renderCommand(database, passwordFile, "xlsx", ours));
    // The paths stand in single quotes because this command is one string, unlike the argument
    // list our own render gets.
    const double peer =
        bench::bestPeerSeconds(options.runs, "the xlsxwriter peer (python3-xlsxwriter installed?)",
                               std::string(SYSTEM_PYTHON3) + " " + XLSXWRITER_SCRIPT + " '" +
                                   rows.string() + "' '" + theirs.string() + "'");
    std::printf("General ledger data workbook, %d rows (best of %d)\n", options.rows, options.runs);
    std::printf("  dorvik render xlsx %8.3f s %7.2f MB %8.1f MB peak (whole process)\n",
                run.seconds, megabytes(ours), run.peakKiB / 1024.0);
    std::printf("  xlsxwriter         %8.3f s %7.2f MB (writing only)\n", peer, megabytes(theirs));
    // Peer time over ours, so higher is better: 30 s against 10 s prints 3.00x and just meets the
    // goal. Our time covers the whole process and the peer's only its writing, which weighs
    // against us.
    std::printf("  speed ratio %.2fx (goal >= 3)\n", peer / run.seconds);
}

// Builds its own databases at two fixed sizes, so --rows and --runs have no effect here.
void benchMemory(const testsupport::TempFolder& folder, const fs::path& passwordFile) {
    std::printf("Peak RSS of dorvik render --format xlsx of the ledger\n");
    long small = 0;
    // The smaller size must come first: its peak becomes the divisor for the larger one, and
    // `small` is still 0 until then.
    for (int rows : {100000, 1000000}) {
        const fs::path database = folder.path() / ("memory-" + std::to_string(rows) + ".db");
        bench::createLedgerDatabase(database, rows);
        const bench::ProgramRun run = bench::bestRun(
            1, "dorvik render --format xlsx",
            bench::renderCommand(database, passwordFile, "xlsx", folder.path() / "m.xlsx"));
        std::printf("  %7d rows %8.1f MB peak, %8.3f s\n", rows, run.peakKiB / 1024.0, run.seconds);
        // Removed before the next round, so the two databases never take up disk space together.
        fs::remove(database);
        // Ten times the rows should barely raise the peak: 66,000 KiB after 60,000 KiB gives 1.10.
        // The cast keeps the fraction, which integer division would drop to 1.
        if (rows == 100000)
            small = run.peakKiB;
        else
            std::printf("  ratio %.2f (goal <= 1.2)\n", static_cast<double>(run.peakKiB) / small);
    }
}

} // namespace

int main(int argc, char** argv) {
    try {
        const Options options =
            bench::parseLedgerOptions(argc, argv, "workbook_bench", {1000000, 1, false});
        // Declared inside the try block, so it is destroyed before the handler below runs, also
        // when a benchmark throws.
        testsupport::TempFolder folder;
        const fs::path passwordFile = folder.write("password", bench::kPassword);
        const fs::path database = folder.path() / "ledger.db";
        bench::createLedgerDatabase(database, options.rows);
        benchWorkbook(options, folder, database, passwordFile);
        if (options.memory)
            benchMemory(folder, passwordFile);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "workbook_bench: %s\n", error.what());
        return 1;
    }
}
