/*
 * Splits SQL into tokens and judges from them whether a SELECT has the outline of a read from one
 * table, so that a row id column can be added to it. tokenize() marks tokens with their
 * parenthesis depth, and analyseSelect() looks only at depth 0, which hides subqueries and
 * function arguments. Its result carries the offset and qualifier that withRowidColumn() needs to
 * splice the column into the same text. Tokens are views into the SQL passed in and must not
 * outlive it, while SelectShape holds its own strings.
 */
#include "platform/db/sql_shape_internal.h"
#include "platform/text/ascii.h"

#include <algorithm>
#include <array>
#include <vector>

namespace platform::db::detail {

namespace {

// Bytes from 0x80 up count as letters, so a UTF-8 name stays one token without being decoded.
bool isWordStart(unsigned char c) {
    return platform::isAsciiLetter(static_cast<char>(c)) || c == '_' || c >= 0x80;
}
// '$' continues a word but does not start one: "a$1" is one word, while "$1" becomes the sign '$'
// and the literal 1.
bool isWordChar(unsigned char c) {
    return platform::isAsciiLetterOrDigit(static_cast<char>(c)) || c == '_' || c == '$' ||
           c >= 0x80;
}

} // namespace

// Each branch of the main loop moves i forward, so the loop ends on malformed text too.
std::vector<Token> tokenize(std::string_view sql) {
    std::vector<Token> tokens;
    int depth = 0;
    std::size_t i = 0;
    // Expects i on the opening quote and leaves it just past the closing one, or at the end of the
    // text when there is none.
    auto skipQuoted = [&](char close) {
        ++i;
        while (i < sql.size()) {
            if (sql[i] == close) {
                // Brackets have no doubling, so the first ']' ends the name. For the other quotes,
                // 'it''s' stays one literal.
                if (close != ']' && i + 1 < sql.size() && sql[i + 1] == close) {
                    i += 2; // doubled quote inside the text
                    continue;
                }
                ++i;
                return;
            }
            ++i;
        }
    };
    while (i < sql.size()) {
        unsigned char c = static_cast<unsigned char>(sql[i]);
        std::size_t start = i;
        if (platform::isAsciiSpace(static_cast<char>(c))) {
            ++i;
        } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
            // Stops at the newline, which the next round skips as a blank.
            while (i < sql.size() && sql[i] != '\n')
                ++i;
        } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
            std::size_t end = sql.find("*/", i + 2);
            i = end == std::string_view::npos ? sql.size() : end + 2;
        } else if (c == '\'') {
            skipQuoted('\'');
            tokens.push_back({TokenKind::Literal, sql.substr(start, i - start), start, depth});
        } else if (c == '"' || c == '`' || c == '[') {
            skipQuoted(c == '[' ? ']' : static_cast<char>(c));
            tokens.push_back({TokenKind::QuotedName, sql.substr(start, i - start), start, depth});
        } else if (isWordStart(c)) {
            while (i < sql.size() && isWordChar(static_cast<unsigned char>(sql[i])))
                ++i;
            tokens.push_back({TokenKind::Word, sql.substr(start, i - start), start, depth});
        } else if (platform::isAsciiDigit(static_cast<char>(c))) {
            // Takes suffixes and prefixes along, so 1.5e3 and 0x1F are single tokens. A signed
            // exponent such as 1e-5 splits into "1e", "-" and "5".
            while (i < sql.size() &&
                   (platform::isAsciiLetterOrDigit(sql[i]) || sql[i] == '.' || sql[i] == '_'))
                ++i;
            tokens.push_back({TokenKind::Literal, sql.substr(start, i - start), start, depth});
        } else {
            ++i;
            // The depth drops before ')' is stored and rises after '(' is stored, so both signs
            // carry the depth outside them: in "(a)" the depths are 0, 1, 0.
            if (c == ')')
                --depth;
            tokens.push_back({TokenKind::Punct, sql.substr(start, 1), start, depth});
            if (c == '(')
                ++depth;
        }
    }
    return tokens;
}

namespace {

// The kind test keeps a quoted "FROM" or the string 'FROM' from being taken for the keyword.
bool isWord(const Token& token, std::string_view word) {
    return token.kind == TokenKind::Word && platform::equalsIgnoringCase(token.text, word);
}

bool isAnyWord(const Token& token, std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(),
                       [&](std::string_view w) { return isWord(token, w); });
}

bool isName(const Token& token) {
    return token.kind == TokenKind::Word || token.kind == TokenKind::QuotedName;
}

// Words that may follow a table name and so are never its alias.
bool endsTableReference(const Token& token) {
    // Without this list, "FROM t WHERE ..." would read WHERE as the alias of t. Join words are
    // included so that they reach the check after the alias and are refused there.
    return isAnyWord(token,
                     {"WHERE",   "ORDER", "LIMIT", "GROUP", "HAVING", "WINDOW", "JOIN",
                      "NATURAL", "LEFT",  "RIGHT", "FULL",  "INNER",  "CROSS",  "OUTER",
                      "INDEXED", "NOT",   "ON",    "USING", "UNION",  "EXCEPT", "INTERSECT"});
}

} // namespace

// Returns early with singleTable false whenever the outline does not fit; the other members are
// filled only once all checks have passed.
SelectShape analyseSelect(std::string_view sql) {
    SelectShape shape;
    std::vector<Token> all = tokenize(sql);
    std::vector<Token> top;
    std::copy_if(all.begin(), all.end(), std::back_inserter(top),
                 [](const Token& t) { return t.depth == 0; });
    // Drop trailing semicolons so that "SELECT ... ;" reads like "SELECT ...".
    while (!top.empty() && top.back().kind == TokenKind::Punct && top.back().text == ";")
        top.pop_back();

    // The shortest fitting statement, "SELECT x FROM t", has four tokens. DISTINCT is refused
    // because one result row may then stand for several table rows.
    if (top.size() < 4 || !isWord(top[0], "SELECT") || isWord(top[1], "DISTINCT"))
        return shape;
    for (const Token& token : top) {
        // These words merge rows or combine several selects. A semicolon still present after the
        // trimming above means that more text follows the first statement.
        if (isAnyWord(token, {"GROUP", "HAVING", "WINDOW", "UNION", "EXCEPT", "INTERSECT"}) ||
            (token.kind == TokenKind::Punct && token.text == ";"))
            return shape;
    }
    // Finds the statement's own FROM: those in "(SELECT max(x) FROM u)" or "extract(year FROM d)"
    // lie at depth 1 and are not in top.
    auto from =
        std::find_if(top.begin() + 1, top.end(), [](const Token& t) { return isWord(t, "FROM"); });
    if (from == top.end() || from + 1 == top.end() || !isName(from[1]))
        return shape;

    // <table> or <schema>.<table>
    auto it = from + 1;
    auto tableBegin = it;
    ++it;
    // Accepts one dot only. In "a.b.c" the second dot is left over and fails the check of what may
    // follow, as does the comma in "FROM t, u".
    if (it != top.end() && it->kind == TokenKind::Punct && it->text == ".") {
        if (it + 1 == top.end() || !isName(it[1]))
            return shape;
        it += 2;
    }
    auto tableEnd = it;
    // Optional alias: "AS name", or a name that is not a keyword of what follows.
    auto aliasToken = top.end();
    if (it != top.end() && isWord(*it, "AS")) {
        if (it + 1 == top.end() || !isName(it[1]))
            return shape;
        aliasToken = it + 1;
        it += 2;
    } else if (it != top.end() && isName(*it) && !endsTableReference(*it)) {
        aliasToken = it;
        ++it;
    }
    // What may follow: nothing, or a clause that keeps the rows those of the one table.
    if (it != top.end() && !isAnyWord(*it, {"WHERE", "ORDER", "LIMIT", "INDEXED", "NOT"}))
        return shape;

    shape.singleTable = true;
    shape.fromOffset = from->offset;
    // Three tokens are schema, dot and table; otherwise the range holds just the table name.
    if (tableEnd - tableBegin == 3) {
        shape.schemaName = unquoteName(tableBegin->text);
        shape.tableName = unquoteName(tableBegin[2].text);
    } else {
        shape.tableName = unquoteName(tableBegin->text);
    }
    auto last = tableEnd - 1;
    // Cuts the name out of the original text instead of joining tokens, so quotes and inner
    // spacing survive. In "SELECT a FROM main.t x" it starts at offset 14 and the last token is at
    // 19 with length 1, giving 6 bytes, "main.t".
    shape.tableReference = std::string(
        sql.substr(tableBegin->offset, last->offset + last->text.size() - tableBegin->offset));
    // Once a table has an alias, SQL no longer accepts its own name as a qualifier, so the alias
    // must win.
    shape.rowQualifier =
        aliasToken != top.end() ? std::string(aliasToken->text) : shape.tableReference;
    return shape;
}

// Needs the same sql that analyseSelect() saw and a shape with singleTable true, since the offset
// is 0 otherwise. The column goes last, so the indexes of the others do not shift. With rowid,
// "SELECT a FROM main.t x" becomes "SELECT a , x.rowid FROM main.t x". The row id name is inserted
// as given, without quoting.
std::string withRowidColumn(std::string_view sql, const SelectShape& shape,
                            std::string_view rowidName) {
    std::string result(sql.substr(0, shape.fromOffset));
    result += ", ";
    result += shape.rowQualifier;
    result += '.';
    result += rowidName;
    result += ' ';
    // Inserting right before FROM also works after a "--" comment, because FROM can only be a
    // token once that comment's line has ended.
    result += sql.substr(shape.fromOffset);
    return result;
}

bool isEmptyTail(std::string_view tail) {
    std::vector<Token> tokens = tokenize(tail);
    // Blanks and comments give no tokens, and all_of is true for an empty list, so an empty tail
    // passes.
    return std::all_of(tokens.begin(), tokens.end(),
                       [](const Token& t) { return t.kind == TokenKind::Punct && t.text == ";"; });
}

std::string unquoteName(std::string_view name) {
    if (name.size() < 2)
        return std::string(name);
    char open = name.front();
    char close = open == '[' ? ']' : open;
    // A name without a matching pair of quotes, such as a bare word or an unterminated "ab, comes
    // back unchanged.
    if ((open != '"' && open != '`' && open != '[') || name.back() != close)
        return std::string(name);
    std::string result;
    std::string_view inner = name.substr(1, name.size() - 2);
    for (std::size_t i = 0; i < inner.size(); ++i) {
        result += inner[i];
        if (open != '[' && inner[i] == close && i + 1 < inner.size() && inner[i + 1] == close)
            ++i; // a doubled quote stands for one
    }
    return result;
}

// Quotes unconditionally, which keeps letter case and lets keywords serve as names: a"b becomes
// "a""b", and unquoteName() turns it back.
std::string quoteIdentifier(std::string_view name) {
    std::string result = "\"";
    for (char c : name) {
        if (c == '"')
            result += '"';
        result += c;
    }
    result += '"';
    return result;
}

} // namespace platform::db::detail
