// The updater's server settings: built-in defaults, overridable from the environment.
#pragma once

#include "updater/release_signature.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvane {

// A setting whose value cannot be used and must not be replaced by a default.
class SettingsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Settings {
    std::string UpdateHost;     // update server; named by the Host header, never with a port
    int UpdatePort = 80;        // port of the catalogue and the download connections
    std::string VendorHost;     // the vendor's web host, shown and opened by the wizard's link
    bool RequireSha256 = false; // a listed file without a sha256 key fails its download
    // When not empty, releases must be signed with one of these keys (or with a key a
    // verified list announced, and none that one revoked; see kelvane_state.h): the file
    // list's signature, a sha256 and a size for every file, a list that has not expired, and
    // no version below the installed one.
    std::vector<MinisignPublicKey> PublicKeys;
    std::string UpdatePath = "/product/tavuzen/";
    std::string EditionUrl;           // "http://" host [":" port] UpdatePath "edition.htm"
    std::string FileListUrl;          // the same with "updatefilelist.htm"
    std::string FileListSignatureUrl; // FileListUrl + ".minisig"

    // Settings for one server, with EditionUrl and FileListUrl derived from it.
    static Settings For(std::string updateHost, int updatePort, std::string vendorHost,
                        bool requireSha256 = false);

    // The built-in defaults, each replaced by its environment variable when that is set:
    // KELVANE_UPDATE_HOST, KELVANE_UPDATE_PORT, KELVANE_VENDOR_HOST, KELVANE_REQUIRE_SHA256
    // (1/0, on/off, true/false, yes/no), KELVANE_PUBLIC_KEY (minisign public keys separated
    // by commas, each its key line or the text of its file). An unusable value is reported on
    // standard error and the default kept, except a public key that cannot be read: that raises
    // SettingsError, as running without the signature check instead would be unsafe. An empty
    // variable counts as unset.
    static Settings FromEnvironment();
};

// The settings of this run: FromEnvironment(), derived once on first use (and raising its
// SettingsError each time).
const Settings& StartupSettings();

} // namespace kelvane
