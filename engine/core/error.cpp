#include "engine/core/error.h"

namespace engine {

const char* errorKindName(ErrorKind kind) noexcept {
    switch (kind) {
    case ErrorKind::Syntax:
        return "syntax error";
    case ErrorKind::UnknownName:
        return "unknown name";
    case ErrorKind::UnknownFunction:
        return "unknown function";
    case ErrorKind::Conversion:
        return "conversion error";
    case ErrorKind::Evaluation:
        return "evaluation error";
    case ErrorKind::TemplateFormat:
        return "template format error";
    case ErrorKind::UnavailableKind:
        return "unavailable object kind";
    case ErrorKind::PreparedFormat:
        return "prepared report format error";
    case ErrorKind::Io:
        return "file error";
    case ErrorKind::Host:
        return "host error";
    case ErrorKind::NotImplemented:
        return "not implemented";
    }
    return "error";
}

Error::Error(ErrorKind kind, const std::string& message)
    : std::runtime_error(message), kind_(kind) {}

} // namespace engine
