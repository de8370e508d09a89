// Signed releases: the order of versions, minisign keys and signatures (made by the real
// minisign program), the trusted comment, and the signed file list as FetchFileList takes or
// refuses it.
#include "tests/updater/core/core_fixture.h"
#include "tests/updater/core/signing.h"
#include "updater/kelvane_state.h"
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

// A public key line (id 0807060504030201) that no test signs with.
constexpr const char* kOtherKeyLine = "RWQBAgMEBQYHCAABAgMEBQYHCAkKCwwNDg8QERITFBUWFxgZGhscHR4f";

// An "expires" value this far from now.
std::string utcFromNow(std::chrono::seconds offset) {
    // The floor drops the fraction of a second from the clock's finer ticks, because the text form
    // has whole seconds only. A negative offset gives a time already past.
    return kelvane::FormatUtcTime(
        std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) + offset);
}

// Parts compare as numbers from left to right, so 2.10 is above 2.9, and leading zeros don't
// count. Parts that one side lacks count as zero: "2" equals "2.0.0", while "1.0" is below "1.0.1"
// because 0 is below 1. The row with a 1 and a long run of zeros has more digits than a 64-bit
// integer holds, so a comparison that converts each part to such an integer would fail here.
TEST(Versions, CompareAsDottedNumbers) {
    using std::strong_ordering;
    struct Case {
        const char* a;
        const char* b;
        // An empty value means that the two have no order at all, which differs from being equal.
        // In those rows only the left text is malformed, so the refusal comes from that side.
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

// The id's bytes are stored lowest first, and the text shows them as one hexadecimal number with
// the highest first. So the last byte, 0x11, opens the text and the first, 0x98, ends it.
TEST(MinisignKeyId, IsShownAsMinisignPrintsIt) {
    MinisignPublicKey key;
    key.keyId = {0x98, 0x0B, 0xE5, 0x87, 0x38, 0x0F, 0xB6, 0x11};
    EXPECT_EQ(key.keyIdText(), "11B60F3887E50B98");
    // With 0x01 as the highest byte the number has 15 hexadecimal digits, not 16. Code that
    // compares id texts has to use this shortened form on both sides.
    key.keyId = {0x98, 0x0B, 0xE5, 0x87, 0x38, 0x0F, 0xB6, 0x01};
    EXPECT_EQ(key.keyIdText(), "1B60F3887E50B98"); // no leading zeros
    // An id of zero still gives one digit, so the text of a key id is not empty even here.
    key.keyId = {};
    EXPECT_EQ(key.keyIdText(), "0");
}

TEST(UtcTime, ReadsOnlyTheExactForm) {
    using namespace std::chrono;
    // Builds the expected time from calendar arithmetic, independent of the parser under test. It
    // doesn't check its arguments, so it is given real dates only.
    const auto at = [](int y, unsigned m, unsigned d, int hh, int mm, int ss) {
        return sys_days(year{y} / month{m} / day{d}) + hours(hh) + minutes(mm) + seconds(ss);
    };
    // The refused rows each break one rule: a day or month the calendar lacks, an hour, minute or
    // second past its range, or a departure from the fixed layout, such as a small z, an offset in
    // place of Z, a fraction, a one-digit month or a sign in the year.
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
        // Only a time that was expected to parse can be written back. The round trip must give the
        // same characters, so the two functions agree on a single form.
        if (c.time) {
            EXPECT_EQ(kelvane::FormatUtcTime(*c.time), c.text);
        }
    }
}

// The trusted comment: key=value tokens, the version first, unknown keys skipped, no key twice.
TEST(TrustedComment, IsReadAsKeyValueTokens) {
    // Tokens are parted by exactly one space, so a doubled, leading or trailing space refuses the
    // whole comment. An empty value passes for a key the parser doesn't know (note=) but not for
    // expires, whose value must be a time. The rows that repeat version or expires guard against a
    // second value replacing the first.
    struct Case {
        std::string comment;
        const char* version; // null: refused
        // Left empty in rows whose comment has no expiry.
        const char* expires = "";
    } cases[] = {
        {"version=2.0", "2.0"},
        {"version=2.1 expires=2027-01-16T12:00:00Z", "2.1", "2027-01-16T12:00:00Z"},
        {"version=2.1 expires=2027-01-16T12:00:00Z rollout=25 nextkey=" +
             std::string(kOtherKeyLine),
         "2.1", "2027-01-16T12:00:00Z"},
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
            // Refusal is an exception, not an empty result, so a caller can't mistake an
            // unreadable comment for one that merely lacks optional keys.
            EXPECT_THROW(kelvane::ParseTrustedComment(c.comment), kelvane::TrustedCommentError)
                << c.comment;
            continue;
        }
        const kelvane::TrustedComment read = kelvane::ParseTrustedComment(c.comment);
        EXPECT_EQ(read.version, c.version) << c.comment;
        // The expiry is kept twice: as the text that was signed and as the parsed time.
        EXPECT_EQ(read.expiresText, c.expires) << c.comment;
        // The parsed time must be present exactly when the row expects an expiry text; the first
        // character being the terminator means that it expects none.
        EXPECT_EQ(read.expires.has_value(), *c.expires != '\0') << c.comment;
    }
}

// The keys that stage a release and rotate keys: their values are checked, and one that
// cannot be read refuses the comment.
TEST(TrustedComment, ReadsRolloutAndKeyChanges) {
    // The rows try the edges of each value. A rollout runs from 1 to 100, so 0 and 101 are
    // refused. A nextkey must be a whole key line. A revoke holds up to 16 hexadecimal digits, so
    // the row with 18 is refused.
    struct Case {
        std::string tail; // after "version=2.0 "
        // In a row that is not refused, an empty value says that the comment has no rollout, which
        // is different from a rollout of 100.
        std::optional<int> rollout;
        const char* nextKeyId = nullptr;
        const char* revoked = nullptr;
        bool refused = false;
    } cases[] = {
        {"rollout=1", 1},
        {"rollout=25", 25},
        {"rollout=100", 100},
        {"rollout=0", {}, nullptr, nullptr, true},
        {"rollout=101", {}, nullptr, nullptr, true},
        {"rollout=", {}, nullptr, nullptr, true},
        {"rollout=25%", {}, nullptr, nullptr, true},
        {"rollout=-5", {}, nullptr, nullptr, true},
        {"rollout=1000", {}, nullptr, nullptr, true},
        {"nextkey=" + std::string(kOtherKeyLine), {}, "807060504030201"},
        {"nextkey=RWQf6LRCGA9i53mlYecO", {}, nullptr, nullptr, true},
        {"nextkey=", {}, nullptr, nullptr, true},
        {"revoke=5f1a0c2b9d3e4a17", {}, nullptr, "5F1A0C2B9D3E4A17"},
        {"revoke=00ab", {}, nullptr, "AB"},
        {"revoke=", {}, nullptr, nullptr, true},
        {"revoke=5F1A0C2B9D3E4A17FF", {}, nullptr, nullptr, true},
        {"revoke=xyz", {}, nullptr, nullptr, true},
        {"rollout=10 nextkey=" + std::string(kOtherKeyLine) + " revoke=1", 10, "807060504030201",
         "1"},
    };
    for (const Case& c : cases) {
        const std::string comment = "version=2.0 " + c.tail;
        if (c.refused) {
            EXPECT_THROW(kelvane::ParseTrustedComment(comment), kelvane::TrustedCommentError)
                << comment;
            continue;
        }
        const kelvane::TrustedComment read = kelvane::ParseTrustedComment(comment);
        EXPECT_EQ(read.rollout, c.rollout) << comment;
        // Absence is compared as an empty text. That is unambiguous, since a key id that is
        // present gives at least one digit.
        EXPECT_EQ(read.nextKey ? read.nextKey->keyIdText() : "", c.nextKeyId ? c.nextKeyId : "")
            << comment;
        // The revoked id is brought to the form that keyIdText gives, in capitals and without
        // leading zeros: 00ab becomes AB. Without that, a revoke written in another style would
        // not match the key it names.
        EXPECT_EQ(read.revokedKeyId.value_or(""), c.revoked ? c.revoked : "") << comment;
    }
}

// The state file: what is written is read back, and a line that cannot be read is skipped
// without losing the others.
TEST(KelvaneState, IsReadBackAndSkipsBadLines) {
    // Fills each of the three kinds of entry, so that the round trip below covers the cohort, a
    // learned key and the revoked ids.
    kelvane::KelvaneState state;
    state.cohort = 7;
    state.trustedKeys.push_back(kelvane::ParseMinisignPublicKey(kOtherKeyLine));
    state.revokedKeyIds = {"AB", "5F1A0C2B9D3E4A17"};
    const kelvane::KelvaneState read = kelvane::KelvaneState::Parse(state.Text());
    // Comparing the two texts covers every entry that is written, without comparing field by
    // field.
    EXPECT_EQ(read.Text(), state.Text());
    EXPECT_EQ(read.cohort, 7);

    // Good and bad lines are mixed: a cohort out of range, a cut key, an id that is not
    // hexadecimal and an unknown name. The good revoked id and the last key must survive them. The
    // last line ends in CR LF, and the CR must not become part of the key.
    const kelvane::KelvaneState partly = kelvane::KelvaneState::Parse(
        "cohort=100\nkey=RWQ\nrevoked=zz\nrevoked=ab\nlater=1\nkey=" + std::string(kOtherKeyLine) +
        "\r\n");
    EXPECT_FALSE(partly.cohort.has_value()) << "a cohort is 0 to 99";
    // Stops the test here if the key is missing, since the next line reads the first element.
    ASSERT_EQ(partly.trustedKeys.size(), 1u);
    EXPECT_EQ(partly.trustedKeys[0].keyLine(), kOtherKeyLine);
    EXPECT_EQ(partly.revokedKeyIds, std::set<std::string>{"AB"});
}

// Gives each test two key pairs, keys_ as the publisher that the settings trust by default and
// other_ as a second signer. The tests count on the two being different keys. The fixtures for the
// signed list and for the state file build on it.
class Minisign : public ::testing::Test {
protected:
    // GTEST_SKIP returns from SetUp and GoogleTest then doesn't run the test body, so the body may
    // use both pointers without a null check.
    void SetUp() override {
        if (!kelvanetest::minisignAvailable())
            GTEST_SKIP() << "minisign is not installed";
        keys_ = std::make_unique<MinisignKeys>();
        other_ = std::make_unique<MinisignKeys>();
    }
    // Parses the line anew on each call and needs keys_, so it can be used only after SetUp has
    // made the keys.
    MinisignPublicKey key() const {
        return kelvane::ParseMinisignPublicKey(keys_->publicKeyLine());
    }

    std::unique_ptr<MinisignKeys> keys_;
    std::unique_ptr<MinisignKeys> other_;
};

TEST_F(Minisign, PublicKeyIsReadFromItsLineOrItsFile) {
    const MinisignPublicKey fromLine = key();
    // The same function takes the bare key line and the whole file, in which a comment line comes
    // first.
    const MinisignPublicKey fromFile = kelvane::ParseMinisignPublicKey(keys_->publicKeyFile());
    EXPECT_EQ(fromLine.key, fromFile.key);
    EXPECT_EQ(fromLine.keyId, fromFile.keyId);
    // minisign names the key by the same id in the file's comment.
    EXPECT_NE(keys_->publicKeyFile().find(fromLine.keyIdText()), std::string::npos);

    const std::string line = keys_->publicKeyLine();
    // Each text must be refused: nothing, plain words, a line cut by four characters (three bytes
    // of the key), a changed algorithm mark, two keys in one text, and a comment with no key after
    // it. The mark is the first two decoded bytes, and RV for RW alters the second of them.
    for (const std::string& bad :
         {std::string(), std::string("not a key"), line.substr(0, line.size() - 4),
          "RV" + line.substr(2), line + "\n" + line, std::string("untrusted comment: x\n")})
        EXPECT_THROW(kelvane::ParseMinisignPublicKey(bad), SignatureError) << bad;
}

// The legacy format signs the data itself, the newer one a hash of it. Both must verify with the
// same key line.
TEST_F(Minisign, SignaturesVerifyInBothFormats) {
    const std::string list = "[a.dll]\r\nsha256=" + std::string(64, 'a') + "\r\n";
    // The call returns the trusted comment once it is verified, so a caller gets the text to parse
    // from here and not from the raw signature file.
    EXPECT_EQ(kelvane::VerifyMinisignSignature(key(), list, keys_->sign(list, "version=2.0")),
              "version=2.0");
    EXPECT_EQ(kelvane::VerifyMinisignSignature(key(), list,
                                               keys_->sign(list, "version=2.0", /*legacy=*/true)),
              "version=2.0");
}

TEST_F(Minisign, ForgeriesAreRefusedWithTheirReason) {
    const std::string list = "[a.dll]\r\nsha256=" + std::string(64, 'a') + "\r\n";
    const std::string good = keys_->sign(list, "version=2.0");
    // Turns the result into text, so that each forgery can be compared with its exact reason and
    // an accepted one shows up as "verified".
    auto reasonOf = [&](const std::string& data, const std::string& signature) {
        try {
            kelvane::VerifyMinisignSignature(key(), data, signature);
            return std::string("verified");
        } catch (const SignatureError& error) {
            return std::string(error.what());
        }
    };
    std::string comment = good;
    // Both texts have 11 characters, so the file keeps its shape. The signature over the list
    // still holds, and only the second signature, which covers the trusted comment, can fail.
    comment.replace(comment.find("version=2.0"), 11, "version=9.0");
    // One added space is enough, since the signature covers the exact bytes of the list.
    EXPECT_EQ(reasonOf(list + " ", good), "the signature does not match the file list");
    EXPECT_EQ(reasonOf(list, comment), "the trusted comment does not match its signature");
    // A search with rfind from position 0 can match only at the start, so this tests for a prefix.
    // The rest of the reason varies with the keys made for the test.
    EXPECT_EQ(reasonOf(list, other_->sign(list, "version=2.0")).rfind("signed with key ", 0), 0u);
    EXPECT_EQ(reasonOf(list, ""), "not a minisign signature file");
    // A web server's error page in place of the signature gets the same reason as an empty body.
    EXPECT_EQ(reasonOf(list, "<html>404</html>"), "not a minisign signature file");
}

// FetchFileList with a public key set: the list counts only with a good signature whose
// trusted comment names the version text and has not expired, a sha256 and a size for every
// file and no way back. CheckFileList takes and refuses the same lists, and keeps nothing.
struct SignedCase {
    // Shown by PrintTo when a case fails.
    const char* what;
    // Empty when nothing is installed, in which case there is no version to go back from.
    std::string installed;
    std::string published;  // the version text the wizard fetched
    std::string commentFor; // the version the signature's trusted comment names
    // Signs with other_, while the settings trust only the key of keys_.
    bool byOtherKey = false;
    // Changes the list after it was signed, so the signature itself is well formed but belongs to
    // other bytes.
    bool tamperList = false;
    // When false, the server answers the request for the signature with "not found".
    bool withSignature = true;
    bool withSha256 = true;
    // Refusal is the default, so a row must state outright that its list is to be taken.
    bool accepted = false;
    std::string commentTail{}; // more of the trusted comment after "version=..."
    bool withSize = true;
    std::string reason{}; // when refused: part of the reason, when the case names one
    // Demands an ExpiredReleaseError in particular; every other refused row must not raise one.
    bool expired = false;
};

// GoogleTest finds this through the parameter's namespace and calls it when it reports a case,
// which then shows its description and not the raw bytes of the struct.
void PrintTo(const SignedCase& c, std::ostream* out) {
    *out << c.what;
}

// Takes WithParamInterface rather than TestWithParam, because Minisign already derives from
// ::testing::Test and a second copy of that base would be ambiguous.
class SignedList : public Minisign, public ::testing::WithParamInterface<SignedCase> {};

// The reason a fetch raised, or "taken".
template <typename Fetch> std::string outcomeOf(Fetch fetch) {
    // Handlers are tried in order, so the expired one stands before the general one. Its prefix
    // carries the type of the error into the text, where the test can compare it.
    try {
        fetch();
        return "taken";
    } catch (const kelvane::ExpiredReleaseError& error) {
        return std::string("expired: ") + error.what();
    } catch (const std::exception& error) {
        return error.what();
    }
}

// Runs one case through CheckFileList and then FetchFileList on the same core, and expects the
// same outcome from both. They may differ only in what they leave behind.
TEST_P(SignedList, IsTakenOnlyWhenTrusted) {
    const SignedCase& c = GetParam();
    CoreOnScriptedServer t;
    // Starts from the fixture's own settings, which lead to the scripted server, and changes only
    // the keys. The new core below then works in the same application folder.
    kelvane::Settings settings = t.core.settings();
    settings.PublicKeys = {key()};
    kelvane::TKelvaneCore core(t.app.slashed(), settings);
    // The installed and published versions are set directly, so no request for the version text is
    // needed and the server's queue holds only lists and signatures.
    core.FCurrentVer = c.installed;
    core.FNewVer = c.published;

    std::string list = "[a.dll]\r\n";
    if (c.withSha256)
        list += "sha256=" + std::string(64, 'a') + "\r\n";
    if (c.withSize)
        list += "size=5\r\n";
    const MinisignKeys& signer = c.byOtherKey ? *other_ : *keys_;
    // The list is signed before it is altered below. Signing afterwards would give a good
    // signature over the altered text, and the tampered case would test nothing.
    const std::string signature = signer.sign(list, "version=" + c.commentFor + c.commentTail);
    if (c.tamperList)
        list.replace(list.find("a.dll"), 5, "b.dll");
    // Served twice: to CheckFileList, then to FetchFileList.
    for (int i = 0; i < 2; ++i) {
        // The order of the queue is the order of the requests: first the list, then its signature.
        t.server.enqueue(Script().readRequest().send(testsupport::okResponse(list)));
        t.server.enqueue(Script().readRequest().send(c.withSignature
                                                         ? testsupport::okResponse(signature)
                                                         : testsupport::notFoundResponse()));
    }
    // The check has to run before the fetch, because the next lines expect that no Update folder
    // exists yet.
    const std::string checked = outcomeOf([&] { core.CheckFileList(); });
    EXPECT_FALSE(std::filesystem::exists(t.app.path() / "Update")) << "a check keeps nothing";
    EXPECT_TRUE(core.FFileList.empty());
    const std::string fetched = outcomeOf([&] { core.FetchFileList(); });
    // The texts include the reason, so the two must also refuse for the same cause.
    EXPECT_EQ(checked, fetched) << "both take and refuse the same lists";
    if (c.accepted) {
        EXPECT_EQ(fetched, "taken");
        EXPECT_EQ(core.FFileList, std::vector<std::string>{"a.dll"});
        // Ends the test on a null pointer, which the next line would otherwise follow.
        ASSERT_NE(core.ListedFileOf("a.dll"), nullptr);
        EXPECT_EQ(core.ListedFileOf("a.dll")->size, 5);
    } else {
        EXPECT_NE(fetched, "taken");
        // Compared in both directions: an expired case must raise the expired error, and any other
        // refusal must not.
        EXPECT_EQ(fetched.starts_with("expired: "), c.expired) << fetched;
        // A row without a reason passes with any message, since searching for an empty text
        // succeeds at once.
        EXPECT_NE(fetched.find(c.reason), std::string::npos) << fetched;
        EXPECT_TRUE(core.FFileList.empty());
        EXPECT_EQ(t.app.read("Update/updatefilelist.ini"), "") << "nothing saved";
    }
    // Two calls with two requests each make four connections. Refused cases need all four as well,
    // so the signature is asked for even when the list alone could be refused.
    ASSERT_TRUE(t.server.waitForClosed(4));
    // Counting from 0, requests 0 and 2 fetch the list, 1 and 3 the signature.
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

INSTANTIATE_TEST_SUITE_P(
    Cases, SignedList,
    ::testing::Values(
        SignedCase{.what = "good",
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
                   .commentTail = " expires=" + utcFromNow(1h) + " rollout=25 channel=beta"},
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
                   .commentTail = " expires=2026-01-16T12:00:00Z expires=" + utcFromNow(24h),
                   .reason = "the trusted comment gives expires twice"},
        SignedCase{.what = "unreadable expiry",
                   .installed = "1.0",
                   .published = "2.0",
                   .commentFor = "2.0",
                   .commentTail = " expires=2099-01-01"}),
    [](const auto& param) { return "Case" + std::to_string(param.index); });

// Staged releases and key rotation: one application folder, whose state file carries what
// each fetch leaves to the next, and a new core for each fetch, as for each run of the wizard.
class StateAcrossFetches : public Minisign {
protected:
    // Describes one run of the wizard. The defaults make a plain new release, 2.0 over 1.0, signed
    // to expire in a day, so a test names only what differs.
    struct Fetch {
        // Points to a key pair that the fixture owns.
        const MinisignKeys* signer;
        std::string tail = {}; // after "version=2.0"; a fresh expires is added unless given
        std::vector<MinisignPublicKey> trusted = {}; // empty: the fixture's first key
        const char* installed = "1.0";
        bool checkOnly = false;
    };

    // "taken", "outside: <reason>" for a desk the rollout leaves out, or the reason.
    std::string fetch(const Fetch& f) {
        // Without this, a folder left by an earlier fetch would fail the check below that a desk
        // left out keeps no trace. The state file lies outside that folder and stays.
        std::filesystem::remove_all(t_.app.path() / "Update"); // what the last fetch kept
        kelvane::Settings settings = t_.core.settings();
        settings.PublicKeys = f.trusted.empty() ? std::vector{key()} : f.trusted;
        kelvane::TKelvaneCore core(t_.app.slashed(), settings);
        core.FCurrentVer = f.installed;
        core.FNewVer = "2.0";
        const std::string list = "[a.dll]\r\nsha256=" + std::string(64, 'a') + "\r\nsize=5\r\n";
        std::string comment = "version=2.0" + f.tail;
        // A second expires would refuse the comment as a repeated key, so one is added only when
        // the tail has none.
        if (f.tail.find("expires=") == std::string::npos)
            comment += " expires=" + utcFromNow(24h);
        t_.server.enqueue(Script().readRequest().send(testsupport::okResponse(list)));
        t_.server.enqueue(
            Script().readRequest().send(testsupport::okResponse(f.signer->sign(list, comment))));
        try {
            // Both calls go through the same checks, but only a fetch fills the list, hence the
            // count of 0 or 1 on the next line.
            f.checkOnly ? core.CheckFileList() : core.FetchFileList();
            EXPECT_EQ(core.FFileList.size(), f.checkOnly ? 0u : 1u);
            return "taken";
        } catch (const kelvane::OutsideRolloutError& error) {
            // Being outside the rollout is told apart by its own error type, and it must leave
            // neither a list in memory nor a folder on disk.
            EXPECT_TRUE(core.FFileList.empty());
            EXPECT_FALSE(std::filesystem::exists(t_.app.path() / "Update"))
                << "a desk left out keeps no trace of the release";
            return std::string("outside: ") + error.what();
        } catch (const std::exception& error) {
            return error.what();
        }
    }
    // Returns the raw text, so the tests can compare exactly what was written and in which order.
    std::string state() const { return t_.app.read("kelvane.state"); }

    // Lives as long as the test, while each fetch makes and drops its own core. What one fetch
    // hands to the next therefore goes through the files in this folder.
    kelvanetest::CoreOnScriptedServer t_;
};

using StagedRelease = StateAcrossFetches;

// A desk takes a staged release when its cohort is below the percentage.
TEST_F(StagedRelease, ReachesTheCohortsBelowItsPercentage) {
    // Cohorts run from 0 to 99, so "below the percentage" selects exactly that many of the
    // hundred. At 25 the cohorts 0 to 24 take the release: 24 does and 25 doesn't. At 100 even
    // cohort 99 is reached.
    struct Case {
        int cohort;
        int rollout;
        bool taken;
    } cases[] = {
        {0, 1, true},    {1, 1, false},  {24, 25, true},  {25, 25, false},
        {26, 25, false}, {98, 99, true}, {99, 99, false}, {99, 100, true},
    };
    for (const Case& c : cases) {
        // Writing the cohort beforehand keeps the core from drawing one, which would make the
        // outcome random.
        t_.app.write("kelvane.state", "cohort=" + std::to_string(c.cohort) + "\n");
        const std::string outcome =
            fetch({.signer = keys_.get(), .tail = " rollout=" + std::to_string(c.rollout)});
        const std::string where = "cohort " + std::to_string(c.cohort) + ", rollout " +
                                  std::to_string(c.rollout) + ": " + outcome;
        if (c.taken) {
            EXPECT_EQ(outcome, "taken") << where;
        } else {
            EXPECT_EQ(outcome, "outside: version 2.0 is offered to " + std::to_string(c.rollout) +
                                   "% of desks so far; this desk's cohort is " +
                                   std::to_string(c.cohort))
                << where;
        }
    }
}

// The cohort is drawn once, when a staged release first asks for it, and kept.
TEST_F(StagedRelease, DrawsTheCohortOnceAndKeepsIt) {
    EXPECT_EQ(fetch({.signer = keys_.get()}), "taken");
    EXPECT_EQ(state(), "") << "no rollout, no cohort";
    // At 100 the fetch is taken whatever number is drawn, so this line makes the draw happen
    // without depending on it.
    EXPECT_EQ(fetch({.signer = keys_.get(), .tail = " rollout=100"}), "taken");
    const kelvane::KelvaneState drawn = kelvane::KelvaneState::Parse(state());
    ASSERT_TRUE(drawn.cohort.has_value()) << state();
    const int cohort = *drawn.cohort;
    // The percentages below are computed from the cohort, so a value out of range ends the test
    // here.
    ASSERT_GE(cohort, 0);
    ASSERT_LE(cohort, 99);
    // The two percentages on either side of the cohort pin it down: with 40, a rollout of 41 takes
    // the release and one of 40 leaves it out. A cohort drawn again would soon break one of the
    // two.
    for (int round = 0; round < 3; ++round) {
        // For cohort 99 the next percentage would be 100, which was tried above.
        if (cohort < 99) {
            EXPECT_EQ(
                fetch({.signer = keys_.get(), .tail = " rollout=" + std::to_string(cohort + 1)}),
                "taken");
        }
        // Cohort 0 would need a rollout of 0, which is refused as no percentage at all and so
        // wouldn't count as "outside".
        if (cohort > 0) {
            EXPECT_TRUE(fetch({.signer = keys_.get(), .tail = " rollout=" + std::to_string(cohort)})
                            .starts_with("outside: "));
        }
    }
    EXPECT_EQ(kelvane::KelvaneState::Parse(state()).cohort, cohort) << "drawn once";
}

// A rollout holds back only a new version: the list of the installed one is taken everywhere.
TEST_F(StagedRelease, DoesNotHoldBackTheInstalledVersion) {
    // The highest cohort with the lowest percentage would be left out for certain if 2.0 were new
    // to this desk.
    t_.app.write("kelvane.state", "cohort=99\n");
    EXPECT_EQ(fetch({.signer = keys_.get(), .tail = " rollout=1", .installed = "2.0"}), "taken");
    EXPECT_EQ(
        fetch({.signer = keys_.get(), .tail = " rollout=1", .installed = "2.0", .checkOnly = true}),
        "taken");
    // The value is still checked when the rollout has no effect, so a malformed comment is refused
    // for every desk.
    for (const char* bad : {" rollout=0", " rollout=101"})
        EXPECT_NE(fetch({.signer = keys_.get(), .tail = bad, .installed = "2.0"})
                      .find("is not a percentage from 1 to 100"),
                  std::string::npos)
            << bad;
}

using KeyRotation = StateAcrossFetches;

// old -> new: the old key announces the new one, the new one revokes the old one, and a list
// signed only by the old key is then refused, also when a later list announces it again.
TEST_F(KeyRotation, ChainsFromTheOldKeyToTheNewOne) {
    // The settings of each fetch below trust only the old key. Whatever the new key may sign rests
    // on the state file.
    const MinisignKeys& oldKey = *keys_;
    const MinisignKeys& newKey = *other_;
    const std::string oldId = key().keyIdText();
    const std::string newId = kelvane::ParseMinisignPublicKey(newKey.publicKeyLine()).keyIdText();

    // Until it is announced, the new key is unknown, and the reason names both its id and the
    // trusted one.
    EXPECT_EQ(fetch({.signer = &newKey}), "the file list is signed with key " + newId +
                                              ", which is not one of the trusted keys " + oldId);
    EXPECT_EQ(fetch({.signer = &oldKey, .tail = " nextkey=" + newKey.publicKeyLine()}), "taken");
    // Only the learned key is written; the one from the settings is not copied into the file.
    EXPECT_EQ(state(), "key=" + newKey.publicKeyLine() + "\n");
    EXPECT_EQ(fetch({.signer = &oldKey}), "taken") << "the old key stays good until revoked";
    EXPECT_EQ(fetch({.signer = &newKey}), "taken");
    // The new key may revoke the one that announced it, because a learned key counts like a
    // built-in one.
    EXPECT_EQ(fetch({.signer = &newKey, .tail = " revoke=" + oldId}), "taken");
    EXPECT_EQ(state(), "key=" + newKey.publicKeyLine() + "\nrevoked=" + oldId + "\n");

    const std::string revoked =
        "the file list is signed with key " + oldId + ", which a signed release revoked";
    EXPECT_EQ(fetch({.signer = &oldKey}), revoked) << "the built-in key can be revoked";
    // The list itself is good and is taken, but the key it announces is on the revoked list, and
    // the next line shows that the revoke wins.
    EXPECT_EQ(fetch({.signer = &newKey, .tail = " nextkey=" + oldKey.publicKeyLine()}), "taken");
    EXPECT_EQ(fetch({.signer = &oldKey}), revoked) << "a revoke is never undone";
    EXPECT_EQ(fetch({.signer = &newKey}), "taken");
}

// Key changes are kept only from a list that passes every check; a list of the installed
// version (the check that says "no update") passes on its key changes as well.
TEST_F(KeyRotation, KeyChangesComeOnlyFromAListThatPasses) {
    // Announces the second key and revokes the first, so a refused list that was acted upon would
    // leave marks of both kinds in the state file.
    const std::string next = " nextkey=" + other_->publicKeyLine();
    const std::string revoke = " revoke=" + key().keyIdText();
    struct Case {
        const char* what;
        Fetch fetch;
    } refused[] = {
        {"signed by an untrusted key", {.signer = other_.get(), .tail = next + revoke}},
        {"expired",
         {.signer = keys_.get(), .tail = next + revoke + " expires=2026-01-16T12:00:00Z"}},
        {"older than installed",
         {.signer = keys_.get(), .tail = next + revoke, .installed = "3.0"}},
    };
    // The state is read after every refusal. It starts empty and must stay so, as one leaked key
    // change would spoil the following cases too.
    for (const Case& c : refused) {
        EXPECT_NE(fetch(c.fetch), "taken") << c.what;
        EXPECT_EQ(state(), "") << c.what;
    }
    // Even a check that stores no list writes the key change, so a desk that is up to date still
    // follows a rotation.
    EXPECT_EQ(fetch({.signer = keys_.get(), .tail = next, .installed = "2.0", .checkOnly = true}),
              "taken");
    EXPECT_EQ(state(), "key=" + other_->publicKeyLine() + "\n");
    // The settings trust only the first key here, so this passes only because the line above
    // stored the second one.
    EXPECT_EQ(fetch({.signer = other_.get(), .installed = "2.0", .checkOnly = true}), "taken");
}

// Several keys in the settings: any one verifies, matched by the signature's key id.
TEST_F(KeyRotation, AnyOfSeveralKeysVerifies) {
    // The second key stands first, so the first fetch has to find its key at the second place:
    // order doesn't matter.
    const std::vector<MinisignPublicKey> both = {
        kelvane::ParseMinisignPublicKey(other_->publicKeyLine()), key()};
    EXPECT_EQ(fetch({.signer = keys_.get(), .trusted = both}), "taken");
    EXPECT_EQ(fetch({.signer = other_.get(), .trusted = both}), "taken");
    // Revokes one key in the state file although the settings still list it. The other must go on
    // working.
    t_.app.write("kelvane.state", "revoked=" + key().keyIdText() + "\n");
    EXPECT_NE(
        fetch({.signer = keys_.get(), .trusted = both}).find("which a signed release revoked"),
        std::string::npos);
    EXPECT_EQ(fetch({.signer = other_.get(), .trusted = both}), "taken");
}

} // namespace
