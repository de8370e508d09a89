// The shared inside of a connection: the settings, the open session with its provider, the
// open queries and whether a write transaction runs. Queries hold it by shared pointer, so a
// query that outlives its connection finds it closed instead of dangling. Internal to the
// data-access layer.
#pragma once

#include "platform/db/provider_internal.h"
#include "platform/db/value.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::db {
class Query;
}

namespace platform::db::detail {

struct ConnectionState {
    std::string connectionString; // holds the password: wiped, and never put into a text
    bool keepConnection = true;
    bool connectionAlive = true; // false once the Connection object is gone
    bool inTransaction = false;  // a write transaction keeps the session open
    std::unique_ptr<Session> session;
    std::vector<Query*> openQueries;

    ~ConnectionState();

    void openDatabase();
    void closeDatabase();
    // Opens the database for a query or statement when it is closed; returns true when it
    // did, so the caller can close it again after a failure.
    bool ensureOpen();
    // With keepConnection false, no open query and no transaction, closes the database.
    void closeIfIdle();

    void queryOpened(Query* query);
    void queryClosed(Query* query);

    // Runs one statement that returns no rows, opening the database for it when needed and
    // closing it afterwards when nothing else keeps it open; the rows it changed.
    std::int64_t execute(std::string_view sql, const std::vector<Value>& parameters);

    // Throws the error. Texts are built from the parts that are not secret (paths, host,
    // port, database and user names, statements), never from the password or from a
    // connection string that holds one, so nothing in them is masked.
    [[noreturn]] void fail(const std::string& text, int code = 0) const;
};

} // namespace platform::db::detail
