/*
 * Checks how the updater's settings come about: the addresses built from host and port, and the
 * values that environment variables put over the built-in defaults. Most tests set variables
 * through a small fixture, call Settings::FromEnvironment and compare the result. The two kinds of
 * bad input are treated differently: an unusable port or sha256 switch falls back to its default,
 * while an unreadable public key raises an error.
 */
#include "updater/build_settings.h"
#include "updater/settings.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace {

using kelvane::Settings;

// Port 80 is the default of http and is left out of the addresses, while any other port is
// written.
TEST(Settings, AddressesFollowHostAndPort) {
    const Settings standard = Settings::For("update.tavora.example", 80, "www.tavora.example");
    EXPECT_EQ(standard.UpdatePath, "/product/tavuzen/");
    EXPECT_EQ(standard.EditionUrl, "http://update.tavora.example/product/tavuzen/edition.htm");
    EXPECT_EQ(standard.FileListUrl,
              "http://update.tavora.example/product/tavuzen/updatefilelist.htm");

    const Settings local = Settings::For("127.0.0.1", 8080, "v");
    EXPECT_EQ(local.EditionUrl, "http://127.0.0.1:8080/product/tavuzen/edition.htm");
    // An IPv6 address needs brackets, or its colons would run into the one before the port.
    EXPECT_EQ(Settings::For("::1", 81, "v").FileListUrl,
              "http://[::1]:81/product/tavuzen/updatefilelist.htm");
}

// Sets environment variables for one test and removes them afterwards.
class Environment : public ::testing::Test {
protected:
    // Keeps the pointer and not a copy of the name, so the name must outlive the fixture; the
    // tests pass literals. Setting one variable several times is harmless, as removing it twice
    // has no effect.
    void set(const char* name, const char* value) {
        ::setenv(name, value, 1);
        names_.push_back(name);
    }
    // Runs also after a failed assertion, so no value leaks into the next test. A variable that
    // was set before the run is removed, not restored.
    ~Environment() override {
        for (const char* name : names_)
            ::unsetenv(name);
    }

private:
    std::vector<const char*> names_;
};

// Holds only if none of these variables is set in the environment the tests are started from.
TEST_F(Environment, BuiltInDefaultsApplyWithoutVariables) {
    const Settings s = Settings::FromEnvironment();
    EXPECT_EQ(s.UpdateHost, kelvane::build::kUpdateHost);
    // The built-in port is a text, so the number is turned into one for the comparison.
    EXPECT_EQ(std::to_string(s.UpdatePort), kelvane::build::kUpdatePort);
    EXPECT_EQ(s.VendorHost, kelvane::build::kVendorHost);
    EXPECT_EQ(s.RequireSha256, kelvane::build::kRequireSha256);
    EXPECT_EQ(!s.PublicKeys.empty(), std::string(kelvane::build::kPublicKey) != "");
    EXPECT_EQ(s.FileListSignatureUrl, s.FileListUrl + ".minisig");
}

// A minisign public key, by its key line or by the whole text of its file.
const char* const kKeyLine = "RWSYC+WHOA+2EYUhaLqxwqHJ+W2Ec8JdLzK+TsnePaYYmRSQ/Ep0ml7B";

// The second value has line breaks, as when a whole key file is put into the variable.
TEST_F(Environment, PublicKeyComesFromItsVariable) {
    for (const std::string& value :
         {std::string(kKeyLine), "untrusted comment: minisign public key 11B60F3887E50B98\n" +
                                     std::string(kKeyLine) + "\n"}) {
        set("KELVANE_PUBLIC_KEY", value.c_str());
        const Settings s = Settings::FromEnvironment();
        ASSERT_EQ(s.PublicKeys.size(), 1u);
        EXPECT_EQ(s.PublicKeys[0].keyIdText(), "11B60F3887E50B98");
    }
}

// Several keys, separated by commas (a comma never occurs in a key line), for a rotation: any
// one of them verifies.
const char* const kSecondKeyLine = "RWQBAgMEBQYHCAABAgMEBQYHCAkKCwwNDg8QERITFBUWFxgZGhscHR4f";

// Each part between commas may be a key line or the text of a file, and blanks or a line end
// around it are dropped. The keys keep their order.
TEST_F(Environment, SeveralPublicKeysAreSeparatedByCommas) {
    for (const std::string& value : {std::string(kKeyLine) + "," + kSecondKeyLine,
                                     std::string(kKeyLine) + " , " + kSecondKeyLine,
                                     "untrusted comment: minisign public key 11B60F3887E50B98\n" +
                                         std::string(kKeyLine) + "\n," + kSecondKeyLine}) {
        set("KELVANE_PUBLIC_KEY", value.c_str());
        const Settings s = Settings::FromEnvironment();
        ASSERT_EQ(s.PublicKeys.size(), 2u) << value;
        EXPECT_EQ(s.PublicKeys[0].keyIdText(), "11B60F3887E50B98");
        EXPECT_EQ(s.PublicKeys[1].keyIdText(), "807060504030201");
        EXPECT_EQ(s.PublicKeys[1].keyLine(), kSecondKeyLine) << "written back as it was read";
    }
}

// A key that cannot be read is an error at start, never a silent fall back to unsigned.
TEST_F(Environment, UnreadablePublicKeyIsAnError) {
    // The list includes a trailing and a doubled comma, whose empty part counts as an unreadable
    // key, and two texts parted by a space instead of a comma.
    for (const char* value :
         {"RWSYC+WHOA", "not a key", "RWSYC+WHOA+2EYUhaLqxwqHJ+W2Ec8JdLzK+Tsne!",
          "RWSYC+WHOA+2EYUhaLqxwqHJ+W2Ec8JdLzK+TsnePaYYmRSQ/Ep0ml7B,",
          "RWSYC+WHOA+2EYUhaLqxwqHJ+W2Ec8JdLzK+TsnePaYYmRSQ/"
          "Ep0ml7B,,RWQBAgMEBQYHCAABAgMEBQYHCAkKCwwNDg8QERITFBUWFxgZGhscHR4f",
          "RWSYC+WHOA+2EYUhaLqxwqHJ+W2Ec8JdLzK+TsnePaYYmRSQ/Ep0ml7B RWSYC+WHOA"}) {
        set("KELVANE_PUBLIC_KEY", value);
        EXPECT_THROW(Settings::FromEnvironment(), kelvane::SettingsError) << value;
    }
    // With several keys, the reason names the one that cannot be read by its place.
    set("KELVANE_PUBLIC_KEY", (std::string(kKeyLine) + ",RWSYC+WHOA").c_str());
    // Written as a try block because the message is checked too. The count of keys starts at 1, so
    // the cut second key is "key 2".
    try {
        Settings::FromEnvironment();
        ADD_FAILURE() << "taken";
    } catch (const kelvane::SettingsError& error) {
        EXPECT_TRUE(std::string(error.what())
                        .starts_with("KELVANE_PUBLIC_KEY: key 2: not a minisign public key"))
            << error.what();
    }
}

TEST_F(Environment, VariablesOverrideEachSetting) {
    set("KELVANE_UPDATE_HOST", "mirror.example");
    set("KELVANE_UPDATE_PORT", "8081");
    set("KELVANE_VENDOR_HOST", "vendor.example");
    set("KELVANE_REQUIRE_SHA256", "ON");
    const Settings s = Settings::FromEnvironment();
    EXPECT_EQ(s.UpdateHost, "mirror.example");
    EXPECT_EQ(s.UpdatePort, 8081);
    EXPECT_EQ(s.VendorHost, "vendor.example");
    EXPECT_TRUE(s.RequireSha256);
    // The address must follow the overridden host and port, not only the fields that hold them.
    EXPECT_EQ(s.EditionUrl, "http://mirror.example:8081/product/tavuzen/edition.htm");
}

TEST_F(Environment, UnusableValuesKeepTheDefaults) {
    // A port is a whole number from 1 to 65535, so both neighbours of that range fall back, as do
    // trailing letters and a sign.
    for (const char* port : {"0", "65536", "80x", "-1", ""}) {
        set("KELVANE_UPDATE_PORT", port);
        set("KELVANE_REQUIRE_SHA256", "maybe");
        const Settings s = Settings::FromEnvironment();
        EXPECT_EQ(std::to_string(s.UpdatePort), kelvane::build::kUpdatePort) << port;
        EXPECT_EQ(s.RequireSha256, kelvane::build::kRequireSha256);
    }
}

} // namespace
