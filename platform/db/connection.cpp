#include "platform/db/connection.h"

#include "platform/db/connection_state.h"
#include "platform/db/connection_string.h"
#include "platform/db/error.h"
#include "platform/db/query.h"
#include "platform/db/sql_shape.h"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace platform::db {

namespace detail {

namespace {

constexpr int kBusyTimeoutMs = 5000;

void wipe(std::string& secret) {
    // Overwrite the bytes before the memory is released.
    volatile char* p = secret.data();
    for (std::size_t i = 0; i < secret.size(); ++i)
        p[i] = 0;
    secret.clear();
}

} // namespace

ConnectionState::~ConnectionState() {
    closeDatabase();
    wipe(password);
    wipe(connectionString);
}

std::string ConnectionState::scrub(std::string text) const {
    if (password.empty())
        return text;
    std::size_t at = 0;
    while ((at = text.find(password, at)) != std::string::npos) {
        text.replace(at, password.size(), "****");
        at += 4;
    }
    return text;
}

void ConnectionState::fail(std::string text, int code) const {
    throw Error(scrub(std::move(text)), code);
}

void ConnectionState::failFromDatabase(std::string_view context) const {
    std::string text(context);
    text += db ? sqlite3_errmsg(db) : "the database is not open";
    fail(std::move(text), db ? sqlite3_extended_errcode(db) : 0);
}

void ConnectionState::openDatabase() {
    if (db)
        return;
    if (connectionString.empty())
        fail("The connection string is empty.");
    ConnectionProperties properties;
    try {
        properties = parseConnectionString(connectionString);
    } catch (const Error& e) {
        fail(e.what());
    }

    // An absolute path is never read as a URI or a special name such as ":memory:".
    std::error_code ec;
    std::filesystem::path path = std::filesystem::absolute(properties.dataSource, ec);
    if (ec)
        path = properties.dataSource;
    const std::string shown = path.string();
    auto status = std::filesystem::status(path, ec);
    if (!std::filesystem::exists(status))
        fail("Could not find file '" + shown + "'.");
    if (!std::filesystem::is_regular_file(status))
        fail("'" + shown + "' is not a database file.");
    if (std::filesystem::file_size(path, ec) == 0 && !ec)
        fail("Cannot open database '" + shown + "': the file is empty, not a database.");

    sqlite3* handle = nullptr;
    int rc = sqlite3_open_v2(shown.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr);
    if (rc != SQLITE_OK) {
        std::string text = handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc);
        sqlite3_close(handle);
        fail("Cannot open database '" + shown + "': " + text, rc);
    }
    sqlite3_extended_result_codes(handle, 1);
    sqlite3_busy_timeout(handle, kBusyTimeoutMs);
    if (!properties.password.empty())
        rc = sqlite3_key(handle, properties.password.data(),
                         static_cast<int>(properties.password.size()));
    wipe(properties.password);
    // The key is only tried on the first read: do that read now, so that a wrong password
    // (or a file that is no database) is refused by open() itself.
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(handle, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        std::string text = sqlite3_errmsg(handle);
        int code = sqlite3_extended_errcode(handle);
        sqlite3_close(handle);
        fail("Cannot open database '" + shown + "': " + text, code);
    }
    db = handle;
}

void ConnectionState::closeDatabase() {
    if (db) {
        // Every statement is finalized before it leaves its scope, so close cannot fail
        // with SQLITE_BUSY; the _v2 form would only hide a leak.
        sqlite3_close(db);
        db = nullptr;
    }
}

bool ConnectionState::ensureOpen() {
    if (!connectionAlive)
        fail("The query has no connection.");
    if (db)
        return false;
    openDatabase();
    return true;
}

void ConnectionState::closeIfIdle() {
    if (!keepConnection && openQueries.empty())
        closeDatabase();
}

void ConnectionState::queryOpened(Query* query) {
    if (std::find(openQueries.begin(), openQueries.end(), query) == openQueries.end())
        openQueries.push_back(query);
}

void ConnectionState::queryClosed(Query* query) {
    auto it = std::find(openQueries.begin(), openQueries.end(), query);
    if (it == openQueries.end())
        return;
    openQueries.erase(it);
    closeIfIdle();
}

Statement::Statement(const ConnectionState& state, std::string_view sql) : state_(state) {
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(state.db, sql.data(), static_cast<int>(sql.size()), &stmt_, &tail);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
        state.failFromDatabase();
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

Statement::~Statement() {
    sqlite3_finalize(stmt_);
}

void Statement::bind(const std::vector<Value>& parameters) {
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
                     : sqlite3_bind_blob64(stmt_, i + 1, value.bytes().data(), value.bytes().size(),
                                           SQLITE_TRANSIENT);
            break;
        }
        if (rc != SQLITE_OK)
            state_.failFromDatabase();
    }
}

bool Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    state_.failFromDatabase();
}

std::int64_t Statement::run() {
    sqlite3* db = sqlite3_db_handle(stmt_);
    const int before = sqlite3_total_changes(db);
    while (step()) {
    }
    // sqlite3_changes() keeps the count of the last writing statement, so it is read only
    // when this one wrote.
    return sqlite3_total_changes(db) == before ? 0 : sqlite3_changes(db);
}

Value Statement::column(int index) const {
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

} // namespace detail

Connection::Connection() : state_(std::make_shared<detail::ConnectionState>()) {}

Connection::~Connection() {
    close();
    state_->connectionAlive = false;
}

void Connection::setConnectionString(std::string text) {
    if (state_->db)
        state_->fail("The connection string cannot be changed while the connection is open.");
    detail::wipe(state_->connectionString);
    detail::wipe(state_->password);
    state_->password = passwordInConnectionString(text);
    state_->connectionString = std::move(text);
}

void Connection::setKeepConnection(bool keep) {
    state_->keepConnection = keep;
}
bool Connection::keepConnection() const {
    return state_->keepConnection;
}

void Connection::open() {
    state_->openDatabase();
}

void Connection::close() {
    // Closing a query can close the database (keepConnection false): work on a copy.
    std::vector<Query*> queries = state_->openQueries;
    for (Query* query : queries)
        query->close();
    state_->openQueries.clear();
    state_->closeDatabase();
}

bool Connection::isOpen() const {
    return state_->db != nullptr;
}

std::size_t Connection::openQueryCount() const {
    return state_->openQueries.size();
}

std::int64_t Connection::execute(std::string_view sql, const std::vector<Value>& parameters) {
    detail::ConnectionState& state = *state_;
    state.ensureOpen();
    std::int64_t changes = 0;
    try {
        detail::Statement statement(state, sql);
        statement.bind(parameters);
        changes = statement.run();
    } catch (...) {
        state.closeIfIdle();
        throw;
    }
    state.closeIfIdle();
    return changes;
}

void createDatabase(const std::filesystem::path& path, std::string_view password) {
    detail::ConnectionState scrubber; // only for its scrub of error texts
    scrubber.password = std::string(password);
    std::error_code ec;
    if (std::filesystem::exists(path, ec))
        scrubber.fail("Cannot create database '" + path.string() + "': the file exists.");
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
        scrubber.fail("Cannot create database '" + path.string() + "': " + text, rc);
    }
    sqlite3_close(handle);
}

} // namespace platform::db
