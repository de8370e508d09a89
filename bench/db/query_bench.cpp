// Reading all rows of a table through Query against the same reads on the C API.
#include "platform/db/connection.h"
#include "platform/db/connection_string.h"
#include "platform/db/query.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sqlite3.h>
#include <string>

namespace {

// Times a full read of one SQLite table, through the layer's Query in two modes and through plain
// sqlite3 calls. The first call of `databasePath` builds the database in a temporary directory,
// and later calls return the same path. Both sides open their connection before the timed loop and
// prepare, bind and read inside it. `RatioReporter` collects the times as the runs finish and
// prints the ratios at the end, and main then deletes the directory.
constexpr int kRows = 5000;
// The filter takes one parameter; both sides bind "none", which equals no stored name, so all
// 5,000 rows come back.
constexpr const char* kSql = "SELECT module, rptname, rptfile FROM ts_report WHERE rptname <> ?";

std::filesystem::path databasePath() {
    // The static initializer runs once, on the first call. The benchmarks make that call ahead of
    // their loops, so building the table is not timed.
    static std::filesystem::path path = [] {
        // mkdtemp replaces the X's in place, so it needs a writable string, which afterwards holds
        // the real directory name.
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tavora-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        std::filesystem::path file = std::filesystem::path(pattern) / "bench.mdb";
        platform::db::createDatabase(file, "");
        platform::db::Connection connection;
        connection.setConnectionString(platform::db::makeJetConnectionString(file.string(), ""));
        connection.execute("CREATE TABLE ts_report (module TEXT, rptname TEXT, rptfile BLOB)");
        // One transaction around the inserts; without it each of the 5,000 would be committed on
        // its own.
        connection.execute("BEGIN");
        // Row 4,999 gets module number 9 and report number 4999. With 1,024 bytes a row the blobs
        // alone come to 5,120,000 bytes.
        for (int i = 0; i < kRows; ++i)
            connection.execute("INSERT INTO ts_report VALUES (?, ?, ?)",
                               {platform::db::Value("模块" + std::to_string(i % 10)),
                                platform::db::Value("报表" + std::to_string(i)),
                                platform::db::Value(platform::db::Bytes(1024, 0x5A))});
        connection.execute("COMMIT");
        return file;
    }();
    return path;
}

// The connection is shared by the iterations, while a new Query is made in each, so the time
// covers setting the SQL, binding, opening and reading.
void ThroughQuery(benchmark::State& state, bool forwardOnly) {
    platform::db::Connection connection;
    connection.setConnectionString(
        platform::db::makeJetConnectionString(databasePath().string(), ""));
    connection.open();
    for (auto _ : state) {
        platform::db::Query query(connection);
        query.setForwardOnly(forwardOnly);
        query.setSql(kSql);
        query.setParameters({platform::db::Value("none")});
        query.open();
        // Summing the sizes forces each of the three fields to be fetched; DoNotOptimize then
        // keeps the sum alive.
        std::size_t bytes = 0;
        for (; !query.eof(); query.next())
            bytes += query.field("module").asText().size() +
                     query.field("rptname").asText().size() +
                     query.field("rptfile").value().bytes().size();
        benchmark::DoNotOptimize(bytes);
    }
}

// Does the same work per iteration as ThroughQuery: prepare, bind, step through the rows and
// finalize.
void ThroughCApi(benchmark::State& state) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(databasePath().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    for (auto _ : state) {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, kSql, -1, &stmt, nullptr);
        // Parameters count from 1, while the columns read below count from 0. SQLITE_TRANSIENT
        // makes SQLite take its own copy of the text.
        sqlite3_bind_text(stmt, 1, "none", -1, SQLITE_TRANSIENT);
        std::size_t bytes = 0;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            // The pointers SQLite returns last only until the next step, and copying them into
            // strings gives this side the cost of owning the values too.
            std::string module(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
            std::string name(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)));
            const auto* data = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, 2));
            // The blob has no terminator, so its end comes from sqlite3_column_bytes.
            std::string file(data, data + sqlite3_column_bytes(stmt, 2));
            bytes += module.size() + name.size() + file.size();
        }
        // Needed in each iteration: sqlite3_close refuses to close a connection that still has
        // open statements.
        sqlite3_finalize(stmt);
        benchmark::DoNotOptimize(bytes);
    }
    sqlite3_close(db);
}

// The second argument becomes part of the name, as in ThroughQuery/buffered, and RatioReporter
// looks the runs up by that name.
BENCHMARK_CAPTURE(ThroughQuery, buffered, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ThroughQuery, forwardOnly, true)->Unit(benchmark::kMillisecond);
BENCHMARK(ThroughCApi)->Unit(benchmark::kMillisecond);

// Prints the usual table, then the ratio of the two.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            times_[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const char* mode : {"ThroughQuery/buffered", "ThroughQuery/forwardOnly"}) {
            // count() is asked first because operator[] would add a missing name. A benchmark left
            // out by a filter gives no ratio line, and a zero time is not divided by.
            if (times_.count(mode) && times_.count("ThroughCApi") && times_["ThroughCApi"] > 0)
                std::printf("%s / C API time: %.2f\n", mode, times_[mode] / times_["ThroughCApi"]);
        }
    }

private:
    std::map<std::string, double> times_;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The parent is the directory made by mkdtemp, so the database goes together with anything
    // SQLite left beside it. If no benchmark ran, this call first creates the database and then
    // removes it.
    std::filesystem::remove_all(databasePath().parent_path());
    benchmark::Shutdown();
    return 0;
}
