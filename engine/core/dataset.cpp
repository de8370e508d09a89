/*
 * Looks up columns by name for every data set and keeps the rows of the in-memory one. field()
 * turns a name into an index through findColumn() and passes it to the virtual value(), so a
 * source itself only has to read by index. The in-memory cursor is a plain row number.
 */
#include "engine/core/dataset.h"

#include "engine/core/error.h"
#include "engine/core/places.h"
#include "platform/text/ascii.h"

namespace engine {

std::optional<std::size_t> DataSet::findColumn(std::string_view column) const {
    const auto& columns = columnNames();
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (columns[i] == column)
            return i;
    }
    // A second pass, so that an exact match further right beats an earlier one differing in case:
    // with columns "ID" and "id", "id" gives 1 while "Id" gives 0.
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (platform::equalsIgnoringCase(columns[i], column))
            return i;
    }
    return std::nullopt;
}

Value DataSet::field(std::string_view column) const {
    auto index = findColumn(column);
    // The name is checked before the row, so an unknown column throws even when there are no rows.
    if (!index)
        throw UnknownNameError(noColumnMessage(column));
    if (eof())
        return {}; // no current row (an empty data set's one copy): fields read as null
    return value(*index);
}

std::string DataSet::noColumnMessage(std::string_view column) const {
    return engine::noColumnMessage(name(), column);
}

MemoryDataSet::MemoryDataSet(std::string name, std::vector<std::string> columns)
    : name_(std::move(name)), columns_(std::move(columns)) {}

void MemoryDataSet::addRow(std::vector<Value> row) {
    if (row.size() != columns_.size())
        throw Error(ErrorKind::Evaluation, "a row of data set " + name_ + " needs " +
                                               std::to_string(columns_.size()) + " values, not " +
                                               std::to_string(row.size()));
    rows_.push_back(std::move(row));
}

// The cursor must go back with the rows: a position left at 5 would hide the first five rows added
// afterwards.
void MemoryDataSet::clear() {
    rows_.clear();
    position_ = 0;
}

// Stops at rows_.size(), which eof() reports as the end; a row added then becomes the current one.
void MemoryDataSet::next() {
    if (position_ < rows_.size())
        ++position_;
}

Value MemoryDataSet::value(std::size_t column) const {
    if (position_ >= rows_.size() || column >= columns_.size())
        throw Error(ErrorKind::Evaluation, "data set " + name_ + " has no such row or column");
    return rows_[position_][column];
}

} // namespace engine
