// The shared inside of a connection: the database handle, the settings and the open
// queries. Queries hold it by shared pointer, so a query that outlives its connection
// finds it closed instead of dangling. Internal to the data-access layer.
#pragma once

#include "platform/db/value.h"

#include <cstdint>
#include <sqlite3.h>
#include <string>
#include <string_view>
#include <vector>

namespace platform::db {
class Query;
}

namespace platform::db::detail {

struct ConnectionState {
    std::string connectionString;
    std::string password; // scrubbed from every error text
    bool keepConnection = true;
    bool connectionAlive = true; // false once the Connection object is gone
    sqlite3* db = nullptr;
    std::vector<Query*> openQueries;

    ~ConnectionState();

    void openDatabase();
    void closeDatabase();
    // Opens the database for a query or statement when it is closed; returns true when it
    // did, so the caller can close it again after a failure.
    bool ensureOpen();
    // With keepConnection false and no open query, closes the database.
    void closeIfIdle();

    void queryOpened(Query* query);
    void queryClosed(Query* query);

    // The text with every occurrence of the password replaced.
    std::string scrub(std::string text) const;
    [[noreturn]] void fail(std::string text, int code = 0) const;
    // Fails with the database's last error text.
    [[noreturn]] void failFromDatabase(std::string_view context = {}) const;
};

// A prepared statement that is finalized when it goes out of scope.
class Statement {
public:
    // Prepares exactly one statement; text after it (other than blanks, comments and
    // semicolons) is refused.
    Statement(const ConnectionState& state, std::string_view sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    sqlite3_stmt* get() const { return stmt_; }
    void bind(const std::vector<Value>& parameters);
    // Steps once; returns true for a row, false when done.
    bool step();
    // Runs the statement to its end, dropping any rows; returns the rows that it inserted,
    // updated or deleted itself (0 for other statements).
    std::int64_t run();
    Value column(int index) const;

private:
    const ConnectionState& state_;
    sqlite3_stmt* stmt_ = nullptr;
};

} // namespace platform::db::detail
