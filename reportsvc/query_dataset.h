// DSREPORT: the engine data source that offers the rows and columns of a data query to the
// report engine. It reads the query live (like a data-aware source bound to its data set), so
// the columns are those of the statement the query ran last. The engine only walks it forward
// (first, next, eof), so the query reads forward-only: one row in memory at a time, however many
// the report has; the row count is left unknown and the engine counts by walking.
#pragma once

#include "engine/core/dataset.h"

#include <string>
#include <vector>

namespace platform::db {
class Query;
}

namespace dorvik {

class QueryDataSet : public engine::DataSet {
public:
    explicit QueryDataSet(std::string name) : name_(std::move(name)) {}

    // The query whose rows are offered (not owned; nullptr for none); it is set to read
    // forward-only from its next open(). A closed query or none reads as a data set without
    // columns or rows.
    void setQuery(platform::db::Query* query);
    platform::db::Query* query() const { return query_; }

    std::string name() const override { return name_; }
    const std::vector<std::string>& columnNames() const override;
    void first() override;
    void next() override;
    bool eof() const override;
    // Known only for a query that was opened buffered (none at all: 0).
    std::optional<std::size_t> rowCount() const override;
    // Integers, reals, texts and blobs as they are; a text in a column declared as a date or
    // time (DATE, DATETIME, TIMESTAMP, TIME; on a server date, timestamp, timestamptz) that
    // reads as one becomes a date-time value.
    engine::Value value(std::size_t column) const override;
    // A forward-only query still standing on a row is closed, which lets go of the file's read
    // lock (or the server's statement); first() runs it again. Its column names are kept
    // meanwhile, so the designer's field list still shows them.
    void endWalk() override;

private:
    bool isOpen() const;
    bool walkEnded() const;

    std::string name_;
    platform::db::Query* query_ = nullptr;
    // Closed by endWalk(), to be opened again by first().
    bool walkEnded_ = false;
    mutable std::vector<std::string> columnNames_;
};

} // namespace dorvik
