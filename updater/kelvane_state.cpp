/*
 * Converts the updater's own state between memory and its key=value text, and loads and stores
 * that text beside the program. WriteState replaces the whole file, so a caller that changes one
 * entry has to start from what ReadState returned; otherwise the kept keys and revocations are
 * lost. InstallationCohort follows that order: read, draw only when no number is kept, write
 * everything back.
 */
#include "updater/kelvane_state.h"

#include "platform/text/ascii.h"

#include <random>

namespace kelvane {
namespace {

namespace fs = std::filesystem;

fs::path statePath(const fs::path& appDir) {
    return platform::resolveCaseInsensitive(appDir, kStateFileName);
}

std::optional<int> parseCohort(std::string_view text) {
    // Two digits at most keep the result within 0..99 and rule out overflow: "7" and "07" both
    // give 7, while "100" is refused.
    if (text.empty() || text.size() > 2)
        return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

} // namespace

std::string KelvaneState::Text() const {
    std::string text;
    if (cohort)
        text += "cohort=" + std::to_string(*cohort) + "\n";
    for (const MinisignPublicKey& key : trustedKeys)
        text += "key=" + key.keyLine() + "\n";
    for (const std::string& id : revokedKeyIds)
        text += "revoked=" + id + "\n";
    return text;
}

KelvaneState KelvaneState::Parse(std::string_view text) {
    KelvaneState state;
    while (!text.empty()) {
        const size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        // The last line may lack its line feed. Then lf is npos and lf + 1 would wrap to 0, remove
        // nothing and loop forever.
        text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            continue;
        // Only the first '=' separates, so a value may itself contain one.
        const std::string_view key = line.substr(0, equals);
        const std::string_view value = line.substr(equals + 1);
        if (key == "cohort") {
            // An unreadable number leaves an earlier one in place; among several readable lines
            // the last wins.
            if (auto cohort = parseCohort(value))
                state.cohort = cohort;
        } else if (key == "key") {
            try {
                state.trustedKeys.push_back(ParseMinisignPublicKey(value));
            } catch (const SignatureError&) {
            }
        } else if (key == "revoked") {
            if (auto id = CanonicalKeyIdText(value))
                state.revokedKeyIds.insert(*id);
        }
    }
    return state;
}

bool KelvaneState::IsRevoked(const MinisignPublicKey& key) const {
    return revokedKeyIds.count(key.keyIdText()) != 0;
}

KelvaneState ReadState(const fs::path& appDir) {
    std::string text;
    // readWholeFile's result is true on failure, the reverse of the FileStatus that WriteState
    // returns.
    if (platform::readWholeFile(statePath(appDir), text))
        return {};
    return KelvaneState::Parse(text);
}

platform::FileStatus WriteState(const fs::path& appDir, const KelvaneState& state) {
    platform::ReplaceOptions options;
    options.temp = platform::resolveCaseInsensitive(appDir, kStateTempFileName);
    return platform::writeFileAtomically(statePath(appDir), state.Text(), options);
}

int InstallationCohort(const fs::path& appDir, std::string& problem) {
    KelvaneState state = ReadState(appDir);
    if (state.cohort)
        return *state.cohort;
    std::random_device entropy;
    state.cohort = std::uniform_int_distribution<int>(0, 99)(entropy);
    if (auto written = WriteState(appDir, state); !written)
        problem =
            "the cohort cannot be kept in " + std::string(kStateFileName) + ": " + written.reason();
    return *state.cohort;
}

} // namespace kelvane
