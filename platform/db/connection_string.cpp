#include "platform/db/connection_string.h"

#include "platform/db/error.h"
#include "platform/text/ascii.h"
#include "platform/text/hex.h"

#include <algorithm>

namespace platform::db {

namespace {

constexpr std::string_view kProviderKey = "Provider=";
constexpr std::string_view kDataSourceKey = "Data Source=";
constexpr std::string_view kPersistKey = ";Persist Security Info=";
constexpr std::string_view kPasswordKey = ";Jet OLEDB:Database Password=";

using platform::equalsIgnoringCase;
using platform::startsWithIgnoringCase;

// Position of the first (or last) occurrence of `needle` in `text`, letter case ignored.
std::size_t findIgnoringCase(std::string_view text, std::string_view needle, bool last) {
    if (text.size() < needle.size())
        return std::string_view::npos;
    std::size_t found = std::string_view::npos;
    for (std::size_t i = 0; i + needle.size() <= text.size(); ++i) {
        if (equalsIgnoringCase(text.substr(i, needle.size()), needle)) {
            if (!last)
                return i;
            found = i;
        }
    }
    return found;
}

// The text with every "%XX" (two hex digits) replaced by its byte; other '%' stay.
std::string percentDecoded(std::string_view text) {
    const auto hexValue = platform::hexDigitValue;
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
            hexValue(text[i + 2]) >= 0) {
            decoded += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

} // namespace

ConnectionProperties parseConnectionString(std::string_view text) {
    if (!startsWithIgnoringCase(text, kProviderKey))
        throw Error("The connection string does not start with \"Provider=\".");
    text.remove_prefix(kProviderKey.size());

    ConnectionProperties result;
    // The provider ends at the first ';', or where a password property starts in a string
    // that lacks it, so that the value shown in a refusal never reaches into the password.
    std::size_t providerEnd = text.find(';');
    providerEnd = std::min(providerEnd, findIgnoringCase(text, kPasswordKey.substr(1), false));
    result.provider = std::string(text.substr(0, providerEnd));
    if (!equalsIgnoringCase(result.provider, kJetProvider))
        throw Error("Provider \"" + result.provider + "\" is not supported; only " +
                    std::string(kJetProvider) + " is available.");
    result.provider = std::string(kJetProvider);
    std::string_view rest =
        providerEnd == std::string_view::npos ? std::string_view{} : text.substr(providerEnd);

    // The password first: it is the last property and runs to the end, so nothing in it
    // is ever read as another property. `rest` starts at the ';' after the provider.
    std::size_t passwordAt = findIgnoringCase(rest, kPasswordKey, false);
    std::string_view properties = rest.substr(0, passwordAt);
    result.password = passwordInConnectionString(rest);

    if (!startsWithIgnoringCase(properties, std::string(";") + std::string(kDataSourceKey)))
        throw Error("The connection string has no \"Data Source\" after the provider.");
    properties.remove_prefix(1 + kDataSourceKey.size());
    std::size_t persistAt = findIgnoringCase(properties, kPersistKey, true);
    result.dataSource = std::string(properties.substr(0, persistAt));
    if (result.dataSource.empty())
        throw Error("The connection string names no database file (\"Data Source\" is empty).");
    return result;
}

std::string passwordInConnectionString(std::string_view text) {
    // The provider's value holds no ';', so the first key in the whole string is the
    // first one after the provider as well. A malformed string may lack the ';'.
    std::size_t at = findIgnoringCase(text, kPasswordKey, false);
    if (at != std::string_view::npos)
        return std::string(text.substr(at + kPasswordKey.size()));
    std::string_view bareKey = kPasswordKey.substr(1);
    at = findIgnoringCase(text, bareKey, false);
    return at == std::string_view::npos ? std::string()
                                        : std::string(text.substr(at + bareKey.size()));
}

std::string makeJetConnectionString(std::string_view databasePath, std::string_view password) {
    constexpr std::string_view head = "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=";
    constexpr std::string_view middle = ";Persist Security Info=False;Jet OLEDB:Database Password=";
    // Built and trimmed in one buffer of the final size, so that no temporary holding the
    // password is left behind unwiped.
    std::string text;
    text.reserve(head.size() + databasePath.size() + middle.size() + password.size());
    text.append(head).append(databasePath).append(middle).append(password);
    auto isTrimmed = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    auto last = std::find_if_not(text.rbegin(), text.rend(), isTrimmed).base();
    std::fill(last, text.end(), '\0');
    text.erase(last, text.end());
    text.erase(text.begin(), std::find_if_not(text.begin(), text.end(), isTrimmed));
    return text;
}

Provider providerOf(std::string_view dataSource) {
    for (std::string_view scheme : {"postgresql://", "postgres://"}) {
        if (dataSource.substr(0, scheme.size()) == scheme)
            return Provider::PostgreSQL;
    }
    return Provider::SQLCipher;
}

std::vector<std::string> passwordsInAddress(std::string_view dataSource) {
    std::vector<std::string> found;
    if (providerOf(dataSource) != Provider::PostgreSQL)
        return found;
    std::string_view rest = dataSource.substr(dataSource.find("://") + 3);
    // As libpq reads it: "user:password@" is whatever comes before the first '@' that precedes
    // any '/'; the password runs from the first ':' in it.
    std::string_view beforeSlash = rest.substr(0, rest.find('/'));
    if (std::size_t at = beforeSlash.find('@'); at != std::string_view::npos) {
        std::string_view user = beforeSlash.substr(0, at);
        if (std::size_t colon = user.find(':'); colon != std::string_view::npos)
            found.emplace_back(user.substr(colon + 1));
    }
    // Parameter names are percent-decoded by libpq, so "pass%77ord" names the password too.
    // The parameters are taken from the first '?' anywhere, which finds at least every one
    // that libpq finds.
    const std::size_t queryAt = rest.find('?');
    std::string_view query = queryAt == std::string_view::npos ? "" : rest.substr(queryAt + 1);
    while (!query.empty()) {
        std::string_view pair = query.substr(0, query.find('&'));
        query.remove_prefix(std::min(query.size(), pair.size() + 1));
        if (std::size_t equals = pair.find('=');
            equals != std::string_view::npos &&
            percentDecoded(pair.substr(0, equals)) == "password")
            found.emplace_back(pair.substr(equals + 1));
    }
    std::erase_if(found, [](const std::string& password) { return password.empty(); });
    return found;
}

} // namespace platform::db
