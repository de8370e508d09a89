// The data-access layer runs inside other people's processes, so it never reads names through
// the process locale. A host that sets a Turkish locale (where tolower('I') is 'I', not 'i')
// must still find "Data Source", the provider and the password in a connection string, fields by
// name and the keywords of a statement. The locale is generated for this test with localedef
// (Debian's `locales` package holds its definition) into a folder of its own, read through
// LOCPATH, so the system's locales stay as they are.
#include "platform/db/connection.h"
#include "platform/db/connection_string.h"
#include "platform/db/query.h"
#include "tests/platform/db/db_fixture.h"

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace platform::db {
namespace {

constexpr const char* kTurkish = "tr_TR.UTF-8";

// Generates the Turkish locale into `folder`; the reason when it cannot.
std::string generateTurkishLocale(const std::filesystem::path& folder) {
    if (!std::filesystem::exists("/usr/share/i18n/locales/tr_TR"))
        return "the locale definitions are not installed (Debian package locales)";
    const std::string output = (folder / kTurkish).string();
    const char* argv[] = {"localedef", "-i", "tr_TR", "-f", "UTF-8", output.c_str(), nullptr};
    pid_t pid = -1;
    int status = -1;
    if (::posix_spawnp(&pid, "localedef", nullptr, nullptr, const_cast<char* const*>(argv),
                       environ) != 0 ||
        ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) > 1)
        return "localedef could not generate " + std::string(kTurkish);
    return {};
}

class TurkishLocaleTest : public testing::DatabaseTest {
protected:
    std::string password() const override { return ""; }

    void SetUp() override {
        testing::DatabaseTest::SetUp();
        if (std::string reason = generateTurkishLocale(locales.path()); !reason.empty())
            GTEST_SKIP() << reason;
        ::setenv("LOCPATH", locales.path().c_str(), 1);
        if (!std::setlocale(LC_ALL, kTurkish))
            GTEST_SKIP() << "the generated locale " << kTurkish << " cannot be set";
        // The hazard is real in this process: the C library's case rules are Turkish now.
        ASSERT_NE(std::tolower('I'), 'i');
    }

    void TearDown() override {
        std::setlocale(LC_ALL, "C");
        ::unsetenv("LOCPATH");
    }

    testing::TempFolder locales;
};

TEST_F(TurkishLocaleTest, NamesAreStillMatchedWithoutRegardToCase) {
    ConnectionProperties properties = parseConnectionString(
        "PROVIDER=MICROSOFT.JET.OLEDB.4.0;DATA SOURCE=/d/a.mdb;PERSIST SECURITY "
        "INFO=FALSE;JET OLEDB:DATABASE PASSWORD=pw");
    EXPECT_EQ(properties.dataSource, "/d/a.mdb");
    EXPECT_EQ(properties.password, "pw");

    connection.execute("INSERT INTO ts_report (module, rptname, rptfile) VALUES ('m', 'r', X'01')");
    Query query(connection);
    query.setSql("select rptfile, module from ts_report where module = ? limit 1");
    query.setParameters({Value("m")});
    query.open();
    EXPECT_EQ(query.field("RPTFILE").asBytes(), Bytes{1});
    EXPECT_EQ(query.field("MODULE").asText(), "m");
    // "limit" and "from" are still keywords: the rows can be written back.
    EXPECT_TRUE(query.canModify());
    query.edit();
    query.field("RptFile").setValue(Bytes{2});
    query.post();
}

} // namespace
} // namespace platform::db
