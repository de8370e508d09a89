// Signed releases: the order of versions, minisign keys and signatures (made by the real
// minisign program), the trusted comment, and the signed file list as FetchFileList takes or
// refuses it.
#include "tests/updater/core_fixture.h"
#include "tests/updater/signing.h"
#include "updater/release_signature.h"
#include "updater/trusted_comment.h"
#include "updater/versions.h"

#include <gtest/gtest.h>

namespace {

using kelvane::CompareDottedVersions;
using kelvane::MinisignPublicKey;
using kelvane::SignatureError;
using kelvanetest::CoreOnScriptedServer;
using kelvanetest::MinisignKeys;
using testsupport::Script;
using namespace std::chrono_literals;

// An "expires" value this far from now.
std::string utcFromNow(std::chrono::seconds offset) {
    // The clock ticks finer than a second, and the written form has no place for a fraction
    // (ParseUtcTime refuses one), so the fraction is dropped first. The result can therefore lie
    // up to a second earlier than asked; a negative offset gives a time already past.
    return kelvane::FormatUtcTime(
        std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) + offset);
}

// Versions compare number by number, not as text: 2.10 is above 2.9 because 10 > 9, though the
// text "2.10" sorts first. Missing parts count as zero, so 2 equals 2.0.0, and leading zeros do
// not matter, so 02.001 equals 2.1. The long number is more than 64 bits can hold and must still
// come out above 9.
TEST(Versions, CompareAsDottedNumbers) {
    using std::strong_ordering;
    struct Case {
        const char* a;
        const char* b;
        // Empty when a text is not dotted numbers. That is a third outcome beside less and
        // greater, so a caller cannot mistake "2.0-beta" for something newer than 1.0.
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
    // The id's bytes are stored lowest first and printed highest first as one hexadecimal number:
    // the last byte 0x11 leads the text and the first byte 0x98 ends it.
    key.keyId = {0x98, 0x0B, 0xE5, 0x87, 0x38, 0x0F, 0xB6, 0x11};
    EXPECT_EQ(key.keyIdText(), "11B60F3887E50B98");
    // With 0x01 as the highest byte, the text is 15 digits long instead of 16, so code that
    // compares ids as text must not expect a fixed length.
    key.keyId = {0x98, 0x0B, 0xE5, 0x87, 0x38, 0x0F, 0xB6, 0x01};
    EXPECT_EQ(key.keyIdText(), "1B60F3887E50B98"); // no leading zeros
    key.keyId = {};
    EXPECT_EQ(key.keyIdText(), "0");
}

TEST(UtcTime, ReadsOnlyTheExactForm) {
    using namespace std::chrono;
    // Builds the expected time from its parts with calendar arithmetic alone, so the parser is not
    // checked against itself. It does not check ranges; give it real dates and times only.
    const auto at = [](int y, unsigned m, unsigned d, int hh, int mm, int ss) {
        return sys_days(year{y} / month{m} / day{d}) + hours(hh) + minutes(mm) + seconds(ss);
    };
    // The refused texts each miss the form in one way: a day or month the calendar lacks, an hour
    // of 24, a second of 60, a small z, another offset, a fraction or a short field.
    // "+027-01-16T12:00:00Z" has the right length and a year that a lenient number reader would
    // take as 27, so a check of length alone is not enough.
    struct Case {
        const char* text;
        std::optional<sys_seconds> time;
    } cases[] = {
        {"2027-01-16T12:00:00Z", at(2027, 1, 16, 12, 0, 0)},
        {"2028-02-29T23:59:59Z", at(2028, 2, 29, 23, 59, 59)},
        {"1970-01-01T00:00:00Z", sys_seconds{}},
        {"2027-02-29T00:00:00Z", std::nullopt}, // no leap year
        {"2027-04-31T00:00:00Z", std::nullopt},
        {"2027-13-01T00:00:00Z", std::nullopt},
        {"2027-00-10T00:00:00Z", std::nullopt},
        {"2027-01-16T24:00:00Z", std::nullopt},
        {"2027-01-16T12:60:00Z", std::nullopt},
        {"2027-01-16T12:00:60Z", std::nullopt},
        {"2027-01-16T12:00:00z", std::nullopt},
        {"2027-01-16T12:00:00", std::nullopt},
        {"2027-01-16 12:00:00Z", std::nullopt},
        {"2027-01-16T12:00:00+00:00", std::nullopt},
        {"2027-01-16T12:00:00.5Z", std::nullopt},
        {"2027-1-16T12:00:00Z", std::nullopt},
        {"+027-01-16T12:00:00Z", std::nullopt},
        {"2027-01-16", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kelvane::ParseUtcTime(c.text), c.time) << c.text;
        // A text that was read must be written back unchanged; a refused one has no time to write.
        if (c.time) {
            EXPECT_EQ(kelvane::FormatUtcTime(*c.time), c.text);
        }
    }
}

// The trusted comment: key=value tokens, the version first, unknown keys skipped, no key twice.
TEST(TrustedComment, IsReadAsKeyValueTokens) {
    // Exactly one space parts two tokens, so a doubled, leading or trailing space is refused. The
    // rule against repeats holds for unknown keys too: one rollout is skipped, two are an error.
    // An empty value is fine for an unknown key (note=) but not for expires, which must be a
    // readable time.
    struct Case {
        const char* comment;
        const char* version; // null: refused
        // Stays empty for a comment without an expiry, which is accepted.
        const char* expires = "";
    } cases[] = {
        {"version=2.0", "2.0"},
        {"version=2.1 expires=2027-01-16T12:00:00Z", "2.1", "2027-01-16T12:00:00Z"},
        {"version=2.1 expires=2027-01-16T12:00:00Z rollout=25 nextkey=RWQf6LRCGA9i53mlYecO", "2.1",
         "2027-01-16T12:00:00Z"},
        {"version=2.1 rollout=25", "2.1"},
        {"version=2.1 note=", "2.1"},
        {"version=2.1 expires=2027-01-16T12:00:00Z version=9.9", nullptr},
        {"version=2.1 expires=2027-01-16T12:00:00Z expires=2099-01-01T00:00:00Z", nullptr},
        {"version=2.1 rollout=1 rollout=2", nullptr},
        {"expires=2027-01-16T12:00:00Z version=2.1", nullptr},
        {"release=2.1", nullptr},
        {"version=2.1 expires=tomorrow", nullptr},
        {"version=2.1 expires=", nullptr},
        {"version=2.1  expires=2027-01-16T12:00:00Z", nullptr},
        {"version=2.1 ", nullptr},
        {" version=2.1", nullptr},
        {"version=2.1 signed", nullptr},
        {"version=2.1 =x", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        if (c.version == nullptr) {
            EXPECT_THROW(kelvane::ParseTrustedComment(c.comment), kelvane::TrustedCommentError)
                << c.comment;
            // A refused comment gives no fields to compare.
            continue;
        }
        const kelvane::TrustedComment read = kelvane::ParseTrustedComment(c.comment);
        EXPECT_EQ(read.version, c.version) << c.comment;
        EXPECT_EQ(read.expiresText, c.expires) << c.comment;
        // The parsed time must be there exactly when the text is; a time missing beside a text
        // would let an expiry go unnoticed.
        EXPECT_EQ(read.expires.has_value(), *c.expires != '\0') << c.comment;
    }
}

// Gives each test two fresh, unrelated key pairs: keys_ is the publisher the client trusts, other_
// a signer it does not know. Ids and signatures differ from run to run, so tests compare them with
// each other and not with fixed texts.
class Minisign : public ::testing::Test {
protected:
    void SetUp() override {
        // This has to come before the key pairs are made, because their constructor throws without
        // the program. A skip here keeps the test body from running, so the bodies may use both
        // pointers unchecked.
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

// Both forms must give the same key: the bare line, as a setting would hold it, and the whole file
// with its comment line above.
TEST_F(Minisign, PublicKeyIsReadFromItsLineOrItsFile) {
    const MinisignPublicKey fromLine = key();
    const MinisignPublicKey fromFile = kelvane::ParseMinisignPublicKey(keys_->publicKeyFile());
    EXPECT_EQ(fromLine.key, fromFile.key);
    EXPECT_EQ(fromLine.keyId, fromFile.keyId);
    // minisign names the key by the same id in the file's comment.
    EXPECT_NE(keys_->publicKeyFile().find(fromLine.keyIdText()), std::string::npos);

    const std::string line = keys_->publicKeyLine();
    // Each text breaks one thing. Four base64 characters less are three bytes less, so the key is
    // too short though its encoding is still well formed. "RW" encodes the letters "Ed" at the
    // start of a key, and "RV" changes the second letter, so the algorithm is no longer known. Two
    // key lines together and a comment without a key are refused as well.
    for (const std::string& bad :
         {std::string(), std::string("not a key"), line.substr(0, line.size() - 4),
          "RV" + line.substr(2), line + "\n" + line, std::string("untrusted comment: x\n")})
        EXPECT_THROW(kelvane::ParseMinisignPublicKey(bad), SignatureError) << bad;
}

TEST_F(Minisign, SignaturesVerifyInBothFormats) {
    // Sixty-four letters a have the form of a sha256 in hexadecimal; verifying a signature only
    // needs the bytes of the list, not a file with that digest.
    const std::string list = "[a.dll]\r\nsha256=" + std::string(64, 'a') + "\r\n";
    // Verification returns the trusted comment, so a caller gets its text only after the signature
    // has held.
    EXPECT_EQ(kelvane::VerifyMinisignSignature(key(), list, keys_->sign(list, "version=2.0")),
              "version=2.0");
    EXPECT_EQ(kelvane::VerifyMinisignSignature(key(), list,
                                               keys_->sign(list, "version=2.0", /*legacy=*/true)),
              "version=2.0");
}

TEST_F(Minisign, ForgeriesAreRefusedWithTheirReason) {
    const std::string list = "[a.dll]\r\nsha256=" + std::string(64, 'a') + "\r\n";
    const std::string good = keys_->sign(list, "version=2.0");
    // Turns the exception into text that can be compared. A forgery that passes gives "verified",
    // which then shows up in the failed comparison.
    auto reasonOf = [&](const std::string& data, const std::string& signature) {
        try {
            kelvane::VerifyMinisignSignature(key(), data, signature);
            return std::string("verified");
        } catch (const SignatureError& error) {
            return std::string(error.what());
        }
    };
    std::string comment = good;
    // The new text is as long as the old, 11 characters, and only one digit changes. The signature
    // over the list still fits, so the refusal must come from the second signature, the one that
    // covers the trusted comment.
    comment.replace(comment.find("version=2.0"), 11, "version=9.0");
    // One added space is enough: the signature covers the exact bytes, so a list must not be
    // trimmed or have its line ends changed before it is verified.
    EXPECT_EQ(reasonOf(list + " ", good), "the signature does not match the file list");
    EXPECT_EQ(reasonOf(list, comment), "the trusted comment does not match its signature");
    // This signature is valid in itself, only by the wrong key. The reason goes on with a key id
    // that is new in each run, so only its beginning is compared.
    EXPECT_EQ(reasonOf(list, other_->sign(list, "version=2.0")).rfind("signed with key ", 0), 0u);
    EXPECT_EQ(reasonOf(list, ""), "not a minisign signature file");
    EXPECT_EQ(reasonOf(list, "<html>404</html>"), "not a minisign signature file");
}

// FetchFileList with a public key set: the list counts only with a good signature whose
// trusted comment names the version text and has not expired, a sha256 and a size for every
// file and no way back. CheckFileList takes and refuses the same lists, and keeps nothing.
struct SignedCase {
    // One release as the server offers it to one installation. The defaults describe a complete,
    // properly signed list that is expected to be refused, so a case that should pass must set
    // accepted, and a forgotten flag fails the test. Designated initializers have to follow the
    // order of the fields, so moving a field means reordering the cases.
    const char* what;
    std::string installed;
    // Goes into the core as it stands, line ends included.
    std::string published;  // the version text the wizard fetched
    std::string commentFor; // the version the signature's trusted comment names
    bool byOtherKey = false;
    // The list is changed after signing, so the signature is genuine but belongs to other bytes.
    bool tamperList = false;
    bool withSignature = true;
    bool withSha256 = true;
    bool accepted = false;
    std::string commentTail{}; // more of the trusted comment after "version=..."
    bool withSize = true;
    std::string reason{}; // when refused: part of the reason, when the case names one
    // The refusal must be an ExpiredReleaseError, not just any error.
    bool expired = false;
};

// GoogleTest finds this by its name and the argument's type, and prints the case's description
// instead of the raw bytes of the struct.
void PrintTo(const SignedCase& c, std::ostream* out) {
    *out << c.what;
}

// Takes the key pairs and the skip from Minisign, so each case signs with keys of its own.
class SignedList : public Minisign, public ::testing::WithParamInterface<SignedCase> {};

// The reason a fetch raised, or "taken".
template <typename Fetch> std::string outcomeOf(Fetch fetch) {
    // The expiry handler has to stay ahead of the general one, since the first handler that fits
    // is used. Its prefix keeps the type of the error visible after both have become text.
    try {
        fetch();
        return "taken";
    } catch (const kelvane::ExpiredReleaseError& error) {
        return std::string("expired: ") + error.what();
    } catch (const std::exception& error) {
        return error.what();
    }
}

TEST_P(SignedList, IsTakenOnlyWhenTrusted) {
    const SignedCase& c = GetParam();
    CoreOnScriptedServer t;
    kelvane::Settings settings = t.core.settings();
    // The fixture's own core has no part in the checks. A second core is built on the same folder
    // with a copy of its settings, and the key is added before construction, because it is the key
    // that makes a signature required.
    settings.PublicKey = key();
    kelvane::TKelvaneCore core(t.app.slashed(), settings);
    // Set by hand in place of the earlier steps that would find the installed version and fetch
    // the published one; the list's signature is judged against both.
    core.FCurrentVer = c.installed;
    core.FNewVer = c.published;

    std::string list = "[a.dll]\r\n";
    if (c.withSha256)
        list += "sha256=" + std::string(64, 'a') + "\r\n";
    if (c.withSize)
        list += "size=5\r\n";
    // The list is complete before it is signed, so a list without sha256 or size still carries a
    // good signature and is refused for its content alone.
    const MinisignKeys& signer = c.byOtherKey ? *other_ : *keys_;
    const std::string signature = signer.sign(list, "version=" + c.commentFor + c.commentTail);
    // Has to come after the signing; done before it, the signature would cover the changed name
    // and the list would be taken.
    if (c.tamperList)
        list.replace(list.find("a.dll"), 5, "b.dll");
    // Served twice: to CheckFileList, then to FetchFileList.
    for (int i = 0; i < 2; ++i) {
        // The server answers in the order of this queue, so each round must ask for the list first
        // and the signature second. A round that asked for more or less would shift the answers of
        // the next.
        t.server.enqueue(Script().readRequest().send(testsupport::okResponse(list)));
        t.server.enqueue(Script().readRequest().send(c.withSignature
                                                         ? testsupport::okResponse(signature)
                                                         : testsupport::notFoundResponse()));
    }
    // The check runs first, on an untouched folder. After a successful fetch the list is filled,
    // and the two expectations below could no longer show that the check left nothing behind.
    const std::string checked = outcomeOf([&] { core.CheckFileList(); });
    EXPECT_FALSE(std::filesystem::exists(t.app.path() / "Update")) << "a check keeps nothing";
    EXPECT_TRUE(core.FFileList.empty());
    const std::string fetched = outcomeOf([&] { core.FetchFileList(); });
    // Compares the full text of the outcome, so the two must agree on the reason for a refusal as
    // well as on the refusal.
    EXPECT_EQ(checked, fetched) << "both take and refuse the same lists";
    if (c.accepted) {
        EXPECT_EQ(fetched, "taken");
        EXPECT_EQ(core.FFileList, std::vector<std::string>{"a.dll"});
        ASSERT_NE(core.ListedFileOf("a.dll"), nullptr);
        EXPECT_EQ(core.ListedFileOf("a.dll")->size, 5);
    } else {
        EXPECT_NE(fetched, "taken");
        // Works both ways: an expired case must give the expiry error, and any other refusal must
        // not pass for one.
        EXPECT_EQ(fetched.starts_with("expired: "), c.expired) << fetched;
        EXPECT_NE(fetched.find(c.reason), std::string::npos) << fetched;
        EXPECT_TRUE(core.FFileList.empty());
        EXPECT_EQ(t.app.read("Update/updatefilelist.ini"), "") << "nothing saved";
    }
    // Four requests are expected in refused cases too: a list that lacks a sha256 or has an old
    // version is still followed by the request for its signature. Waiting for the connections to
    // close makes sure that the requests read below are complete.
    ASSERT_TRUE(t.server.waitForClosed(4));
    // Requests count from 0: list, signature, list, signature, so 1 and 3 are the signatures.
    for (size_t signatureRequest : {1u, 3u}) {
        EXPECT_TRUE(
            t.server.received(signatureRequest)
                .starts_with("GET /product/tavuzen/updatefilelist.htm.minisig HTTP/1.1\r\n"))
            << "the signature beside the list, with the same client";
        EXPECT_NE(t.server.received(signatureRequest)
                      .find("User-Agent: Mozilla/3.0 (compatible; Indy Library)"),
                  std::string::npos);
    }
}

// GoogleTest builds these values before the first test runs, so times from utcFromNow are fixed by
// then: a margin of an hour or a day outlasts the run, and two seconds ago stays past. An equal
// version is taken (2.0 installed, 2.0.0 published) and a lower one refused (2.0.9 under 2.1, as 0
// < 1). Expiry counts even when the published version is the installed one. Tests are named by
// index because the descriptions hold spaces and commas, which test names may not.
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
                                 .commentFor = "2.0",
                                 .reason = "the signed version 2.0 differs from edition.htm's 3.0"},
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
                                 .commentFor = "2.0"},
                      SignedCase{.what = "missing size",
                                 .installed = "1.0",
                                 .published = "2.0",
                                 .commentFor = "2.0",
                                 .withSize = false,
                                 .reason = "signed file list without a size for a.dll"},
                      SignedCase{.what = "fresh",
                                 .installed = "1.0",
                                 .published = "2.0",
                                 .commentFor = "2.0",
                                 .accepted = true,
                                 .commentTail = " expires=" + utcFromNow(24h)},
                      SignedCase{.what = "fresh, with keys of later publishers",
                                 .installed = "2.0",
                                 .published = "2.0",
                                 .commentFor = "2.0",
                                 .accepted = true,
                                 .commentTail = " expires=" + utcFromNow(1h) +
                                                " rollout=25 nextkey=RWQf6LRCGA9i53mlYecO"},
                      SignedCase{.what = "expired",
                                 .installed = "1.0",
                                 .published = "2.0",
                                 .commentFor = "2.0",
                                 .commentTail = " expires=2026-01-16T12:00:00Z",
                                 .reason = "the update information expired at "
                                           "2026-01-16T12:00:00Z",
                                 .expired = true},
                      SignedCase{.what = "expired a moment ago, the installed version",
                                 .installed = "2.0",
                                 .published = "2.0",
                                 .commentFor = "2.0",
                                 .commentTail = " expires=" + utcFromNow(-2s),
                                 .reason = "the update information expired at ",
                                 .expired = true},
                      SignedCase{.what = "expires given twice",
                                 .installed = "1.0",
                                 .published = "2.0",
                                 .commentFor = "2.0",
                                 .commentTail = " expires=2026-01-16T12:00:00Z expires=" +
                                                utcFromNow(24h),
                                 .reason = "the trusted comment gives expires twice"},
                      SignedCase{.what = "unreadable expiry",
                                 .installed = "1.0",
                                 .published = "2.0",
                                 .commentFor = "2.0",
                                 .commentTail = " expires=2099-01-01"}),
    [](const auto& param) { return "Case" + std::to_string(param.index); });

} // namespace
