/*
 * Checks how detail queries run on a host's connection, using a throwaway encrypted database for
 * the two tests that need one. The runner takes a statement and a callback that supplies a value
 * for each parameter name, and returns the rows as a data set. The column look-up takes only the
 * statement and returns its column names. Both are expected to report bad SQL as engine::Error,
 * with text that points to the cause. The last test needs no database: it asks whether a template
 * contains a detail query.
 */
#include "engine/core/error.h"
#include "reportsvc/detail_query.h"
#include "tests/reportsvc/reportsvc_fixture.h"

#include <gtest/gtest.h>

namespace reportsvc_test {
namespace {

// The runner binds the master row's fields to the statement's :names on the host's connection.
TEST(DetailQueryRunner, BindsTheMasterRowsFieldsByName) {
    testsupport::TempFolder folder;
    TemplateDatabase database(folder.path() / "t.db");
    database.addPayment("V1", "甲", 10, "2026-01-02");
    database.addPayment("V1", "乙", 20, "2026-01-03");
    // A voucher that is itself SQL: pasted into the statement, its quote would end the literal.
    // Bound as a value it simply matches this one row.
    database.addPayment("V2'; DELETE FROM payments; --", "丙", 5, "2026-01-04");
    platform::db::Connection connection;
    connection.setConnectionString(
        platform::db::makeJetConnectionString(database.path().string(), kPassword));
    const engine::DetailQueryRunner run = dorvik::detailQueryRunner(connection);
    const std::string sql =
        "SELECT payee, amount FROM payments WHERE voucher_no = :voucher_no ORDER BY payee";

    struct Case {
        std::string voucher;
        std::vector<std::string> payees;
    };
    // V1 expects the reverse of the insertion order, because the UTF-8 bytes of 乙 sort before
    // those of 甲. An unmatched voucher gives an empty data set, not an error.
    for (const Case& c : {Case{"V1", {"乙", "甲"}}, Case{"none", {}},
                          Case{"V2'; DELETE FROM payments; --", {"丙"}}}) {
        std::unique_ptr<engine::DataSet> rows =
            run(sql, [&](std::string_view name) -> std::optional<engine::Value> {
                if (name == "voucher_no")
                    return engine::Value(c.voucher);
                // No value means the master row has no such field, which is different from a field
                // that matches nothing.
                return std::nullopt;
            });
        std::vector<std::string> payees;
        for (rows->first(); !rows->eof(); rows->next())
            payees.push_back(rows->field("payee").toText());
        EXPECT_EQ(payees, c.payees) << c.voucher;
    }

    auto noFields = [](std::string_view) -> std::optional<engine::Value> { return std::nullopt; };
    try {
        run(sql, noFields);
        FAIL() << "a parameter without a master field was accepted";
    } catch (const engine::Error& error) {
        EXPECT_NE(std::string(error.what()).find(":voucher_no"), std::string::npos) << error.what();
    }
    // This statement has no parameters, so the error can only come from the missing table.
    EXPECT_THROW(run("SELECT * FROM no_such_table", noFields), engine::Error);
}

// The designer's column look-up reads the names of the result columns, its parameters bound to
// nulls, without reading a row: a column that fails on every row does not fail it.
TEST(DetailColumnsLookup, NamesTheResultColumnsWithoutReadingRows) {
    testsupport::TempFolder folder;
    TemplateDatabase database(folder.path() / "t.db");
    // One row must exist, or the abs() case below would pass even if rows were read.
    database.addPayment("V1", "甲", 10, "2026-01-02");
    platform::db::Connection connection;
    connection.setConnectionString(
        platform::db::makeJetConnectionString(database.path().string(), kPassword));
    const engine::DetailColumnsLookup columns = dorvik::detailColumnsLookup(connection);

    using Names = std::vector<std::string>;
    // Besides an alias, the cases cover one parameter used twice, a star expanded in table order,
    // a semicolon with a newline at the end, and a trailing comment that would swallow anything
    // appended to its line.
    const struct {
        const char* sql;
        Names names;
    } cases[] = {
        {"SELECT payee, amount AS 金额 FROM payments WHERE voucher_no = :voucher_no",
         {"payee", "金额"}},
        {"SELECT * FROM payments WHERE voucher_no = :v AND payee <> :v ORDER BY payee;\n",
         {"voucher_no", "payee", "amount", "paydate"}},
        // abs() of the smallest integer overflows: an error on any row read.
        {"SELECT payee, abs(CAST(amount AS INTEGER) * 0 - 9223372036854775807 - 1) AS boom "
         "FROM payments -- no row is read",
         {"payee", "boom"}},
    };
    for (const auto& c : cases) {
        // Caught per case, so one failing statement is reported with its SQL and the remaining
        // ones still run.
        try {
            EXPECT_EQ(columns(c.sql), c.names) << c.sql;
        } catch (const std::exception& error) {
            ADD_FAILURE() << c.sql << ": " << error.what();
        }
    }

    const struct {
        const char* sql;
        const char* reason;
    } failing[] = {
        {"SELECT payee FORM payments", "syntax error"},
        {"SELECT * FROM no_such_table WHERE id = :id", "no_such_table"},
    };
    for (const auto& c : failing) {
        try {
            columns(c.sql);
            ADD_FAILURE() << c.sql << " was described";
        } catch (const engine::Error& error) {
            // The database's own reason must survive in the error text.
            EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
        }
    }
}

// A master band alone does not count; adding a detail band with a query to the same page turns the
// answer to true.
TEST(DetailQueryRunner, TemplatesWithDetailQueriesAreFound) {
    engine::Template report;
    report.pages.resize(1);
    engine::Band master;
    master.kind = engine::BandKind::MasterData;
    report.pages[0].bands.push_back(master);
    EXPECT_FALSE(dorvik::runsDetailQueries(report));
    engine::Band detail;
    detail.kind = engine::BandKind::DetailData;
    detail.query = "SELECT 1";
    report.pages[0].bands.push_back(detail);
    EXPECT_TRUE(dorvik::runsDetailQueries(report));
}

} // namespace
} // namespace reportsvc_test
