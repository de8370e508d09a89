// What a connection and its queries ask of a database, whichever kind it is: an SQLCipher file
// (sqlite_session.cpp) or a PostgreSQL server (postgres_session.cpp). A session is one open
// database; it runs statements with bound parameters, reads their rows whole or forward,
// writes changed rows back, and runs write transactions. Its error texts are built from the
// parts that are not secret, never from the password. Internal to the data-access layer.
#pragma once

#include "platform/db/query.h"
#include "platform/db/value.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::db::detail {

struct ConnectionState;

// How long opening, reading or writing waits for the lock of another writer before it gives up
// with an error.
inline constexpr int kLockWaitSeconds = 5;

// The text of every give-up on another writer's lock, on a file or a server: how long this one
// waited, and the database's own reason.
std::string lockGivenUpText(double secondsWaited, std::string_view reason);

// Where changed rows of a query go: one table, the table column behind each result column,
// and the column that finds a row again (a rowid, a ctid).
struct RowTarget {
    std::string table;                // as SQL names it, quoted
    std::vector<std::string> columns; // quoted, one per result column
    std::string keyName;
};

// A row as the table holds it after a write (defaults and conversions applied), and the key
// that finds it now.
struct StoredRow {
    std::vector<Value> values;
    Value key;
};

// The statement of a row write and the values it binds: an UPDATE of the changed fields of the
// row with `key`, or an INSERT of them (DEFAULT VALUES when none changed). `placeholder(n)`
// writes the n-th parameter, counted from 1: "?" on a file, "$n" on a server.
struct RowWriteStatement {
    std::string sql;
    std::vector<Value> parameters;
};
using Placeholder = std::string (*)(std::size_t);
RowWriteStatement updateStatement(const RowTarget& target, const Value& key,
                                  const std::vector<Value>& values,
                                  const std::vector<bool>& changed, Placeholder placeholder);
RowWriteStatement insertStatement(const RowTarget& target, const std::vector<Value>& values,
                                  const std::vector<bool>& changed, Placeholder placeholder);

// How a statement's rows are read.
enum class Reading {
    Whole,   // all at once; the row target is found when the rows can be written back
    Forward, // one at a time from the database as they are walked; never written back
};

// The rows of one statement, in the statement's order.
class RowStream {
public:
    virtual ~RowStream() = default;

    const std::vector<Column>& columns() const { return columns_; }
    // Set when the rows were read whole and can be written back.
    const std::optional<RowTarget>& target() const { return target_; }

    // Reads the next row into `row` (and its key into `key` when there is a target); false
    // at the end.
    virtual bool next(std::vector<Value>& row, Value& key) = 0;
    // Runs the statement again with the same parameters; the next row read is its first.
    virtual void restart() = 0;

protected:
    std::vector<Column> columns_;
    std::optional<RowTarget> target_;
};

class Session {
public:
    virtual ~Session() = default;

    // Runs one statement, dropping any rows; the rows it inserted, updated or deleted.
    virtual std::int64_t execute(std::string_view sql, const std::vector<Value>& parameters) = 0;
    // Runs one statement that returns rows. A statement that returns none is refused before
    // it runs.
    virtual std::unique_ptr<RowStream>
    select(std::string_view sql, const std::vector<Value>& parameters, Reading reading) = 0;

    // Writes the fields of `values` marked in `changed`: an UPDATE of the row with `key`
    // (throws when it no longer exists), or an INSERT. Returns the row as stored.
    virtual StoredRow updateRow(const RowTarget& target, const Value& key,
                                const std::vector<Value>& values,
                                const std::vector<bool>& changed) = 0;
    virtual StoredRow insertRow(const RowTarget& target, const std::vector<Value>& values,
                                const std::vector<bool>& changed) = 0;

    // A transaction that excludes other writers of `lockKey` (a file is locked whole); waits
    // kLockWaitSeconds for their lock, then throws saying so.
    virtual void beginWrite(std::string_view lockKey) = 0;
    virtual void commit() = 0;
    // Never throws: a connection that broke has lost the transaction anyway.
    virtual void rollback() noexcept = 0;
};

// Opens an SQLCipher database file (never creating it), keyed with `password` when it is not
// empty; a wrong key is refused here.
std::unique_ptr<Session> openSqlCipherSession(const ConnectionState& state, const std::string& path,
                                              const std::string& password);

// Connects to the PostgreSQL server of a libpq connection URI; `password` goes to libpq as its
// own parameter. A URI that carries a password is refused.
std::unique_ptr<Session> openPostgresSession(const ConnectionState& state, const std::string& uri,
                                             const std::string& password);

} // namespace platform::db::detail
