/*
 * Passes the message to std::runtime_error, whose what() returns it.
 */
#include "engine/core/error.h"

namespace engine {

Error::Error(ErrorKind kind, const std::string& message)
    : std::runtime_error(message), kind_(kind) {}

} // namespace engine
