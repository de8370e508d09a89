// The general ledger (日记账) sample, a banded list report grouped by account with subtotals,
// page totals and a grand total, written by `dorvik render` from an encrypted table:
//  - PDF and CSV against ReportLab's platypus laying out the same ledger in tables with the same
//    font and columns (its rows are read and their texts formatted before its clock starts);
//  - peak memory of `dorvik render --format pdf` at 10,000 and 100,000 rows (--memory).
// Our figures include process start-up, the query and prepare: what a user waits for.
//
// Usage: ledger_bench [--rows N] [--runs R] [--memory]
#include "bench/reportsvc/ledger_database.h"
#include "bench/reportsvc/program_runs.h"
#include "platform/db/connection.h"
#include "platform/db/connection_string.h"
#include "tests/support/temp_folder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace {

namespace fs = std::filesystem;
using bench::createLedgerDatabase;
using bench::kFontFile;
using bench::kPassword;
using bench::kQuery;
using bench::renderCommand;

using bench::megabytes;
using Options = bench::LedgerOptions;

void benchLedger(const Options& options, const testsupport::TempFolder& folder,
                 const fs::path& database, const fs::path& passwordFile) {
    const fs::path rows = bench::exportLedgerRows(folder, database);

    const fs::path pdf = folder.path() / "ledger.pdf";
    const fs::path csv = folder.path() / "ledger-out.csv";
    const fs::path peerPdf = folder.path() / "reportlab.pdf";
    const bench::ProgramRun ourPdf =
        bench::bestRun(options.runs, "dorvik render --format pdf",
                       renderCommand(database, passwordFile, "pdf", pdf));
    const bench::ProgramRun ourCsv =
        bench::bestRun(options.runs, "dorvik render --format csv",
                       renderCommand(database, passwordFile, "csv", csv));
    const double peer =
        bench::bestPeerSeconds(options.runs, "the ReportLab peer (python3-reportlab installed?)",
                               std::string(SYSTEM_PYTHON3) + " " + REPORTLAB_SCRIPT + " '" +
                                   rows.string() + "' '" + peerPdf.string() + "' " + kFontFile);
    std::printf("General ledger, %d rows (best of %d)\n", options.rows, options.runs);
    std::printf("  dorvik render pdf %8.3f s %7.2f MB (whole process)\n", ourPdf.seconds,
                megabytes(pdf));
    std::printf("  dorvik render csv %8.3f s (whole process)\n", ourCsv.seconds);
    std::printf("  ReportLab platypus %7.3f s %7.2f MB (layout and writing only)\n", peer,
                megabytes(peerPdf));
    std::printf("  speed ratio pdf %.2fx, csv %.2fx (goal >= 5)\n", peer / ourPdf.seconds,
                peer / ourCsv.seconds);
}

void benchMemory(const testsupport::TempFolder& folder, const fs::path& passwordFile) {
    std::printf("Peak RSS of dorvik render --format pdf of the ledger\n");
    long small = 0;
    for (int rows : {10000, 100000}) {
        const fs::path database = folder.path() / ("memory-" + std::to_string(rows) + ".db");
        createLedgerDatabase(database, rows);
        const bench::ProgramRun run =
            bench::bestRun(1, "dorvik render --format pdf",
                           renderCommand(database, passwordFile, "pdf", folder.path() / "m.pdf"));
        std::printf("  %6d rows %8.1f MB peak, %8.3f s\n", rows, run.peakKiB / 1024.0, run.seconds);
        fs::remove(database);
        if (rows == 10000)
            small = run.peakKiB;
        else
            std::printf("  ratio %.2f (flat: close to 1)\n",
                        static_cast<double>(run.peakKiB) / small);
    }
}

} // namespace

int main(int argc, char** argv) {
    try {
        const Options options =
            bench::parseLedgerOptions(argc, argv, "ledger_bench", {100000, 3, false});
        testsupport::TempFolder folder;
        const fs::path passwordFile = folder.write("password", kPassword);
        const fs::path database = folder.path() / "ledger.db";
        createLedgerDatabase(database, options.rows);
        benchLedger(options, folder, database, passwordFile);
        if (options.memory)
            benchMemory(folder, passwordFile);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "ledger_bench: %s\n", error.what());
        return 1;
    }
}
