// A query on a connection: SQL text with bound positional parameters, run by open(), its
// rows held in memory for first/next/eof, row count and fields by name. A query that reads
// plain rows of one table ("SELECT ... FROM <table> [WHERE ...] [ORDER BY ...]") can also
// change them: edit the current row, set fields, post = an UPDATE of exactly that row,
// found by its rowid; or append a new row and post = an INSERT. Field values of the current
// row are read with field(name), column names matched without regard to ASCII letter case.
//
// The same interface serves as a data set for a report: columns() gives the names and
// types, first()/next()/eof() or moveTo() walk all rows, value(column) reads the current
// row.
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

struct sqlite3_stmt;

namespace platform::db {

class Connection;
class Query;

namespace detail {
struct ConnectionState;
struct SelectShape;
} // namespace detail

struct Column {
    std::string name;         // as the statement names the result column
    std::string declaredType; // the table's declared type, empty for an expression
    // The type a reader should expect: from the declared type (INT -> integer, CHAR, CLOB,
    // TEXT -> text, BLOB -> blob, REAL, FLOA, DOUB -> real), else the type of the first
    // value that is not null, else null.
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
    // Values for the statement's parameters, in order ("?" or "?NNN" placeholders).
    void setParameters(std::vector<Value> parameters);

    // Runs the statement and reads all its rows; the current row is the first. An open
    // query is closed first. Reopens the connection when it is closed. Throws db::Error
    // with the database's text (a statement that returns no result set is refused; run it
    // with execute()).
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

    std::size_t rowCount() const { return rows_.size(); }
    bool isEmpty() const { return rows_.empty(); }
    // True when there is no current row: no rows, or moved past the last.
    bool eof() const;
    // Moving posts a pending edit first.
    void first();
    void next();
    void moveTo(std::size_t row);
    // Index of the current row (== rowCount() at eof).
    std::size_t position() const { return position_; }

    // Fields of the current row. Throws db::Error for an unknown name, or when there is no
    // current row.
    Field field(std::string_view name);
    Field field(std::size_t index);
    const Value& value(std::size_t column) const;

    // True when rows of this query can be changed: it reads plain columns of one table
    // that has rowids.
    bool canModify() const { return !table_.empty(); }
    // Starts changing the current row. Throws when there is none or the query cannot
    // change rows.
    void edit();
    // Starts a new row, all fields null (the database's defaults for those never set).
    void append();
    // Writes the change: an UPDATE of the current row by its rowid, or an INSERT of the
    // new row, which then becomes the current row. Throws db::Error with the database's
    // text and stays in its state so the caller can cancel().
    void post();
    void cancel();

private:
    friend class Field;
    friend class Connection;

    void requireOpen() const;
    void requireRow() const;
    bool learnTable(sqlite3_stmt* statement, const detail::SelectShape& shape);
    void forgetRows();
    void reloadRow(std::size_t row, std::int64_t rowid);
    void setField(std::size_t index, Value value);
    [[noreturn]] void fail(std::string text) const;

    std::shared_ptr<detail::ConnectionState> connection_;
    std::string sql_;
    std::vector<Value> parameters_;
    State state_ = State::Closed;

    std::vector<Column> columns_;
    std::vector<std::vector<Value>> rows_;
    std::vector<std::int64_t> rowids_; // filled when the rows can be changed
    std::size_t position_ = 0;

    // Where changes go: the table, its schema, the table column behind each result
    // column, and the name that reaches the rowid.
    std::string schema_;
    std::string table_;
    std::vector<std::string> originColumns_;
    std::string rowidName_;

    std::vector<Value> pending_;       // the row being edited or inserted
    std::vector<bool> pendingChanged_; // which of its fields were set
};

} // namespace platform::db
