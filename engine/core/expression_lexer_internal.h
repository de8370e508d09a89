// Internal: the lexer of the expression language, which reads the tokens of an expression one
// at a time for the compiler (expression_parser.cpp).
#pragma once

#include "engine/core/value.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace engine::detail {

enum class Tok {
    End,
    Number,
    String,
    Date,
    Name,
    QuotedName, // "column"
    Bracket,    // [column]
    Plus,
    Minus,
    Star,
    Slash,
    Amp,
    Eq,
    Ne,
    Lt,
    Gt,
    Le,
    Ge,
    LParen,
    RParen,
    Comma,
    Dot,
};

struct Token {
    Tok kind = Tok::End;
    std::size_t start = 0; // byte offset in the source
    std::size_t end = 0;
    std::string text; // name, string content, quoted name, bracket content, number text
    Value value;      // numbers and dates
};

// Throws SyntaxError: "syntax error in expression "<the source, up to 80 bytes>" at position
// <position + 1>: <message>".
[[noreturn]] void failInExpression(std::string_view source, std::size_t position,
                                   const std::string& message);

class Lexer {
public:
    // Reads the first token; throws SyntaxError as advance() does.
    explicit Lexer(std::string_view source) : source_(source) { advance(); }

    // The token at hand; the compiler may move its text and value out before advance().
    Token& current() { return current_; }
    const Token& current() const { return current_; }
    // Reads the next token; throws SyntaxError with its position when it is no token.
    void advance();

    std::string_view source() const { return source_; }
    [[noreturn]] void fail(std::size_t position, const std::string& message) const {
        failInExpression(source_, position, message);
    }

private:
    void lexNumber(std::size_t& pos, Token& token);
    std::string lexQuoted(std::size_t& pos, char quote, const char* what);

    std::string_view source_;
    std::size_t next_ = 0;
    Token current_;
};

} // namespace engine::detail
