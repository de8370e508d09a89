// The PostgreSQL provider over libpq: one server connection, statements with "$1" parameters
// (text, blobs as binary bytea), results in text format read as postgres_values_internal.h
// says, rows written back by ctid, write transactions with an advisory lock on their key. Rows
// read forward come in libpq's single-row mode: one row in memory at a time, whatever the
// result's size.
#include "platform/db/connection_state_internal.h"
#include "platform/db/connection_string.h"
#include "platform/db/error.h"
#include "platform/db/libpq_library_internal.h"
#include "platform/db/postgres_values_internal.h"
#include "platform/db/provider_internal.h"
#include "platform/db/sql_shape_internal.h"
#include "platform/text/ascii.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <map>

namespace platform::db::detail {

namespace {

constexpr const char* kDefaultConnectTimeoutSeconds = "10";
constexpr const char* kLockNotAvailable = "55P03"; // SQLSTATE of a lock_timeout
constexpr const char* kAddressHoldsPassword =
    "The database address holds a password; give the password on its own (it is never put "
    "into the address).";

using Result = std::unique_ptr<PGresult, decltype(&::PQclear)>;

Result wrap(PGresult* result) {
    return Result(result, pq().PQclear);
}

// libpq's texts end in a line end and may span lines ("\n\tIs the server running..."): one line.
std::string oneLine(const char* text) {
    std::string line;
    bool blank = false;
    for (const char* p = text ? text : ""; *p; ++p) {
        if (platform::isAsciiSpace(*p)) {
            blank = !line.empty();
            continue;
        }
        if (blank)
            line += ' ';
        blank = false;
        line += *p;
    }
    return line;
}

// Values in libpq's form: every value as text except blobs, which go as binary bytea, so their
// bytes need no escaping. Texts cannot hold NUL on the server (libpq would cut them there).
class BoundParameters {
public:
    BoundParameters(const ConnectionState& state, const std::vector<Value>& values) {
        texts_.reserve(values.size());
        for (const Value& value : values) {
            if (value.type() == Type::Text && value.text().find('\0') != std::string::npos)
                state.fail("A text parameter holds a NUL character, which the server cannot "
                           "store in a text; bind it as a blob.");
            texts_.push_back(value.type() == Type::Null || value.type() == Type::Blob
                                 ? std::string()
                                 : value.toText());
        }
        for (std::size_t i = 0; i < values.size(); ++i) {
            const Value& value = values[i];
            const bool blob = value.type() == Type::Blob;
            types_.push_back(blob ? kPgBytea : 0); // 0: the server infers the type
            formats_.push_back(blob ? 1 : 0);
            if (value.isNull()) {
                pointers_.push_back(nullptr);
                lengths_.push_back(0);
            } else if (blob) {
                static const char none = 0;
                pointers_.push_back(value.bytes().empty()
                                        ? &none
                                        : reinterpret_cast<const char*>(value.bytes().data()));
                lengths_.push_back(static_cast<int>(value.bytes().size()));
            } else {
                pointers_.push_back(texts_[i].c_str());
                lengths_.push_back(static_cast<int>(texts_[i].size()));
            }
        }
    }

    int count() const { return static_cast<int>(pointers_.size()); }
    const Oid* types() const { return types_.data(); }
    const char* const* values() const { return pointers_.data(); }
    const int* lengths() const { return lengths_.data(); }
    const int* formats() const { return formats_.data(); }

private:
    std::vector<std::string> texts_;
    std::vector<Oid> types_;
    std::vector<const char*> pointers_;
    std::vector<int> lengths_;
    std::vector<int> formats_;
};

// The columns of a described statement or a result.
std::vector<Column> columnsOf(const PGresult* result, int count) {
    std::vector<Column> columns;
    for (int i = 0; i < count; ++i) {
        PgColumnType type = pgColumnType(pq().PQftype(result, i));
        columns.push_back(
            Column{pq().PQfname(result, i), std::string(type.declaredType), type.type});
    }
    return columns;
}

std::vector<PgTypeId> typesOf(const PGresult* result, int count) {
    std::vector<PgTypeId> types;
    for (int i = 0; i < count; ++i)
        types.push_back(pq().PQftype(result, i));
    return types;
}

// Reads the first `types.size()` fields of one result row.
void readRow(const PGresult* result, int row, const std::vector<PgTypeId>& types,
             std::vector<Value>& values) {
    values.resize(types.size());
    for (std::size_t i = 0; i < types.size(); ++i) {
        const int column = static_cast<int>(i);
        if (pq().PQgetisnull(result, row, column)) {
            values[i] = Value();
            continue;
        }
        values[i] = pgValueFromText(
            types[i],
            std::string_view(pq().PQgetvalue(result, row, column),
                             static_cast<std::size_t>(pq().PQgetlength(result, row, column))));
    }
}

// A table that rows can be written back to: an ordinary table (views, foreign and partitioned
// tables are not), with its columns by number.
struct TableInfo {
    Oid id = 0;
    std::string name; // as SQL names it, quoted where needed
    std::map<int, std::string> columns;
};

class ForwardStream;

class PostgresSession : public Session {
public:
    PostgresSession(const ConnectionState& state, PGconn* connection)
        : state_(state), connection_(connection) {}
    ~PostgresSession() override;

    std::int64_t execute(std::string_view sql, const std::vector<Value>& parameters) override {
        Result result = run(sql, parameters);
        // Like the file provider: only the statements that change rows count them.
        const std::string_view command = pq().PQcmdStatus(result.get());
        for (std::string_view counted : {"INSERT", "UPDATE", "DELETE", "MERGE"}) {
            if (command.substr(0, counted.size()) == counted) {
                std::int64_t rows = 0;
                const char* tuples = pq().PQcmdTuples(result.get());
                std::from_chars(tuples, tuples + std::strlen(tuples), rows);
                return rows;
            }
        }
        return 0;
    }

    std::unique_ptr<RowStream> select(std::string_view sql, const std::vector<Value>& parameters,
                                      Reading reading) override;

    StoredRow updateRow(const RowTarget& target, const Value& key, const std::vector<Value>& values,
                        const std::vector<bool>& changed) override {
        RowWriteStatement update = updateStatement(target, key, values, changed, placeholder);
        Result result = run(update.sql + returning(target), update.parameters);
        if (pq().PQntuples(result.get()) != 1)
            state_.fail("The row to update no longer exists.");
        return storedRow(result.get(), target);
    }

    // The new row is read back as the table holds it (defaults applied), with its ctid.
    StoredRow insertRow(const RowTarget& target, const std::vector<Value>& values,
                        const std::vector<bool>& changed) override {
        RowWriteStatement insert = insertStatement(target, values, changed, placeholder);
        Result result = run(insert.sql + returning(target), insert.parameters);
        return storedRow(result.get(), target);
    }

    void beginWrite(std::string_view lockKey) override {
        run("BEGIN", {});
        try {
            run("SET LOCAL lock_timeout = '" + std::to_string(kLockWaitSeconds) + "s'", {});
            // Writers of one key wait for each other; the lock goes with the transaction.
            run("SELECT pg_catalog.pg_advisory_xact_lock(pg_catalog.hashtext($1))",
                {Value(std::string(lockKey))});
        } catch (...) {
            rollback();
            throw;
        }
    }

    void commit() override {
        Result result = run("COMMIT", {});
        // A transaction that failed on the server ends with ROLLBACK even when asked to commit.
        if (std::string_view(pq().PQcmdStatus(result.get())) != "COMMIT")
            state_.fail("The server rolled the transaction back.");
    }

    void rollback() noexcept override {
        settle();
        if (pq().PQtransactionStatus(connection_) != PQTRANS_IDLE)
            pq().PQclear(pq().PQexec(connection_, "ROLLBACK"));
    }

    // The forward stream that is reading rows from the server now, if any: the connection can
    // run nothing else meanwhile.
    void streamStarted(ForwardStream* stream) { activeStream_ = stream; }
    void streamEnded(ForwardStream* stream) {
        if (activeStream_ == stream)
            activeStream_ = nullptr;
    }
    // Interrupts the active forward stream, so that the connection can run another statement.
    void settle() noexcept;

    PGconn* connection() const { return connection_; }
    const ConnectionState& state() const { return state_; }

    // Fails with the server's text for a result that is no success (or the connection's text
    // when there is no result); a lock that was not granted in time says so.
    [[noreturn]] void failFrom(const PGresult* result) const {
        if (!result)
            state_.fail(oneLine(pq().PQerrorMessage(connection_)));
        if (pq().PQresultStatus(result) == PGRES_EMPTY_QUERY)
            state_.fail("The SQL text holds no statement.");
        const char* code = pq().PQresultErrorField(result, PG_DIAG_SQLSTATE);
        const char* primary = pq().PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
        std::string text = primary ? primary : oneLine(pq().PQresultErrorMessage(result));
        if (text.empty())
            text = oneLine(pq().PQerrorMessage(connection_));
        if (code && std::strcmp(code, kLockNotAvailable) == 0)
            state_.fail(lockGivenUpText(kLockWaitSeconds, text));
        state_.fail(text);
    }

private:
    // Runs one statement to its end with the extended protocol (which takes exactly one
    // statement); the result of a success.
    Result run(std::string_view sql, const std::vector<Value>& parameters) {
        settle();
        BoundParameters bound(state_, parameters);
        Result result = wrap(pq().PQexecParams(connection_, std::string(sql).c_str(), bound.count(),
                                               bound.types(), bound.values(), bound.lengths(),
                                               bound.formats(), 0));
        ExecStatusType status = result ? pq().PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
            failFrom(result.get());
        return result;
    }

    // Prepares the statement without running it and describes it: its columns and parameters.
    Result describe(std::string_view sql, const std::vector<Value>& parameters) {
        settle();
        if (isEmptyTail(sql))
            state_.fail("The SQL text holds no statement.");
        BoundParameters bound(state_, parameters);
        Result prepared = wrap(pq().PQprepare(connection_, "", std::string(sql).c_str(),
                                              bound.count(), bound.types()));
        if (!prepared || pq().PQresultStatus(prepared.get()) != PGRES_COMMAND_OK)
            failFrom(prepared.get());
        Result described = wrap(pq().PQdescribePrepared(connection_, ""));
        if (!described || pq().PQresultStatus(described.get()) != PGRES_COMMAND_OK)
            failFrom(described.get());
        if (pq().PQnfields(described.get()) == 0)
            state_.fail("The statement returns no result set; run it with execute().");
        if (static_cast<std::size_t>(pq().PQnparams(described.get())) != parameters.size())
            state_.fail("The statement has " + std::to_string(pq().PQnparams(described.get())) +
                        " parameter(s) but " + std::to_string(parameters.size()) +
                        " value(s) were given.");
        return described;
    }

    // The ordinary table that `reference` (as written after FROM) names, if it is one.
    std::optional<TableInfo> findTable(const std::string& reference) {
        Result result =
            run("SELECT c.oid, c.oid::pg_catalog.regclass::text, a.attnum, "
                "pg_catalog.quote_ident(a.attname) "
                "FROM pg_catalog.pg_class c JOIN pg_catalog.pg_attribute a ON a.attrelid = c.oid "
                "WHERE c.oid = pg_catalog.to_regclass($1) AND c.relkind = 'r' "
                "AND a.attnum > 0 AND NOT a.attisdropped",
                {Value(reference)});
        if (pq().PQntuples(result.get()) == 0)
            return std::nullopt;
        TableInfo table;
        const char* id = pq().PQgetvalue(result.get(), 0, 0);
        std::from_chars(id, id + std::strlen(id), table.id);
        table.name = pq().PQgetvalue(result.get(), 0, 1);
        for (int row = 0; row < pq().PQntuples(result.get()); ++row)
            table.columns[std::atoi(pq().PQgetvalue(result.get(), row, 2))] =
                pq().PQgetvalue(result.get(), row, 3);
        return table;
    }

    // Where rows go when every column of the described statement is a column of `table`.
    static std::optional<RowTarget> targetOf(const PGresult* described, const TableInfo& table) {
        RowTarget target{table.name, {}, "ctid"};
        for (int i = 0; i < pq().PQnfields(described); ++i) {
            auto column = table.columns.find(pq().PQftablecol(described, i));
            if (pq().PQftable(described, i) != table.id || column == table.columns.end())
                return std::nullopt;
            target.columns.push_back(column->second);
        }
        return target;
    }

    static std::string placeholder(std::size_t number) { return "$" + std::to_string(number); }

    // The written row as the table holds it, and its new ctid.
    static std::string returning(const RowTarget& target) {
        std::string names;
        for (const std::string& column : target.columns)
            names += ", " + column;
        return " RETURNING " + names.substr(2) + ", " + target.keyName;
    }

    static StoredRow storedRow(const PGresult* result, const RowTarget& target) {
        StoredRow stored;
        readRow(result, 0, typesOf(result, static_cast<int>(target.columns.size())), stored.values);
        stored.key = Value(std::string(pq().PQgetvalue(result, 0, pq().PQnfields(result) - 1)));
        return stored;
    }

    const ConnectionState& state_;
    PGconn* connection_;
    ForwardStream* activeStream_ = nullptr;
};

// All rows of a result, read at once; with a target, the last column is each row's ctid.
class WholeStream : public RowStream {
public:
    WholeStream(Result result, std::size_t columnCount, std::optional<RowTarget> target)
        : result_(std::move(result)) {
        columns_ = columnsOf(result_.get(), static_cast<int>(columnCount));
        types_ = typesOf(result_.get(), static_cast<int>(columnCount));
        target_ = std::move(target);
    }

    bool next(std::vector<Value>& row, Value& key) override {
        if (row_ >= pq().PQntuples(result_.get()))
            return false;
        readRow(result_.get(), row_, types_, row);
        if (target_)
            key = Value(std::string(
                pq().PQgetvalue(result_.get(), row_, pq().PQnfields(result_.get()) - 1)));
        ++row_;
        return true;
    }

    void restart() override { row_ = 0; }

private:
    Result result_;
    std::vector<PgTypeId> types_;
    int row_ = 0;
};

// Rows as the server sends them, one at a time (single-row mode). While it reads, the
// connection is busy: another statement on it first interrupts this stream (its server query is
// cancelled and the rest of its rows dropped), and the stream then fails until restarted.
class ForwardStream : public RowStream {
public:
    ForwardStream(PostgresSession& session, std::string sql, std::vector<Value> parameters,
                  const PGresult* described)
        : session_(session), sql_(std::move(sql)), parameters_(std::move(parameters)) {
        const int count = pq().PQnfields(described);
        columns_ = columnsOf(described, count);
        types_ = typesOf(described, count);
        send();
    }

    ~ForwardStream() override { interrupt(); }

    bool next(std::vector<Value>& row, Value& /*key*/) override {
        if (interrupted_)
            session_.state().fail("The rows of this query were interrupted by another statement "
                                  "on the same connection; open the query again.");
        if (!running_)
            return false;
        Result result = wrap(pq().PQgetResult(session_.connection()));
        if (result && pq().PQresultStatus(result.get()) == PGRES_SINGLE_TUPLE) {
            readRow(result.get(), 0, types_, row);
            return true;
        }
        finish();
        if (!result || pq().PQresultStatus(result.get()) == PGRES_TUPLES_OK)
            return false;
        session_.failFrom(result.get());
    }

    void restart() override {
        interrupt();
        interrupted_ = false;
        send();
    }

    // Stops reading: cancels the query on the server and drops what it still sends.
    void interrupt() noexcept {
        if (!running_)
            return;
        if (PGcancel* cancel = pq().PQgetCancel(session_.connection())) {
            char error[256];
            pq().PQcancel(cancel, error, sizeof error);
            pq().PQfreeCancel(cancel);
        }
        finish();
        interrupted_ = true;
    }

private:
    void send() {
        session_.settle();
        BoundParameters bound(session_.state(), parameters_);
        if (!pq().PQsendQueryParams(session_.connection(), sql_.c_str(), bound.count(),
                                    bound.types(), bound.values(), bound.lengths(), bound.formats(),
                                    0))
            session_.failFrom(nullptr);
        pq().PQsetSingleRowMode(session_.connection());
        running_ = true;
        session_.streamStarted(this);
    }

    // Reads every result that is left, so the connection is ready for the next statement.
    void finish() noexcept {
        while (PGresult* rest = pq().PQgetResult(session_.connection()))
            pq().PQclear(rest);
        running_ = false;
        session_.streamEnded(this);
    }

    PostgresSession& session_;
    std::string sql_;
    std::vector<Value> parameters_;
    std::vector<PgTypeId> types_;
    bool running_ = false;
    bool interrupted_ = false;
};

PostgresSession::~PostgresSession() {
    settle();
    pq().PQfinish(connection_);
}

void PostgresSession::settle() noexcept {
    if (activeStream_)
        activeStream_->interrupt();
}

std::unique_ptr<RowStream> PostgresSession::select(std::string_view sql,
                                                   const std::vector<Value>& parameters,
                                                   Reading reading) {
    if (reading == Reading::Forward) {
        Result described = describe(sql, parameters);
        return std::make_unique<ForwardStream>(*this, std::string(sql), parameters,
                                               described.get());
    }
    // A query on plain columns of one ordinary table also reads each row's ctid, in one more
    // column after the others, so that a row can be written back by it.
    SelectShape shape = analyseSelect(sql);
    std::optional<TableInfo> table;
    if (shape.singleTable)
        table = findTable(shape.tableReference);
    Result described = describe(sql, parameters);
    const int count = pq().PQnfields(described.get());
    std::optional<RowTarget> target;
    if (table)
        target = targetOf(described.get(), *table);
    if (target)
        described = describe(withRowidColumn(sql, shape, target->keyName), parameters);
    BoundParameters bound(state_, parameters);
    Result result = wrap(pq().PQexecPrepared(connection_, "", bound.count(), bound.values(),
                                             bound.lengths(), bound.formats(), 0));
    if (!result || pq().PQresultStatus(result.get()) != PGRES_TUPLES_OK)
        failFrom(result.get());
    if (target &&
        (pq().PQnfields(result.get()) != count + 1 || pq().PQftype(result.get(), count) != kPgTid))
        state_.fail("The server did not send the row keys of the query.");
    return std::make_unique<WholeStream>(std::move(result), count, std::move(target));
}

void ignoreNotice(void*, const char*) {}

} // namespace

std::unique_ptr<Session> openPostgresSession(const ConnectionState& state, const std::string& uri,
                                             const std::string& password) {
    // The address is refused before it is read when it holds a password, so that the texts
    // built from it below (libpq's reasons, host and port) can never show one.
    if (!passwordsInAddress(uri).empty())
        state.fail(kAddressHoldsPassword);
    if (const std::string missing = loadLibpq(); !missing.empty())
        state.fail("Cannot connect to the database server: " + missing + ".");
    char* error = nullptr;
    PQconninfoOption* options = pq().PQconninfoParse(uri.c_str(), &error);
    if (!options) {
        std::string text = error ? oneLine(error) : "out of memory";
        pq().PQfreemem(error);
        state.fail("The database address is not a valid PostgreSQL URI: " + text);
    }
    bool holdsPassword = false;
    for (const PQconninfoOption* option = options; option->keyword; ++option)
        holdsPassword |=
            std::strcmp(option->keyword, "password") == 0 && option->val && *option->val;
    pq().PQconninfoFree(options);
    if (holdsPassword)
        state.fail(kAddressHoldsPassword);

    // Entries before the URI are its defaults, entries after it override it.
    std::vector<const char*> keywords, values;
    if (!std::getenv("PGCONNECT_TIMEOUT")) {
        keywords.push_back("connect_timeout");
        values.push_back(kDefaultConnectTimeoutSeconds);
    }
    keywords.insert(keywords.end(), {"dbname", "client_encoding"});
    values.insert(values.end(), {uri.c_str(), "UTF8"});
    if (!password.empty()) {
        keywords.push_back("password");
        values.push_back(password.c_str());
    }
    keywords.push_back(nullptr);
    values.push_back(nullptr);
    PGconn* connection = pq().PQconnectdbParams(keywords.data(), values.data(), 1);
    if (!connection)
        state.fail("Cannot connect to the database server: out of memory.");
    if (pq().PQstatus(connection) != CONNECTION_OK) {
        std::string text = oneLine(pq().PQerrorMessage(connection));
        pq().PQfinish(connection);
        state.fail("Cannot connect to the database server: " + text);
    }
    pq().PQsetNoticeProcessor(connection, ignoreNotice, nullptr);
    auto session = std::make_unique<PostgresSession>(state, connection);
    // Dates are read in ISO form; the server tells its DateStyle at login.
    const char* dateStyle = pq().PQparameterStatus(connection, "DateStyle");
    if (!dateStyle || std::strncmp(dateStyle, "ISO", 3) != 0)
        session->execute("SET DateStyle = ISO", {});
    return session;
}

} // namespace platform::db::detail
