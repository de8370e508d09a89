// The one exception type of the data-access layer.
#pragma once

#include <stdexcept>
#include <string>

namespace platform::db {

// A failure of the connection, a statement or a field operation. The text never holds the
// database password: every text built from the connection string or from the database is
// scrubbed before it is thrown. `code()` is the database's result code (SQLITE_*), or 0 for
// failures found by this layer itself.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& text, int code = 0) : std::runtime_error(text), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

} // namespace platform::db
