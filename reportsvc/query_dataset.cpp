/*
 * Presents the rows of a database query to the report engine, turning each stored value into an
 * engine value. The engine starts with first(), moves with next() until eof(), and reads cells by
 * column index. endWalk() can close a query before its last row; the column names then come from a
 * cached copy, and the following first() opens the query again.
 */
#include "reportsvc/query_dataset.h"

#include "engine/core/error.h"
#include "platform/db/query.h"
#include "platform/text/ascii.h"

namespace dorvik {

namespace {

// A substring match on the upper-cased type, so "timestamptz" counts through TIME and "date"
// through DATE.
bool declaredAsDateOrTime(const std::string& declaredType) {
    const std::string upper = platform::upperAscii(declaredType);
    return upper.find("DATE") != std::string::npos || upper.find("TIME") != std::string::npos;
}

engine::Value toEngineValue(const platform::db::Value& value, const platform::db::Column& column) {
    using platform::db::Type;
    switch (value.type()) {
    case Type::Null:
        return {};
    case Type::Integer:
        return engine::Value(value.toInteger());
    case Type::Real:
        return engine::Value(value.toReal());
    case Type::Text:
        if (declaredAsDateOrTime(column.declaredType)) {
            // Text that does not parse as a date falls through to the plain text return, so its
            // content is kept.
            if (std::optional<engine::DateTime> date = engine::parseDateTime(value.text()))
                return engine::Value(*date);
        }
        return engine::Value(value.text());
    case Type::Blob:
        return engine::Value(engine::Blob(value.bytes()));
    }
    return {};
}

} // namespace

void QueryDataSet::setQuery(platform::db::Query* query) {
    query_ = query;
    walkEnded_ = false;
    if (query_)
        query_->setForwardOnly(true);
}

bool QueryDataSet::isOpen() const {
    return query_ && query_->isOpen();
}

bool QueryDataSet::walkEnded() const {
    // Whoever opens the query again meanwhile starts a walk of their own.
    return walkEnded_ && query_ && !query_->isOpen();
}

const std::vector<std::string>& QueryDataSet::columnNames() const {
    // The closed query would give an empty list here, so the cached names are returned as they
    // stand.
    if (walkEnded())
        return columnNames_;
    // Rebuilt only when the query's columns differ from the last ones seen.
    static const std::vector<platform::db::Column> none;
    const std::vector<platform::db::Column>& columns = isOpen() ? query_->columns() : none;
    bool same = columns.size() == columnNames_.size();
    for (std::size_t i = 0; same && i < columns.size(); ++i)
        same = columns[i].name == columnNames_[i];
    if (!same) {
        columnNames_.clear();
        for (const platform::db::Column& column : columns)
            columnNames_.push_back(column.name);
    }
    return columnNames_;
}

void QueryDataSet::first() {
    if (walkEnded()) {
        // Cleared before open(), so a later first() does not repeat an open that failed.
        walkEnded_ = false;
        query_->open();
        return;
    }
    if (isOpen())
        query_->first();
}

void QueryDataSet::next() {
    if (isOpen())
        query_->next();
}

bool QueryDataSet::eof() const {
    return !isOpen() || query_->eof();
}

std::optional<std::size_t> QueryDataSet::rowCount() const {
    // Zero is a known count, while nullopt below means that the count is unknown.
    if (!isOpen())
        return 0;
    if (!query_->rowCountKnown())
        return std::nullopt;
    return query_->rowCount();
}

void QueryDataSet::endWalk() {
    if (!isOpen() || !query_->forwardOnly() || query_->eof())
        return;
    // Must run before close(): afterwards the query offers no columns and the cache would be
    // emptied.
    columnNames(); // kept for the time the query is closed
    query_->close();
    walkEnded_ = true;
}

engine::Value QueryDataSet::value(std::size_t column) const {
    if (!isOpen() || column >= query_->columns().size())
        throw engine::Error(engine::ErrorKind::Evaluation,
                            "data set " + name_ + ": no column " + std::to_string(column));
    return toEngineValue(query_->value(column), query_->columns()[column]);
}

} // namespace dorvik
