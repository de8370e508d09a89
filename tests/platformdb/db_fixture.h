// A temporary folder with a template database in it, for the data-access tests.
#pragma once

#include "platform/db/connection.h"
#include "platform/db/connection_string.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace platform::db::testing {

inline constexpr const char* kPassword = "Tiger;Pass=1'x";

class TempFolder {
public:
    TempFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tavora-db-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Creates a database with the template table and opens a connection on it.
class DatabaseTest : public ::testing::Test {
protected:
    std::filesystem::path makeDatabase(const std::string& name, const std::string& password) {
        std::filesystem::path path = folder.path() / name;
        createDatabase(path, password);
        Connection setup;
        setup.setConnectionString(makeJetConnectionString(path.string(), password));
        setup.execute("CREATE TABLE ts_report (module TEXT, rptname TEXT, "
                      "rptfile BLOB, note TEXT DEFAULT 'kept')");
        return path;
    }

    void SetUp() override {
        databasePath = makeDatabase("tavuzen.mdb", kPassword);
        connection.setConnectionString(makeJetConnectionString(databasePath.string(), kPassword));
        connection.open();
    }

    TempFolder folder;
    std::filesystem::path databasePath;
    Connection connection;
};

} // namespace platform::db::testing
