// Signed releases: the order of versions, minisign keys and signatures (made by the real
// minisign program), and the signed file list as FetchFileList takes or refuses it.
#include "tests/updater/core_fixture.h"
#include "tests/updater/signing.h"
#include "updater/release_signature.h"
#include "updater/versions.h"

#include <gtest/gtest.h>

namespace {

using kelvane::CompareDottedVersions;
using kelvane::MinisignPublicKey;
using kelvane::SignatureError;
using kelvanetest::CoreOnScriptedServer;
using kelvanetest::MinisignKeys;
using testsupport::Script;

TEST(Versions, CompareAsDottedNumbers) {
    using std::strong_ordering;
    struct Case {
        const char* a;
        const char* b;
        std::optional<strong_ordering> order;
    } cases[] = {
        {"2.0", "1.9", strong_ordering::greater},
        {"2.10", "2.9", strong_ordering::greater},
        {"1.0", "1.0.1", strong_ordering::less},
        {"2", "2.0.0", strong_ordering::equal},
        {"02.001", "2.1", strong_ordering::equal},
        {"10000000000000000000001", "9", strong_ordering::greater},
        {"1.0", "1.0", strong_ordering::equal},
        {"2.0-beta", "1.0", std::nullopt},
        {"v2", "1", std::nullopt},
        {"2..1", "1", std::nullopt},
        {"2.", "1", std::nullopt},
        {"", "1", std::nullopt},
        {"2.0 ", "1", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CompareDottedVersions(c.a, c.b), c.order) << c.a << " vs " << c.b;
}

TEST(MinisignKeyId, IsShownAsMinisignPrintsIt) {
    MinisignPublicKey key;
    key.keyId = {0x98, 0x0B, 0xE5, 0x87, 0x38, 0x0F, 0xB6, 0x11};
    EXPECT_EQ(key.keyIdText(), "11B60F3887E50B98");
    key.keyId = {0x98, 0x0B, 0xE5, 0x87, 0x38, 0x0F, 0xB6, 0x01};
    EXPECT_EQ(key.keyIdText(), "1B60F3887E50B98"); // no leading zeros
    key.keyId = {};
    EXPECT_EQ(key.keyIdText(), "0");
}

class Minisign : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kelvanetest::minisignAvailable())
            GTEST_SKIP() << "minisign is not installed";
        keys_ = std::make_unique<MinisignKeys>();
        other_ = std::make_unique<MinisignKeys>();
    }
    MinisignPublicKey key() const {
        return kelvane::ParseMinisignPublicKey(keys_->publicKeyLine());
    }

    std::unique_ptr<MinisignKeys> keys_;
    std::unique_ptr<MinisignKeys> other_;
};

TEST_F(Minisign, PublicKeyIsReadFromItsLineOrItsFile) {
    const MinisignPublicKey fromLine = key();
    const MinisignPublicKey fromFile = kelvane::ParseMinisignPublicKey(keys_->publicKeyFile());
    EXPECT_EQ(fromLine.key, fromFile.key);
    EXPECT_EQ(fromLine.keyId, fromFile.keyId);
    // minisign names the key by the same id in the file's comment.
    EXPECT_NE(keys_->publicKeyFile().find(fromLine.keyIdText()), std::string::npos);

    const std::string line = keys_->publicKeyLine();
    for (const std::string& bad :
         {std::string(), std::string("not a key"), line.substr(0, line.size() - 4),
          "RV" + line.substr(2), line + "\n" + line, std::string("untrusted comment: x\n")})
        EXPECT_THROW(kelvane::ParseMinisignPublicKey(bad), SignatureError) << bad;
}

TEST_F(Minisign, SignaturesVerifyInBothFormats) {
    const std::string list = "[a.dll]\r\nsha256=" + std::string(64, 'a') + "\r\n";
    EXPECT_EQ(kelvane::VerifyMinisignSignature(key(), list, keys_->sign(list, "version=2.0")),
              "version=2.0");
    EXPECT_EQ(kelvane::VerifyMinisignSignature(key(), list,
                                               keys_->sign(list, "version=2.0", /*legacy=*/true)),
              "version=2.0");
}

TEST_F(Minisign, ForgeriesAreRefusedWithTheirReason) {
    const std::string list = "[a.dll]\r\nsha256=" + std::string(64, 'a') + "\r\n";
    const std::string good = keys_->sign(list, "version=2.0");
    auto reasonOf = [&](const std::string& data, const std::string& signature) {
        try {
            kelvane::VerifyMinisignSignature(key(), data, signature);
            return std::string("verified");
        } catch (const SignatureError& error) {
            return std::string(error.what());
        }
    };
    std::string comment = good;
    comment.replace(comment.find("version=2.0"), 11, "version=9.0");
    EXPECT_EQ(reasonOf(list + " ", good), "the signature does not match the file list");
    EXPECT_EQ(reasonOf(list, comment), "the trusted comment does not match its signature");
    EXPECT_EQ(reasonOf(list, other_->sign(list, "version=2.0")).rfind("signed with key ", 0), 0u);
    EXPECT_EQ(reasonOf(list, ""), "not a minisign signature file");
    EXPECT_EQ(reasonOf(list, "<html>404</html>"), "not a minisign signature file");
}

// FetchFileList with a public key set: the list counts only with a good signature whose
// trusted comment names the version text, a sha256 for every file and no way back.
struct SignedCase {
    const char* what;
    std::string installed;
    std::string published;  // the version text the wizard fetched
    std::string commentFor; // the version the signature's trusted comment names
    bool byOtherKey = false;
    bool tamperList = false;
    bool withSignature = true;
    bool withSha256 = true;
    bool accepted = false;
};

void PrintTo(const SignedCase& c, std::ostream* out) {
    *out << c.what;
}

class SignedList : public Minisign, public ::testing::WithParamInterface<SignedCase> {};

TEST_P(SignedList, IsTakenOnlyWhenTrusted) {
    const SignedCase& c = GetParam();
    CoreOnScriptedServer t;
    kelvane::Settings settings = t.core.settings();
    settings.PublicKey = key();
    kelvane::TKelvaneCore core(t.app.slashed(), settings);
    core.FCurrentVer = c.installed;
    core.FNewVer = c.published;

    std::string list = "[a.dll]\r\n";
    if (c.withSha256)
        list += "sha256=" + std::string(64, 'a') + "\r\n";
    const MinisignKeys& signer = c.byOtherKey ? *other_ : *keys_;
    const std::string signature = signer.sign(list, "version=" + c.commentFor);
    if (c.tamperList)
        list.replace(list.find("a.dll"), 5, "b.dll");
    t.server.enqueue(Script().readRequest().send(testsupport::okResponse(list)));
    t.server.enqueue(Script().readRequest().send(
        c.withSignature ? testsupport::okResponse(signature) : testsupport::notFoundResponse()));
    if (c.accepted) {
        EXPECT_NO_THROW(core.FetchFileList());
        EXPECT_EQ(core.FFileList, std::vector<std::string>{"a.dll"});
    } else {
        EXPECT_ANY_THROW(core.FetchFileList());
        EXPECT_TRUE(core.FFileList.empty());
        EXPECT_EQ(t.app.read("Update/updatefilelist.ini"), "") << "nothing saved";
    }
    ASSERT_TRUE(t.server.waitForClosed(2));
    EXPECT_TRUE(t.server.received(1).starts_with(
        "GET /product/tavuzen/updatefilelist.htm.minisig HTTP/1.1\r\n"))
        << "the signature beside the list, with the same client";
    EXPECT_NE(t.server.received(1).find("User-Agent: Mozilla/3.0 (compatible; Indy Library)"),
              std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SignedList,
    ::testing::Values(SignedCase{.what = "good",
                                 .installed = "1.0",
                                 .published = "2.0",
                                 .commentFor = "2.0",
                                 .accepted = true},
                      SignedCase{.what = "good, version text with a line end",
                                 .installed = "1.9",
                                 .published = "2.0\r\n",
                                 .commentFor = "2.0",
                                 .accepted = true},
                      SignedCase{.what = "good, nothing installed yet",
                                 .installed = "",
                                 .published = "2.0",
                                 .commentFor = "2.0",
                                 .accepted = true},
                      SignedCase{.what = "the same version again",
                                 .installed = "2.0",
                                 .published = "2.0.0",
                                 .commentFor = "2.0.0",
                                 .accepted = true},
                      SignedCase{.what = "tampered list",
                                 .installed = "1.0",
                                 .published = "2.0",
                                 .commentFor = "2.0",
                                 .tamperList = true},
                      SignedCase{.what = "tampered version text",
                                 .installed = "1.0",
                                 .published = "3.0",
                                 .commentFor = "2.0"},
                      SignedCase{.what = "signature of another key",
                                 .installed = "1.0",
                                 .published = "2.0",
                                 .commentFor = "2.0",
                                 .byOtherKey = true},
                      SignedCase{.what = "missing signature",
                                 .installed = "1.0",
                                 .published = "2.0",
                                 .commentFor = "2.0",
                                 .withSignature = false},
                      SignedCase{.what = "missing sha256",
                                 .installed = "1.0",
                                 .published = "2.0",
                                 .commentFor = "2.0",
                                 .withSha256 = false},
                      SignedCase{.what = "older version",
                                 .installed = "2.1",
                                 .published = "2.0.9",
                                 .commentFor = "2.0.9"},
                      SignedCase{.what = "version that is not dotted numbers",
                                 .installed = "1.0",
                                 .published = "2.0-rc1",
                                 .commentFor = "2.0-rc1"},
                      SignedCase{.what = "installed version that is not dotted numbers",
                                 .installed = "v1",
                                 .published = "2.0",
                                 .commentFor = "2.0"}),
    [](const auto& param) { return "Case" + std::to_string(param.index); });

} // namespace
