// No error text may carry the database password, whatever failed: a table of failing
// calls, each run with a password that the failure would otherwise show.
#include "db_fixture.h"
#include "platform/db/error.h"
#include "platform/db/query.h"

#include <fstream>
#include <functional>
#include <gtest/gtest.h>

namespace platform::db {
namespace {

// It starts with a letter and holds just letters and digits, so it works unquoted as a table or
// column name in SQL and also as a folder name. Several cases spell it out in their literals:
// change it here alone and those cases pass without testing anything.
constexpr const char* kSecret = "Zebra42";

// Unlike DatabaseTest, this fixture keys its database with kSecret, so the searched word is also
// the real password. Its table gets one row, which the cases that read or edit a field need as
// their current row.
class PasswordScrubTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = folder.path() / "db.mdb";
        createDatabase(path, kSecret);
        connection.setConnectionString(makeJetConnectionString(path.string(), kSecret));
        // The constraint's own text holds the password, so a message that quotes the failed check
        // would show it.
        connection.execute("CREATE TABLE t (v TEXT NOT NULL CHECK (v <> 'Zebra42x'))");
        connection.execute("INSERT INTO t VALUES ('a')");
    }

    std::string connectionStringFor(const std::filesystem::path& database) const {
        return makeJetConnectionString(database.string(), kSecret);
    }

    testing::TempFolder folder;
    std::filesystem::path path;
    Connection connection;
};

TEST_F(PasswordScrubTest, NoErrorTextHoldsThePassword) {
    struct Case {
        const char* what;
        std::function<void()> call;
    };
    // Works on a connection of its own, so a failed open leaves the fixture's connection usable
    // for the later cases.
    auto openWith = [](const std::string& text) {
        Connection other;
        other.setConnectionString(text);
        other.open();
    };
    auto query = [this](const std::string& sql) {
        Query q(connection);
        q.setSql(sql);
        q.open();
    };
    const std::filesystem::path secretFolder = folder.path() / kSecret;
    const Case cases[] = {
        {"missing file in a folder named like the password",
         [&] { openWith(connectionStringFor(secretFolder / "db.mdb")); }},
        {"folder named like the password",
         [&] {
             // From here on the path exists but is a folder, which is another failure than the
             // missing file before it.
             std::filesystem::create_directory(secretFolder);
             openWith(connectionStringFor(secretFolder));
         }},
        {"wrong provider",
         [&] { openWith("Provider=Zebra42;Data Source=x;Jet OLEDB:Database Password=Zebra42"); }},
        {"password key inside the provider",
         [&] { openWith("Provider=Jet OLEDB:Database Password=Zebra42"); }},
        {"string without Data Source",
         [&] { openWith("Provider=Microsoft.Jet.OLEDB.4.0;Jet OLEDB:Database Password=Zebra42"); }},
        {"password used as path", [&] { openWith(makeJetConnectionString(kSecret, kSecret)); }},
        {"wrong password that holds the right one",
         [&] { openWith(connectionStringFor(path) + "!"); }},
        {"unknown table named like the password", [&] { query("SELECT * FROM Zebra42"); }},
        {"syntax error near the password", [&] { query("SELECT Zebra42 Zebra42 Zebra42 FROM t"); }},
        {"unknown column", [&] { query("SELECT Zebra42 FROM t"); }},
        {"text after the statement", [&] { query("SELECT 1; SELECT 'Zebra42'"); }},
        {"field named like the password",
         [&] {
             Query q(connection);
             q.setSql("SELECT v FROM t");
             q.open();
             // The query before this is valid. If it failed, its Error would satisfy the loop too,
             // and the unknown field would go untested.
             q.field(kSecret);
         }},
        {"check constraint on post",
         [&] {
             Query q(connection);
             q.setSql("SELECT v FROM t");
             q.open();
             q.edit();
             // The value breaks the CHECK and contains the password, so a message quoting either
             // the value or the constraint is caught.
             q.field("v").setValue("Zebra42x");
             q.post();
         }},
        {"save to a folder named like the password",
         [&] {
             Query q(connection);
             q.setSql("SELECT v FROM t");
             q.open();
             q.field("v").saveToFile(folder.path() / "missing" / kSecret);
         }},
        {"execute on a missing table",
         [&] { connection.execute("INSERT INTO Zebra42 VALUES (1)"); }},
        {"create over an existing file in a folder named like the password",
         [&] {
             // Accepts a folder that an earlier case has made, so this case does not depend on the
             // order of the table.
             std::filesystem::create_directories(secretFolder);
             // The temporary stream closes at the end of the statement, so the file exists before
             // createDatabase runs.
             std::ofstream(secretFolder / "e.mdb") << "x";
             createDatabase(secretFolder / "e.mdb", kSecret);
         }},
        {"create in a missing folder named like the password",
         [&] { createDatabase(secretFolder / "x" / "y.mdb", kSecret); }},
    };
    for (const Case& c : cases) {
        try {
            // An exception that is not a platform::db::Error escapes the loop and fails the test.
            c.call();
            ADD_FAILURE() << c.what << ": did not fail";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()).find(kSecret), std::string::npos)
                << c.what << ": " << e.what();
            // An empty text would pass the search above.
            EXPECT_NE(std::string(e.what()), "") << c.what;
        }
    }
}

} // namespace
} // namespace platform::db
