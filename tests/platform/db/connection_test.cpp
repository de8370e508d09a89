/*
 * Runs connections against real database files: which passwords and paths open() accepts, what the
 * refusals say, and when a connection closes by itself. The fixture supplies an open connection to
 * an encrypted database, and tests that need another file or string open a separate connection,
 * mostly through openError. The later tests turn KeepConnection off and follow how opening and
 * closing queries drives the state of the connection they share.
 */
#include "platform/db/connection.h"
#include "platform/db/error.h"
#include "platform/db/query.h"
#include "tests/platform/db/db_fixture.h"

#include <fstream>
#include <gtest/gtest.h>

namespace platform::db {
namespace {

using testing::DatabaseTest;
using testing::kPassword;

// Tries the string on a connection of its own, so the fixture's stays untouched. An empty result
// means that it opened. Only open() is inside the try, so an Error from setting the string would
// end the test instead of being returned.
std::string openError(const std::string& connectionString) {
    Connection connection;
    connection.setConnectionString(connectionString);
    try {
        connection.open();
    } catch (const Error& e) {
        EXPECT_FALSE(connection.isOpen());
        return e.what();
    }
    return "";
}

// Bytes that could not be read stay '\0', so a file shorter than size, or one that cannot be
// opened, still gives a string of full length.
std::string fileStart(const std::filesystem::path& path, std::size_t size) {
    std::ifstream in(path, std::ios::binary);
    std::string head(size, '\0');
    in.read(head.data(), static_cast<std::streamsize>(size));
    return head;
}

class ConnectTest : public DatabaseTest {};

TEST_F(ConnectTest, OpensWithTheRightPasswordAndReadsTheTable) {
    Query query(connection);
    query.setSql("SELECT count(*) AS n FROM ts_report");
    query.open();
    EXPECT_EQ(query.field("n").asInteger(), 0);
}

TEST_F(ConnectTest, TheFileIsEncrypted) {
    // The length 16 is needed because the header ends in a zero byte. Built without it, the string
    // would stop after 15 characters, could never equal the 16 bytes read, and the check would
    // pass even for a plain file.
    EXPECT_NE(fileStart(databasePath, 16), std::string("SQLite format 3\0", 16));
}

// SQLCipher takes any key when it is set and notices a wrong one only when it reads a page. The
// test requires the refusal from open() itself, not from the first query.
TEST_F(ConnectTest, RefusesAWrongPasswordAtOpen) {
    std::string error = openError(makeJetConnectionString(databasePath.string(), "wrong"));
    EXPECT_NE(error.find("file is encrypted or is not a database"), std::string::npos) << error;
}

TEST_F(ConnectTest, RefusesAnEmptyPasswordOnAnEncryptedDatabase) {
    std::string error = openError(makeJetConnectionString(databasePath.string(), ""));
    EXPECT_NE(error.find("file is encrypted or is not a database"), std::string::npos) << error;
}

TEST_F(ConnectTest, TrailingBlanksOfThePasswordAreTrimmedAway) {
    // The caller's string is trimmed, so "pw  " keys the database as "pw".
    std::filesystem::path path = makeDatabase("blanks.mdb", "pw");
    EXPECT_EQ(openError(makeJetConnectionString(path.string(), "pw   ")), "");
    // The builder trims "pw " to "pw", then " x" is appended to the finished string. The password
    // is now "pw x", whose inner blank is kept, so the database refuses it.
    EXPECT_NE(openError(makeJetConnectionString(path.string(), "pw ") + " x"), "");
}

TEST_F(ConnectTest, EmptyPasswordOpensAPlainDatabase) {
    std::filesystem::path path = makeDatabase("plain.mdb", "");
    EXPECT_EQ(fileStart(path, 16), std::string("SQLite format 3\0", 16));
    Connection plain;
    plain.setConnectionString(makeJetConnectionString(path.string(), ""));
    plain.open();
    EXPECT_EQ(plain.execute("INSERT INTO ts_report (module) VALUES (?)", {Value("m")}), 1);
}

// The message is the same as for a wrong password, so a caller cannot tell from it that the file
// is not encrypted.
TEST_F(ConnectTest, APasswordOnAPlainDatabaseIsRefused) {
    std::filesystem::path path = makeDatabase("plain.mdb", "");
    std::string error = openError(makeJetConnectionString(path.string(), "pw"));
    EXPECT_NE(error.find("file is encrypted or is not a database"), std::string::npos) << error;
}

TEST_F(ConnectTest, AMissingFileIsRefusedAndNotCreated) {
    std::filesystem::path missing = folder.path() / "missing.mdb";
    std::string error = openError(makeJetConnectionString(missing.string(), kPassword));
    EXPECT_NE(error.find("Could not find file '" + missing.string() + "'"), std::string::npos)
        << error;
    // SQLite creates a missing file by default, so the error text alone would not prove that the
    // folder was left unchanged.
    EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_F(ConnectTest, ARelativePathIsNotReadAsASpecialName) {
    // ":memory:" would be an in-memory database to SQLite; here it is a missing file.
    std::string error = openError(makeJetConnectionString(":memory:", ""));
    EXPECT_NE(error.find("Could not find file"), std::string::npos) << error;
    // With URI names enabled SQLite would take this as an in-memory database too.
    error = openError(makeJetConnectionString("file:x.db?mode=memory", ""));
    EXPECT_NE(error.find("Could not find file"), std::string::npos) << error;
}

TEST_F(ConnectTest, RefusesFilesThatAreNoDatabase) {
    // SQLite accepts a file of zero bytes as a new database, so this refusal has to be a check of
    // its own.
    std::filesystem::path empty = folder.path() / "empty.mdb";
    std::ofstream(empty).close();
    EXPECT_NE(openError(makeJetConnectionString(empty.string(), "")).find("empty"),
              std::string::npos);
    std::filesystem::path text = folder.path() / "text.mdb";
    // 4096 bytes are more than enough for a database header, so the content is refused here and
    // not the length.
    std::ofstream(text) << std::string(4096, 'x');
    EXPECT_NE(openError(makeJetConnectionString(text.string(), "")).find("not a database"),
              std::string::npos);
    EXPECT_NE(openError(makeJetConnectionString(folder.path().string(), ""))
                  .find("is not a database file"),
              std::string::npos);
}

TEST_F(ConnectTest, AnotherProviderIsRefused) {
    std::string text = makeJetConnectionString(databasePath.string(), kPassword);
    // 23 is the length of "Microsoft.Jet.OLEDB.4.0". Path and password stay right, which leaves
    // the provider as the only reason to refuse.
    text.replace(text.find("Microsoft.Jet.OLEDB.4.0"), 23, "Microsoft.ACE.OLEDB.12.0");
    std::string error = openError(text);
    EXPECT_NE(error.find("is not supported"), std::string::npos) << error;
}

TEST_F(ConnectTest, CreateDatabaseNeverReplacesAFile) {
    EXPECT_THROW(createDatabase(databasePath, "other"), Error);
    // Opening with the old password shows that the failed call changed neither the file nor its
    // key.
    EXPECT_EQ(openError(makeJetConnectionString(databasePath.string(), kPassword)), "");
}

TEST_F(ConnectTest, TheConnectionStringCannotChangeWhileOpen) {
    EXPECT_THROW(connection.setConnectionString("Provider=x"), Error);
    connection.close();
    // The same text is accepted once the connection is closed, so the first refusal came from the
    // open state. The string itself is judged only in open().
    connection.setConnectionString("Provider=x");
    EXPECT_THROW(connection.open(), Error);
}

// KeepConnection false: the connection closes when its last query closes and reopens
// with the same string when a query opens.
class KeepConnectionTest : public DatabaseTest {};

TEST_F(KeepConnectionTest, ClosesAfterTheLastQueryAndReopens) {
    connection.setKeepConnection(false);
    EXPECT_TRUE(connection.isOpen()); // open() alone keeps it open until a query closes

    Query first(connection);
    first.setSql("SELECT * FROM ts_report");
    Query second(connection);
    second.setSql("SELECT module FROM ts_report");
    // The count of open queries decides: it rises to 2 here, the first close leaves 1 and the
    // connection stays open, and the second brings it to 0 and closes it.
    first.open();
    second.open();
    EXPECT_EQ(connection.openQueryCount(), 2u);
    first.close();
    EXPECT_TRUE(connection.isOpen());
    second.close();
    EXPECT_FALSE(connection.isOpen());

    first.open(); // reopens with the same string, password included
    EXPECT_TRUE(connection.isOpen());
    first.close();
    EXPECT_FALSE(connection.isOpen());

    // A statement run on the closed connection reopens it only for its run.
    connection.execute("INSERT INTO ts_report (module) VALUES ('m')");
    EXPECT_FALSE(connection.isOpen());
}

TEST_F(KeepConnectionTest, AFailedQueryLeavesTheConnectionClosed) {
    connection.setKeepConnection(false);
    // Closing by hand makes the query reopen the connection. When its statement then fails, that
    // reopening has to be undone, since no open query remains whose close would do it.
    connection.close();
    Query query(connection);
    query.setSql("SELECT * FROM no_such_table");
    EXPECT_THROW(query.open(), Error);
    EXPECT_FALSE(connection.isOpen());
}

TEST_F(KeepConnectionTest, ReopeningReportsAFileThatWentAway) {
    connection.setKeepConnection(false);
    connection.close();
    // Reopening has to go through the same file check as a first open; otherwise SQLite could put
    // an empty database in place of the removed one.
    std::filesystem::remove(databasePath);
    Query query(connection);
    query.setSql("SELECT * FROM ts_report");
    try {
        query.open();
        ADD_FAILURE() << "opened a missing file";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("Could not find file"), std::string::npos);
    }
    EXPECT_FALSE(std::filesystem::exists(databasePath));
}

TEST_F(KeepConnectionTest, TrueKeepsTheConnectionOpen) {
    Query query(connection);
    query.setSql("SELECT * FROM ts_report");
    query.open();
    query.close();
    EXPECT_TRUE(connection.isOpen());
}

TEST_F(KeepConnectionTest, ClosingTheConnectionClosesItsQueries) {
    Query query(connection);
    query.setSql("SELECT * FROM ts_report");
    query.open();
    // SQLite statements belong to the connection that prepared them, so the query must not go on
    // as open once the connection is closed.
    connection.close();
    EXPECT_FALSE(query.isOpen());
    EXPECT_FALSE(connection.isOpen());
}

} // namespace
} // namespace platform::db
