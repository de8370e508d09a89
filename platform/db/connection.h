// A connection to one database, named by the Jet connection string (see connection_string.h):
// an SQLCipher file, or a PostgreSQL server when `Data Source` is a libpq connection URI. It
// stands in for the provider's connection object:
//  - open() checks the provider; for a file it requires the file to exist (opening never
//    creates a database), keys it with the password when one is given and proves the key with
//    a first read, so a wrong password is refused here and not at the first query; for a
//    server it connects with the password as libpq's own parameter (refusing a URI that holds
//    one), within the URI's connect_timeout or 10 seconds, texts in UTF-8;
//  - with keepConnection false, the connection closes as soon as no query on it is open,
//    and opening a query reopens it with the same connection string;
//  - it never asks the user for a login;
//  - no error text ever holds the password; setting a connection string that carries one turns
//    core files off for the process.
// A connection and its queries belong to one thread.
#pragma once

#include "platform/db/connection_string.h"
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
    // The kind of database the connection string names (SQLCipher for a malformed one, which
    // fails when it opens). SQL is that database's dialect: "?" and [name] on SQLCipher, "$1"
    // and "name" on PostgreSQL.
    Provider provider() const;

    // True (the default) keeps the database open until close(); false closes it as soon
    // as the last open query on it closes.
    void setKeepConnection(bool keep);
    bool keepConnection() const;

    // Opens the database (nothing happens when it is open). Throws db::Error with the
    // reason: a malformed string, another provider, a missing file, a wrong password, a
    // file that is no database, a server address that is not valid or holds a password, a
    // server that cannot be reached or refuses the login (the server's own text).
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
    friend class WriteTransaction;
    std::shared_ptr<detail::ConnectionState> state_;
};

// A write transaction that excludes other writers for its whole length, so that a look-up and
// the write it decides on are one step for every other writer. Begun by the constructor
// (opening the connection when needed), rolled back by the destructor unless commit() ran.
//  - On a database file the whole file is locked for writing (BEGIN IMMEDIATE); readers go on.
//  - On a server, writers that name the same `lockKey` wait for each other (an advisory lock
//    on the key, held to the end of the transaction); others go on.
// A writer waits at most 5 seconds for another's lock, then the constructor (or a statement
// or commit() that needs the lock) throws db::Error saying that another writer holds it.
// With keepConnection false the connection stays open until the transaction ends. One
// transaction at a time per connection.
class WriteTransaction {
public:
    WriteTransaction(Connection& connection, std::string_view lockKey);
    ~WriteTransaction();
    WriteTransaction(const WriteTransaction&) = delete;
    WriteTransaction& operator=(const WriteTransaction&) = delete;

    void commit();

private:
    std::shared_ptr<detail::ConnectionState> state_;
    bool active_ = false;
};

// Creates a new SQLCipher database file at `path`, encrypted with `password` when it is not empty,
// and writes its first page so that the file is a complete database. Never replaces an
// existing file. Throws db::Error.
void createDatabase(const std::filesystem::path& path, std::string_view password);

} // namespace platform::db
