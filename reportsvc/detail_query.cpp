/*
 * Gives the report engine two callbacks over one borrowed connection, one that runs a detail query
 * and one that lists its columns, and scans a template for such queries. Both callbacks turn the
 * :name parameters into positional ones first, so values are handed over in the order of the
 * statement's names. The running callback looks each name up in the master row, converts its value
 * and returns a data set that is already open and owns its query.
 */
#include "reportsvc/detail_query.h"

#include "engine/core/error.h"
#include "platform/db/connection.h"
#include "platform/db/named_parameters.h"
#include "platform/db/query.h"
#include "reportsvc/query_dataset.h"

#include <cctype>
#include <memory>

namespace dorvik {

namespace {

// A detail query together with the data set that offers its rows.
class DetailRows : public engine::DataSet {
public:
    DetailRows(platform::db::Connection& connection, const platform::db::PositionalStatement& sql,
               std::vector<platform::db::Value> parameters)
        : rows_("detail") {
        query_.setConnection(connection);
        rows_.setQuery(&query_);
        query_.setSql(sql.sql);
        query_.setParameters(std::move(parameters));
        // Opening inside the constructor means that a query which fails throws here, and the
        // engine is never handed a data set that is not open.
        query_.open();
    }

    std::string name() const override { return rows_.name(); }
    const std::vector<std::string>& columnNames() const override { return rows_.columnNames(); }
    void first() override { rows_.first(); }
    void next() override { rows_.next(); }
    bool eof() const override { return rows_.eof(); }
    engine::Value value(std::size_t column) const override { return rows_.value(column); }

private:
    // Declared before rows_, which is given its address: members are destroyed in reverse order,
    // so the query outlives the data set reading from it.
    platform::db::Query query_;
    QueryDataSet rows_;
};

platform::db::Value toDatabaseValue(const engine::Value& value) {
    using Type = engine::Value::Type;
    switch (value.type()) {
    case Type::Null:
        return {};
    case Type::Integer:
        return platform::db::Value(value.integer());
    case Type::Real:
        return platform::db::Value(value.real());
    case Type::Binary:
        return platform::db::Value(value.blob());
    // A date is bound as the text that toText() yields, just like a text value.
    case Type::Text:
    case Type::Date:
        return platform::db::Value(value.toText());
    }
    return {};
}

} // namespace

engine::DetailQueryRunner detailQueryRunner(platform::db::Connection& connection) {
    return [&connection](
               const std::string& sql,
               const engine::ParameterLookup& parameter) -> std::unique_ptr<engine::DataSet> {
        const platform::db::PositionalStatement statement =
            platform::db::withPositionalParameters(sql, connection.provider());
        std::vector<platform::db::Value> values;
        for (const std::string& name : statement.names) {
            std::optional<engine::Value> value = parameter(name);
            // Only a name the lookup does not know is an error; a field that is present but null
            // passes and is bound as null.
            if (!value)
                throw engine::UnknownNameError("the detail query's parameter :" + name +
                                               " is no field of the master row");
            values.push_back(toDatabaseValue(*value));
        }
        // The parameter lookup stays outside this block, so an unknown name keeps its own error
        // type instead of being wrapped as a Host error.
        try {
            return std::make_unique<DetailRows>(connection, statement, std::move(values));
        } catch (const std::exception& error) {
            throw engine::Error(engine::ErrorKind::Host,
                                std::string("the detail query cannot be opened: ") + error.what());
        }
    };
}

engine::DetailColumnsLookup detailColumnsLookup(platform::db::Connection& connection) {
    return [&connection](const std::string& sql) {
        // A trailing ";" would end the statement inside the wrapper.
        std::string body = sql;
        // Strips semicolons and white space in any mix: "SELECT a FROM t ; ;" becomes "SELECT a
        // FROM t". The cast is needed because isspace is undefined for negative char values, such
        // as UTF-8 bytes can give.
        while (!body.empty() &&
               (body.back() == ';' || std::isspace(static_cast<unsigned char>(body.back()))))
            body.pop_back();
        // The line feed before the parenthesis ends a "--" comment on the query's last line, which
        // would otherwise swallow the rest of the wrapper.
        const platform::db::PositionalStatement statement = platform::db::withPositionalParameters(
            "SELECT * FROM (" + body + "\n) AS described LIMIT 0", connection.provider());
        std::vector<std::string> names;
        try {
            platform::db::Query query(connection);
            query.setForwardOnly(true);
            query.setSql(statement.sql);
            // One default value for each name keeps the count equal to the placeholders, though
            // there is no master row here.
            query.setParameters(std::vector<platform::db::Value>(statement.names.size()));
            query.open();
            for (const platform::db::Column& column : query.columns())
                names.push_back(column.name);
        } catch (const std::exception& error) {
            throw engine::Error(engine::ErrorKind::Host,
                                std::string("the detail query cannot be described: ") +
                                    error.what());
        }
        return names;
    };
}

bool runsDetailQueries(const engine::Template& report) {
    for (const engine::Page& page : report.pages) {
        for (const engine::Band& band : page.bands) {
            if (band.kind == engine::BandKind::DetailData && !band.query.empty())
                return true;
        }
    }
    return false;
}

} // namespace dorvik
