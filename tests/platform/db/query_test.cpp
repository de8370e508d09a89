/*
 * Runs queries against a database file and checks both what the query reports and what the table
 * then holds. The usual path is to set the SQL and its parameters, open, then walk the rows, or go
 * through edit or append, set fields and post. An ordinary query knows its row count and can move
 * to a chosen row; a forward-only one steps through the running statement and gives up both, along
 * with editing. Later tests add a second connection to the same file to show when locks are taken
 * and released, and the last ones cover blob content, files and the lifetime of a query.
 */
#include "platform/db/connection.h"
#include "platform/db/error.h"
#include "platform/db/file_bytes.h"
#include "platform/db/query.h"
#include "tests/platform/db/db_fixture.h"

#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>

namespace platform::db {
namespace {

using testing::kRowQuery;
using testing::kTemplateQuery;
using testing::QueryTest;

TEST_F(QueryTest, BoundValuesWithApostrophesMatchExactly) {
    // The second value really contains two apostrophes. Binding must compare it as it stands;
    // reading the pair as an escaped single one would find no row.
    insertRow("O'Brien's", "it''s", Bytes{1});
    insertRow("plain", "r", Bytes{2});

    Query query(connection);
    query.setSql(kTemplateQuery);
    query.setParameters({Value("O'Brien's"), Value("it''s")});
    query.open();
    ASSERT_EQ(query.rowCount(), 1u);
    EXPECT_EQ(query.field("rptfile").asBytes(), Bytes{1});

    // Text that would change an unbound statement is only a value here.
    query.setParameters({Value("x' OR '1'='1"), Value("x' OR '1'='1")});
    // Opening again while the query is open runs the same SQL with the new values and replaces the
    // earlier rows.
    query.open();
    EXPECT_EQ(query.rowCount(), 0u);
    EXPECT_TRUE(query.eof());
}

TEST_F(QueryTest, ColumnNamesAreMatchedWithoutLetterCase) {
    insertRow("m", "r", Bytes{7});
    Query query(connection);
    query.setSql(kRowQuery);
    query.setParameters({Value("m"), Value("r")});
    query.open();
    EXPECT_EQ(query.field("MODULE").asText(), "m");
    EXPECT_EQ(query.field("RptName").asText(), "r");
    EXPECT_EQ(query.field("rptFILE").asBytes(), Bytes{7});
    EXPECT_THROW(query.field("nope"), Error);
}

TEST_F(QueryTest, WalksRowsAndReportsColumnsForADataSet) {
    connection.execute("CREATE TABLE goods (name TEXT, qty INTEGER, price REAL, pic BLOB, x)");
    connection.execute("INSERT INTO goods VALUES ('苹果', 3, 1.5, X'00FF', NULL)");
    connection.execute("INSERT INTO goods VALUES ('梨', 4, 2.25, NULL, 'text')");
    connection.execute("INSERT INTO goods VALUES (NULL, NULL, NULL, NULL, 9)");
    Query query(connection);
    query.setSql("SELECT name, qty, price, pic, x, qty * 2 AS twice FROM goods ORDER BY rowid");
    query.open();

    ASSERT_EQ(query.columns().size(), 6u);
    // Column x has no declared type and holds a null, a text and an integer; it is reported as
    // Text. The expression qty * 2 is reported as Integer although it has no declared type.
    const Type expected[] = {Type::Text, Type::Integer, Type::Real,
                             Type::Blob, Type::Text,    Type::Integer};
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_EQ(query.columns()[i].type, expected[i]) << query.columns()[i].name;
    EXPECT_EQ(query.columns()[5].name, "twice");
    EXPECT_EQ(query.columns()[5].declaredType, "");

    std::vector<std::string> names;
    for (query.first(); !query.eof(); query.next())
        names.push_back(query.field("name").asText());
    // The third name is null, and asText gives an empty string for it, so a caller who must tell
    // the two apart needs isNull.
    EXPECT_EQ(names, (std::vector<std::string>{"苹果", "梨", ""}));
    query.next(); // past the end stays at the end
    EXPECT_TRUE(query.eof());
    EXPECT_THROW(query.field("name").value(), Error);

    // Rows count from zero, and moving back from the end is allowed. Row 1 is the second one
    // inserted: price 2.25, quantity 4, so twice is 8.
    query.moveTo(1);
    EXPECT_EQ(query.value(2).toReal(), 2.25);
    EXPECT_EQ(query.field("twice").asInteger(), 8);
    query.moveTo(2);
    EXPECT_TRUE(query.field("qty").isNull());
    // The value keeps its own type: this row gives the integer 9 although the column as a whole is
    // reported as Text.
    EXPECT_EQ(query.field("x").asInteger(), 9);
}

TEST_F(QueryTest, EditPostsAnUpdateOfThatRowOnly) {
    insertRow("m", "r", Bytes{1});
    insertRow("m", "r", Bytes{2}); // same key: only the first returned row may change
    insertRow("m", "other", Bytes{3});
    // Row id 1 is the first row inserted. Its note gets a value of its own, so an update that also
    // wrote fields nobody set would show up below.
    connection.execute("UPDATE ts_report SET note = 'mine' WHERE rowid = 1");

    Query query(connection);
    openRow(query, kRowQuery, "m", "r");
    ASSERT_EQ(query.rowCount(), 2u);
    query.edit();
    query.field("rptfile").setValue(Bytes{0xAA, 0x00, 0xBB});
    query.post();
    EXPECT_EQ(query.state(), Query::State::Browse);
    EXPECT_EQ(query.field("rptfile").asBytes(), (Bytes{0xAA, 0x00, 0xBB}));
    EXPECT_EQ(query.field("note").asText(), "mine"); // other columns unchanged

    // The second row has the same module and rptname, so an update that found its row by those two
    // columns would have changed it too.
    EXPECT_EQ(storedFiles(), (std::vector<Value>{Bytes{0xAA, 0x00, 0xBB}, Bytes{2}, Bytes{3}}));
}

TEST_F(QueryTest, TheTemplateQueryCanWriteBackToo) {
    insertRow("m", "r", Bytes{1});
    Query query(connection);
    openRow(query, kTemplateQuery, "m", "r");
    EXPECT_TRUE(query.canModify());
    query.edit();
    query.field("RPTFILE").setValue(Bytes{9});
    query.post();
    EXPECT_EQ(storedFiles(), (std::vector<Value>{Bytes{9}}));
}

TEST_F(QueryTest, AnAliasedTableAndColumnWriteToTheRightColumn) {
    insertRow("m", "r", Bytes{1});
    Query query(connection);
    // The table has no column f and no table is called t. Writing back must trace both aliases to
    // ts_report and rptfile, and cope with the bracketed column name as well.
    query.setSql("SELECT t.rptfile AS f, t.[module] FROM ts_report AS t WHERE t.rptname = ?");
    query.setParameters({Value("r")});
    query.open();
    query.edit();
    query.field("f").setValue(Bytes{5});
    query.post();
    EXPECT_EQ(storedFiles(), (std::vector<Value>{Bytes{5}}));
}

TEST_F(QueryTest, TablesWithAnIntegerKeyOrAColumnNamedRowidCanBeChanged) {
    connection.execute("CREATE TABLE keyed (id INTEGER PRIMARY KEY, v TEXT)");
    // SQLite reaches a row's id through the names rowid, _rowid_ and oid, but a real column of the
    // same name hides it. Here two of the three are ordinary text columns with equal values in
    // both rows, so using either to find the row would change both rows.
    connection.execute("CREATE TABLE odd (_rowid_ TEXT, rowid TEXT, v TEXT)");
    connection.execute("INSERT INTO keyed VALUES (10, 'a'), (20, 'b')");
    connection.execute("INSERT INTO odd VALUES ('x', 'y', 'a'), ('x', 'y', 'b')");
    for (const char* table : {"keyed", "odd"}) {
        Query query(connection);
        // Descending order puts 'b', the row stored second, first in the result. The edit must
        // therefore land on the second stored row, which tells it apart from a change to whichever
        // row comes first in the table.
        query.setSql(std::string("SELECT * FROM ") + table + " ORDER BY v DESC");
        query.open();
        query.edit();
        query.field("v").setValue("changed");
        query.post();
        Query check(connection);
        check.setSql(std::string("SELECT v FROM ") + table + " ORDER BY rowid");
        check.open();
        EXPECT_EQ(check.field("v").asText(), "a") << table;
        check.next();
        EXPECT_EQ(check.field("v").asText(), "changed") << table;
    }
}

TEST_F(QueryTest, AppendInsertsANewRowWithTheGivenValues) {
    Query query(connection);
    openRow(query, kRowQuery, "新模块", "新报表");
    ASSERT_TRUE(query.isEmpty());
    query.append();
    query.field("module").setValue("新模块");
    query.field("rptname").setValue("新报表");
    query.field("rptfile").setValue(Bytes{1, 2});
    query.post();
    EXPECT_EQ(query.rowCount(), 1u);
    // The note was not set before post, so its value can come only from the table. Post reads the
    // new row back instead of showing just the fields that were filled in.
    EXPECT_EQ(query.field("note").asText(), "kept"); // the column's default, read back

    Query check(connection);
    openRow(check, kTemplateQuery, "新模块", "新报表");
    ASSERT_EQ(check.rowCount(), 1u);
    EXPECT_EQ(check.field("rptfile").asBytes(), (Bytes{1, 2}));
}

TEST_F(QueryTest, ChangingNeedsEditStateAndACurrentRow) {
    Query query(connection);
    // Nothing matches these parameters, so the query is open but has no row to edit, and post has
    // no pending change to write.
    openRow(query, kRowQuery, "none", "none");
    EXPECT_THROW(query.edit(), Error); // no current row
    EXPECT_THROW(query.post(), Error);
    insertRow("m", "r", Bytes{1});
    query.setParameters({Value("m"), Value("r")});
    query.open();
    EXPECT_THROW(query.field("rptfile").setValue(Bytes{}), Error); // not editing
    query.edit();
    query.field("rptfile").setValue(Bytes{4});
    // Cancel drops the new value from the field and writes nothing, so both the query and the
    // table still give the old byte.
    query.cancel();
    EXPECT_EQ(query.field("rptfile").asBytes(), Bytes{1});
    EXPECT_EQ(storedFiles(), (std::vector<Value>{Bytes{1}}));
}

TEST_F(QueryTest, MovingPostsAPendingEdit) {
    insertRow("m", "r", Bytes{1});
    insertRow("m", "r", Bytes{2});
    Query query(connection);
    openRow(query, kRowQuery, "m", "r");
    query.edit();
    query.field("rptfile").setValue(Bytes{8});
    // Leaving a row in edit state writes the pending change first, as post would. A caller who
    // wants to drop the change has to call cancel before moving.
    query.next();
    EXPECT_EQ(storedFiles(), (std::vector<Value>{Bytes{8}, Bytes{2}}));
}

TEST_F(QueryTest, QueriesThatCannotChangeRowsSaySo) {
    insertRow("m", "r", Bytes{1});
    connection.execute("CREATE VIEW v AS SELECT * FROM ts_report");
    connection.execute("CREATE TABLE norowid (k TEXT PRIMARY KEY, v TEXT) WITHOUT ROWID");
    connection.execute("INSERT INTO norowid VALUES ('k', 'v')");
    // Editing needs one stored row with a row id behind each result row, and a table column behind
    // each result column. Grouping, joins, unions and the view break the first condition, WITHOUT
    // ROWID leaves no id to find the row by, and the constant in the last query breaks the second.
    const char* readOnly[] = {
        "SELECT count(*) AS n FROM ts_report",
        "SELECT DISTINCT module FROM ts_report",
        "SELECT module FROM ts_report GROUP BY module",
        "SELECT a.module FROM ts_report a JOIN ts_report b ON a.rowid = b.rowid",
        "SELECT a.module FROM ts_report a, ts_report b",
        "SELECT module FROM ts_report UNION SELECT module FROM ts_report",
        "SELECT * FROM v",
        "SELECT * FROM norowid",
        "SELECT module, 1 AS one FROM ts_report",
    };
    for (const char* sql : readOnly) {
        Query query(connection);
        query.setSql(sql);
        query.open();
        EXPECT_FALSE(query.canModify()) << sql;
        // With at least one row present, the refusal to edit below cannot come from a missing
        // current row.
        EXPECT_GE(query.rowCount(), 1u) << sql;
        EXPECT_THROW(query.edit(), Error) << sql;
        EXPECT_THROW(query.append(), Error) << sql;
    }
}

TEST_F(QueryTest, RefusesTextAfterTheStatementAndStatementsWithoutRows) {
    insertRow("m", "r", Bytes{1});
    Query query(connection);
    // SQLite prepares one statement at a time and leaves the rest of the text unread. Ignoring
    // that rest would silently drop the DELETE, so both open and execute raise instead.
    query.setSql("SELECT * FROM ts_report; DELETE FROM ts_report");
    EXPECT_THROW(query.open(), Error);
    EXPECT_THROW(query.execute(), Error);
    query.setSql("DELETE FROM ts_report");
    // A statement without result columns is refused before it runs: the count below shows that the
    // row is still there.
    EXPECT_THROW(query.open(), Error);
    EXPECT_EQ(storedFiles().size(), 1u);

    // What follows the statement may consist of comments, blanks and semicolons, since none of
    // these is a second statement.
    query.setSql("SELECT * FROM ts_report; -- a comment\n ;");
    query.open();
    EXPECT_EQ(query.rowCount(), 1u);
    query.setSql("");
    EXPECT_THROW(query.open(), Error);
}

TEST_F(QueryTest, ExecuteCountsTheRowsItChanged) {
    insertRow("m", "a", Bytes{1});
    insertRow("m", "b", Bytes{2});
    EXPECT_EQ(connection.execute("UPDATE ts_report SET note = ? WHERE [module] = ?",
                                 {Value("x"), Value("m")}),
              2);
    // SQLite's change counter keeps the number from the last insert, update or delete. Passing it
    // on unchecked would report the 2 rows of the update above for this CREATE TABLE.
    EXPECT_EQ(connection.execute("CREATE TABLE other (a)"), 0); // not the update's count
    Query query(connection);
    query.setSql("DELETE FROM ts_report WHERE rptname = ?");
    query.setParameters({Value("a")});
    EXPECT_EQ(query.execute(), 1);
    EXPECT_FALSE(query.isOpen());
}

// ---- forward-only reading ----

TEST_F(QueryTest, ForwardOnlyWalksTheStatementAndRunsItAgainOnFirst) {
    for (const char* name : {"a", "b", "c"})
        insertRow("m", name, Bytes{1});
    Query query(connection);
    query.setForwardOnly(true);
    query.setSql("SELECT rptname FROM ts_report WHERE [module] = ? ORDER BY rptname");
    query.setParameters({Value("m")});
    query.open();
    // Rows are fetched while walking, so the total is unknown and asking for it raises. Open has
    // already stepped to the first row, though, so isEmpty can answer at once.
    EXPECT_FALSE(query.rowCountKnown());
    EXPECT_THROW(query.rowCount(), Error);
    EXPECT_FALSE(query.isEmpty());
    EXPECT_EQ(query.columns()[0].type, Type::Text);

    auto walk = [&] {
        std::string names;
        for (query.first(); !query.eof(); query.next())
            names += query.field("rptname").asText();
        return names;
    };
    EXPECT_EQ(walk(), "abc");
    // Positions count from zero, so after three rows the end is at 3, one beyond the last row's
    // position.
    EXPECT_EQ(query.position(), 3u);
    query.next(); // past the end stays at the end
    EXPECT_TRUE(query.eof());
    EXPECT_THROW(query.value(0), Error);

    // Each walk runs the statement again and sees the table as it is then.
    insertRow("m", "d", Bytes{1});
    EXPECT_EQ(walk(), "abcd");
    query.first();
    // From position 0 this is a single step forward. The move to 3 below would have to skip row 2,
    // so it raises.
    query.moveTo(1);
    EXPECT_EQ(query.field("rptname").asText(), "b");
    EXPECT_THROW(query.moveTo(3), Error); // only forward by one, or back to the first
    EXPECT_THROW(query.edit(), Error);
    EXPECT_THROW(query.append(), Error);
    EXPECT_FALSE(query.canModify());

    query.setParameters({Value("none")});
    query.open();
    EXPECT_TRUE(query.isEmpty());
    EXPECT_TRUE(query.eof());
}

TEST_F(QueryTest, AForwardOnlyQueryLetsOtherWritersInOnceItsWalkEnds) {
    insertRow("m", "a", Bytes{1});
    insertRow("m", "b", Bytes{2});
    Query query(connection);
    query.setForwardOnly(true);
    query.setSql("SELECT rptname FROM ts_report");
    query.open();
    // Stepping past the last row finishes the statement, and that is what releases its read lock;
    // closing the query is not needed.
    while (!query.eof())
        query.next();
    // The query stays open, but holds the file's read lock no more: a writer on another
    // connection commits at once instead of waiting out its busy timeout.
    Connection other;
    other.setConnectionString(makeJetConnectionString(databasePath.string(), ""));
    const auto started = std::chrono::steady_clock::now();
    {
        WriteTransaction transaction(other, "m/c");
        other.execute("INSERT INTO ts_report (module, rptname) VALUES ('m', 'c')");
        transaction.commit();
    }
    // The limit lies well below the time a blocked writer waits, which is at least 4.5 seconds in
    // the test of two writers below. A lock still held would therefore fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    EXPECT_TRUE(query.isOpen());
}

TEST_F(QueryTest, TheSameConnectionWritesWhileAForwardOnlyQueryStandsMidWalk) {
    insertRow("m", "a", Bytes{1});
    insertRow("m", "b", Bytes{2});
    Query walking(connection);
    walking.setForwardOnly(true);
    walking.setSql("SELECT rptname FROM ts_report ORDER BY rptname");
    walking.open(); // stands on its first row: the statement is not at its end
    {
        // The commit happens while a read statement on the same connection is unfinished. It must
        // neither fail because of that statement nor reset it.
        WriteTransaction transaction(connection, "m/c");
        connection.execute("INSERT INTO ts_report (module, rptname) VALUES ('m', 'c')");
        transaction.commit();
    }
    // The current row can still be read after the commit, and the next step goes on from it
    // instead of starting again.
    EXPECT_EQ(walking.field("rptname").asText(), "a");
    walking.next();
    EXPECT_EQ(walking.field("rptname").asText(), "b");
}

// ---- write transactions ----

TEST_F(QueryTest, AWriterWaitsForAnotherThenGivesUpWithAClearText) {
    Connection first;
    first.setConnectionString(makeJetConnectionString(databasePath.string(), ""));
    // Without keepConnection the connection is open just while something uses it, so this shows
    // that a transaction alone counts as such a use.
    first.setKeepConnection(false);
    Connection second;
    second.setConnectionString(makeJetConnectionString(databasePath.string(), ""));

    // Held by pointer so that the test can end the first transaction halfway and then start one on
    // the second connection.
    auto transaction = std::make_unique<WriteTransaction>(first, "m/r");
    EXPECT_TRUE(first.isOpen()); // kept open for the transaction without any query
    first.execute("INSERT INTO ts_report (module, rptname) VALUES ('m', 'r')");
    const auto started = std::chrono::steady_clock::now();
    try {
        // The lock is taken in the constructor, not at the first write, so a writer that loses
        // fails before it has done any work. The name differs from the first transaction's, yet it
        // still has to wait.
        WriteTransaction blocked(second, "m/other"); // a file is locked whole
        ADD_FAILURE() << "the second writer got the lock";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("Another writer holds a lock that this one needs"),
                  std::string::npos)
            << e.what();
    }
    const auto waited = std::chrono::steady_clock::now() - started;
    // The lower bound shows that the second writer really waited instead of failing at once; the
    // upper one leaves room for a slow machine while still catching a wait without end.
    EXPECT_GE(waited, std::chrono::milliseconds(4500));
    EXPECT_LT(waited, std::chrono::seconds(15));

    transaction->commit();
    EXPECT_FALSE(first.isOpen()); // keepConnection false: closed with the transaction
    transaction.reset();
    WriteTransaction next(second, "m/r");
    // One deleted row proves two things: the first writer's insert was committed, and its lock is
    // gone.
    EXPECT_EQ(second.execute("DELETE FROM ts_report WHERE rptname = 'r'"), 1);
    next.commit();
}

TEST_F(QueryTest, AWriteTransactionThatIsNotCommittedLeavesNothing) {
    {
        // The query below posts through the same connection, so its insert belongs to this
        // transaction. Leaving the block without commit rolls it back.
        WriteTransaction transaction(connection, "m/r");
        Query query(connection);
        openRow(query, kRowQuery, "m", "r");
        query.append();
        query.field("module").setValue("m");
        query.field("rptname").setValue("r");
        query.post();
    }
    EXPECT_TRUE(storedFiles().empty());
    // A new transaction can start here because the abandoned one has ended. A second on the same
    // connection raises while this one lives.
    WriteTransaction transaction(connection, "m/r");
    EXPECT_THROW(WriteTransaction(connection, "m/r"), Error); // one at a time
}

TEST_F(QueryTest, TheParameterCountMustMatch) {
    Query query(connection);
    query.setSql(kTemplateQuery);
    query.setParameters({Value("only one")});
    try {
        query.open();
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("2 parameter(s) but 1 value(s)"), std::string::npos)
            << e.what();
    }
}

TEST_F(QueryTest, OpenRaisesWithTheDatabaseText) {
    Query query(connection);
    query.setSql("SELECT * FROM ts_reprot");
    try {
        query.open();
        ADD_FAILURE();
    } catch (const Error& e) {
        // The database's own message reaches the caller word for word, with nothing added around
        // it.
        EXPECT_STREQ(e.what(), "no such table: ts_reprot");
    }
    EXPECT_FALSE(query.isOpen());
}

// ---- blob fields ----

class BlobTest : public QueryTest {};

TEST_F(BlobTest, RoundTripIsByteExact) {
    for (const Bytes& content : roundTripContents())
        EXPECT_EQ(roundTrip(content), content) << content.size() << " bytes";
}

TEST_F(BlobTest, LoadFromStreamReplacesTheWholeContentFromTheStart) {
    insertRow("m", "r", Bytes(100, 0x55));
    Query query(connection);
    openRow(query, kRowQuery, "m", "r");
    query.edit();
    // The explicit length is needed because the middle byte is zero, which would otherwise end the
    // string after one byte.
    std::istringstream stream(std::string("\x01\x00\x02", 3));
    stream.get(); // already read a little: loading still takes the stream from its start
    query.field("rptfile").loadFromStream(stream);
    query.post();
    // Three bytes replace a hundred, with nothing left of the longer old content.
    EXPECT_EQ(storedFiles(), (std::vector<Value>{Bytes{1, 0, 2}}));

    query.edit();
    std::istringstream empty;
    query.field("rptfile").loadFromStream(empty);
    query.post();
    EXPECT_EQ(storedFiles(), (std::vector<Value>{Bytes{}})); // an empty blob, not null
}

TEST_F(BlobTest, NullAndEmptyContentGiveAnEmptyFile) {
    insertRow("null", "r", Value());
    insertRow("empty", "r", Bytes{});
    for (const char* module : {"null", "empty"}) {
        std::filesystem::path out = folder.path() / (std::string(module) + ".frf");
        // The 50 old bytes make the size check meaningful: skipping the write for null or empty
        // content would leave them in place.
        writeFileBytes(out, Bytes(50, 'x')); // an existing file is emptied
        Query query(connection);
        openRow(query, kTemplateQuery, module, "r");
        query.field("rptfile").saveToFile(out);
        EXPECT_TRUE(std::filesystem::exists(out)) << module;
        EXPECT_EQ(std::filesystem::file_size(out), 0u) << module;
    }
}

TEST_F(BlobTest, SaveToFileRaisesWhenTheFileCannotBeCreated) {
    insertRow("m", "r", Bytes{1});
    Query query(connection);
    openRow(query, kTemplateQuery, "m", "r");
    try {
        // Missing parent folders are not created on the way; the save raises.
        query.field("rptfile").saveToFile(folder.path() / "no" / "such" / "dir.frf");
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("Cannot create file"), std::string::npos);
    }
    EXPECT_THROW(query.field("rptfile").saveToFile(folder.path()), Error); // a folder
}

TEST_F(BlobTest, ReadFileBytesRaisesForAMissingFile) {
    try {
        readFileBytes(folder.path() / "missing.frf");
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("Cannot open file"), std::string::npos);
    }
    // On Linux a folder can be opened for reading and fails only when it is read, so a check of
    // the opening alone would not catch this case.
    EXPECT_THROW(readFileBytes(folder.path()), Error);
}

TEST(Linking, OnlySqlcipherIsLoaded) {
    // A second SQLite library in the process would silently take over and drop the
    // encryption.
    std::ifstream maps("/proc/self/maps");
    // On Linux this lists the files mapped into the running process, so a shared library appears
    // by its path however it came to be loaded, including through another library.
    std::stringstream content;
    content << maps.rdbuf();
    EXPECT_NE(content.str().find("libsqlcipher"), std::string::npos);
    EXPECT_EQ(content.str().find("libsqlite3"), std::string::npos);
}

TEST(QueryLifetime, AQueryMayOutliveItsConnection) {
    testing::TempFolder folder;
    std::filesystem::path path = folder.path() / "a.mdb";
    createDatabase(path, "");
    // Created outside the block so that it outlives the connection, which is destroyed at the
    // closing brace while the query is still open.
    auto query = std::make_unique<Query>();
    {
        Connection connection;
        connection.setConnectionString(makeJetConnectionString(path.string(), ""));
        query->setConnection(connection);
        query->setSql("SELECT 1 AS one");
        query->open();
    }
    // The connection's end closes the query and leaves it without a connection. Opening it again
    // therefore raises an error instead of reaching a destroyed object.
    EXPECT_FALSE(query->isOpen());
    EXPECT_THROW(query->open(), Error);
}

} // namespace
} // namespace platform::db
