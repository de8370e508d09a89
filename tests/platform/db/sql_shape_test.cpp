/*
 * Checks the analysis that decides whether a SELECT reads plain rows of one table, and the
 * rewriting that adds that table's rowid to its columns. Each case in the table goes through
 * analyseSelect, and an accepted shape is passed on with the same SQL text to withRowidColumn.
 * Further tests cover what may follow a statement, and how names are quoted and unquoted.
 */
#include "platform/db/sql_shape_internal.h"

#include <gtest/gtest.h>

namespace platform::db::detail {
namespace {

struct ShapeCase {
    const char* sql;
    bool singleTable;
    // The alias if the query has one, else the table name as written, schema included: main."t" AS
    // x gives x, but main.t without an alias stays main.t. Compared only when singleTable is true.
    const char* rowQualifier;
    const char* rewritten; // with the rowid column added, when singleTable
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ShapeCase. Without it a failing case would be shown as raw bytes of the struct.
void PrintTo(const ShapeCase& c, std::ostream* os) {
    *os << c.sql;
}

class SelectShapeTest : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(SelectShapeTest, FindsOneTableQueriesAndTheirRowQualifier) {
    const ShapeCase& c = GetParam();
    SelectShape shape = analyseSelect(c.sql);
    EXPECT_EQ(shape.singleTable, c.singleTable) << c.sql;
    // Both sides must agree before the rewrite is compared: a wrong verdict is already reported
    // above, and a refused query has no expected text.
    if (c.singleTable && shape.singleTable) {
        EXPECT_EQ(shape.rowQualifier, c.rowQualifier) << c.sql;
        EXPECT_EQ(withRowidColumn(c.sql, shape, "_rowid_"), c.rewritten) << c.sql;
    }
}

// Several accepted queries hide a FROM in a subquery, a string or a comment, and the new column
// must still land just before the outer one. With the "-- FROM y" comment it goes after the
// newline, since earlier on that line it would be commented out. GROUP BY or UNION inside a
// subquery does no harm, but at the top level a result row no longer stands for one table row.
INSTANTIATE_TEST_SUITE_P(
    Cases, SelectShapeTest,
    ::testing::Values(
        ShapeCase{"SELECT rptfile FROM ts_report WHERE [module]=? AND rptname=?", true, "ts_report",
                  "SELECT rptfile , ts_report._rowid_ FROM ts_report WHERE [module]=? AND "
                  "rptname=?"},
        ShapeCase{"select * from [ts report] r order by 1", true, "r",
                  "select * , r._rowid_ from [ts report] r order by 1"},
        ShapeCase{"SELECT * FROM main.\"t\" AS x LIMIT 1;", true, "x",
                  "SELECT * , x._rowid_ FROM main.\"t\" AS x LIMIT 1;"},
        ShapeCase{"SELECT a FROM main.t", true, "main.t", "SELECT a , main.t._rowid_ FROM main.t"},
        ShapeCase{"SELECT (SELECT max(v) FROM u GROUP BY v) AS m, 'FROM x' FROM t WHERE a IN "
                  "(SELECT a FROM u UNION SELECT 1)",
                  true, "t",
                  "SELECT (SELECT max(v) FROM u GROUP BY v) AS m, 'FROM x' , t._rowid_ FROM t "
                  "WHERE a IN (SELECT a FROM u UNION SELECT 1)"},
        ShapeCase{"SELECT a /* FROM x */ -- FROM y\n FROM t", true, "t",
                  "SELECT a /* FROM x */ -- FROM y\n , t._rowid_ FROM t"},
        ShapeCase{"SELECT * FROM t NOT INDEXED WHERE a = 1", true, "t",
                  "SELECT * , t._rowid_ FROM t NOT INDEXED WHERE a = 1"},
        ShapeCase{"SELECT DISTINCT a FROM t", false, "", ""},
        ShapeCase{"SELECT a FROM t GROUP BY a", false, "", ""},
        ShapeCase{"SELECT a FROM t HAVING a > 1", false, "", ""},
        ShapeCase{"SELECT a FROM t, u", false, "", ""},
        ShapeCase{"SELECT a FROM t JOIN u USING (a)", false, "", ""},
        ShapeCase{"SELECT a FROM t LEFT JOIN u ON 1", false, "", ""},
        ShapeCase{"SELECT a FROM t UNION SELECT a FROM u", false, "", ""},
        ShapeCase{"SELECT a FROM (SELECT a FROM t)", false, "", ""},
        ShapeCase{"SELECT a FROM pragma_table_info('t')", false, "", ""},
        ShapeCase{"SELECT 1", false, "", ""},
        ShapeCase{"WITH x AS (SELECT 1) SELECT * FROM x", false, "", ""},
        ShapeCase{"UPDATE t SET a = 1", false, "", ""},
        ShapeCase{"SELECT a FROM t; DELETE FROM t", false, "", ""},
        ShapeCase{"SELECT a FROM 'unterminated", false, "", ""}));

TEST(IsEmptyTail, AcceptsOnlyBlanksCommentsAndSemicolons) {
    EXPECT_TRUE(isEmptyTail(""));
    EXPECT_TRUE(isEmptyTail(" ;\n -- x\n /* y */ ;"));
    EXPECT_FALSE(isEmptyTail("; DROP TABLE t"));
    EXPECT_FALSE(isEmptyTail("x"));
}

// An inner double quote is doubled, so a"b becomes "a""b", and non-ASCII letters pass through
// unchanged.
TEST(QuoteIdentifier, DoublesInnerQuotes) {
    EXPECT_EQ(quoteIdentifier("a\"b"), "\"a\"\"b\"");
    EXPECT_EQ(quoteIdentifier("模板"), "\"模板\"");
}

} // namespace
} // namespace platform::db::detail

namespace platform::db::detail {
namespace {

TEST(SelectShapeNames, TableAndSchemaLoseTheirQuotes) {
    SelectShape shape = analyseSelect("SELECT * FROM [ts report] r");
    EXPECT_EQ(shape.tableName, "ts report");
    EXPECT_EQ(shape.schemaName, "");
    // Backticks follow the same doubling rule as double quotes: `a``b` names the table a`b.
    shape = analyseSelect("SELECT * FROM \"main\".`a``b`");
    EXPECT_EQ(shape.schemaName, "main");
    EXPECT_EQ(shape.tableName, "a`b");
    EXPECT_EQ(unquoteName("\"x\"\"y\""), "x\"y");
    EXPECT_EQ(unquoteName("plain"), "plain");
}

} // namespace
} // namespace platform::db::detail
