// The template store and the report data on a real PostgreSQL server: the four calls in
// process with a postgresql:// database argument, their messages captured; the data query's
// values as the engine reads them; and the `dorvik` program rendering 10,000 rows from the
// server.
#include "platform/dialogs/recording_dialogs.h"
#include "reportsvc/dorvik.h"
#include "reportsvc/report_host.h"
#include "tests/reportsvc/reportsvc_fixture.h"
#include "tests/reportsvc/run_process.h"
#include "tests/support/loopback_port.h"
#include "tests/support/postgres_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace reportsvc_test {
namespace {

namespace fs = std::filesystem;
using platform::dialogs::RecordingDialogs;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

constexpr const char* kExportFailed = "导出模板出错!";
constexpr const char* kImportFailed = "导入模板出错!";

class PostgresStoreTest : public ::testing::Test {
protected:
    PostgresStoreTest() : use(dialogs) {}

    void SetUp() override {
        if (!testsupport::PostgresServer::available())
            GTEST_SKIP() << "PostgreSQL 15 is not installed (Debian package postgresql)";
        server = &testsupport::sharedPostgresServer();
        server->execute("DROP TABLE IF EXISTS ts_report; CREATE TABLE ts_report (module text, "
                        "rptname text, rptfile bytea, note text DEFAULT 'kept')");
        uri = server->uri();
    }

    int exportReport(const std::string& name, const fs::path& file, const std::string& database,
                     const std::string& password) {
        return ExportReport(nullptr, nullptr, password.c_str(), database.c_str(), "fin",
                            name.c_str(), file.c_str());
    }
    int importReport(const std::string& name, const fs::path& file) {
        return ImportReport(nullptr, nullptr, server->password().c_str(), uri.c_str(), "fin",
                            name.c_str(), file.c_str());
    }

    // The `dorvik` program on the server's report `name` in module "fin", its password from a
    // file, without a display.
    ProcessResult runDorvik(std::vector<std::string> arguments, const std::string& name) {
        const fs::path passwordFile = folder.write("password", server->password());
        arguments.insert(arguments.begin(), DORVIK_PROGRAM);
        for (const std::string& option :
             {std::string("--db"), uri, std::string("--module"), std::string("fin"),
              std::string("--name"), name, std::string("--password-file"), passwordFile.string()})
            arguments.push_back(option);
        return runProcess(arguments, {{"DISPLAY", ""}, {"DORVIK_PASSWORD", ""}},
                          std::chrono::seconds(600));
    }

    testsupport::PostgresServer* server = nullptr;
    std::string uri;
    testsupport::TempFolder folder;
    RecordingDialogs dialogs;
    platform::dialogs::ScopedDialogs use;
};

TEST_F(PostgresStoreTest, ImportCreatesTheRowAndExportGivesBackEveryByte) {
    std::string bytes = testsupport::randomBytes(1024 * 1024, 15);
    bytes[0] = '\0';
    bytes[bytes.size() / 2] = '\0';
    const fs::path in = folder.write("in.frf", bytes);
    const fs::path out = folder.write("out.frf", std::string(10, 'x'));

    EXPECT_EQ(importReport("voucher", in), 0);
    EXPECT_EQ(exportReport("voucher", out, uri, server->password()), 0);
    EXPECT_EQ(testsupport::readFile(out), bytes);

    // A second import changes the row, keeping its other columns.
    server->execute("UPDATE ts_report SET note = 'mine'");
    const fs::path small = folder.write("small.frf", std::string("\0small\0", 7));
    EXPECT_EQ(importReport("voucher", small), 0);
    EXPECT_EQ(exportReport("voucher", out, uri, server->password()), 0);
    EXPECT_EQ(testsupport::readFile(out), std::string("\0small\0", 7));
    EXPECT_THAT(dialogs.texts(), IsEmpty());

    // No row: no file, no message.
    const fs::path none = folder.path() / "none.frf";
    EXPECT_EQ(exportReport("none", none, uri, server->password()), 0);
    EXPECT_FALSE(fs::exists(none));
    EXPECT_THAT(dialogs.texts(), IsEmpty());
}

TEST_F(PostgresStoreTest, ConnectFailuresShowTheirReasonAndNeverThePassword) {
    const std::string down =
        "postgresql://tavora@127.0.0.1:" + std::to_string(testsupport::freeLoopbackPort()) + "/x";
    struct Case {
        const char* what;
        std::string database, password;
        const char* reason;
    } cases[] = {
        {"wrong password", uri, "Wrong'Secret;1", "password authentication failed"},
        {"server down", down, server->password(), "Connection refused"},
        {"bad address", uri + "?colour=blue", server->password(), "not a valid PostgreSQL URI"},
        {"password in the address",
         "postgresql://tavora:Wrong'Secret;1@127.0.0.1:" + std::to_string(server->port()) + "/x",
         "", "holds a password"},
    };
    for (const Case& c : cases) {
        dialogs.clear();
        const fs::path out = folder.path() / "out.frf";
        EXPECT_EQ(exportReport("voucher", out, c.database, c.password), 0) << c.what;
        ASSERT_EQ(dialogs.texts().size(), 2u) << c.what;
        EXPECT_THAT(dialogs.texts()[0], HasSubstr(c.reason)) << c.what;
        EXPECT_THAT(dialogs.texts()[1], StartsWith(kExportFailed)) << c.what;
        for (const std::string& text : dialogs.texts()) {
            EXPECT_THAT(text, Not(HasSubstr("Wrong'Secret"))) << c.what;
            EXPECT_THAT(text, Not(HasSubstr(server->password()))) << c.what;
        }
        EXPECT_FALSE(fs::exists(out)) << c.what;
    }
}

TEST_F(PostgresStoreTest, AnImportThatTheServerRefusesShowsItsPrefixAndTheText) {
    server->execute("ALTER TABLE ts_report ADD CONSTRAINT small CHECK (length(rptfile) < 4)");
    const fs::path in = folder.write("in.frf", "too long");
    EXPECT_EQ(importReport("voucher", in), 0);
    ASSERT_EQ(dialogs.texts().size(), 1u);
    EXPECT_THAT(dialogs.texts()[0], StartsWith(std::string(kImportFailed) + "new row"));
    EXPECT_THAT(dialogs.texts()[0], HasSubstr("\"small\""));
}

TEST_F(PostgresStoreTest, TheDataQueryGivesTheEngineEachMappedType) {
    server->execute("DROP TABLE IF EXISTS typed; CREATE TABLE typed (i int4, big int8, n "
                    "numeric(14,2), exact numeric, f float8, t varchar(20), d date, "
                    "ts timestamp, b bytea, yes bool, nothing text);"
                    "INSERT INTO typed VALUES (7, 9007199254740993, 1234.56, "
                    "12345678901234567890.5, 0.25, '上海', '2024-03-05', "
                    "'2024-03-05 10:20:30.5', '\\x00ff', true, NULL)");
    dorvik::TFReport host;
    ASSERT_TRUE(host.Connect("", "", server->password(), uri));
    host.OpenDataQuery("SELECT * FROM typed");
    const engine::DataSet& data = host.DSREPORT;
    EXPECT_EQ(data.rowCount(), std::nullopt); // read forward; the engine counts by walking
    ASSERT_FALSE(data.eof());
    const std::pair<const char*, engine::Value> expected[] = {
        {"i", engine::Value(7)},
        {"big", engine::Value(std::int64_t{9007199254740993})},
        {"n", engine::Value(1234.56)},
        {"exact", engine::Value("12345678901234567890.5")},
        {"f", engine::Value(0.25)},
        {"t", engine::Value("上海")},
        {"d", engine::Value(*engine::parseDateTime("2024-03-05"))},
        {"ts", engine::Value(*engine::parseDateTime("2024-03-05 10:20:30.500"))},
        {"b", engine::Value(engine::Blob{0x00, 0xFF})},
        {"yes", engine::Value(1)},
        {"nothing", engine::Value()},
    };
    for (const auto& [column, value] : expected)
        EXPECT_EQ(data.field(column), value) << column;
}

// The designer's column look-up on the server: the host's connection describes the query with
// its parameters bound to nulls and reads no row (a row would divide by zero).
TEST_F(PostgresStoreTest, TheHostNamesADetailQuerysColumnsWithoutReadingRows) {
    server->execute("DROP TABLE IF EXISTS lines; CREATE TABLE lines (voucher_no text, item text, "
                    "price numeric(8,2)); INSERT INTO lines VALUES ('FK-1', 'item', 2)");
    dorvik::TFReport host;
    ASSERT_TRUE(host.Connect("", "", server->password(), uri));
    const engine::DetailColumnsLookup& columns = host.frReport1.detailColumnsLookup();
    ASSERT_TRUE(columns);
    EXPECT_EQ(columns("SELECT item, price AS 单价, 1 / (price - price) AS boom FROM lines "
                      "WHERE voucher_no = :voucher_no ORDER BY item;"),
              (std::vector<std::string>{"item", "单价", "boom"}));
    try {
        columns("SELECT item FORM lines");
        ADD_FAILURE() << "a query with a syntax error was described";
    } catch (const engine::Error& error) {
        EXPECT_THAT(error.what(), HasSubstr("syntax error"));
    }
}

TEST_F(PostgresStoreTest, DorvikRendersTenThousandRowsFromTheServer) {
    server->execute("DROP TABLE IF EXISTS payments; CREATE TABLE payments (voucher_no text, "
                    "payee text, amount numeric(14,2), paydate date);"
                    "INSERT INTO payments SELECT 'FK-' || (100000 + n), '收款单位 ' || n, "
                    "1000 + n * 37.25, date '2024-10-10' + n % 60 "
                    "FROM generate_series(0, 9999) AS n");
    const fs::path voucher = folder.write(
        "voucher.frf", templateBytes("[DSREPORT.\"voucher_no\"] [MoneyToCn(DSREPORT.\"amount\")] "
                                     "[DateToEn('mmm.dd,yyyy', DSREPORT.\"paydate\")]"));
    auto dorvik = [&](std::vector<std::string> arguments) {
        return runDorvik(std::move(arguments), "voucher");
    };
    ProcessResult imported = dorvik({"import", voucher.string()});
    ASSERT_EQ(imported.exitCode, 0) << imported.err;

    const fs::path out = folder.path() / "payments.csv";
    ProcessResult rendered = dorvik({"render", "--sql", "SELECT * FROM payments ORDER BY 1",
                                     "--format", "csv", "--output", out.string()});
    ASSERT_EQ(rendered.exitCode, 0) << rendered.err;
    EXPECT_THAT(rendered.out, HasSubstr("rows written to " + out.string() + " (10000 pages)"));
    const std::string csv = testsupport::readFile(out);
    EXPECT_THAT(csv, HasSubstr("FK-100000 壹仟元整 Oct.10,2024"));
    EXPECT_THAT(csv, HasSubstr("FK-109999 叁拾柒万叁仟肆佰陆拾贰元柒角伍分 Nov.18,2024"));
}

// On a server, a walk is interrupted by any other statement on its connection: with detail
// queries the payments are read whole first, and every payment gets its own lines.
TEST_F(PostgresStoreTest, DorvikRunsDetailQueriesOnTheSameServerConnection) {
    server->execute(
        "DROP TABLE IF EXISTS payments; DROP TABLE IF EXISTS lines;"
        "CREATE TABLE payments (voucher_no text);"
        "INSERT INTO payments SELECT 'FK-' || (1000 + n) FROM generate_series(0, 299) n;"
        "CREATE TABLE lines (voucher_no text, item text, price numeric(8,2));"
        "INSERT INTO lines SELECT 'FK-' || (1000 + n), 'item ' || k, k "
        "FROM generate_series(0, 299) n, generate_series(1, 2) k WHERE n % 3 <> 0");
    const fs::path report = folder.write(
        "lines.frf", masterDetailTemplateBytes("SELECT item, price FROM lines "
                                               "WHERE voucher_no = :voucher_no ORDER BY item"));
    auto dorvik = [&](std::vector<std::string> arguments) {
        return runDorvik(std::move(arguments), "lines");
    };
    ASSERT_EQ(dorvik({"import", report.string()}).exitCode, 0);
    const fs::path out = folder.path() / "lines.csv";
    ProcessResult rendered = dorvik({"render", "--sql", "SELECT * FROM payments ORDER BY 1",
                                     "--format", "csv", "--output", out.string()});
    ASSERT_EQ(rendered.exitCode, 0) << rendered.err;
    const std::string csv = testsupport::readFile(out);
    EXPECT_THAT(csv,
                StartsWith("FK-1000\r\nFK-1001\r\n- item 1 1 #1\r\n- item 2 2 #2\r\nFK-1002\r\n"));
    EXPECT_THAT(csv, HasSubstr("FK-1299\r\n- item 1 1 #1\r\n- item 2 2 #2\r\n300 payments\r\n"));
}

} // namespace
} // namespace reportsvc_test
