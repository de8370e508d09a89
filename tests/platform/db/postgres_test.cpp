// The data-access layer on a real PostgreSQL 15 server started for this program: connecting
// (and every way it can fail), bound parameters, each mapped type, rows written back by ctid,
// forward-only reading and write transactions that lock a key.
#include "platform/db/connection.h"
#include "platform/db/connection_string.h"
#include "platform/db/error.h"
#include "platform/db/file_bytes.h"
#include "platform/db/named_parameters.h"
#include "platform/db/query.h"
#include "tests/support/loopback_port.h"
#include "tests/support/postgres_server.h"

#include <arpa/inet.h>
#include <chrono>
#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform::db {
namespace {

using Clock = std::chrono::steady_clock;
using testsupport::PostgresServer;
using testsupport::sharedPostgresServer;
using testsupport::TempFolder;

constexpr const char* kTemplateQuery =
    "SELECT rptfile FROM ts_report WHERE \"module\" = $1 AND rptname = $2";
constexpr const char* kRowQuery = "SELECT * FROM ts_report WHERE \"module\" = $1 AND rptname = $2";

class PostgresTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!PostgresServer::available())
            GTEST_SKIP() << "PostgreSQL 15 is not installed (Debian package postgresql)";
        server = &sharedPostgresServer();
        server->execute("DROP VIEW IF EXISTS report_names; DROP TABLE IF EXISTS ts_report;"
                        "CREATE TABLE ts_report (module text, rptname text, rptfile bytea, "
                        "note text DEFAULT 'kept')");
        connection.setConnectionString(connectionString(server->uri()));
    }

    std::string connectionString(const std::string& uri) const {
        return makeJetConnectionString(uri, server->password());
    }

    void insertRow(const std::string& module, const std::string& name, const Value& file) {
        connection.execute("INSERT INTO ts_report (module, rptname, rptfile) VALUES ($1, $2, $3)",
                           {Value(module), Value(name), file});
    }

    std::vector<Value> storedFiles() {
        Query all(connection);
        all.setSql("SELECT rptfile FROM ts_report ORDER BY rptname, note");
        all.open();
        std::vector<Value> files;
        for (; !all.eof(); all.next())
            files.push_back(all.field("rptfile").value());
        return files;
    }

    PostgresServer* server = nullptr;
    Connection connection;
    TempFolder folder;
};

TEST_F(PostgresTest, ConnectsWithThePasswordAsItsOwnParameter) {
    EXPECT_EQ(connection.provider(), Provider::PostgreSQL);
    connection.open();
    EXPECT_TRUE(connection.isOpen());
    Query query(connection);
    query.setSql("SELECT current_user AS who, current_setting('client_encoding') AS encoding, "
                 "current_setting('DateStyle') AS style");
    query.open();
    EXPECT_EQ(query.field("who").asText(), server->user());
    EXPECT_EQ(query.field("encoding").asText(), "UTF8");
    EXPECT_EQ(query.field("style").asText().substr(0, 3), "ISO");
}

// A socket that takes connections and never answers: a server that hangs.
class SilentListener {
public:
    SilentListener() : port_(testsupport::freeLoopbackPort()) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port_));
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_, 8) != 0)
            throw std::runtime_error("cannot listen");
    }
    ~SilentListener() { ::close(fd_); }
    int port() const { return port_; }

private:
    int port_;
    int fd_ = -1;
};

TEST_F(PostgresTest, EveryFailureToConnectSaysWhyWithoutThePassword) {
    SilentListener silent;
    const std::string down =
        "postgresql://tavora@127.0.0.1:" + std::to_string(testsupport::freeLoopbackPort()) +
        "/postgres";
    const std::string hanging = "postgresql://tavora@127.0.0.1:" + std::to_string(silent.port()) +
                                "/postgres?connect_timeout=2";
    struct Case {
        const char* what;
        std::string connectionString;
        const char* expected; // part of the error text
        const char* secret;   // never in it
    } cases[] = {
        {"wrong password", makeJetConnectionString(server->uri(), "Wrong-Pa55"),
         "password authentication failed", "Wrong-Pa55"},
        {"server down", connectionString(down), "Connection refused", "pg'Pass"},
        {"server that never answers", connectionString(hanging), "timeout expired", "pg'Pass"},
        {"password in the address",
         makeJetConnectionString("postgresql://tavora:Zebra42@127.0.0.1:" +
                                     std::to_string(server->port()) + "/postgres",
                                 ""),
         "holds a password", "Zebra42"},
        {"password parameter in the address",
         makeJetConnectionString(server->uri() + "?password=Zebra42", ""), "holds a password",
         "Zebra42"},
        {"bad address", connectionString(server->uri() + "?colour=blue"),
         "not a valid PostgreSQL URI", "pg'Pass"},
        // Refused before libpq reads it, so its reasons, which quote the address, never come.
        {"bad address with a password",
         makeJetConnectionString("postgresql://u:Zebra42@h/d?colour=%zz", ""), "holds a password",
         "Zebra42"},
        {"bad address with a percent-encoded password parameter",
         makeJetConnectionString("postgresql://h/d?pass%77ord=Zebra42&colour=%zz", ""),
         "holds a password", "Zebra42"},
        {"unknown database", connectionString(server->uri("nosuchdb")),
         "database \"nosuchdb\" does not exist", "pg'Pass"},
    };
    for (const Case& c : cases) {
        Connection other;
        other.setConnectionString(c.connectionString);
        const auto started = Clock::now();
        try {
            other.open();
            ADD_FAILURE() << c.what << ": connected";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos)
                << c.what << ": " << e.what();
            EXPECT_EQ(std::string(e.what()).find(c.secret), std::string::npos)
                << c.what << ": " << e.what();
        }
        EXPECT_LT(Clock::now() - started, std::chrono::seconds(8)) << c.what;
        EXPECT_FALSE(other.isOpen()) << c.what;
    }
}

TEST_F(PostgresTest, BlobsRoundTripByteForByte) {
    Bytes big(1024 * 1024);
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<std::uint8_t>((i * 131 + i / 256) & 0xFF); // NUL bytes too
    for (const Bytes& content : {big, Bytes{}, Bytes{0x00}, Bytes{0x00, 0x5C, 0x27, 0xFF, 0x00}}) {
        connection.execute("DELETE FROM ts_report");
        insertRow("m", "r", Value());
        const std::filesystem::path in = folder.path() / "in.frf";
        writeFileBytes(in, content);
        {
            Query query(connection);
            query.setSql(kRowQuery);
            query.setParameters({Value("m"), Value("r")});
            query.open();
            query.edit();
            std::ifstream file(in, std::ios::binary);
            query.field("rptfile").loadFromStream(file);
            query.post();
        }
        const std::filesystem::path out = folder.path() / "out.frf";
        Query query(connection);
        query.setSql(kTemplateQuery);
        query.setParameters({Value("m"), Value("r")});
        query.open();
        query.field("rptfile").saveToFile(out);
        EXPECT_EQ(readFileBytes(out), content) << content.size() << " bytes";
    }
}

TEST_F(PostgresTest, ReadsEveryMappedType) {
    server->execute("DROP TABLE IF EXISTS typed; CREATE TABLE typed (i2 int2, i4 int4, i8 int8, "
                    "n numeric, long_n numeric, f4 float4, f8 float8, t text, vc varchar(10), "
                    "c char(4), d date, ts timestamp, tz timestamptz, b bytea, yes bool, "
                    "u uuid, nothing int4);"
                    "INSERT INTO typed VALUES (-7, 2147483647, 9007199254740993, 1234.56, "
                    "12345678901234567890.5, 1.5, -2.25, '苹果', 'it''s', 'ab', '2024-03-05', "
                    "'2024-03-05 10:20:30.123456', '2024-03-05 10:20:30.5+00', "
                    "'\\x00ff'::bytea, true, 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11', NULL)");
    Query query(connection);
    query.setSql("SET TIME ZONE 'UTC'");
    query.execute();
    query.setSql("SELECT * FROM typed");
    query.open();
    const std::pair<const char*, Value> expected[] = {
        {"i2", Value(std::int64_t{-7})},
        {"i4", Value(std::int64_t{2147483647})},
        {"i8", Value(std::int64_t{9007199254740993})},
        {"n", Value(1234.56)},
        {"long_n", Value("12345678901234567890.5")},
        {"f4", Value(1.5)},
        {"f8", Value(-2.25)},
        {"t", Value("苹果")},
        {"vc", Value("it's")},
        {"c", Value("ab  ")},
        {"d", Value("2024-03-05")},
        {"ts", Value("2024-03-05 10:20:30.123")},
        {"tz", Value("2024-03-05 10:20:30.500")},
        {"b", Value(Bytes{0x00, 0xFF})},
        {"yes", Value(std::int64_t{1})},
        {"u", Value("a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11")},
        {"nothing", Value()},
    };
    for (const auto& [name, value] : expected)
        EXPECT_EQ(query.field(name).value(), value) << name;
    EXPECT_EQ(query.columns()[query.findColumn("tz").value()].declaredType, "timestamptz");
    EXPECT_EQ(query.columns()[query.findColumn("n").value()].type, Type::Real);
    EXPECT_EQ(query.columns()[query.findColumn("nothing").value()].type, Type::Integer);
}

TEST_F(PostgresTest, BoundValuesAreValuesOnly) {
    insertRow("O'Brien's", "it''s", Bytes{1});
    insertRow("plain", "r", Bytes{2});
    Query query(connection);
    query.setSql(kTemplateQuery);
    query.setParameters({Value("O'Brien's"), Value("it''s")});
    query.open();
    ASSERT_EQ(query.rowCount(), 1u);
    EXPECT_EQ(query.field("rptfile").asBytes(), Bytes{1});
    query.setParameters({Value("x' OR '1'='1"), Value("x' OR '1'='1")});
    query.open();
    EXPECT_TRUE(query.isEmpty());

    query.setParameters({Value("only one")});
    EXPECT_THROW(query.open(), Error);
    query.setParameters({Value(std::string("a\0b", 3)), Value("r")});
    EXPECT_THROW(query.open(), Error); // a text with NUL would be cut by libpq
    query.setSql("SELECT 1 AS one; SELECT 2");
    query.setParameters({});
    EXPECT_THROW(query.open(), Error);
    query.setSql("DELETE FROM ts_report");
    EXPECT_THROW(query.open(), Error); // refused before it runs
    EXPECT_EQ(storedFiles().size(), 2u);
    query.setSql(" -- nothing\n");
    EXPECT_THROW(query.open(), Error);
    EXPECT_EQ(connection.execute("UPDATE ts_report SET note = $1", {Value("x")}), 2);
    EXPECT_EQ(connection.execute("SELECT * FROM ts_report"), 0);
}

TEST_F(PostgresTest, NamedParametersBindOneValueWhereverTheNameStands) {
    insertRow("m", "r1", Bytes{1});
    insertRow("x", "m", Bytes{2});
    insertRow("x", "y", Bytes{3});
    PositionalStatement statement = withPositionalParameters(
        "SELECT rptname::text AS n FROM ts_report WHERE module = :m OR rptname = :m ORDER BY 1",
        Provider::PostgreSQL);
    Query query(connection);
    query.setSql(statement.sql);
    query.setParameters({Value("m")});
    query.open();
    ASSERT_EQ(query.rowCount(), 2u);
    EXPECT_EQ(query.field("n").value().toText(), "m");
}

TEST_F(PostgresTest, RowsOfOneTableAreWrittenBackByCtid) {
    insertRow("m", "r", Bytes{1});
    insertRow("m", "r", Bytes{2}); // same key: only the first returned row changes
    connection.execute("UPDATE ts_report SET note = 'first' WHERE rptfile = '\\x01'");
    Query query(connection);
    query.setSql(kRowQuery + std::string(" ORDER BY note"));
    query.setParameters({Value("m"), Value("r")});
    query.open();
    ASSERT_TRUE(query.canModify());
    ASSERT_EQ(query.rowCount(), 2u);
    ASSERT_EQ(query.field("note").asText(), "first");
    query.edit();
    query.field("RPTFILE").setValue(Bytes{0xAA, 0x00});
    query.post();
    EXPECT_EQ(query.field("rptfile").asBytes(), (Bytes{0xAA, 0x00}));
    EXPECT_EQ(query.field("note").asText(), "first");
    query.edit(); // the row's new ctid finds it again
    query.field("rptfile").setValue(Bytes{0xBB});
    query.post();
    EXPECT_EQ(storedFiles(), (std::vector<Value>{Bytes{0xBB}, Bytes{2}}));

    query.append();
    query.field("module").setValue("新模块");
    query.field("rptname").setValue("新报表");
    query.post();
    EXPECT_EQ(query.field("note").asText(), "kept"); // the column's default, read back
    EXPECT_EQ(query.rowCount(), 3u);

    server->execute("CREATE VIEW report_names AS SELECT module, rptname FROM ts_report");
    for (const char* sql : {"SELECT * FROM report_names", "SELECT count(*) AS n FROM ts_report",
                            "SELECT a.module FROM ts_report a JOIN ts_report b USING (rptname)",
                            "SELECT module, 1 AS one FROM ts_report"}) {
        Query readOnly(connection);
        readOnly.setSql(sql);
        readOnly.open();
        EXPECT_FALSE(readOnly.canModify()) << sql;
        EXPECT_THROW(readOnly.edit(), Error) << sql;
    }
}

TEST_F(PostgresTest, ForwardOnlyReadsRowsAsTheyAreWalked) {
    server->execute("DROP TABLE IF EXISTS numbers; CREATE TABLE numbers AS "
                    "SELECT n FROM generate_series(1, 5000) AS n");
    Query query(connection);
    query.setForwardOnly(true);
    query.setSql("SELECT n, n * 2 AS twice FROM numbers WHERE n <= $1 ORDER BY n");
    query.setParameters({Value(std::int64_t{4000})});
    query.open();
    EXPECT_THROW(query.rowCount(), Error);
    auto walk = [&] {
        std::int64_t sum = 0, rows = 0;
        for (query.first(); !query.eof(); query.next(), ++rows)
            sum += query.field("twice").asInteger();
        return std::pair{rows, sum};
    };
    EXPECT_EQ(walk(), (std::pair<std::int64_t, std::int64_t>{4000, 4000 * 4001}));
    server->execute("DELETE FROM numbers WHERE n > 10");
    EXPECT_EQ(walk(), (std::pair<std::int64_t, std::int64_t>{10, 110}));

    // Another statement on the connection interrupts a walk; the query then says so.
    server->execute("INSERT INTO numbers SELECT generate_series(11, 5000)");
    query.first();
    query.next();
    EXPECT_EQ(query.field("n").asInteger(), 2);
    EXPECT_EQ(connection.execute("UPDATE numbers SET n = n WHERE n = 1"), 1);
    EXPECT_THROW(query.next(), Error);
    EXPECT_EQ(walk().first, 4000); // first() runs it again

    // Closing in the middle leaves the connection ready for the next statement.
    query.first();
    query.close();
    EXPECT_EQ(connection.execute("UPDATE numbers SET n = n WHERE n = 2"), 1);
}

TEST_F(PostgresTest, WritersOfOneKeyWaitForEachOtherAndGiveUpWithAClearText) {
    Connection other;
    other.setConnectionString(connectionString(server->uri()));
    auto holder = std::make_unique<WriteTransaction>(connection, "m/r");
    {
        WriteTransaction otherKey(other, "m/other"); // another key: no wait
        otherKey.commit();
    }
    const auto started = Clock::now();
    try {
        WriteTransaction sameKey(other, "m/r");
        ADD_FAILURE() << "the second writer got the lock";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("Another writer holds a lock"), std::string::npos)
            << e.what();
    }
    const auto waited = Clock::now() - started;
    EXPECT_GE(waited, std::chrono::milliseconds(4500));
    EXPECT_LT(waited, std::chrono::seconds(15));

    insertRow("m", "r", Bytes{1});
    holder.reset(); // rolled back: the row is gone, the lock free
    EXPECT_TRUE(storedFiles().empty());
    WriteTransaction again(other, "m/r");
    other.execute("INSERT INTO ts_report (module, rptname) VALUES ('m', 'r')");
    again.commit();
    EXPECT_EQ(storedFiles().size(), 1u);
}

} // namespace
} // namespace platform::db
