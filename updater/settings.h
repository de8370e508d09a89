// The updater's server settings: built-in defaults, overridable from the environment.
#pragma once

#include <string>

namespace kelvane {

struct Settings {
    std::string UpdateHost;     // update server; named by the Host header, never with a port
    int UpdatePort = 80;        // port of the catalogue and the download connections
    std::string VendorHost;     // the vendor's web host, shown and opened by the wizard's link
    bool RequireSha256 = false; // a listed file without a sha256 key fails its download
    std::string UpdatePath = "/product/tavuzen/";
    std::string EditionUrl;  // "http://" host [":" port] UpdatePath "edition.htm"
    std::string FileListUrl; // the same with "updatefilelist.htm"

    // Settings for one server, with EditionUrl and FileListUrl derived from it.
    static Settings For(std::string updateHost, int updatePort, std::string vendorHost,
                        bool requireSha256 = false);

    // The built-in defaults, each replaced by its environment variable when that is set:
    // KELVANE_UPDATE_HOST, KELVANE_UPDATE_PORT, KELVANE_VENDOR_HOST, KELVANE_REQUIRE_SHA256
    // (1/0, on/off, true/false, yes/no). An unusable value is reported on standard error and
    // the default kept.
    static Settings FromEnvironment();
};

// The settings of this run: FromEnvironment(), derived once on first use.
const Settings& StartupSettings();

} // namespace kelvane
