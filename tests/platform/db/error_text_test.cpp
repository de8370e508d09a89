// Error texts are built from the parts that are not secret (paths, names, statements, the
// database's reasons), never from the password, so nothing in them is masked: a failure reads
// the same whatever the password, and a one-letter password leaves every word of it intact.
#include "platform/db/error.h"
#include "platform/db/query.h"
#include "tests/platform/db/db_fixture.h"

#include <fstream>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform::db {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The text of the error that `call` throws; empty when it throws none.
std::string errorText(const std::function<void()>& call) {
    try {
        call();
    } catch (const Error& e) {
        return e.what();
    }
    return {};
}

// The text with every occurrence of `folder` replaced by "<folder>", so that texts from two
// temporary folders compare.
std::string withoutFolder(std::string text, const std::string& folder) {
    for (std::size_t at = text.find(folder); at != std::string::npos; at = text.find(folder, at))
        text.replace(at, folder.size(), "<folder>");
    return text;
}

// Runs failing calls on a database keyed with `password`, in a folder of its own; the text of
// each failure by name.
std::map<std::string, std::string> failureTexts(const std::string& password) {
    testing::TempFolder folder;
    const std::filesystem::path path = folder.path() / "db.mdb";
    createDatabase(path, password);
    Connection connection;
    connection.setConnectionString(makeJetConnectionString(path.string(), password));
    connection.execute("CREATE TABLE t (v TEXT NOT NULL CHECK (v <> 'refused'))");
    connection.execute("INSERT INTO t VALUES ('a')");

    auto openWith = [](const std::string& text) {
        Connection other;
        other.setConnectionString(text);
        other.open();
    };
    auto withPassword = [&password](const std::filesystem::path& database) {
        return makeJetConnectionString(database.string(), password);
    };
    auto query = [&connection](const std::string& sql) {
        Query q(connection);
        q.setSql(sql);
        q.open();
    };
    auto firstRow = [&connection] {
        auto q = std::make_unique<Query>(connection);
        q->setSql("SELECT v FROM t");
        q->open();
        return q;
    };
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"missing file", [&] { openWith(withPassword(folder.path() / "none.mdb")); }},
        {"folder", [&] { openWith(withPassword(folder.path())); }},
        {"wrong provider",
         [&] { openWith("Provider=Other;Data Source=x;Jet OLEDB:Database Password=" + password); }},
        {"password key inside the provider",
         [&] { openWith("Provider=Jet OLEDB:Database Password=" + password); }},
        {"string without Data Source",
         [&] {
             openWith("Provider=Microsoft.Jet.OLEDB.4.0;Jet OLEDB:Database Password=" + password);
         }},
        {"wrong password that holds the right one", [&] { openWith(withPassword(path) + "!"); }},
        {"no password", [&] { openWith(makeJetConnectionString(path.string(), "")); }},
        {"unknown table", [&] { query("SELECT * FROM nowhere"); }},
        {"syntax error", [&] { query("SELECT v v v FROM t"); }},
        {"text after the statement", [&] { query("SELECT 1; SELECT 2"); }},
        {"unknown field", [&] { firstRow()->field("w"); }},
        {"check constraint on post",
         [&] {
             auto q = firstRow();
             q->edit();
             q->field("v").setValue("refused");
             q->post();
         }},
        {"save into a missing folder",
         [&] { firstRow()->field("v").saveToFile(folder.path() / "missing" / "v.bin"); }},
        {"execute on a missing table",
         [&] { connection.execute("INSERT INTO nowhere VALUES (1)"); }},
        {"create over an existing file", [&] { createDatabase(path, password); }},
        {"create in a missing folder",
         [&] { createDatabase(folder.path() / "missing" / "x.mdb", password); }},
    };
    std::map<std::string, std::string> texts;
    for (const auto& [what, call] : cases)
        texts[what] = withoutFolder(errorText(call), folder.path().string());
    return texts;
}

TEST(ErrorText, IsTheSameWhateverThePasswordAndNeverHoldsIt) {
    const std::map<std::string, std::string> reference = failureTexts("Zebra42");
    for (const auto& [what, text] : reference) {
        EXPECT_THAT(text, Not(HasSubstr("Zebra42"))) << what;
        EXPECT_NE(text, "") << what << ": did not fail";
    }
    // One letter, as a masking of the password would garble nearly every word with it.
    for (const std::string password : {"k", "e", "a"})
        EXPECT_EQ(failureTexts(password), reference) << "password " << password;
}

// Parts that are not secret are shown as they are, even when they read like the password.
TEST(ErrorText, ShowsPartsThatReadLikeThePasswordIntact) {
    testing::TempFolder folder;
    const std::filesystem::path path = folder.path() / "k";
    createDatabase(path, "k");
    Connection connection;
    connection.setConnectionString(makeJetConnectionString(path.string(), "k"));
    const std::pair<std::function<void()>, std::string> cases[] = {
        {[&] { connection.execute("SELECT * FROM k"); }, "no such table: k"},
        {[] {
             Connection other;
             other.setConnectionString("Provider=k;Data Source=x;Jet OLEDB:Database Password=k");
             other.open();
         },
         "Provider \"k\" is not supported"},
        {[&] {
             Connection other;
             other.setConnectionString(
                 makeJetConnectionString((folder.path() / "kk").string(), "k"));
             other.open();
         },
         "Could not find file '" + (folder.path() / "kk").string() + "'."},
    };
    for (const auto& [call, expected] : cases)
        EXPECT_THAT(errorText(call), HasSubstr(expected));
}

// Whether a child process is still dumpable after it set a connection string holding
// `password` (a core file of it would hold the password). Run in a child, since it cannot be
// turned back.
bool dumpableAfterSetting(const std::string& password) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0); // whatever earlier cases of this process did
        Connection connection;
        connection.setConnectionString(makeJetConnectionString("/nowhere.mdb", password));
        ::_exit(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 1 ? 1 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    return WEXITSTATUS(status) == 1;
}

TEST(ErrorText, AProcessGivenAPasswordWritesNoCoreFile) {
    EXPECT_FALSE(dumpableAfterSetting("k"));
    EXPECT_TRUE(dumpableAfterSetting(""));
}

} // namespace
} // namespace platform::db
