// A query on a connection: SQL text with bound positional parameters, run by open(), rows
// walked with first/next/eof, fields by name. Column names are matched without regard to ASCII
// letter case.
//
// Two ways of reading, chosen before open() with setForwardOnly():
//
//  - Buffered (the default): open() reads every row into memory. The query knows rowCount(),
//    moves anywhere (moveTo), and a query that reads plain rows of one table
//    ("SELECT ... FROM <table> [WHERE ...] [ORDER BY ...]") can change them: edit the current
//    row, set fields, post = an UPDATE of exactly that row (found by its rowid on a file, its
//    ctid on a server); or append a new row and post = an INSERT.
//
//  - Forward-only: the rows stay in the database until they are walked, and only the current
//    row is held, so memory does not grow with the number of rows.
//      open()      runs the statement and reads its first row (eof() when there is none);
//      next()      reads the following row from the statement; past the last, eof();
//      first()     runs the statement again and reads its first row (nothing happens while
//                  the query still stands on its first row), so a report can walk the rows
//                  as often as it needs, each walk seeing the database as it is then;
//      moveTo(i)   only to position(), position() + 1 (= next) or 0 (= first);
//      rowCount()  is not known: rowCountKnown() is false and rowCount() throws. Count by
//                  walking the rows, or run "SELECT COUNT(*) FROM (<sql>) AS counted";
//      isEmpty()   whether the last run of the statement returned no row;
//      columns()   are known at open(); a column whose declared type does not tell its type
//                  takes the type of its value in the first row;
//      edit(), append() throw: the rows cannot be changed.
//    While it walks, a forward-only query holds a read on the database. On a file, that is the
//    file's read lock until the walk reaches the end of the rows or the query closes: writers
//    in other processes wait for it (up to their busy timeout), the same connection may still
//    write. On a server, that is the connection itself: another statement on it interrupts the
//    walk (the server stops sending the rest), and the query then throws until first() or
//    open() runs it again. So walk to the end, or close the query, before other work on the
//    same connection.
//
// The same interface serves as a data set for a report: columns() gives the names and
// types, first()/next()/eof() walk the rows, value(column) reads the current row.
#pragma once

#include "platform/db/value.h"

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::db {

class Connection;
class Query;

namespace detail {
struct ConnectionState;
struct RowTarget;
class RowStream;
} // namespace detail

struct Column {
    std::string name; // as the statement names the result column
    // On a file, the table's declared type, empty for an expression; on a server, the name of
    // the result's type ("int4", "numeric", "timestamptz"; postgres_values_internal.h), empty for
    // types that are read as plain text.
    std::string declaredType;
    // The type a reader should expect: from the declared type (on a file: INT -> integer,
    // CHAR, CLOB, TEXT -> text, BLOB -> blob, REAL, FLOA, DOUB -> real), else the type of the
    // first value that is not null, else null.
    Type type = Type::Null;
};

// One field of the current row of an open query. A light handle: valid while the query
// stays open and its columns unchanged.
class Field {
public:
    const std::string& name() const;
    const Value& value() const;
    Type type() const { return value().type(); }
    bool isNull() const { return value().isNull(); }
    std::int64_t asInteger() const { return value().toInteger(); }
    double asReal() const { return value().toReal(); }
    std::string asText() const { return value().toText(); }
    Bytes asBytes() const { return value().toBytes(); }

    // Changing a field needs the query in edit or insert state.
    void setValue(Value value);
    // Replaces the whole content with the stream's bytes from its start (the stream is
    // rewound when it can be). Throws db::Error when the stream cannot be read.
    void loadFromStream(std::istream& in);
    // Writes the content to a file: creates it or empties an existing one, then writes.
    // A null or empty field gives an empty file. Throws db::Error when the file cannot be
    // created or written.
    void saveToFile(const std::filesystem::path& path) const;

private:
    friend class Query;
    Field(Query& query, std::size_t index) : query_(&query), index_(index) {}
    Query* query_;
    std::size_t index_;
};

class Query {
public:
    enum class State { Closed, Browse, Edit, Insert };

    Query();
    explicit Query(Connection& connection);
    ~Query();
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    // The connection the query runs on; an open query is closed first.
    void setConnection(Connection& connection);
    // The SQL text, one statement. An open query is closed first.
    void setSql(std::string sql);
    const std::string& sql() const { return sql_; }
    // Values for the statement's parameters, in order ("?" or "?NNN" placeholders on a file,
    // "$1", "$2", ... on a server).
    void setParameters(std::vector<Value> parameters);
    // Forward-only reading (see the top of this file) for the next open(); false, the
    // default, reads all rows into memory. The setting stays for every later open().
    void setForwardOnly(bool forwardOnly);
    bool forwardOnly() const { return forwardOnly_; }

    // Runs the statement; the current row is its first. Buffered, it reads all rows. An open
    // query is closed first. Reopens the connection when it is closed. Throws db::Error
    // with the database's text (a statement that returns no result set is refused before it
    // runs; run it with execute()).
    void open();
    // Closes the query, dropping unposted changes. With keepConnection false and no other
    // query open, the connection closes too.
    void close();
    bool isOpen() const { return state_ != State::Closed; }
    State state() const { return state_; }

    // Runs a statement that returns no rows, with the parameters; returns the rows that it
    // inserted, updated or deleted (0 for other statements).
    std::int64_t execute();

    const std::vector<Column>& columns() const { return columns_; }
    std::optional<std::size_t> findColumn(std::string_view name) const;

    // The number of rows; throws db::Error for a forward-only query, which does not know it.
    std::size_t rowCount() const;
    bool rowCountKnown() const { return !forwardOnly_; }
    bool isEmpty() const;
    // True when there is no current row: no rows, or moved past the last.
    bool eof() const;
    // Moving posts a pending edit first.
    void first();
    void next();
    void moveTo(std::size_t row);
    // Index of the current row (== the number of rows at eof).
    std::size_t position() const { return position_; }

    // Fields of the current row. Throws db::Error for an unknown name, or when there is no
    // current row.
    Field field(std::string_view name);
    Field field(std::size_t index);
    const Value& value(std::size_t column) const;

    // True when rows of this query can be changed: it is buffered and reads plain columns of
    // one table that has rowids (a file) or of one ordinary table (a server).
    bool canModify() const { return target_ != nullptr; }
    // Starts changing the current row. Throws when there is none or the query cannot
    // change rows.
    void edit();
    // Starts a new row, all fields null (the database's defaults for those never set).
    void append();
    // Writes the change: an UPDATE of the current row by its rowid or ctid, or an INSERT of
    // the new row, which then becomes the current row. Throws db::Error with the database's
    // text and stays in its state so the caller can cancel().
    void post();
    void cancel();

private:
    friend class Field;
    friend class Connection;

    void requireOpen() const;
    void requireRow() const;
    void requireChangeable() const;
    void forgetRows();
    void readForward();
    void setField(std::size_t index, Value value);
    const std::vector<Value>& currentRow() const;
    [[noreturn]] void fail(const std::string& text) const;

    std::shared_ptr<detail::ConnectionState> connection_;
    std::string sql_;
    std::vector<Value> parameters_;
    bool forwardOnly_ = false;
    State state_ = State::Closed;

    std::vector<Column> columns_;
    std::size_t position_ = 0;

    // Buffered: every row, each row's key when rows can be changed, and where changes go.
    std::vector<std::vector<Value>> rows_;
    std::vector<Value> keys_;
    std::unique_ptr<detail::RowTarget> target_;

    // Forward-only: the statement being walked and its current row.
    std::unique_ptr<detail::RowStream> stream_;
    std::vector<Value> current_;
    bool atEnd_ = false;
    bool noRows_ = false; // the last run returned no row

    std::vector<Value> pending_;       // the row being edited or inserted
    std::vector<bool> pendingChanged_; // which of its fields were set
};

} // namespace platform::db
