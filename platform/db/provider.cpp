#include "platform/db/provider.h"

namespace platform::db::detail {

RowWriteStatement updateStatement(const RowTarget& target, const Value& key,
                                  const std::vector<Value>& values,
                                  const std::vector<bool>& changed, Placeholder placeholder) {
    RowWriteStatement statement;
    std::string sets;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (!changed[i])
            continue;
        statement.parameters.push_back(values[i]);
        sets += (sets.empty() ? "" : ", ") + target.columns[i] + " = " +
                placeholder(statement.parameters.size());
    }
    statement.parameters.push_back(key);
    statement.sql = "UPDATE " + target.table + " SET " + sets + " WHERE " + target.keyName + " = " +
                    placeholder(statement.parameters.size());
    return statement;
}

RowWriteStatement insertStatement(const RowTarget& target, const std::vector<Value>& values,
                                  const std::vector<bool>& changed, Placeholder placeholder) {
    RowWriteStatement statement;
    std::string columns, placeholders;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (!changed[i])
            continue;
        statement.parameters.push_back(values[i]);
        const char* separator = statement.parameters.size() == 1 ? "" : ", ";
        columns += separator + target.columns[i];
        placeholders += separator + placeholder(statement.parameters.size());
    }
    statement.sql = statement.parameters.empty() ? "INSERT INTO " + target.table + " DEFAULT VALUES"
                                                 : "INSERT INTO " + target.table + " (" + columns +
                                                       ") VALUES (" + placeholders + ")";
    return statement;
}

} // namespace platform::db::detail
