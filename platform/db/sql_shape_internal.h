// Reading the outline of an SQL statement without a full parser: enough to know whether a
// SELECT reads plain rows of one table (so a row can be written back by its rowid) and
// where a rowid column can be added to it, and whether text follows the first statement.
// Internal to the data-access layer.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform::db::detail {

enum class TokenKind { Word, QuotedName, Literal, Punct };

struct Token {
    TokenKind kind;
    std::string_view text;
    std::size_t offset;
    int depth; // parenthesis depth at the token
};

// Splits SQL into tokens, dropping blanks and comments. An unterminated quote or comment
// runs to the end of the text; SQLite itself reports such text when it is prepared.
std::vector<Token> tokenize(std::string_view sql);

struct SelectShape {
    // True for "SELECT [ALL] <columns> FROM <table> [[AS] alias] [WHERE|ORDER BY|LIMIT ...]"
    // with no DISTINCT, join, GROUP BY, HAVING, WINDOW or compound operator at the top level.
    bool singleTable = false;
    // Byte offset of the top-level FROM keyword.
    std::size_t fromOffset = 0;
    // How the statement names the table's rows: the alias when there is one, else the
    // table name, as written (quotes included).
    std::string rowQualifier;
    // The table as written after FROM, schema and quotes included ("public.ts_report").
    std::string tableReference;
    // The table as named after FROM, quotes removed; the schema is empty when not named.
    std::string schemaName;
    std::string tableName;
};

SelectShape analyseSelect(std::string_view sql);

// The statement with one more result column, `<qualifier>.<rowidName>`, after the others.
std::string withRowidColumn(std::string_view sql, const SelectShape& shape,
                            std::string_view rowidName);

// True when `tail` (the text after the first statement) holds nothing but blanks,
// comments and semicolons.
bool isEmptyTail(std::string_view tail);

// A name as written in SQL without its quotes ("x", [x], `x`, or a bare word).
std::string unquoteName(std::string_view name);

// An identifier in double quotes, inner quotes doubled.
std::string quoteIdentifier(std::string_view name);

} // namespace platform::db::detail
