// Errors raised by the report engine. Every failure of the engine is an engine::Error
// (a std::runtime_error) that carries a kind, so a host can tell a faulty expression from a
// corrupt template file without parsing message texts.
#pragma once

#include <stdexcept>
#include <string>

namespace engine {

enum class ErrorKind {
    Syntax,          // an expression or a text with [expression] parts does not parse
    UnknownName,     // unknown data set, column or report variable
    UnknownFunction, // a call names a function that is neither built in nor handled by the host
    Conversion,      // a value does not convert to the type an operation needs
    Evaluation,     // a well-formed expression fails while it runs (division by zero, bad argument)
    TemplateFormat, // template bytes are corrupt, truncated, too new or otherwise invalid
    UnavailableKind, // a template uses an object kind whose component is not registered
    PreparedFormat,  // prepared-report bytes (.frp) are corrupt, truncated or too new
    Io,              // a file cannot be read or written
    Host,            // a host callback (user function, data set) failed with a non-engine error
    NotImplemented,
};

class Error : public std::runtime_error {
public:
    Error(ErrorKind kind, const std::string& message);
    ErrorKind kind() const noexcept { return kind_; }

private:
    ErrorKind kind_;
};

// Convenience subclasses, one per frequent kind, so callers can catch what they handle.
class SyntaxError : public Error {
public:
    explicit SyntaxError(const std::string& message) : Error(ErrorKind::Syntax, message) {}
};

class UnknownNameError : public Error {
public:
    explicit UnknownNameError(const std::string& message)
        : Error(ErrorKind::UnknownName, message) {}
};

class ConversionError : public Error {
public:
    explicit ConversionError(const std::string& message) : Error(ErrorKind::Conversion, message) {}
};

class TemplateFormatError : public Error {
public:
    explicit TemplateFormatError(const std::string& message)
        : Error(ErrorKind::TemplateFormat, message) {}
};

} // namespace engine
