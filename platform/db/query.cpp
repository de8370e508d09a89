#include "platform/db/query.h"

#include "platform/db/connection.h"
#include "platform/db/connection_state.h"
#include "platform/db/error.h"
#include "platform/db/file_bytes.h"
#include "platform/db/sql_shape.h"

#include <algorithm>
#include <cctype>
#include <istream>
#include <memory>

namespace platform::db {

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool containsIgnoringCase(std::string_view text, std::string_view part) {
    for (std::size_t i = 0; i + part.size() <= text.size(); ++i)
        if (equalsIgnoringCase(text.substr(i, part.size()), part))
            return true;
    return false;
}

// The type that a declared column type stands for, after the database's own affinity
// rules; null when the declaration alone does not tell (no declaration, NUMERIC).
Type typeOfDeclaration(std::string_view declared) {
    if (declared.empty())
        return Type::Null;
    if (containsIgnoringCase(declared, "INT"))
        return Type::Integer;
    if (containsIgnoringCase(declared, "CHAR") || containsIgnoringCase(declared, "CLOB") ||
        containsIgnoringCase(declared, "TEXT"))
        return Type::Text;
    if (containsIgnoringCase(declared, "BLOB"))
        return Type::Blob;
    if (containsIgnoringCase(declared, "REAL") || containsIgnoringCase(declared, "FLOA") ||
        containsIgnoringCase(declared, "DOUB"))
        return Type::Real;
    return Type::Null;
}

// Names that reach a table's rowid; a real column may shadow one of them.
constexpr std::string_view kRowidNames[] = {"_rowid_", "rowid", "oid"};

} // namespace

// ---- Field ----

const std::string& Field::name() const {
    return query_->columns_[index_].name;
}

const Value& Field::value() const {
    return query_->value(index_);
}

void Field::setValue(Value value) {
    query_->setField(index_, std::move(value));
}

void Field::loadFromStream(std::istream& in) {
    in.clear();
    in.seekg(0, std::ios::beg);
    if (in.fail())
        in.clear(); // not seekable: read from where it stands
    Bytes content;
    char buffer[65536];
    while (in) {
        in.read(buffer, sizeof buffer);
        content.insert(content.end(), buffer, buffer + in.gcount());
    }
    if (in.bad())
        query_->fail("Cannot read the stream for field \"" + name() + "\".");
    setValue(Value(std::move(content)));
}

void Field::saveToFile(const std::filesystem::path& path) const {
    Bytes bytes = value().toBytes();
    try {
        writeFileBytes(path, bytes);
    } catch (const Error& e) {
        query_->fail(e.what());
    }
}

// ---- Query ----

Query::Query() = default;

Query::Query(Connection& connection) : connection_(connection.state_) {}

Query::~Query() {
    close();
}

void Query::setConnection(Connection& connection) {
    close();
    connection_ = connection.state_;
}

void Query::setSql(std::string sql) {
    close();
    sql_ = std::move(sql);
}

void Query::setParameters(std::vector<Value> parameters) {
    parameters_ = std::move(parameters);
}

void Query::fail(std::string text) const {
    if (connection_)
        connection_->fail(std::move(text));
    throw Error(text);
}

void Query::requireOpen() const {
    if (state_ == State::Closed)
        fail("The query is closed.");
}

void Query::requireRow() const {
    requireOpen();
    if (state_ != State::Insert && eof())
        fail("There is no current row.");
}

void Query::forgetRows() {
    columns_.clear();
    rows_.clear();
    rowids_.clear();
    position_ = 0;
    schema_.clear();
    table_.clear();
    originColumns_.clear();
    rowidName_.clear();
    pending_.clear();
    pendingChanged_.clear();
}

bool Query::learnTable(sqlite3_stmt* statement, const detail::SelectShape& shape) {
    int count = sqlite3_column_count(statement);
    std::vector<std::string> origins;
    std::string schema, table;
    for (int i = 0; i < count; ++i) {
        const char* columnSchema = sqlite3_column_database_name(statement, i);
        const char* columnTable = sqlite3_column_table_name(statement, i);
        const char* origin = sqlite3_column_origin_name(statement, i);
        if (!columnSchema || !columnTable || !origin)
            return false; // an expression, not a column of a table
        if (i == 0) {
            schema = columnSchema;
            table = columnTable;
        } else if (schema != columnSchema || table != columnTable) {
            return false;
        }
        origins.emplace_back(origin);
    }
    // The columns must come from the table that FROM names itself, not through a view.
    if (!equalsIgnoringCase(table, shape.tableName) ||
        (!shape.schemaName.empty() && !equalsIgnoringCase(schema, shape.schemaName)))
        return false;
    for (std::string_view candidate : kRowidNames) {
        const char* declared = nullptr;
        int primaryKey = 0;
        int rc = sqlite3_table_column_metadata(connection_->db, schema.c_str(), table.c_str(),
                                               std::string(candidate).c_str(), &declared, nullptr,
                                               nullptr, &primaryKey, nullptr);
        // The rowid reads as an INTEGER primary key; a real column of that name does not
        // (unless it is the INTEGER PRIMARY KEY, which is the rowid itself).
        if (rc == SQLITE_OK && primaryKey && declared && equalsIgnoringCase(declared, "INTEGER")) {
            schema_ = schema;
            table_ = table;
            originColumns_ = std::move(origins);
            rowidName_ = candidate;
            return true;
        }
    }
    return false;
}

void Query::open() {
    close();
    if (!connection_)
        fail("The query has no connection.");
    detail::ConnectionState& state = *connection_;
    bool reopened = state.ensureOpen();
    try {
        detail::Statement original(state, sql_);
        const int count = sqlite3_column_count(original.get());
        if (count == 0)
            fail("The statement returns no result set; run it with execute().");

        // A query on plain columns of one table also reads each row's rowid, in one more
        // column after the others, so that a row can be written back by it.
        std::unique_ptr<detail::Statement> withRowid;
        detail::SelectShape shape = detail::analyseSelect(sql_);
        if (shape.singleTable && learnTable(original.get(), shape)) {
            try {
                withRowid = std::make_unique<detail::Statement>(
                    state, detail::withRowidColumn(sql_, shape, rowidName_));
                if (sqlite3_column_count(withRowid->get()) != count + 1)
                    withRowid.reset();
            } catch (const Error&) {
                withRowid.reset(); // a view or a table without rowids: rows stay read-only
            }
            if (!withRowid)
                table_.clear();
        }
        detail::Statement& active = withRowid ? *withRowid : original;
        active.bind(parameters_);

        for (int i = 0; i < count; ++i) {
            Column column;
            column.name = sqlite3_column_name(original.get(), i);
            const char* declared = sqlite3_column_decltype(original.get(), i);
            column.declaredType = declared ? declared : "";
            column.type = typeOfDeclaration(column.declaredType);
            columns_.push_back(std::move(column));
        }
        while (active.step()) {
            std::vector<Value> row;
            row.reserve(static_cast<std::size_t>(count));
            for (int i = 0; i < count; ++i)
                row.push_back(active.column(i));
            rows_.push_back(std::move(row));
            if (withRowid)
                rowids_.push_back(sqlite3_column_int64(active.get(), count));
        }
        for (std::size_t i = 0; i < columns_.size(); ++i) {
            if (columns_[i].type != Type::Null)
                continue;
            for (const auto& row : rows_) {
                if (!row[i].isNull()) {
                    columns_[i].type = row[i].type();
                    break;
                }
            }
        }
    } catch (...) {
        forgetRows();
        if (reopened)
            state.closeIfIdle();
        throw;
    }
    state_ = State::Browse;
    position_ = 0;
    state.queryOpened(this);
}

void Query::close() {
    if (state_ == State::Closed)
        return;
    forgetRows();
    state_ = State::Closed;
    if (connection_)
        connection_->queryClosed(this);
}

std::int64_t Query::execute() {
    if (!connection_)
        fail("The query has no connection.");
    detail::ConnectionState& state = *connection_;
    state.ensureOpen();
    std::int64_t changes = 0;
    try {
        detail::Statement statement(state, sql_);
        statement.bind(parameters_);
        changes = statement.run();
    } catch (...) {
        state.closeIfIdle();
        throw;
    }
    state.closeIfIdle();
    return changes;
}

std::optional<std::size_t> Query::findColumn(std::string_view name) const {
    for (std::size_t i = 0; i < columns_.size(); ++i)
        if (equalsIgnoringCase(columns_[i].name, name))
            return i;
    return std::nullopt;
}

bool Query::eof() const {
    return position_ >= rows_.size();
}

void Query::first() {
    moveTo(0);
}

void Query::next() {
    requireOpen();
    moveTo(std::min(position_ + 1, rows_.size()));
}

void Query::moveTo(std::size_t row) {
    requireOpen();
    if (state_ == State::Edit || state_ == State::Insert)
        post();
    position_ = std::min(row, rows_.size());
}

Field Query::field(std::string_view name) {
    requireOpen();
    std::optional<std::size_t> index = findColumn(name);
    if (!index)
        fail("Field '" + std::string(name) + "' not found.");
    return Field(*this, *index);
}

Field Query::field(std::size_t index) {
    requireOpen();
    if (index >= columns_.size())
        fail("Field index " + std::to_string(index) + " is out of range.");
    return Field(*this, index);
}

const Value& Query::value(std::size_t column) const {
    requireRow();
    if (column >= columns_.size())
        fail("Field index " + std::to_string(column) + " is out of range.");
    if (state_ == State::Edit || state_ == State::Insert)
        return pending_[column];
    return rows_[position_][column];
}

void Query::edit() {
    requireOpen();
    if (state_ == State::Edit || state_ == State::Insert)
        return;
    if (!canModify())
        fail("The rows of this query cannot be changed: it does not read plain columns of "
             "one table.");
    requireRow();
    pending_ = rows_[position_];
    pendingChanged_.assign(columns_.size(), false);
    state_ = State::Edit;
}

void Query::append() {
    requireOpen();
    if (state_ == State::Edit || state_ == State::Insert)
        post();
    if (!canModify())
        fail("The rows of this query cannot be changed: it does not read plain columns of "
             "one table.");
    pending_.assign(columns_.size(), Value());
    pendingChanged_.assign(columns_.size(), false);
    state_ = State::Insert;
}

void Query::setField(std::size_t index, Value value) {
    if (state_ != State::Edit && state_ != State::Insert)
        fail("The query is not in edit or insert state.");
    pending_[index] = std::move(value);
    pendingChanged_[index] = true;
}

void Query::cancel() {
    if (state_ != State::Edit && state_ != State::Insert)
        return;
    pending_.clear();
    pendingChanged_.clear();
    state_ = State::Browse;
}

void Query::post() {
    if (state_ != State::Edit && state_ != State::Insert)
        fail("The query is not in edit or insert state.");
    detail::ConnectionState& state = *connection_;
    if (!state.db)
        fail("The connection is closed.");
    const std::string target =
        detail::quoteIdentifier(schema_) + "." + detail::quoteIdentifier(table_);
    std::vector<Value> values;
    std::string names;
    std::string placeholders;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        if (!pendingChanged_[i])
            continue;
        if (!names.empty()) {
            names += ", ";
            placeholders += ", ";
        }
        names += detail::quoteIdentifier(originColumns_[i]);
        placeholders += '?';
        values.push_back(pending_[i]);
    }

    if (state_ == State::Edit) {
        if (values.empty()) {
            cancel();
            return;
        }
        std::string sql = "UPDATE " + target + " SET ";
        std::string sets;
        for (std::size_t i = 0; i < columns_.size(); ++i) {
            if (!pendingChanged_[i])
                continue;
            if (!sets.empty())
                sets += ", ";
            sets += detail::quoteIdentifier(originColumns_[i]) + " = ?";
        }
        sql += sets + " WHERE " + rowidName_ + " = ?";
        values.emplace_back(rowids_[position_]);
        detail::Statement statement(state, sql);
        statement.bind(values);
        statement.step();
        if (sqlite3_changes(state.db) != 1)
            fail("The row to update no longer exists.");
        reloadRow(position_, rowids_[position_]);
    } else {
        std::string sql = values.empty() ? "INSERT INTO " + target + " DEFAULT VALUES"
                                         : "INSERT INTO " + target + " (" + names + ") VALUES (" +
                                               placeholders + ")";
        detail::Statement statement(state, sql);
        statement.bind(values);
        statement.step();
        std::int64_t rowid = sqlite3_last_insert_rowid(state.db);
        rows_.push_back(pending_);
        rowids_.push_back(rowid);
        position_ = rows_.size() - 1;
        reloadRow(position_, rowid);
    }
    pending_.clear();
    pendingChanged_.clear();
    state_ = State::Browse;
}

// Reads a written row back, so that it shows what the table holds (defaults, the
// table's type conversions) rather than what was sent.
void Query::reloadRow(std::size_t row, std::int64_t rowid) {
    std::string names;
    for (const std::string& origin : originColumns_) {
        if (!names.empty())
            names += ", ";
        names += detail::quoteIdentifier(origin);
    }
    detail::Statement statement(
        *connection_, "SELECT " + names + " FROM " + detail::quoteIdentifier(schema_) + "." +
                          detail::quoteIdentifier(table_) + " WHERE " + rowidName_ + " = ?");
    statement.bind({Value(rowid)});
    if (!statement.step()) {
        rows_[row] = pending_;
        return;
    }
    for (std::size_t i = 0; i < originColumns_.size(); ++i)
        rows_[row][i] = statement.column(static_cast<int>(i));
}

} // namespace platform::db
