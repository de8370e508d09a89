/*
 * Opens, shares and closes one database session on behalf of a connection, its queries and its
 * write transaction. All of them work on one ConnectionState, which holds the session, the list of
 * open queries and the transaction flag. Work that needs the database goes through ensureOpen(),
 * which opens it on demand; work that ends goes through closeIfIdle(), which may close it again.
 * Connection::close() bypasses that idle check and ends everything at once.
 */
#include "platform/db/connection.h"

#include "platform/db/connection_state_internal.h"
#include "platform/db/connection_string.h"
#include "platform/db/error.h"
#include "platform/db/query.h"
#include "platform/text/secret.h"

#include <algorithm>

namespace platform::db {

namespace detail {

ConnectionState::~ConnectionState() {
    closeDatabase();
    platform::wipeSecret(connectionString);
}

void ConnectionState::fail(const std::string& text, int code) const {
    throw Error(text, code);
}

void ConnectionState::openDatabase() {
    if (session)
        return;
    if (connectionString.empty())
        fail("The connection string is empty.");
    ConnectionProperties properties;
    try {
        properties = parseConnectionString(connectionString);
    } catch (const Error& e) {
        fail(e.what());
    }
    session = providerOf(properties.dataSource) == Provider::PostgreSQL
                  ? openPostgresSession(*this, properties.dataSource, properties.password)
                  : openSqlCipherSession(*this, properties.dataSource, properties.password);
}

void ConnectionState::closeDatabase() {
    session.reset();
    inTransaction = false;
}

// Returns true only when this call opened the database, so that a caller that fails afterwards
// knows whether the opening is its own to undo. The state can outlive its Connection through a
// shared pointer; connectionAlive then stops it from reopening.
bool ConnectionState::ensureOpen() {
    if (!connectionAlive)
        fail("The query has no connection.");
    if (session)
        return false;
    openDatabase();
    return true;
}

// All three conditions must hold: with keepConnection false, one open query or a running
// transaction still keeps the session.
void ConnectionState::closeIfIdle() {
    if (!keepConnection && openQueries.empty() && !inTransaction)
        closeDatabase();
}

// A query is listed once however often it reports itself, so a single queryClosed() removes it.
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

std::int64_t ConnectionState::execute(std::string_view sql, const std::vector<Value>& parameters) {
    ensureOpen();
    std::int64_t changes = 0;
    try {
        changes = session->execute(sql, parameters);
    } catch (...) {
        // A failed statement must not leave open a database that was opened just for it.
        closeIfIdle();
        throw;
    }
    closeIfIdle();
    return changes;
}

} // namespace detail

Connection::Connection() : state_(std::make_shared<detail::ConnectionState>()) {}

Connection::~Connection() {
    close();
    state_->connectionAlive = false;
}

void Connection::setConnectionString(std::string text) {
    if (state_->session) {
        // The refused text may carry a password too, so it is wiped before fail() throws.
        platform::wipeSecret(text);
        state_->fail("The connection string cannot be changed while the connection is open.");
    }
    platform::wipeSecret(state_->connectionString);
    // A password read into this process stays out of any core file from here on.
    std::string password = passwordInConnectionString(text);
    if (!password.empty())
        platform::keepSecretsOutOfCoreDumps();
    platform::wipeSecret(password);
    state_->connectionString = std::move(text);
}

Provider Connection::provider() const {
    try {
        return providerOf(parseConnectionString(state_->connectionString).dataSource);
    } catch (const Error&) {
        return Provider::SQLCipher; // a malformed string fails when it opens
    }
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
    // Empties the list even if a query did not take itself off it.
    state_->openQueries.clear();
    state_->closeDatabase();
}

bool Connection::isOpen() const {
    return state_->session != nullptr;
}

std::size_t Connection::openQueryCount() const {
    return state_->openQueries.size();
}

std::int64_t Connection::execute(std::string_view sql, const std::vector<Value>& parameters) {
    return state_->execute(sql, parameters);
}

WriteTransaction::WriteTransaction(Connection& connection, std::string_view lockKey)
    : state_(connection.state_) {
    if (state_->inTransaction)
        state_->fail("A write transaction is already running on this connection.");
    bool reopened = state_->ensureOpen();
    try {
        state_->session->beginWrite(lockKey);
    } catch (...) {
        // The destructor does not run when a constructor throws, so the opening is undone here; a
        // database that was already open stays as it was.
        if (reopened)
            state_->closeIfIdle();
        throw;
    }
    state_->inTransaction = true;
    active_ = true;
}

WriteTransaction::~WriteTransaction() {
    if (!active_)
        return;
    // After Connection::close() the session is gone and the flag is cleared, which leaves nothing
    // to roll back.
    if (state_->session && state_->inTransaction)
        state_->session->rollback();
    state_->inTransaction = false;
    state_->closeIfIdle();
}

void WriteTransaction::commit() {
    if (!active_ || !state_->session || !state_->inTransaction)
        state_->fail("The write transaction has ended: the connection was closed.");
    // If this throws, active_ is still true and the destructor rolls back.
    state_->session->commit();
    active_ = false;
    state_->inTransaction = false;
    state_->closeIfIdle();
}

} // namespace platform::db
