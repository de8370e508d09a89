/*
 * Builds the updater's server settings by laying environment variables over built-in values and
 * deriving the catalogue addresses from the outcome. FromEnvironment settles host, port, vendor
 * and hash switch first, passes them through For, and then adds the parsed public keys. Unreadable
 * port or switch values are reported and skipped, whereas an unreadable key stops the process of
 * building settings with SettingsError. StartupSettings keeps the first successful result for the
 * rest of the run.
 */
#include "updater/settings.h"

#include "platform/text/ascii.h"
#include "updater/build_settings.h"

#include <charconv>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string_view>

namespace kelvane {
namespace {

std::optional<int> parsePort(std::string_view text) {
    int port = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    // from_chars stops at the first character it cannot use, so "80x" is caught by the end test.
    // Ports 0 and 65536 fail the range test.
    if (error != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535)
        return std::nullopt;
    return port;
}

// Nothing means the word was not recognised, which differs from a recognised false. Test the
// optional itself before reading its value.
std::optional<bool> parseSwitch(std::string_view text) {
    const std::string lower = platform::lowerAscii(text);
    if (lower == "1" || lower == "on" || lower == "true" || lower == "yes")
        return true;
    if (lower == "0" || lower == "off" || lower == "false" || lower == "no" || lower.empty())
        return false;
    return std::nullopt;
}

const char* environment(const char* name) {
    return std::getenv(name);
}

void reportUnusable(const char* name, const char* value) {
    std::cerr << "kelvane: ignoring " << name << "=\"" << value << "\"\n";
}

// Brackets an IPv6 address literal for use inside an address.
std::string hostForUrl(const std::string& host) {
    // Without brackets the colons of "::1" would be taken for the start of a port.
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

} // namespace

Settings Settings::For(std::string updateHost, int updatePort, std::string vendorHost,
                       bool requireSha256) {
    Settings s;
    s.UpdateHost = std::move(updateHost);
    s.UpdatePort = updatePort;
    s.VendorHost = std::move(vendorHost);
    s.RequireSha256 = requireSha256;
    std::string base = "http://" + hostForUrl(s.UpdateHost);
    // Port 80 is the default of http and is left out; 8080 adds ":8080".
    if (s.UpdatePort != 80)
        base += ":" + std::to_string(s.UpdatePort);
    base += s.UpdatePath;
    // UpdatePath ends in a slash, so names are appended directly. These are finished strings:
    // changing the host, port or path afterwards does not update them.
    s.EditionUrl = base + "edition.htm";
    s.FileListUrl = base + "updatefilelist.htm";
    s.FileListSignatureUrl = s.FileListUrl + ".minisig";
    return s;
}

Settings Settings::FromEnvironment() {
    std::string host = build::kUpdateHost;
    int port = parsePort(build::kUpdatePort).value_or(80);
    std::string vendor = build::kVendorHost;
    bool requireSha256 = build::kRequireSha256;
    std::string publicKey = build::kPublicKey;

    // A variable that is set but empty keeps the built-in host, as an empty one would leave the
    // addresses without a server.
    if (const char* value = environment("KELVANE_UPDATE_HOST"); value && *value)
        host = value;
    if (const char* value = environment("KELVANE_UPDATE_PORT")) {
        if (auto parsed = parsePort(value))
            port = *parsed;
        else
            reportUnusable("KELVANE_UPDATE_PORT", value);
    }
    if (const char* value = environment("KELVANE_VENDOR_HOST"); value && *value)
        vendor = value;
    if (const char* value = environment("KELVANE_REQUIRE_SHA256")) {
        if (auto parsed = parseSwitch(value))
            requireSha256 = *parsed;
        else
            reportUnusable("KELVANE_REQUIRE_SHA256", value);
    }
    if (const char* value = environment("KELVANE_PUBLIC_KEY"); value && *value)
        publicKey = value;
    Settings settings = For(std::move(host), port, std::move(vendor), requireSha256);
    if (!publicKey.empty()) {
        try {
            settings.PublicKeys = ParseMinisignPublicKeys(publicKey);
        } catch (const SignatureError& error) {
            throw SettingsError(std::string("KELVANE_PUBLIC_KEY: ") + error.what());
        }
    }
    return settings;
}

const Settings& StartupSettings() {
    // If FromEnvironment throws, the static stays uninitialised and the next call runs it again.
    // After a success, later changes to the environment have no effect.
    static const Settings settings = Settings::FromEnvironment();
    return settings;
}

} // namespace kelvane
