// A connection to one database file, named by the Jet connection string (see
// connection_string.h). It stands in for the provider's connection object:
//  - open() checks the provider, requires the file to exist (opening never creates a
//    database), keys it with the password when one is given and proves the key with a
//    first read, so a wrong password is refused here and not at the first query;
//  - with keepConnection false, the connection closes as soon as no query on it is open,
//    and opening a query reopens it with the same connection string;
//  - it never asks the user for a login;
//  - no error text ever holds the password.
// A connection and its queries belong to one thread.
#pragma once

#include "platform/db/value.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::db {

namespace detail {
struct ConnectionState;
}

class Connection {
public:
    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Stores the connection string; it is read when the connection opens. Throws
    // db::Error while the connection is open.
    void setConnectionString(std::string text);

    // True (the default) keeps the database open until close(); false closes it as soon
    // as the last open query on it closes.
    void setKeepConnection(bool keep);
    bool keepConnection() const;

    // Opens the database (nothing happens when it is open). Throws db::Error with the
    // reason: a malformed string, another provider, a missing file, a wrong password, a
    // file that is no database.
    void open();
    // Closes every open query on this connection, then the database.
    void close();
    bool isOpen() const;

    // Runs one statement that returns no rows (CREATE, INSERT, UPDATE, ...) with bound
    // positional parameters and returns the number of rows it inserted, updated or deleted
    // (0 for other statements). Opens the database
    // when needed and, with keepConnection false, closes it again when no query is open.
    std::int64_t execute(std::string_view sql, const std::vector<Value>& parameters = {});

    // Number of queries on this connection that are open now.
    std::size_t openQueryCount() const;

private:
    friend class Query;
    std::shared_ptr<detail::ConnectionState> state_;
};

// Creates a new database file at `path`, encrypted with `password` when it is not empty,
// and writes its first page so that the file is a complete database. Never replaces an
// existing file. Throws db::Error.
void createDatabase(const std::filesystem::path& path, std::string_view password);

} // namespace platform::db
