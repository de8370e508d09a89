// SQL with named parameters (":name" where a value goes, as in "WHERE voucher_no = :voucher_no")
// in the positional form a query binds. Values are always bound, never pasted into the text, so
// no value can change what the statement does.
#pragma once

#include "platform/db/connection_string.h"

#include <string>
#include <string_view>
#include <vector>

namespace platform::db {

struct PositionalStatement {
    std::string sql;                // each ":name" replaced by the database's placeholder
    std::vector<std::string> names; // the name bound to placeholder 1, 2, ...
};

// Numbers the distinct names in the order they first appear (a name used twice binds one
// value twice: "?1" on a file, "$1" on a server). Quoted texts and names, comments and "::"
// casts are left as they are. Names are ASCII letters, digits, '_' and bytes above 0x7f.
PositionalStatement withPositionalParameters(std::string_view sql, Provider provider);

} // namespace platform::db
