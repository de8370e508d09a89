/*
 * Checks that :name parameters are rewritten into numbered ones, first as text and then by running
 * the result. The table of cases compares statement and name list for both providers; the fixture
 * test runs a rewritten statement on an unencrypted file, passing its values in name-list order.
 */
#include "platform/db/named_parameters.h"
#include "tests/platform/db/db_fixture.h"

#include <gtest/gtest.h>

namespace platform::db::testing {
namespace {

struct NamedCase {
    const char* sql;
    const char* onFile;
    const char* onServer;
    // Without the colon, each once, in order of first appearance, so index i belongs to number i +
    // 1: :x, :y, :x gives {x, y} and the numbers 1, 2, 1.
    std::vector<std::string> names;
};

TEST(NamedParameters, BecomePositionalOutsideQuotesCommentsAndCasts) {
    // A colon before a space stays, as does the :: of a cast, but a:b yields a parameter even
    // though a letter precedes the colon.
    const NamedCase cases[] = {
        {"SELECT * FROM lines WHERE voucher_no = :voucher_no",
         "SELECT * FROM lines WHERE voucher_no = ?1",
         "SELECT * FROM lines WHERE voucher_no = $1",
         {"voucher_no"}},
        {"WHERE a = :x AND b = :y OR c = :x",
         "WHERE a = ?1 AND b = ?2 OR c = ?1",
         "WHERE a = $1 AND b = $2 OR c = $1",
         {"x", "y"}},
        {"WHERE a = ':x' AND \"b:x\" = 1 -- :x\n/* :x */",
         "WHERE a = ':x' AND \"b:x\" = 1 -- :x\n/* :x */",
         "WHERE a = ':x' AND \"b:x\" = 1 -- :x\n/* :x */",
         {}},
        {"SELECT d::text, :科目 FROM t",
         "SELECT d::text, ?1 FROM t",
         "SELECT d::text, $1 FROM t",
         {"科目"}},
        {"SELECT 1 : x, a:b", "SELECT 1 : x, a?1", "SELECT 1 : x, a$1", {"b"}},
        {"SELECT 1", "SELECT 1", "SELECT 1", {}},
    };
    for (const NamedCase& c : cases) {
        PositionalStatement file = withPositionalParameters(c.sql, Provider::SQLCipher);
        PositionalStatement server = withPositionalParameters(c.sql, Provider::PostgreSQL);
        EXPECT_EQ(file.sql, c.onFile) << c.sql;
        EXPECT_EQ(server.sql, c.onServer) << c.sql;
        EXPECT_EQ(file.names, c.names) << c.sql;
        EXPECT_EQ(server.names, c.names) << c.sql;
    }
}

// A name used twice binds one value in both places, and a value with quotes stays a value.
TEST_F(QueryTest, NamedParametersBindTheirValuesOnAFile) {
    insertRow("m'; DROP TABLE ts_report; --", "r1", Value());
    // Would match only if the bound value were cut at its quote to m; sorting before r1, it would
    // then come first.
    insertRow("m", "m", Value());
    PositionalStatement statement = withPositionalParameters(
        "SELECT rptname FROM ts_report WHERE module = :m OR rptname = :m ORDER BY rptname",
        Provider::SQLCipher);
    ASSERT_EQ(statement.names, std::vector<std::string>{"m"});
    Query query(connection);
    query.setSql(statement.sql);
    query.setParameters({Value("m'; DROP TABLE ts_report; --")});
    query.open();
    ASSERT_FALSE(query.eof());
    EXPECT_EQ(query.field("rptname").value().toText(), "r1");
    query.next();
    EXPECT_TRUE(query.eof());
}

} // namespace
} // namespace platform::db::testing
