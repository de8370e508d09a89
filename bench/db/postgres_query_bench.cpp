// Reading 100,000 rows from a PostgreSQL server (started for the run on a loopback port):
// through platform::db::Query, buffered and forward-only, against the same reads straight on
// libpq: the whole result at once, single-row mode, and a cursor fetched 1,000 rows at a time.
// The last two are the two ways a forward-only read can go; the layer uses the faster. Then the
// peak memory of each way of reading, each in a child process of its own.
#include "platform/db/connection.h"
#include "platform/db/connection_string.h"
#include "platform/db/query.h"
#include "tests/support/postgres_server.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <functional>
#include <libpq-fe.h>
#include <map>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Measures how fast and in how much memory one fixed query can be read, through the database layer
// and straight on libpq. main starts the server, fills the payments table and puts the address in
// the global `server`, from which the walk functions build their connections. A walk opens its own
// connection, reads the rows and returns a byte total, so walks can be timed by `run` or started
// by index from `ways()`. For memory, `peakMiB` starts the same program again with --walk, and
// that process does a single walk and exits.
constexpr int kRows = 100000;
// Shared by the layer and the libpq walks, so they ask the server for the same four columns.
constexpr const char* kSql = "SELECT voucher_no, payee, amount, paydate FROM payments";

// Where the server listens; a child started with --walk is told on its command line.
struct ServerAddress {
    // Zero until main or walkInChild fills it in; a walk started earlier would have no port to
    // connect to.
    int port = 0;
    std::string user = "tavora";
    std::string password;
    // The password is not part of the URI; walkQuery hands it over as a separate argument.
    std::string uri() const {
        return "postgresql://" + user + "@127.0.0.1:" + std::to_string(port) + "/postgres";
    }
} server;

// Turns each field into text, so a value has to be really produced and not just stepped over.
// rowBytes builds a string per field for the same reason.
std::size_t fieldBytes(const platform::db::Query& query) {
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < query.columns().size(); ++i)
        bytes += query.value(i).toText().size();
    return bytes;
}

// Connects anew on each call, as the libpq walks do, so the cost of connecting is in both sides of
// the comparison. The read mode is set before open().
std::size_t walkQuery(bool forwardOnly) {
    platform::db::Connection connection;
    connection.setConnectionString(
        platform::db::makeJetConnectionString(server.uri(), server.password));
    platform::db::Query query(connection);
    query.setForwardOnly(forwardOnly);
    query.setSql(kSql);
    query.open();
    std::size_t bytes = 0;
    for (; !query.eof(); query.next())
        bytes += fieldBytes(query);
    return bytes;
}

// The caller owns the connection and must end it with PQfinish.
PGconn* connect() {
    // Kept in a named variable because `values` holds a bare pointer into it until the connect
    // call returns.
    const std::string port = std::to_string(server.port);
    // The two arrays are matched by position and both end with a null pointer, so a new keyword
    // needs its value at the same index.
    const char* keywords[] = {"host", "port", "dbname", "user", "password", nullptr};
    const char* values[] = {
        "127.0.0.1", port.c_str(), "postgres", server.user.c_str(), server.password.c_str(),
        nullptr};
    // The final 0 tells libpq to take dbname as a plain name and not expand it as a connection
    // string.
    return PQconnectdbParams(keywords, values, 0);
}

// Copies each field into a string of the length libpq reports, so the bare reads also pay for one
// copy per value.
std::size_t rowBytes(const PGresult* result, int row) {
    std::size_t bytes = 0;
    for (int i = 0; i < PQnfields(result); ++i)
        bytes += std::string(PQgetvalue(result, row, i), PQgetlength(result, row, i)).size();
    return bytes;
}

// PQexecParams returns after the whole result has arrived, so 100,000 rows sit in client memory
// until PQclear. The last argument, 0, asks for values in text form.
std::size_t walkWholeResult() {
    PGconn* connection = connect();
    PGresult* result = PQexecParams(connection, kSql, 0, nullptr, nullptr, nullptr, nullptr, 0);
    std::size_t bytes = 0;
    for (int row = 0; row < PQntuples(result); ++row)
        bytes += rowBytes(result, row);
    PQclear(result);
    PQfinish(connection);
    return bytes;
}

std::size_t walkSingleRows() {
    PGconn* connection = connect();
    PQsendQueryParams(connection, kSql, 0, nullptr, nullptr, nullptr, nullptr, 0);
    // Has to come straight after the send and before the first PQgetResult, or libpq collects the
    // whole result as usual.
    PQsetSingleRowMode(connection);
    std::size_t bytes = 0;
    // Must run until PQgetResult returns null, which marks the end of the command. Each result is
    // owned here and cleared before the next is taken.
    while (PGresult* result = PQgetResult(connection)) {
        // After the last row comes one more result with no rows and another status; this check
        // keeps it from being read as a row.
        if (PQresultStatus(result) == PGRES_SINGLE_TUPLE)
            bytes += rowBytes(result, 0);
        PQclear(result);
    }
    PQfinish(connection);
    return bytes;
}

std::size_t walkCursor() {
    PGconn* connection = connect();
    // A cursor declared without WITH HOLD exists only inside a transaction, so BEGIN must come
    // before DECLARE and COMMIT after the last fetch.
    PQclear(PQexec(connection, "BEGIN"));
    PQclear(PQexec(connection, (std::string("DECLARE rows NO SCROLL CURSOR FOR ") + kSql).c_str()));
    std::size_t bytes = 0;
    for (;;) {
        // With 100,000 rows this makes 100 full fetches and then a 101st that comes back empty and
        // ends the loop.
        PGresult* result = PQexec(connection, "FETCH 1000 FROM rows");
        // Saved in a variable because the count is needed after PQclear has freed the result.
        const int rows = PQntuples(result);
        for (int row = 0; row < rows; ++row)
            bytes += rowBytes(result, row);
        PQclear(result);
        if (rows == 0)
            break;
    }
    PQclear(PQexec(connection, "COMMIT"));
    PQfinish(connection);
    return bytes;
}

void run(benchmark::State& state, const std::function<std::size_t()>& walk) {
    // One iteration is one complete walk, connection included. DoNotOptimize keeps the byte total,
    // and with it the reading, from being dropped as unused.
    for (auto _ : state)
        benchmark::DoNotOptimize(walk());
    // The total over all iterations, which the library divides by the elapsed time: 7 iterations
    // count as 700,000 rows.
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(state.iterations() * kRows),
                                                  benchmark::Counter::kIsRate);
}

void QueryBuffered(benchmark::State& state) {
    run(state, [] { return walkQuery(false); });
}
void QueryForwardOnly(benchmark::State& state) {
    run(state, [] { return walkQuery(true); });
}
void LibpqWholeResult(benchmark::State& state) {
    run(state, walkWholeResult);
}
void LibpqSingleRowMode(benchmark::State& state) {
    run(state, walkSingleRows);
}
void LibpqCursorFetch1000(benchmark::State& state) {
    run(state, walkCursor);
}

// Real time matters here because the server works in another process, whose processor time the
// benchmark's own CPU clock does not see.
BENCHMARK(QueryBuffered)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(QueryForwardOnly)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(LibpqWholeResult)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(LibpqSingleRowMode)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(LibpqCursorFetch1000)->UseRealTime()->Unit(benchmark::kMillisecond);

struct Way {
    const char* name;
    std::function<std::size_t()> walk;
};

// The position in this list is the number passed to the child process, so parent and child agree
// because they run the same program. Entry 0 reads nothing and must stay first, as main takes it
// for the base.
const std::vector<Way>& ways() {
    static const std::vector<Way> all = {
        {"none (the base)", [] { return std::size_t{0}; }},
        {"Query buffered", [] { return walkQuery(false); }},
        {"Query forward-only", [] { return walkQuery(true); }},
        {"libpq whole result", walkWholeResult},
        {"libpq single-row mode", walkSingleRows},
        {"libpq cursor, 1,000 rows a fetch", walkCursor},
    };
    return all;
}

// The peak resident memory, in MiB, of this program started afresh to read the rows one way
// (a forked child would reuse memory the benchmarks left behind).
double peakMiB(std::size_t way) {
    // The child replaces itself by exec at once; if exec fails it leaves through _exit, which
    // skips the parent's exit handlers and buffered output.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Together with the program name and --walk, these make the five arguments main checks
        // for: name, --walk, index, port, password.
        const std::string port = std::to_string(server.port);
        const std::string index = std::to_string(way);
        ::execl("/proc/self/exe", "platform_db_postgres_bench", "--walk", index.c_str(),
                port.c_str(), server.password.c_str(), nullptr);
        ::_exit(127);
    }
    int status = 0;
    // Filled by wait4 for this one child. RUSAGE_CHILDREN would give the largest of the children
    // waited for so far, so a small way after a large one would show the wrong peak.
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    // Linux reports ru_maxrss in KiB, so 51,200 becomes 50 MiB.
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// A child's one reading, for peakMiB.
int walkInChild(std::size_t way, int port, const char* password) {
    // The walks read the global address, so it has to be filled in before one is called.
    server.port = port;
    server.password = password;
    // at() throws for an index past the end of the list.
    ways().at(way).walk();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Comes before the benchmark library and the server are set up, so a child uses the parent's
    // server and its peak holds little besides the walk.
    if (argc == 5 && std::string(argv[1]) == "--walk")
        return walkInChild(std::stoul(argv[2]), std::atoi(argv[3]), argv[4]);
    benchmark::Initialize(&argc, argv);
    // Lives to the end of main, because the children started by peakMiB still connect to it after
    // the benchmarks are done.
    testsupport::PostgresServer shared;
    server = {shared.port(), shared.user(), shared.password()};
    // Row n=1 gets voucher FK-100001 and amount 1037.25; the payee holds multi-byte text. ANALYZE
    // gives the planner statistics on the new rows before the first timing.
    shared.execute("CREATE TABLE payments (voucher_no text, payee text, amount numeric(14,2), "
                   "paydate date);"
                   "INSERT INTO payments SELECT 'FK-' || (100000 + n), '收款单位 ' || n, "
                   "1000 + n * 37.25, date '2024-10-10' + n % 60 FROM generate_series(1, " +
                   std::to_string(kRows) + ") AS n; ANALYZE");
    benchmark::RunSpecifiedBenchmarks();

    // What the program costs without reading anything; it is subtracted from each figure below.
    const double base = peakMiB(0);
    std::printf("\nPeak memory reading %d rows, above a process that reads none (%.1f MiB)\n",
                kRows, base);
    // Starts at 1 because entry 0 is the base. peakMiB waits for its child, so the ways run one
    // after another.
    for (std::size_t way = 1; way < ways().size(); ++way)
        std::printf("  %-34s %8.1f MiB\n", ways()[way].name, peakMiB(way) - base);
    benchmark::Shutdown();
    return 0;
}
