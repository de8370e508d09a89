// A temporary folder with a template database in it, and queries on its template table, for the
// data-access tests.
#pragma once

#include "platform/db/connection.h"
#include "platform/db/connection_string.h"
#include "platform/db/file_bytes.h"
#include "platform/db/query.h"
#include "tests/support/temp_folder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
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

const char* const kTemplateQuery =
    "SELECT rptfile FROM ts_report WHERE [module] = ? AND rptname = ?";
const char* const kRowQuery = "SELECT * FROM ts_report WHERE [module] = ? AND rptname = ?";

class QueryTest : public DatabaseTest {
protected:
    std::string password() const override { return ""; }

    void insertRow(const Value& module, const Value& name, const Value& file) {
        connection.execute("INSERT INTO ts_report (module, rptname, rptfile) VALUES (?, ?, ?)",
                           {module, name, file});
    }

    // The rptfile values of all rows in rowid order.
    std::vector<Value> storedFiles() {
        Query all(connection);
        all.setSql("SELECT rptfile FROM ts_report ORDER BY rowid");
        all.open();
        std::vector<Value> files;
        for (; !all.eof(); all.next())
            files.push_back(all.field("rptfile").value());
        return files;
    }

    void openRow(Query& query, const char* sql, const std::string& module,
                 const std::string& name) {
        query.setSql(sql);
        query.setParameters({Value(module), Value(name)});
        query.open();
    }

    // Imports `content` into a row through a stream, exports the row into a file and
    // returns the file's bytes.
    Bytes roundTrip(const Bytes& content) {
        connection.execute("DELETE FROM ts_report");
        insertRow("m", "r", Value());
        std::filesystem::path in = folder.path() / "in.frf";
        writeFileBytes(in, content);

        // Import: the whole file through a stream into the row.
        {
            Query query(connection);
            openRow(query, kRowQuery, "m", "r");
            query.edit();
            std::ifstream file(in, std::ios::binary);
            query.field("rptfile").loadFromStream(file);
            query.post();
        }
        // Export: the row into a file.
        std::filesystem::path out = folder.path() / "out.frf";
        {
            Query query(connection);
            openRow(query, kTemplateQuery, "m", "r");
            query.field("rptfile").saveToFile(out);
        }
        return readFileBytes(out);
    }

    static std::vector<Bytes> roundTripContents() {
        Bytes big(1024 * 1024);
        for (std::size_t i = 0; i < big.size(); ++i)
            big[i] = static_cast<std::uint8_t>((i * 131 + i / 256) & 0xFF); // 0x00 too
        return {big, Bytes{0x00}, Bytes{0x00, 0x00, 0x1A, 0xFF, 0x00}};
    }
};

} // namespace platform::db::testing
