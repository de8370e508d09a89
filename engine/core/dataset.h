// Data sets: named sources of rows that templates read by name (`DSREPORT."column"`), and a
// simple in-memory implementation.
#pragma once

#include "engine/core/value.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

// A named cursor over rows. A data set is positioned on its first row when it is handed to the
// engine (like an opened query); prepare moves it with first() and next().
class DataSet {
public:
    virtual ~DataSet() = default;

    virtual std::string name() const = 0;
    virtual const std::vector<std::string>& columnNames() const = 0;
    virtual void first() = 0;
    virtual void next() = 0;
    virtual bool eof() const = 0;
    // The number of rows, when the source knows it without reading them all.
    virtual std::optional<std::size_t> rowCount() const { return std::nullopt; }
    // The value of a column of the current row; `column` indexes columnNames().
    // Called only when !eof().
    virtual Value value(std::size_t column) const = 0;
    // Called when prepare is done with the rows, however it ended (done, cancelled, failed). A
    // source that holds something while it stands on a row (a database's read lock) lets it go
    // here; the next first() starts a new walk. Its column names stay as they were.
    virtual void endWalk() {}

    // A column's index: the exact name first, then ignoring ASCII letter case.
    std::optional<std::size_t> findColumn(std::string_view column) const;
    // The value of the named column of the current row. Throws UnknownNameError for an unknown
    // column and Error (Evaluation) when the data set is past its last row.
    Value field(std::string_view column) const;
    // The message for a column this data set does not have: `data set NAME has no column
    // "column"`; a data set that stands for several says which it searched.
    virtual std::string noColumnMessage(std::string_view column) const;
};

// Finds a data set by name among the host's sources; returns nullptr when there is none. The name
// is passed as the template writes it; match it ignoring ASCII letter case, as the engine does
// for the main data set.
using DataSetResolver = std::function<DataSet*(const std::string& name)>;

// Rows kept in memory. Used by tests, benchmarks and the command-line host.
class MemoryDataSet : public DataSet {
public:
    MemoryDataSet(std::string name, std::vector<std::string> columns);

    // Appends a row; throws Error (Evaluation) when its size differs from the column count.
    void addRow(std::vector<Value> row);
    void clear();

    std::string name() const override { return name_; }
    const std::vector<std::string>& columnNames() const override { return columns_; }
    void first() override { position_ = 0; }
    void next() override;
    bool eof() const override { return position_ >= rows_.size(); }
    std::optional<std::size_t> rowCount() const override { return rows_.size(); }
    Value value(std::size_t column) const override;

private:
    std::string name_;
    std::vector<std::string> columns_;
    std::vector<std::vector<Value>> rows_;
    std::size_t position_ = 0;
};

} // namespace engine
