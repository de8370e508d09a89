// The one exception type of the data-access layer.
#pragma once

#include <stdexcept>
#include <string>

namespace platform::db {

// A failure of the connection, a statement or a field operation. The text never holds the
// database password: it is built only from parts that are not secret (paths, host, port,
// database and user names, statements, the database's own reasons), so nothing in it is masked.
// `code()` is the database's result code (SQLITE_*), or 0 for failures found by this layer
// itself.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& text, int code = 0) : std::runtime_error(text), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

} // namespace platform::db
