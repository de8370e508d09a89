// Kelvane's own state beside the program, "kelvane.state": what one installation keeps between
// runs apart from tavu.ini, which belongs to the application.
//
// Text, one "key=value" line each:
//   cohort=<0..99>            drawn once; the desk takes a staged release when it is below the
//                             release's rollout percentage
//   key=<public key line>     a key that a verified list announced (nextkey=), trusted from
//                             then on; one line for each
//   revoked=<key id as hex>   a key that a verified list revoked, refused from then on; one
//                             line for each
// Unknown lines are skipped. The file is replaced atomically, so it is either the old or the
// new state.
#pragma once

#include "platform/files/files.h"
#include "updater/release_signature.h"

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane {

inline constexpr std::string_view kStateFileName = "kelvane.state";
// The fixed temporary file the state goes through.
inline constexpr std::string_view kStateTempFileName = "kelvane.state.tmp";

struct KelvaneState {
    std::optional<int> cohort;                  // 0..99 once drawn
    std::vector<MinisignPublicKey> trustedKeys; // announced by verified lists, in order
    std::set<std::string> revokedKeyIds;        // upper-case hex as keyIdText() writes it

    std::string Text() const;
    // Reads the text; a line that cannot be read is skipped (a later updater's, or damaged),
    // so that a bad line never makes a desk forget what it revoked in the other lines.
    static KelvaneState Parse(std::string_view text);

    bool IsRevoked(const MinisignPublicKey& key) const;
};

// The state of the installation in appDir; an empty state when there is no file.
KelvaneState ReadState(const std::filesystem::path& appDir);
[[nodiscard]] platform::FileStatus WriteState(const std::filesystem::path& appDir,
                                              const KelvaneState& state);

// The installation's cohort: the one kept in the state file, or a new one drawn uniformly from
// 0..99 and kept there. A cohort that cannot be kept is still returned (the next run draws
// again), with the reason in `problem`.
int InstallationCohort(const std::filesystem::path& appDir, std::string& problem);

} // namespace kelvane
