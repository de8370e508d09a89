// A temporary folder with a template database in it, for the data-access tests.
#pragma once

#include "platform/db/connection.h"
#include "platform/db/connection_string.h"
#include "tests/support/temp_folder.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace platform::db::testing {

inline constexpr const char* kPassword = "Tiger;Pass=1'x";

using testsupport::TempFolder;

// Creates a database with the template table and opens a connection on it: encrypted with
// kPassword, or plain where a fixture's password() says so. (Keying costs a deliberate key
// derivation on every open, so tests that are not about encryption use plain files.)
class DatabaseTest : public ::testing::Test {
protected:
    virtual std::string password() const { return kPassword; }

    // A new database file in the test's folder, with the template table in it.
    std::filesystem::path makeDatabase(const std::string& name, const std::string& key) {
        std::filesystem::path path = folder.path() / name;
        createDatabase(path, key);
        Connection setup;
        setup.setConnectionString(makeJetConnectionString(path.string(), key));
        createTemplateTable(setup);
        return path;
    }

    static void createTemplateTable(Connection& on) {
        on.execute("CREATE TABLE ts_report (module TEXT, rptname TEXT, rptfile BLOB, "
                   "note TEXT DEFAULT 'kept')");
    }

    void SetUp() override {
        databasePath = folder.path() / "tavuzen.mdb";
        createDatabase(databasePath, password());
        connection.setConnectionString(makeJetConnectionString(databasePath.string(), password()));
        connection.open();
        createTemplateTable(connection);
    }

    TempFolder folder;
    std::filesystem::path databasePath;
    Connection connection;
};

} // namespace platform::db::testing
