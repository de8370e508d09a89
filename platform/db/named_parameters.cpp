/*
 * Rewrites named parameters as numbered placeholders by walking the tokens of the SQL text. Each
 * name is looked up in the list of names or added to it, and its position there gives the number.
 * Everything between parameters is copied from the original text by offset, so its spacing and
 * comments survive.
 */
#include "platform/db/named_parameters.h"

#include "platform/db/sql_shape_internal.h"

#include <algorithm>

namespace platform::db {

namespace {

bool isColon(const detail::Token& token) {
    return token.kind == detail::TokenKind::Punct && token.text == ":";
}

// A ':' right before a word, not part of a "::" cast.
bool startsNamedParameter(const std::vector<detail::Token>& tokens, std::size_t i) {
    if (!isColon(tokens[i]) || i + 1 >= tokens.size())
        return false;
    const detail::Token& name = tokens[i + 1];
    if (name.kind != detail::TokenKind::Word || name.offset != tokens[i].offset + 1)
        return false;
    // In "a::text" the second ':' touches the word but directly follows another ':', so it is
    // refused.
    return i == 0 || !isColon(tokens[i - 1]) || tokens[i - 1].offset + 1 != tokens[i].offset;
}

} // namespace

PositionalStatement withPositionalParameters(std::string_view sql, Provider provider) {
    const char marker = provider == Provider::PostgreSQL ? '$' : '?';
    const std::vector<detail::Token> tokens = detail::tokenize(sql);
    PositionalStatement statement;
    std::size_t copiedUpTo = 0;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (!startsNamedParameter(tokens, i))
            continue;
        const detail::Token& name = tokens[i + 1];
        auto known = std::find(statement.names.begin(), statement.names.end(), name.text);
        if (known == statement.names.end())
            known = statement.names.insert(known, std::string(name.text));
        // Placeholders count from 1: "a = :x AND b = :y AND c = :x" gives the numbers 1, 2, 1.
        const std::size_t number = static_cast<std::size_t>(known - statement.names.begin()) + 1;
        statement.sql.append(sql, copiedUpTo, tokens[i].offset - copiedUpTo);
        statement.sql += marker + std::to_string(number);
        copiedUpTo = name.offset + name.text.size();
        ++i;
    }
    statement.sql.append(sql, copiedUpTo);
    return statement;
}

} // namespace platform::db
