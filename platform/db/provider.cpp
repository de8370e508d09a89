/*
 * Builds the texts that the database kinds share: the error for a lock wait given up, and the SQL
 * of a row write. Both statement builders walk the values, skip the unchanged ones, and add each
 * parameter in the same step as its placeholder, so the two stay in line. They only assemble the
 * statement and do not run it.
 */
#include "platform/db/provider_internal.h"

#include <charconv>

namespace platform::db::detail {

std::string lockGivenUpText(double secondsWaited, std::string_view reason) {
    // to_chars, unlike printf, never writes the locale's decimal comma.
    char seconds[32];
    const auto written = std::to_chars(seconds, seconds + sizeof seconds, secondsWaited,
                                       std::chars_format::fixed, 1);
    // to_chars writes no terminating null, so the string is bounded by written.ptr.
    return "Another writer holds a lock that this one needs; gave up after waiting " +
           std::string(seconds, written.ptr) + " seconds (" + std::string(reason) + ").";
}

// `values`, `changed` and `target.columns` run in parallel, one entry per result column. At least
// one field must be marked, since SET needs an assignment.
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
    // The key goes last because its placeholder stands last in the SQL, and "?" parameters bind by
    // position. With two changed fields on a server they are $1 and $2, and the key is $3.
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
        // The value is already added, so a size of 1 means the first column, which takes no comma.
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
