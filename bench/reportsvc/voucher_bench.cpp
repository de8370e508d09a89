// One-page payment vouchers (20 objects each: 14 texts, 4 lines, a rectangle, a Code 128
// barcode) from an encrypted table, written by `dorvik render`:
//  - PDF against ReportLab drawing the same prepared pages with the same font (its texts are
//    computed before its clock starts): pages per second and file sizes;
//  - the cost of the PDF options (--tagged, --sign, both, --pdf-a, --pdf-a --sign) against the
//    plain PDF;
//  - peak memory of `dorvik render --format pdf`, plain and with --tagged --sign, at 1,000 and
//    100,000 pages (--memory);
//  - CSV, text and HTML against `sqlcipher -csv` of the same query (the floor).
// Our figures include process start-up, the query and prepare: what a user waits for.
//
// Usage: voucher_bench [--pages N] [--runs R] [--memory] [--no-grid]
#include "bench/reportsvc/program_runs.h"
#include "platform/db/connection.h"
#include "platform/db/connection_string.h"
#include "tests/support/temp_folder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr const char* kPassword = "bench-password";
constexpr const char* kFontFile = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";

struct Options {
    int pages = 10000;
    int runs = 3;
    bool memory = false;
    bool grid = true;
};

Options parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--pages" && i + 1 < argc)
            options.pages = std::max(1, std::atoi(argv[++i]));
        else if (argument == "--runs" && i + 1 < argc)
            options.runs = std::max(1, std::atoi(argv[++i]));
        else if (argument == "--memory")
            options.memory = true;
        else if (argument == "--no-grid")
            options.grid = false;
        else
            throw std::runtime_error("usage: voucher_bench [--pages N] [--runs R] [--memory] "
                                     "[--no-grid]");
    }
    return options;
}

// An encrypted database with `rows` vouchers and the voucher template.
void createVoucherDatabase(const fs::path& path, int rows) {
    platform::db::createDatabase(path, kPassword);
    platform::db::Connection connection;
    connection.setConnectionString(platform::db::makeJetConnectionString(path.string(), kPassword));
    connection.execute("CREATE TABLE ts_report (module TEXT, rptname TEXT, rptfile BLOB)");
    const std::string voucher = testsupport::readFile(VOUCHER_TEMPLATE);
    connection.execute("INSERT INTO ts_report VALUES ('bench', 'voucher', ?)",
                       {platform::db::Bytes(voucher.begin(), voucher.end())});
    connection.execute("CREATE TABLE payments (voucher_no TEXT, payee TEXT, purpose TEXT, "
                       "amount REAL, paydate DATE)");
    connection.execute("BEGIN");
    for (int i = 0; i < rows; ++i)
        connection.execute(
            "INSERT INTO payments VALUES (?, ?, ?, ?, ?)",
            {"FK-" + std::to_string(100000 + i), "收款单位 " + std::to_string(i) + " 有限公司",
             "付款事由 " + std::to_string(i), 1000.0 + i * 37.25,
             "2024-" + std::to_string(10 + i % 3) + "-" + std::to_string(10 + i % 18)});
    connection.execute("COMMIT");
}

using Run = bench::ProgramRun;

std::vector<std::string> renderCommand(const fs::path& database, const fs::path& passwordFile,
                                       const std::string& format, const fs::path& out) {
    return {DORVIK_PROGRAM,    "render",     "--db",     database.string(),
            "--module",        "bench",      "--name",   "voucher",
            "--password-file", passwordFile, "--sql",    "SELECT * FROM payments",
            "--format",        format,       "--output", out.string()};
}

// The ReportLab peer's own time (drawing and writing only), best of `runs`.
double reportLabSeconds(int runs, const fs::path& prepared, const fs::path& out) {
    return bench::bestPeerSeconds(runs, "the ReportLab peer (python3-reportlab installed?)",
                                  std::string(SYSTEM_PYTHON3) + " " + REPORTLAB_SCRIPT + " '" +
                                      prepared.string() + "' '" + out.string() + "' " + kFontFile);
}

double megabytes(const fs::path& path) {
    return static_cast<double>(fs::file_size(path)) / 1e6;
}

void benchPdf(const Options& options, const testsupport::TempFolder& folder,
              const fs::path& database, const fs::path& passwordFile) {
    const fs::path ours = folder.path() / "dorvik.pdf";
    const fs::path prepared = folder.path() / "vouchers.frp";
    const fs::path peer = folder.path() / "reportlab.pdf";
    if (!bench::runProgramMeasured(renderCommand(database, passwordFile, "frp", prepared)).ok)
        throw std::runtime_error("dorvik render --format frp failed");
    const Run dorvik = bench::bestRun(options.runs, "dorvik render --format pdf",
                                      renderCommand(database, passwordFile, "pdf", ours));
    const double reportLab = reportLabSeconds(options.runs, prepared, peer);
    const double ourRate = options.pages / dorvik.seconds;
    const double peerRate = options.pages / reportLab;
    std::printf("PDF, %d vouchers (best of %d)\n", options.pages, options.runs);
    std::printf("  dorvik render  %8.3f s %9.0f pages/s %7.2f MB (whole process)\n", dorvik.seconds,
                ourRate, megabytes(ours));
    std::printf("  ReportLab      %8.3f s %9.0f pages/s %7.2f MB (drawing and writing only)\n",
                reportLab, peerRate, megabytes(peer));
    std::printf("  speed ratio %.2fx (goal >= 10), size ratio %.2f (goal <= 1)\n",
                ourRate / peerRate, megabytes(ours) / megabytes(peer));
}

// A signing key of its own (RSA 2048, self-signed, made by the openssl program): signer.p12
// in `folder`, password in sign-password. Returns the render options that sign with it.
std::vector<std::string> makeSigningOptions(const testsupport::TempFolder& folder) {
    const std::string at = folder.path().string();
    const std::string command =
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout '" + at + "/key.pem' -out '" + at +
        "/cert.pem' -days 30 -subj /CN=Bench 2>/dev/null && openssl pkcs12 -export -inkey '" + at +
        "/key.pem' -in '" + at + "/cert.pem' -out '" + at + "/signer.p12' -passout pass:bench";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("openssl could not make a signing key");
    folder.write("sign-password", "bench");
    return {"--sign", (folder.path() / "signer.p12").string(), "--sign-password-file",
            (folder.path() / "sign-password").string()};
}

// The cost of the PDF options: the same vouchers plain, tagged, signed, both, and as PDF/A.
void benchPdfOptions(const Options& options, const testsupport::TempFolder& folder,
                     const fs::path& database, const fs::path& passwordFile,
                     const std::vector<std::string>& sign) {
    const struct {
        const char* name;
        std::vector<std::string> extra;
    } variants[] = {
        {"plain", {}},
        {"--tagged", {"--tagged"}},
        {"--sign", sign},
        {"--tagged --sign", {"--tagged", sign[0], sign[1], sign[2], sign[3]}},
        {"--pdf-a", {"--pdf-a"}},
        {"--pdf-a --sign", {"--pdf-a", sign[0], sign[1], sign[2], sign[3]}},
    };
    // In rounds, each variant once a round, so that a machine whose speed drifts during the
    // run weighs on all of them alike; the best wall and processor times of each.
    constexpr std::size_t kVariants = std::size(variants);
    Run best[kVariants];
    const fs::path out = folder.path() / "options.pdf";
    double megabytesOut[kVariants] = {};
    for (int round = 0; round < options.runs; ++round) {
        for (std::size_t v = 0; v < kVariants; ++v) {
            std::vector<std::string> command = renderCommand(database, passwordFile, "pdf", out);
            command.insert(command.end(), variants[v].extra.begin(), variants[v].extra.end());
            const Run run = bench::runProgramMeasured(command);
            if (!run.ok)
                throw std::runtime_error(std::string(variants[v].name) + " failed");
            if (round == 0 || run.seconds < best[v].seconds)
                best[v].seconds = run.seconds;
            if (round == 0 || run.cpuSeconds < best[v].cpuSeconds)
                best[v].cpuSeconds = run.cpuSeconds;
            megabytesOut[v] = megabytes(out);
        }
    }
    std::printf("PDF options, %d vouchers (best of %d rounds; wall and processor time)\n",
                options.pages, options.runs);
    for (std::size_t v = 0; v < kVariants; ++v)
        std::printf("  %-16s %7.3f s %7.3f s cpu %7.2f MB  %.3fx plain, %.3fx cpu\n",
                    variants[v].name, best[v].seconds, best[v].cpuSeconds, megabytesOut[v],
                    best[v].seconds / best[0].seconds, best[v].cpuSeconds / best[0].cpuSeconds);
    std::printf("  (goal: --tagged --sign <= 1.2x plain)\n");
}

void benchMemory(const testsupport::TempFolder& folder, const fs::path& passwordFile,
                 const std::vector<std::string>& sign) {
    // The plain file, and the tagged and signed one, whose structure elements and
    // cross-reference entries are many per page.
    const struct {
        const char* name;
        std::vector<std::string> extra;
    } variants[] = {
        {"plain", {}},
        {"--tagged --sign", {"--tagged", sign[0], sign[1], sign[2], sign[3]}},
    };
    std::printf("Peak RSS of dorvik render --format pdf\n");
    long small[std::size(variants)] = {};
    for (int pages : {1000, 100000}) {
        const fs::path database = folder.path() / ("memory-" + std::to_string(pages) + ".db");
        createVoucherDatabase(database, pages);
        for (std::size_t v = 0; v < std::size(variants); ++v) {
            std::vector<std::string> command =
                renderCommand(database, passwordFile, "pdf", folder.path() / "memory.pdf");
            command.insert(command.end(), variants[v].extra.begin(), variants[v].extra.end());
            const Run run = bench::bestRun(1, "dorvik render --format pdf", command);
            std::printf("  %-16s %6d pages %8.1f MB peak, %8.3f s\n", variants[v].name, pages,
                        run.peakKiB / 1024.0, run.seconds);
            if (pages == 1000)
                small[v] = run.peakKiB;
            else
                std::printf("  %-16s ratio %.2f (goal <= 1.2)\n", variants[v].name,
                            static_cast<double>(run.peakKiB) / small[v]);
        }
        fs::remove(database);
    }
}

void benchGrid(const Options& options, const testsupport::TempFolder& folder,
               const fs::path& database, const fs::path& passwordFile) {
    const fs::path floorOut = folder.path() / "floor.csv";
    const fs::path script = folder.write(
        "floor.sql", std::string("PRAGMA key = '") + kPassword + "';\n.mode csv\n.once " +
                         floorOut.string() + "\nSELECT * FROM payments;\n");
    const Run floor = bench::bestRun(options.runs, "sqlcipher -csv",
                                     {SQLCIPHER_PROGRAM, database.string()}, script.string());
    std::printf("Grid formats, %d rows (best of %d; sqlcipher -csv %.3f s)\n", options.pages,
                options.runs, floor.seconds);
    for (const char* format : {"csv", "txt", "htm"}) {
        const Run run =
            bench::bestRun(options.runs, format,
                           renderCommand(database, passwordFile, format,
                                         folder.path() / (std::string("grid.") + format)));
        std::printf("  %-5s %8.3f s, %.2fx the floor (goal <= 3)\n", format, run.seconds,
                    run.seconds / floor.seconds);
    }
}

} // namespace

int main(int argc, char** argv) {
    try {
        const Options options = parseOptions(argc, argv);
        testsupport::TempFolder folder;
        const fs::path passwordFile = folder.write("password", kPassword);
        const fs::path database = folder.path() / "vouchers.db";
        createVoucherDatabase(database, options.pages);
        benchPdf(options, folder, database, passwordFile);
        const std::vector<std::string> sign = makeSigningOptions(folder);
        benchPdfOptions(options, folder, database, passwordFile, sign);
        if (options.grid)
            benchGrid(options, folder, database, passwordFile);
        if (options.memory)
            benchMemory(folder, passwordFile, sign);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "voucher_bench: %s\n", error.what());
        return 1;
    }
}
