// The SQLCipher provider: one database file, keyed with the password, statements prepared with
// "?" parameters, rows written back by rowid.
#include "platform/db/connection.h"
#include "platform/db/connection_state_internal.h"
#include "platform/db/error.h"
#include "platform/db/provider_internal.h"
#include "platform/db/sql_shape_internal.h"
#include "platform/text/ascii.h"
#include "platform/text/secret.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <sqlite3.h>
#include <system_error>
#include <thread>

namespace platform::db::detail {

namespace {

using Clock = std::chrono::steady_clock;

// Names that reach a table's rowid; a real column may shadow one of them.
constexpr std::string_view kRowidNames[] = {"_rowid_", "rowid", "oid"};

bool containsIgnoringCase(std::string_view text, std::string_view part) {
    for (std::size_t i = 0; i + part.size() <= text.size(); ++i)
        if (platform::equalsIgnoringCase(text.substr(i, part.size()), part))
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

// Waits for the lock of another connection to the file, for opening (the key check and the
// schema read), every read and every write alike. It polls every few milliseconds until
// kLockWaitSeconds have passed on the clock since the lock was first found taken. SQLite's own
// timeout sleeps up to 100 ms between tries and counts its sleeps, not the time: on a loaded
// machine a reader then keeps missing the short gaps between other desks' writes.
class LockWait {
public:
    explicit LockWait(sqlite3* db) { sqlite3_busy_handler(db, &LockWait::onBusy, this); }

private:
    // Called by SQLite while the lock is taken: `tries` counts the calls for this one lock.
    static int onBusy(void* self, int tries) {
        auto& wait = *static_cast<LockWait*>(self);
        const Clock::time_point now = Clock::now();
        if (tries == 0)
            wait.started_ = now;
        if (now - wait.started_ >= std::chrono::seconds(kLockWaitSeconds))
            return 0;
        // 1 to 8 ms, varied so that waiting desks do not try in step.
        wait.seed_ = wait.seed_ * 1103515245u + 12345u;
        std::this_thread::sleep_for(std::chrono::microseconds(1000 + (wait.seed_ >> 8) % 7000));
        return 1;
    }

    Clock::time_point started_;
    std::uint32_t seed_ = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(this));
};

double secondsSince(Clock::time_point started) {
    return std::chrono::duration<double>(Clock::now() - started).count();
}

bool isLockError(int rc) {
    return (rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED;
}

// Fails with the text for another writer's lock when `rc` says the lock was not granted since
// `started`, or else with the database's text.
[[noreturn]] void failFromDatabase(const ConnectionState& state, sqlite3* db, int rc,
                                   Clock::time_point started) {
    const char* reason = sqlite3_errmsg(db);
    if (isLockError(rc))
        state.fail(lockGivenUpText(secondsSince(started), reason), rc);
    state.fail(reason, rc);
}

// A prepared statement that is finalized when it goes out of scope.
class Statement {
public:
    // Prepares exactly one statement; text after it (other than blanks, comments and
    // semicolons) is refused.
    Statement(const ConnectionState& state, sqlite3* db, std::string_view sql) : state_(state) {
        const char* tail = nullptr;
        // Preparing reads the schema when it is not read yet or has changed: a read like others.
        const Clock::time_point started = Clock::now();
        int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, &tail);
        if (rc != SQLITE_OK) {
            sqlite3_finalize(stmt_);
            stmt_ = nullptr;
            failFromDatabase(state, db, sqlite3_extended_errcode(db), started);
        }
        if (!stmt_)
            state.fail("The SQL text holds no statement.");
        std::string_view rest(tail, static_cast<std::size_t>(sql.data() + sql.size() - tail));
        if (!isEmptyTail(rest)) {
            sqlite3_finalize(stmt_);
            stmt_ = nullptr;
            state.fail("Characters found after end of SQL statement.");
        }
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    sqlite3_stmt* get() const { return stmt_; }
    int columnCount() const { return sqlite3_column_count(stmt_); }

    void bind(const std::vector<Value>& parameters) {
        int expected = sqlite3_bind_parameter_count(stmt_);
        if (static_cast<std::size_t>(expected) != parameters.size())
            state_.fail("The statement has " + std::to_string(expected) + " parameter(s) but " +
                        std::to_string(parameters.size()) + " value(s) were given.");
        for (int i = 0; i < expected; ++i) {
            const Value& value = parameters[static_cast<std::size_t>(i)];
            int rc = SQLITE_OK;
            switch (value.type()) {
            case Type::Null:
                rc = sqlite3_bind_null(stmt_, i + 1);
                break;
            case Type::Integer:
                rc = sqlite3_bind_int64(stmt_, i + 1, value.toInteger());
                break;
            case Type::Real:
                rc = sqlite3_bind_double(stmt_, i + 1, value.toReal());
                break;
            case Type::Text:
                rc = sqlite3_bind_text64(stmt_, i + 1, value.text().data(), value.text().size(),
                                         SQLITE_TRANSIENT, SQLITE_UTF8);
                break;
            case Type::Blob:
                // A null data pointer would bind NULL: an empty blob is bound as zero bytes.
                rc = value.bytes().empty()
                         ? sqlite3_bind_zeroblob(stmt_, i + 1, 0)
                         : sqlite3_bind_blob64(stmt_, i + 1, value.bytes().data(),
                                               value.bytes().size(), SQLITE_TRANSIENT);
                break;
            }
            if (rc != SQLITE_OK)
                state_.fail(sqlite3_errmsg(sqlite3_db_handle(stmt_)), rc);
        }
    }

    // Steps once; returns true for a row, false when done.
    bool step() {
        const Clock::time_point started = Clock::now();
        int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        sqlite3* db = sqlite3_db_handle(stmt_);
        failFromDatabase(state_, db, sqlite3_extended_errcode(db), started);
    }

    // Runs the statement to its end, dropping any rows; returns the rows that it inserted,
    // updated or deleted itself (0 for other statements).
    std::int64_t run() {
        sqlite3* db = sqlite3_db_handle(stmt_);
        const int before = sqlite3_total_changes(db);
        while (step()) {
        }
        // sqlite3_changes() keeps the count of the last writing statement, so it is read only
        // when this one wrote.
        return sqlite3_total_changes(db) == before ? 0 : sqlite3_changes(db);
    }

    Value column(int index) const {
        switch (sqlite3_column_type(stmt_, index)) {
        case SQLITE_INTEGER:
            return Value(static_cast<std::int64_t>(sqlite3_column_int64(stmt_, index)));
        case SQLITE_FLOAT:
            return Value(sqlite3_column_double(stmt_, index));
        case SQLITE_TEXT: {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
            int size = sqlite3_column_bytes(stmt_, index);
            return Value(std::string(text ? text : "", static_cast<std::size_t>(size)));
        }
        case SQLITE_BLOB: {
            const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, index));
            int size = sqlite3_column_bytes(stmt_, index);
            return Value(data ? Bytes(data, data + size) : Bytes());
        }
        default:
            return Value();
        }
    }

    void readRow(std::vector<Value>& row, std::size_t count) const {
        row.resize(count);
        for (std::size_t i = 0; i < count; ++i)
            row[i] = column(static_cast<int>(i));
    }

private:
    const ConnectionState& state_;
    sqlite3_stmt* stmt_ = nullptr;
};

// The rows of a statement as it steps. Read whole, a query on plain columns of one table also
// reads each row's rowid, in one more column after the others, so that a row can be written
// back by it. Read forward, the statement is reset at its end, so that it holds the file's
// read lock no longer than the walk.
class StatementStream : public RowStream {
public:
    StatementStream(const ConnectionState& state, sqlite3* db, std::string_view sql,
                    const std::vector<Value>& parameters, Reading reading) {
        original_ = std::make_unique<Statement>(state, db, sql);
        const int count = original_->columnCount();
        if (count == 0)
            state.fail("The statement returns no result set; run it with execute().");
        for (int i = 0; i < count; ++i) {
            Column column;
            column.name = sqlite3_column_name(original_->get(), i);
            const char* declared = sqlite3_column_decltype(original_->get(), i);
            column.declaredType = declared ? declared : "";
            column.type = typeOfDeclaration(column.declaredType);
            columns_.push_back(std::move(column));
        }
        if (reading == Reading::Whole)
            findTarget(state, db, sql);
        active().bind(parameters);
    }

    bool next(std::vector<Value>& row, Value& key) override {
        if (done_)
            return false;
        if (!active().step()) {
            sqlite3_reset(active().get());
            done_ = true;
            return false;
        }
        active().readRow(row, columns_.size());
        if (withRowid_)
            key = Value(static_cast<std::int64_t>(
                sqlite3_column_int64(withRowid_->get(), static_cast<int>(columns_.size()))));
        return true;
    }

    void restart() override {
        sqlite3_reset(active().get()); // the bound parameters stay
        done_ = false;
    }

private:
    Statement& active() { return withRowid_ ? *withRowid_ : *original_; }

    void findTarget(const ConnectionState& state, sqlite3* db, std::string_view sql) {
        SelectShape shape = analyseSelect(sql);
        std::optional<RowTarget> target;
        if (!shape.singleTable || !(target = tableOfColumns(db, shape)))
            return;
        try {
            withRowid_ = std::make_unique<Statement>(state, db,
                                                     withRowidColumn(sql, shape, target->keyName));
            if (withRowid_->columnCount() != static_cast<int>(columns_.size()) + 1)
                withRowid_.reset();
        } catch (const Error&) {
            withRowid_.reset(); // a view or a table without rowids: rows stay read-only
        }
        if (withRowid_)
            target_ = std::move(target);
    }

    // The table behind the result columns when every one of them is a plain column of the
    // table that FROM names itself (not through a view) and the table has a rowid.
    std::optional<RowTarget> tableOfColumns(sqlite3* db, const SelectShape& shape) const {
        sqlite3_stmt* statement = original_->get();
        std::vector<std::string> origins;
        std::string schema, table;
        for (int i = 0; i < static_cast<int>(columns_.size()); ++i) {
            const char* columnSchema = sqlite3_column_database_name(statement, i);
            const char* columnTable = sqlite3_column_table_name(statement, i);
            const char* origin = sqlite3_column_origin_name(statement, i);
            if (!columnSchema || !columnTable || !origin)
                return std::nullopt; // an expression, not a column of a table
            if (i == 0) {
                schema = columnSchema;
                table = columnTable;
            } else if (schema != columnSchema || table != columnTable) {
                return std::nullopt;
            }
            origins.push_back(quoteIdentifier(origin));
        }
        if (!platform::equalsIgnoringCase(table, shape.tableName) ||
            (!shape.schemaName.empty() && !platform::equalsIgnoringCase(schema, shape.schemaName)))
            return std::nullopt;
        for (std::string_view candidate : kRowidNames) {
            const char* declared = nullptr;
            int primaryKey = 0;
            int rc = sqlite3_table_column_metadata(db, schema.c_str(), table.c_str(),
                                                   std::string(candidate).c_str(), &declared,
                                                   nullptr, nullptr, &primaryKey, nullptr);
            // The rowid reads as an INTEGER primary key; a real column of that name does not
            // (unless it is the INTEGER PRIMARY KEY, which is the rowid itself).
            if (rc == SQLITE_OK && primaryKey && declared &&
                platform::equalsIgnoringCase(declared, "INTEGER"))
                return RowTarget{quoteIdentifier(schema) + "." + quoteIdentifier(table),
                                 std::move(origins), std::string(candidate)};
        }
        return std::nullopt;
    }

    std::unique_ptr<Statement> original_;
    std::unique_ptr<Statement> withRowid_;
    bool done_ = false;
};

class SqliteSession : public Session {
public:
    SqliteSession(const ConnectionState& state, sqlite3* db, std::unique_ptr<LockWait> lockWait)
        : state_(state), db_(db), lockWait_(std::move(lockWait)) {}
    // Every statement is finalized before it leaves its scope, so close cannot fail with
    // SQLITE_BUSY; the _v2 form would only hide a leak.
    ~SqliteSession() override { sqlite3_close(db_); }

    std::int64_t execute(std::string_view sql, const std::vector<Value>& parameters) override {
        Statement statement(state_, db_, sql);
        statement.bind(parameters);
        return statement.run();
    }

    std::unique_ptr<RowStream> select(std::string_view sql, const std::vector<Value>& parameters,
                                      Reading reading) override {
        return std::make_unique<StatementStream>(state_, db_, sql, parameters, reading);
    }

    StoredRow updateRow(const RowTarget& target, const Value& key, const std::vector<Value>& values,
                        const std::vector<bool>& changed) override {
        RowWriteStatement update = updateStatement(target, key, values, changed, placeholder);
        Statement statement(state_, db_, update.sql);
        statement.bind(update.parameters);
        statement.step();
        if (sqlite3_changes(db_) != 1)
            state_.fail("The row to update no longer exists.");
        return reload(target, key, values);
    }

    StoredRow insertRow(const RowTarget& target, const std::vector<Value>& values,
                        const std::vector<bool>& changed) override {
        RowWriteStatement insert = insertStatement(target, values, changed, placeholder);
        Statement statement(state_, db_, insert.sql);
        statement.bind(insert.parameters);
        statement.step();
        return reload(target, Value(static_cast<std::int64_t>(sqlite3_last_insert_rowid(db_))),
                      values);
    }

    void beginWrite(std::string_view /*lockKey*/) override {
        // IMMEDIATE takes the file's write lock now (waiting the busy timeout for it), so the
        // reads inside the transaction already see what no other writer can change.
        const Clock::time_point started = Clock::now();
        int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK)
            failFromDatabase(state_, db_, sqlite3_extended_errcode(db_), started);
    }

    void commit() override {
        const Clock::time_point started = Clock::now();
        int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK)
            failFromDatabase(state_, db_, sqlite3_extended_errcode(db_), started);
    }

    void rollback() noexcept override {
        if (!sqlite3_get_autocommit(db_))
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }

private:
    static std::string placeholder(std::size_t) { return "?"; }

    // Reads a written row back, so that it shows what the table holds (defaults, the table's
    // type conversions) rather than what was sent.
    StoredRow reload(const RowTarget& target, const Value& key, const std::vector<Value>& sent) {
        std::string names;
        for (const std::string& column : target.columns)
            names += (names.empty() ? "" : ", ") + column;
        Statement statement(state_, db_,
                            "SELECT " + names + " FROM " + target.table + " WHERE " +
                                target.keyName + " = ?");
        statement.bind({key});
        StoredRow stored{sent, key};
        if (statement.step())
            statement.readRow(stored.values, target.columns.size());
        return stored;
    }

    const ConnectionState& state_;
    sqlite3* db_;
    std::unique_ptr<LockWait> lockWait_; // the handle's busy handler points to it
};

} // namespace

std::unique_ptr<Session> openSqlCipherSession(const ConnectionState& state,
                                              const std::string& dataSource,
                                              const std::string& password) {
    // An absolute path is never read as a URI or a special name such as ":memory:".
    std::error_code ec;
    std::filesystem::path path = std::filesystem::absolute(dataSource, ec);
    if (ec)
        path = dataSource;
    const std::string shown = path.string();
    auto status = std::filesystem::status(path, ec);
    if (!std::filesystem::exists(status))
        state.fail("Could not find file '" + shown + "'.");
    if (!std::filesystem::is_regular_file(status))
        state.fail("'" + shown + "' is not a database file.");
    if (std::filesystem::file_size(path, ec) == 0 && !ec)
        state.fail("Cannot open database '" + shown + "': the file is empty, not a database.");

    sqlite3* handle = nullptr;
    int rc = sqlite3_open_v2(shown.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr);
    if (rc != SQLITE_OK) {
        std::string text = handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc);
        sqlite3_close(handle);
        state.fail("Cannot open database '" + shown + "': " + text, rc);
    }
    sqlite3_extended_result_codes(handle, 1);
    // Set before the first read, so that the key check and the schema read below wait for
    // another writer's lock as every later read and write does.
    auto lockWait = std::make_unique<LockWait>(handle);
    if (!password.empty())
        rc = sqlite3_key(handle, password.data(), static_cast<int>(password.size()));
    // The key is only tried on the first read: do that read now, so that a wrong password
    // (or a file that is no database) is refused by open() itself.
    const Clock::time_point started = Clock::now();
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(handle, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        const std::string reason = sqlite3_errmsg(handle);
        const int code = sqlite3_extended_errcode(handle);
        sqlite3_close(handle);
        if (isLockError(code))
            state.fail(lockGivenUpText(secondsSince(started), reason), code);
        state.fail("Cannot open database '" + shown + "': " + reason, code);
    }
    return std::make_unique<SqliteSession>(state, handle, std::move(lockWait));
}

} // namespace platform::db::detail

namespace platform::db {

void createDatabase(const std::filesystem::path& path, std::string_view password) {
    if (!password.empty())
        platform::keepSecretsOutOfCoreDumps();
    std::error_code ec;
    if (std::filesystem::exists(path, ec))
        throw Error("Cannot create database '" + path.string() + "': the file exists.");
    sqlite3* handle = nullptr;
    int rc =
        sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc == SQLITE_OK && !password.empty())
        rc = sqlite3_key(handle, password.data(), static_cast<int>(password.size()));
    // Setting the user version writes the first page, and with it the encryption.
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(handle, "PRAGMA user_version = 1", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        std::string text = handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc);
        sqlite3_close(handle);
        std::filesystem::remove(path, ec);
        throw Error("Cannot create database '" + path.string() + "': " + text, rc);
    }
    sqlite3_close(handle);
}

} // namespace platform::db
