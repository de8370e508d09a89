/*
 * Pins the text form that carries a Jet provider, a data source and a password, in both
 * directions. One group parses strings into their parts, another feeds in malformed strings and
 * checks the error texts, and the last builds strings. Two more groups take a data source alone
 * and ask whether it names a server or a file, and which passwords are written inside it. The
 * parse, error and build groups share kHead and kMiddle, so a change to the fixed wording shows up
 * in all three.
 */
#include "platform/db/connection_string.h"
#include "platform/db/error.h"

#include <gtest/gtest.h>

namespace platform::db {
namespace {

struct ParseCase {
    const char* what;
    std::string text;
    std::string dataSource;
    std::string password;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of ParseCase. Without it a failing case would be printed as raw bytes instead of its label.
void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.what;
}

class ParsesConnectionString : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParsesConnectionString, IntoPathAndPassword) {
    const ParseCase& c = GetParam();
    ConnectionProperties p = parseConnectionString(c.text);
    EXPECT_EQ(p.dataSource, c.dataSource) << c.what;
    EXPECT_EQ(p.password, c.password) << c.what;
    // The provider comes back in this one spelling even when the input has it in lower case, as in
    // the "keys in another letter case" row, so callers can compare it exactly.
    EXPECT_EQ(p.provider, "Microsoft.Jet.OLEDB.4.0") << c.what;
}

// A full string is kHead, path, kMiddle, password. The password comes last and has no end mark, so
// whatever follows its key belongs to it.
const std::string kHead = "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=";
const std::string kMiddle = ";Persist Security Info=False;Jet OLEDB:Database Password=";

// The rows fix where the string is cut when a value looks like a key. A password "a;Jet
// OLEDB:Database Password=b" comes back whole, so the first password key counts. A path
// "/d/;Persist Security Info=True/a.mdb" also survives, so the first persist key must not end the
// path.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParsesConnectionString,
    ::testing::Values(
        ParseCase{"plain", kHead + "/d/tavuzen.mdb" + kMiddle + "secret", "/d/tavuzen.mdb",
                  "secret"},
        ParseCase{"empty password", kHead + "/d/a.mdb" + kMiddle, "/d/a.mdb", ""},
        ParseCase{"password holds other properties",
                  kHead + "/d/a.mdb" + kMiddle + "x;Data Source=/etc/passwd;Provider=Evil",
                  "/d/a.mdb", "x;Data Source=/etc/passwd;Provider=Evil"},
        ParseCase{"password holds the password key",
                  kHead + "/d/a.mdb" + kMiddle + "a;Jet OLEDB:Database Password=b", "/d/a.mdb",
                  "a;Jet OLEDB:Database Password=b"},
        ParseCase{"path holds ; and =", kHead + "/d/x;Mode=Read=1/a.mdb" + kMiddle + "pw",
                  "/d/x;Mode=Read=1/a.mdb", "pw"},
        ParseCase{"path holds the persist key",
                  kHead + "/d/;Persist Security Info=True/a.mdb" + kMiddle + "pw",
                  "/d/;Persist Security Info=True/a.mdb", "pw"},
        ParseCase{"password with blanks and quotes", kHead + "/d/a.mdb" + kMiddle + " 'p w\" ",
                  "/d/a.mdb", " 'p w\" "},
        ParseCase{"no password property", kHead + "/d/a.mdb;Persist Security Info=False",
                  "/d/a.mdb", ""},
        ParseCase{"keys in another letter case",
                  "provider=microsoft.jet.oledb.4.0;data source=/d/a.mdb;persist security "
                  "info=false;jet oledb:database password=PW",
                  "/d/a.mdb", "PW"},
        ParseCase{"Chinese path", kHead + "/数据/报表.mdb" + kMiddle + "口令", "/数据/报表.mdb",
                  "口令"},
        ParseCase{"server address",
                  kHead + "postgresql://rep@db:5433/office?sslmode=require" + kMiddle + "pw",
                  "postgresql://rep@db:5433/office?sslmode=require", "pw"}));

TEST(DataSource, NamesAServerOnlyByALibpqUriScheme) {
    const std::pair<const char*, Provider> cases[] = {
        {"postgresql://db/office", Provider::PostgreSQL},
        {"postgres://rep@127.0.0.1:5433/office", Provider::PostgreSQL},
        {"postgresql:///office?host=/run/postgresql", Provider::PostgreSQL},
        {"/data/tavuzen.mdb", Provider::SQLCipher},
        {"postgresql:/db", Provider::SQLCipher},
        {"POSTGRESQL://db/office", Provider::SQLCipher}, // libpq reads the scheme as written
        {"./postgresql://db", Provider::SQLCipher},
        {"host=db dbname=office", Provider::SQLCipher},
        {"", Provider::SQLCipher},
    };
    for (const auto& [dataSource, provider] : cases)
        EXPECT_EQ(providerOf(dataSource), provider) << dataSource;
}

// Found passwords are returned as written, still percent-encoded: "a%40b" does not become "a@b".
// The vectors are compared in order, so the one before the '@' precedes the one from the query
// part. An empty password and a passfile parameter yield nothing.
TEST(DataSource, PasswordsWrittenIntoAServerAddressAreFound) {
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"postgresql://rep:s3cret@db/office", {"s3cret"}},
        {"postgres://rep:a%40b@db:5432/office?sslmode=require", {"a%40b"}},
        {"postgresql://db/office?user=rep&password=x1&sslmode=disable", {"x1"}},
        {"postgresql://rep:one@db/office?password=two", {"one", "two"}},
        // As libpq reads them: a parameter name percent-decoded, a '?' before the '@'.
        {"postgresql://db/office?pass%77ord=x2", {"x2"}},
        {"postgresql://rep:p?w@db/office", {"p?w"}},
        {"postgresql://rep@db/office", {}},
        {"postgresql://rep:@db/office", {}},
        {"postgresql://db/office?passfile=/home/rep/.pgpass", {}},
        {"/data/rep:secret@x.mdb", {}},
    };
    for (const auto& [dataSource, passwords] : cases)
        EXPECT_EQ(passwordsInAddress(dataSource), passwords) << dataSource;
}

TEST(ConnectionStringErrors, AreRefusedWithAClearText) {
    struct Case {
        std::string text;
        std::string expected; // part of the error text
    };
    // Data Source has to follow Provider directly: with Mode=Read between them it counts as
    // missing, although its key is in the text. In the last row kMiddle follows kHead at once,
    // which leaves an empty path.
    const Case cases[] = {
        {"", "does not start with \"Provider=\""},
        {"Data Source=/d/a.mdb", "does not start with \"Provider=\""},
        {"Provider=Microsoft.ACE.OLEDB.12.0;Data Source=/d/a.mdb" + kMiddle + "pw",
         "Provider \"Microsoft.ACE.OLEDB.12.0\" is not supported"},
        {"Provider=SQLOLEDB;Data Source=/d/a.mdb", "is not supported"},
        // Without the ';' the provider would run into the password: it is cut off before it.
        {"Provider=Jet OLEDB:Database Password=pw", "Provider \"\" is not supported"},
        {"Provider=Microsoft.Jet.OLEDB.4.0", "no \"Data Source\""},
        {"Provider=Microsoft.Jet.OLEDB.4.0;Mode=Read;Data Source=/d/a.mdb", "no \"Data Source\""},
        {kHead + kMiddle + "pw", "names no database file"},
    };
    for (const Case& c : cases) {
        try {
            parseConnectionString(c.text);
            // Reached only when the parser returns normally; without it an accepted string would
            // pass unnoticed.
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos)
                << c.text << " -> " << e.what();
            // Each row that carries a password uses "pw", so finding it in the message would mean
            // that the error text gives the password away.
            EXPECT_EQ(std::string(e.what()).find("pw"), std::string::npos) << e.what();
        }
    }
}

// The trimming belongs to the building side. The parser keeps trailing blanks, as its row with the
// password " 'p w\" " shows.
TEST(MakeJetConnectionString, HasTheExactFormAndIsTrimmed) {
    EXPECT_EQ(makeJetConnectionString("/d/tavuzen.mdb", "abc"),
              kHead + "/d/tavuzen.mdb" + kMiddle + "abc");
    // A password's trailing blanks and control characters are lost; leading ones stay.
    EXPECT_EQ(makeJetConnectionString("/d/a.mdb", " ab \t\r\n  "),
              kHead + "/d/a.mdb" + kMiddle + " ab");
    // An empty password leaves the string ending in "Password=".
    EXPECT_EQ(makeJetConnectionString("/d/a.mdb", ""), kHead + "/d/a.mdb" + kMiddle);
    // A password of blanks alone is trimmed to nothing, so it gives the same string as an empty
    // one.
    EXPECT_EQ(makeJetConnectionString("/d/a.mdb", "   "), kHead + "/d/a.mdb" + kMiddle);
}

} // namespace
} // namespace platform::db
