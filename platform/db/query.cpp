/*
 * Runs an SQL statement through the connection's session and lets callers walk, read and change
 * the result. open() fills either rows_ and keys_ (buffered) or stream_ and current_
 * (forward-only), and forwardOnly_ decides which set the later calls use. Changes go through a
 * side copy: edit() or append() fills pending_, setField() marks what was set, and post() hands
 * both to the session and stores the row that comes back. Field is only a query pointer and a
 * column index, so its reads and writes end in Query::value() and Query::setField().
 */
#include "platform/db/query.h"

#include "platform/db/connection.h"
#include "platform/db/connection_state_internal.h"
#include "platform/db/error.h"
#include "platform/db/file_bytes.h"
#include "platform/db/provider_internal.h"
#include "platform/text/ascii.h"

#include <algorithm>
#include <istream>
#include <memory>

namespace platform::db {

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

// Collects the whole content before touching the field, so a failed read leaves the field as it
// was. The edit or insert state is checked only at the end, by setValue().
void Field::loadFromStream(std::istream& in) {
    // A stream already read to its end may carry a fail bit, and seekg() does nothing while that
    // bit is set.
    in.clear();
    in.seekg(0, std::ios::beg);
    if (in.fail())
        in.clear(); // not seekable: read from where it stands
    Bytes content;
    char buffer[65536];
    while (in) {
        in.read(buffer, sizeof buffer);
        // gcount() is what the last read delivered: 100000 bytes arrive as 65536 and then 34464.
        // The short read sets the fail bit, which ends the loop.
        content.insert(content.end(), buffer, buffer + in.gcount());
    }
    // Tests bad() and not fail(), because reaching the end of the data also sets the fail bit.
    if (in.bad())
        query_->fail("Cannot read the stream for field \"" + name() + "\".");
    setValue(Value(std::move(content)));
}

void Field::saveToFile(const std::filesystem::path& path) const {
    // Stays outside the try: value() already reports a missing row through fail(), and catching
    // that here would pass it through fail() twice.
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

// open() gives the connection a pointer to this query, so the query has to sign off before it goes
// away.
Query::~Query() {
    close();
}

void Query::setConnection(Connection& connection) {
    // Must come before the assignment, so that the old connection, not the new one, hears that the
    // query closed.
    close();
    connection_ = connection.state_;
}

void Query::setSql(std::string sql) {
    close();
    sql_ = std::move(sql);
}

void Query::setParameters(std::vector<Value> parameters) {
    // Does not close the query: rows already read stay, and the new values are passed on by the
    // next open() or execute().
    parameters_ = std::move(parameters);
}

void Query::setForwardOnly(bool forwardOnly) {
    forwardOnly_ = forwardOnly;
}

// Lets the connection handle the error first. The throw below covers a query without a connection
// and keeps the [[noreturn]] promise should the connection's own fail() return.
void Query::fail(const std::string& text) const {
    if (connection_)
        connection_->fail(text);
    throw Error(text);
}

void Query::requireOpen() const {
    if (state_ == State::Closed)
        fail("The query is closed.");
}

void Query::requireRow() const {
    requireOpen();
    // A row being inserted has no place in rows_ yet, so eof() says nothing about it; its values
    // are in pending_.
    if (state_ != State::Insert && eof())
        fail("There is no current row.");
}

void Query::requireChangeable() const {
    if (forwardOnly_)
        fail("The rows of a forward-only query cannot be changed.");
    if (!canModify())
        fail("The rows of this query cannot be changed: it does not read plain columns of "
             "one table.");
}

// Drops the results of both reading modes but keeps the SQL, the parameters and the mode, so the
// query can be opened again. Setting state_ is left to the caller.
void Query::forgetRows() {
    columns_.clear();
    rows_.clear();
    keys_.clear();
    target_.reset();
    stream_.reset();
    current_.clear();
    atEnd_ = false;
    noRows_ = false;
    position_ = 0;
    pending_.clear();
    pendingChanged_.clear();
}

void Query::open() {
    close();
    if (!connection_)
        fail("The query has no connection.");
    detail::ConnectionState& state = *connection_;
    // Remembers whether this call opened the connection, so that a failure below closes again only
    // what was opened here.
    bool reopened = state.ensureOpen();
    try {
        std::unique_ptr<detail::RowStream> stream = state.session->select(
            sql_, parameters_, forwardOnly_ ? detail::Reading::Forward : detail::Reading::Whole);
        columns_ = stream->columns();
        if (forwardOnly_) {
            stream_ = std::move(stream);
            readForward();
            // atEnd_ also becomes true after a full walk; noRows_ keeps the answer from the first
            // read, which is what isEmpty() needs.
            noRows_ = atEnd_;
        } else {
            if (stream->target())
                target_ = std::make_unique<detail::RowTarget>(*stream->target());
            std::vector<Value> row;
            Value key;
            while (stream->next(row, key)) {
                rows_.push_back(std::move(row));
                // keys_ runs parallel to rows_: post() uses the same position_ for both. Without a
                // target, no keys are kept.
                if (target_)
                    keys_.push_back(std::move(key));
            }
        }
        // Columns whose declaration does not tell take the type of their first value.
        for (std::size_t i = 0; i < columns_.size(); ++i) {
            if (columns_[i].type != Type::Null)
                continue;
            // Only the first row has been read at this point, so a null there leaves the type as
            // Null.
            if (forwardOnly_) {
                if (!atEnd_)
                    columns_[i].type = current_[i].type();
                continue;
            }
            for (const auto& row : rows_) {
                if (!row[i].isNull()) {
                    columns_[i].type = row[i].type();
                    break;
                }
            }
        }
    } catch (...) {
        // state_ is still Closed here, so close() would return without doing anything. The stream
        // has to be gone before the connection may close.
        forgetRows();
        if (reopened)
            state.closeIfIdle();
        throw;
    }
    // Set only after everything above succeeded, so a failed open() leaves the query closed.
    state_ = State::Browse;
    position_ = 0;
    state.queryOpened(this);
}

// Reads the stream's next row as the current one.
void Query::readForward() {
    Value unusedKey;
    atEnd_ = !stream_->next(current_, unusedKey);
    if (atEnd_)
        current_.clear();
}

void Query::close() {
    if (state_ == State::Closed)
        return;
    forgetRows(); // the statement goes before the connection may close
    state_ = State::Closed;
    if (connection_)
        connection_->queryClosed(this);
}

std::int64_t Query::execute() {
    if (!connection_)
        fail("The query has no connection.");
    return connection_->execute(sql_, parameters_);
}

std::optional<std::size_t> Query::findColumn(std::string_view name) const {
    // With duplicate names the first column wins: for "id, ID" both spellings give index 0, and
    // the second is reached only by index.
    for (std::size_t i = 0; i < columns_.size(); ++i)
        if (platform::equalsIgnoringCase(columns_[i].name, name))
            return i;
    return std::nullopt;
}

std::size_t Query::rowCount() const {
    if (forwardOnly_ && state_ != State::Closed)
        fail("A forward-only query does not know its row count; walk its rows or count them "
             "with SQL.");
    return rows_.size();
}

bool Query::isEmpty() const {
    return forwardOnly_ ? state_ == State::Closed || noRows_ : rows_.empty();
}

bool Query::eof() const {
    // Closed needs its own test only for forward-only, since forgetRows() sets atEnd_ to false.
    // Buffered, a closed query has position 0 of 0 rows, which already counts as the end.
    return forwardOnly_ ? state_ == State::Closed || atEnd_ : position_ >= rows_.size();
}

void Query::first() {
    moveTo(0);
}

void Query::next() {
    requireOpen();
    // At the end the position is passed unchanged, so repeated calls do not run further past it.
    moveTo(eof() ? position_ : position_ + 1);
}

void Query::moveTo(std::size_t row) {
    requireOpen();
    // If post() throws, the move does not happen and the pending change is kept.
    if (state_ == State::Edit || state_ == State::Insert)
        post();
    if (!forwardOnly_) {
        // Clamped to one past the last row: with 3 rows, moveTo(10) gives position 3, which is
        // eof().
        position_ = std::min(row, rows_.size());
        return;
    }
    if (row == position_)
        return;
    if (row == 0) {
        stream_->restart();
        position_ = 0;
        readForward();
        noRows_ = atEnd_;
    } else if (row == position_ + 1) {
        readForward();
        ++position_;
    } else {
        fail("A forward-only query moves only to its next row or back to its first.");
    }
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

// Does no checks of its own; value() calls requireRow() and handles pending rows before coming
// here.
const std::vector<Value>& Query::currentRow() const {
    return forwardOnly_ ? current_ : rows_[position_];
}

const Value& Query::value(std::size_t column) const {
    requireRow();
    if (column >= columns_.size())
        fail("Field index " + std::to_string(column) + " is out of range.");
    // While a change is pending, readers see the unposted values.
    if (state_ == State::Edit || state_ == State::Insert)
        return pending_[column];
    return currentRow()[column];
}

void Query::edit() {
    requireOpen();
    if (state_ == State::Edit || state_ == State::Insert)
        return;
    requireChangeable();
    requireRow();
    // Works on a copy, so cancel() only has to drop it and rows_ stays untouched until the session
    // has accepted the change.
    pending_ = rows_[position_];
    pendingChanged_.assign(columns_.size(), false);
    state_ = State::Edit;
}

void Query::append() {
    requireOpen();
    if (state_ == State::Edit || state_ == State::Insert)
        post();
    requireChangeable();
    // position_ is left alone, so cancel() returns to the row that was current before.
    pending_.assign(columns_.size(), Value());
    pendingChanged_.assign(columns_.size(), false);
    state_ = State::Insert;
}

void Query::setField(std::size_t index, Value value) {
    if (state_ != State::Edit && state_ != State::Insert)
        fail("The query is not in edit or insert state.");
    // The index is not checked here: Field objects come from field(), which has checked it, and
    // pending_ has one entry per column.
    pending_[index] = std::move(value);
    // The mark tells a field set to null from one never set, which pending_ alone cannot show.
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
    if (!state.session)
        fail("The connection is closed.");
    if (state_ == State::Edit) {
        // An edit that set no field ends without an UPDATE. An insert has no such shortcut and is
        // sent even when nothing was set.
        if (std::find(pendingChanged_.begin(), pendingChanged_.end(), true) ==
            pendingChanged_.end()) {
            cancel();
            return;
        }
        // If the session throws, nothing below runs: the state, pending_ and the stored row stay
        // as they were, and the caller can correct the fields or cancel().
        detail::StoredRow stored =
            state.session->updateRow(*target_, keys_[position_], pending_, pendingChanged_);
        rows_[position_] = std::move(stored.values);
        // The key is replaced along with the values because an update can change it: a PostgreSQL
        // row gets a new ctid. A second edit of the same row needs the new one.
        keys_[position_] = std::move(stored.key);
    } else {
        detail::StoredRow stored = state.session->insertRow(*target_, pending_, pendingChanged_);
        rows_.push_back(std::move(stored.values));
        keys_.push_back(std::move(stored.key));
        // The new row goes to the end whatever the statement's ORDER BY says: added to 3 rows, it
        // becomes position 3.
        position_ = rows_.size() - 1;
    }
    pending_.clear();
    pendingChanged_.clear();
    state_ = State::Browse;
}

} // namespace platform::db
