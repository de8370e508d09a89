// PostgreSQL values in this layer's five storage classes. Results are read in the server's text
// format (every type has one; none depends on the client's locale), after the session has set
// DateStyle to ISO:
//
//   int2, int4, int8, oid    integer
//   float4, float8           real (NaN and infinities included)
//   numeric                  real when it has at most 15 significant digits (a double keeps
//                            those exactly), else its exact text, so no digit is lost
//   bool                     integer 1 or 0
//   bytea                    blob (hex or escape output)
//   text, varchar, bpchar,   text
//   name, "char"
//   date, timestamp,         text "YYYY-MM-DD[ HH:MM:SS[.fff]]", to the millisecond (later
//   timestamptz              digits cut off), a timestamptz in the session's time zone with the
//                            offset dropped; the declared type names the column as a date, so a
//                            report reads it as a date-time. BC dates, years after 9999 and
//                            infinity stay as the server writes them.
//   any other type           text, as the server writes it
//   NULL                     null
//
// Internal to the data-access layer; free of libpq, so the tests can read it alone.
#pragma once

#include "platform/db/value.h"

#include <string_view>

namespace platform::db::detail {

using PgTypeId = unsigned int; // libpq's Oid

struct PgColumnType {
    Type type;                     // what a reader should expect
    std::string_view declaredType; // the type's name, empty for types read as plain text
};

PgColumnType pgColumnType(PgTypeId type);

// A value in the server's text format (never null: NULL is told apart before).
Value pgValueFromText(PgTypeId type, std::string_view text);

// The bytes of a bytea value in hex ("\x00ff") or escape ("a\\000b") output.
Bytes pgByteaFromText(std::string_view text);

// The type ids that this layer reads in a special way.
inline constexpr PgTypeId kPgBytea = 17;
inline constexpr PgTypeId kPgTid = 27;

} // namespace platform::db::detail
