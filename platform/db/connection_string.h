// The Jet connection string that names the template database:
//
//   Provider=Microsoft.Jet.OLEDB.4.0;Data Source=<path>;Persist Security Info=False;
//   Jet OLEDB:Database Password=<password>
//
// (one line, no blanks between the properties). Only this form is understood. It is cut
// apart so that neither the path nor the password can add or change a property:
//  - `Provider` is the text from "Provider=" to the first ';'.
//  - The password is the last property: everything after the first
//    ";Jet OLEDB:Database Password=" to the end of the string, whatever it holds
//    (';', '=', quotes). Without that property the password is empty.
//  - `Data Source` is everything between "Data Source=" and the last
//    ";Persist Security Info=" before the password (or the password itself when that
//    property is absent). A path may therefore hold ';' and '=', but not the text
//    ";Jet OLEDB:Database Password=".
// Property names are matched without regard to ASCII letter case.
#pragma once

#include "platform/text/secret.h"

#include <string>
#include <string_view>
#include <vector>

namespace platform::db {

inline constexpr std::string_view kJetProvider = "Microsoft.Jet.OLEDB.4.0";

struct ConnectionProperties {
    std::string provider;
    std::string dataSource;
    std::string password; // wiped when the properties go

    ~ConnectionProperties() { platform::wipeSecret(password); }
};

// Cuts a connection string apart as described above. Throws db::Error for a string that
// is not of that form or names another provider; the error text shows at most the provider
// (cut off before any password property), never the string itself.
ConnectionProperties parseConnectionString(std::string_view text);

// The password that a connection string carries, cut out as parseConnectionString does
// but also from a string that is otherwise malformed.
std::string passwordInConnectionString(std::string_view text);

// The connection string for a database path and password, in the form above, with every
// leading and trailing character of code 0 to 32 removed (so a password loses its trailing
// blanks, and an empty password leaves the string ending in "Password=").
std::string makeJetConnectionString(std::string_view databasePath, std::string_view password);

// What `Data Source` names: an SQLCipher database file, or a PostgreSQL server given by a libpq
// connection URI, which starts with "postgresql://" or "postgres://" (exactly so, as libpq
// reads them). The password never goes into the URI: it stays the connection string's own.
enum class Provider { SQLCipher, PostgreSQL };
Provider providerOf(std::string_view dataSource);

// Passwords written into a server URI, as written: the one after "user:" before '@', and the
// value of a "password" parameter (its name percent-decoded), read so that they find at least
// what libpq would. Such a URI is refused before libpq reads it, so no text is built from it.
std::vector<std::string> passwordsInAddress(std::string_view dataSource);

} // namespace platform::db
