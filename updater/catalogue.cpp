// The update catalogue: the version document and the file list, with the checks that keep a
// wrong or forged answer from being taken for a release.
#include "platform/files/files.h"
#include "platform/text/ascii.h"
#include "updater/apply.h"
#include "updater/file_digest.h"
#include "updater/health_check.h"
#include "updater/kelvane_core.h"
#include "updater/kelvane_state.h"
#include "updater/listed_names.h"
#include "updater/trusted_comment.h"
#include "updater/versions.h"

#include <algorithm>
#include <chrono>
#include <set>

namespace kelvane {
namespace {

// The section names are handed over in one buffer of this size: every name followed by a
// zero byte, and a final zero byte.
constexpr size_t kSectionNamesBuffer = 16384;
// The longest answers taken: a version line (and its line end), a file list, a signature.
constexpr size_t kMaxVersionBytes = 64;
constexpr size_t kMaxFileListBytes = 1 << 20;
constexpr size_t kMaxSignatureBytes = 16 * 1024;

// The version text without the one line end it may carry; nothing when the text is not a
// single line of at most kMaxVersionBytes bytes without control characters.
std::optional<std::string_view> versionLine(std::string_view text) {
    if (text.ends_with("\r\n"))
        text.remove_suffix(2);
    else if (text.ends_with('\n'))
        text.remove_suffix(1);
    if (text.size() > kMaxVersionBytes ||
        std::any_of(text.begin(), text.end(), platform::isAsciiControl))
        return std::nullopt;
    return text;
}

// The number of the first line that is not blank, a comment (';' or '#'), a "[section]" or
// a "key=value" line; 0 when every line is one of those.
size_t firstStrayLine(std::string_view list) {
    size_t number = 0;
    while (!list.empty()) {
        ++number;
        const size_t lf = list.find('\n');
        std::string_view line = list.substr(0, lf);
        list.remove_prefix(lf == std::string_view::npos ? list.size() : lf + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        line = platform::trimSpacesAndTabs(line);
        const bool fine = line.empty() || line.front() == ';' || line.front() == '#' ||
                          (line.front() == '[' && line.back() == ']' && line.size() >= 2) ||
                          (line.find('=') != std::string_view::npos &&
                           !platform::trimSpacesAndTabs(line.substr(0, line.find('='))).empty());
        if (!fine || std::any_of(line.begin(), line.end(), [](char c) { return c == '\0'; }))
            return number;
    }
    return 0;
}

// A whole number written with at most `maxDigits` digits of `base` (8 or 10), up to `max`.
std::optional<int64_t> parseNumber(std::string_view text, int base, size_t maxDigits, int64_t max) {
    if (text.empty() || text.size() > maxDigits)
        return std::nullopt;
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c >= '0' + base)
            return std::nullopt;
        value = value * base + (c - '0');
    }
    if (value > max)
        return std::nullopt;
    return value;
}

// The permission bits of a "mode" value: octal, as in "755" or "0644", at most 0777.
std::optional<unsigned> parseMode(std::string_view text) {
    const auto mode = parseNumber(text, 8, 4, 0777);
    return mode ? std::optional<unsigned>(static_cast<unsigned>(*mode)) : std::nullopt;
}

// The byte count of a "size" value: decimal digits, at most 2147483647 (downloads are
// limited to 2 GiB).
std::optional<int32_t> parseSize(std::string_view text) {
    const auto size = parseNumber(text, 10, 10, INT32_MAX);
    return size ? std::optional<int32_t>(static_cast<int32_t>(*size)) : std::nullopt;
}

// The "key=value" lines before the list's first section, which speak for the whole release;
// comments and blank lines are skipped.
std::vector<std::pair<std::string, std::string>> releaseKeys(std::string_view list) {
    std::vector<std::pair<std::string, std::string>> keys;
    while (!list.empty()) {
        const size_t lf = list.find('\n');
        std::string_view line = list.substr(0, lf);
        list.remove_prefix(lf == std::string_view::npos ? list.size() : lf + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        line = platform::trimSpacesAndTabs(line);
        if (line.empty() || line.front() == ';' || line.front() == '#')
            continue;
        if (line.front() == '[')
            break;
        const size_t equals = line.find('=');
        keys.emplace_back(platform::lowerAscii(platform::trimSpacesAndTabs(line.substr(0, equals))),
                          std::string(platform::trimSpacesAndTabs(line.substr(equals + 1))));
    }
    return keys;
}

// The patch keys of a file's section: none, or all three well formed, for a file whose sha256
// and size check what the patch gives. Sets `problem` when the keys are there but unusable.
std::optional<ListedPatch> patchOf(const platform::IniDocument& list, const std::string& name,
                                   const ListedFile& file, std::string& problem) {
    const std::string from = platform::lowerAscii(list.readString(name, "patch_from_sha256", ""));
    const std::string sha256 = platform::lowerAscii(list.readString(name, "patch_sha256", ""));
    const std::string size = list.readString(name, "patch_size", "");
    const std::string methodName = platform::lowerAscii(list.readString(name, "patch_method", ""));
    if (from.empty() && sha256.empty() && size.empty())
        return std::nullopt;
    const std::optional<int32_t> bytes = parseSize(size);
    const std::optional<PatchMethod> method = PatchMethodNamed(methodName);
    if (!IsSha256Hex(from) || !IsSha256Hex(sha256) || !bytes)
        problem =
            "patch_from_sha256, patch_sha256 and patch_size are not all given and well formed";
    else if (!method)
        problem = "patch_method " + methodName + " is not one this updater knows";
    else if (file.sha256.empty() || !file.size)
        problem = "a patch needs the file's sha256 and size";
    if (!problem.empty())
        return std::nullopt;
    return ListedPatch{.fromSha256 = from,
                       .sha256 = sha256,
                       .size = *bytes,
                       .method = *method,
                       .installedIsBase = std::nullopt};
}

// The release's health check, when the list names one: its program must be a listed file.
std::optional<HealthCheck> healthCheckOf(std::string_view list,
                                         const std::vector<std::string>& names) {
    std::optional<HealthCheck> check;
    for (const auto& [key, value] : releaseKeys(list)) {
        if (key != "healthcheck")
            continue; // a later publisher's
        if (check)
            throw CatalogueError("the file list names a health check twice");
        check = ParseHealthCheck(value);
        if (!check)
            throw CatalogueError("the file list's health check names no program");
        const std::string program = ListedNameKey(check->program);
        if (std::none_of(names.begin(), names.end(),
                         [&](const std::string& name) { return ListedNameKey(name) == program; }))
            throw CatalogueError("the health check's program " + check->program +
                                 " is not a listed file");
    }
    return check;
}

} // namespace

void TKelvaneCore::FetchEdition(std::string& out) {
    out.clear();
    showStatus("正在连接服务器...");
    showProgress(10);
    std::string body = HTTPFiles.get(settings_.EditionUrl, kMaxVersionBytes + 2);
    showProgress(30);
    if (!versionLine(body))
        throw CatalogueError("the version text is not one line of at most " +
                             std::to_string(kMaxVersionBytes) + " printable bytes");
    out = std::move(body);
}

std::vector<std::string> TKelvaneCore::checkedNames(const std::vector<std::string>& names) const {
    size_t needed = 1;
    for (const std::string& name : names)
        needed += name.size() + 1;
    if (needed > kSectionNamesBuffer)
        throw CatalogueError("file list names need " + std::to_string(needed) +
                             " bytes, more than " + std::to_string(kSectionNamesBuffer));
    std::set<std::string> keys;
    for (const std::string& name : names) {
        if (std::string problem = ProblemWithListedName(name); !problem.empty())
            throw CatalogueError("refused file list entry \"" + name + "\": " + problem);
        // Two names for one file (letter case, `\` against `/`) would be downloaded, backed up
        // and installed twice, the second over the first.
        if (!keys.insert(ListedNameKey(name)).second)
            throw CatalogueError("refused file list entry \"" + name +
                                 "\": the list names this file twice");
        if (!StaysInsideFolder(FUpdateDir, name) || !StaysInsideFolder(FAppDir, name))
            throw CatalogueError("refused file list entry \"" + name +
                                 "\": outside the application folder");
        if (ResolvesInto(FAppDir, name, FUpdateDir) || ResolvesInto(FAppDir, name, FBackDir))
            throw CatalogueError("refused file list entry \"" + name +
                                 "\": inside the updater's working folders");
        if (IsUpdaterWorkingFile(name))
            throw CatalogueError("refused file list entry \"" + name +
                                 "\": one of the updater's own working files");
    }
    return names;
}

// The key that made the signature, chosen by its id among the trusted ones: those of the
// settings and those that verified lists announced. A revoked key is refused even when it is
// one of the settings' keys.
MinisignPublicKey TKelvaneCore::signingKey(const std::string& signature,
                                           const KelvaneState& state) const {
    const std::string id = SignatureKeyIdText(signature);
    if (state.revokedKeyIds.count(id) != 0)
        throw CatalogueError("the file list is signed with key " + id +
                             ", which a signed release revoked");
    std::vector<MinisignPublicKey> trusted = settings_.PublicKeys;
    trusted.insert(trusted.end(), state.trustedKeys.begin(), state.trustedKeys.end());
    std::string names;
    for (const MinisignPublicKey& key : trusted) {
        if (key.keyIdText() == id)
            return key;
        names += (names.empty() ? "" : ", ") + key.keyIdText();
    }
    throw CatalogueError("the file list is signed with key " + id +
                         ", which is not one of the trusted keys " + names);
}

TrustedComment TKelvaneCore::checkSignature(const std::string& list, const std::string& signature,
                                            const KelvaneState& state) const {
    const std::string text = VerifyMinisignSignature(signingKey(signature, state), list, signature);
    const TrustedComment comment = ParseTrustedComment(text);
    // An old signed list, replayed, must not hold a desk on its release for ever.
    if (comment.expires && std::chrono::system_clock::now() >= *comment.expires)
        throw ExpiredReleaseError("the update information expired at " + comment.expiresText);
    // edition.htm is not signed: it must name the version the signature names.
    const std::string_view published = versionLine(FNewVer).value_or(FNewVer);
    if (comment.version != published)
        throw CatalogueError("the signed version " + comment.version +
                             " differs from edition.htm's " + std::string(published));
    // No way back to an older release: both versions must be dotted numbers to be ordered.
    if (!CompareDottedVersions(published, published))
        throw CatalogueError("version " + std::string(published) + " is not dotted numbers");
    if (!FCurrentVer.empty()) {
        const auto order = CompareDottedVersions(published, FCurrentVer);
        if (!order)
            throw CatalogueError("the installed version " + FCurrentVer + " is not dotted numbers");
        if (*order < 0)
            throw CatalogueError("version " + std::string(published) +
                                 " is older than the installed " + FCurrentVer);
    }
    return comment;
}

// A verified list's nextkey is trusted and its revoke refused from now on; both are kept in
// the state file. A revoke is never undone, so a key once revoked stays refused even when a
// later list announces it again.
void TKelvaneCore::rememberKeyChanges(const TrustedComment& comment, KelvaneState state) const {
    bool changed = false;
    if (comment.revokedKeyId && state.revokedKeyIds.insert(*comment.revokedKeyId).second)
        changed = true;
    if (comment.nextKey) {
        auto known = [&](const MinisignPublicKey& key) { return key.key == comment.nextKey->key; };
        if (std::none_of(settings_.PublicKeys.begin(), settings_.PublicKeys.end(), known) &&
            std::none_of(state.trustedKeys.begin(), state.trustedKeys.end(), known)) {
            state.trustedKeys.push_back(*comment.nextKey);
            changed = true;
        }
    }
    if (!changed)
        return;
    if (auto written = WriteState(FAppDir, state); !written)
        throw CatalogueError("the signed key changes cannot be kept in " +
                             std::string(kStateFileName) + ": " + written.reason());
}

// A staged release reaches the desks whose cohort is below its percentage. It stages only a
// version above the installed one: a list of the installed version offers nothing to hold back.
void TKelvaneCore::checkRollout(const TrustedComment& comment) const {
    if (!comment.rollout)
        return;
    if (const auto order = CompareDottedVersions(comment.version, FCurrentVer);
        order && *order == 0)
        return;
    std::string problem;
    const int cohort = InstallationCohort(FAppDir, problem);
    if (!problem.empty())
        LogFailure("rollout", std::string(kStateFileName), problem);
    if (cohort >= *comment.rollout)
        throw OutsideRolloutError(
            "version " + comment.version + " is offered to " + std::to_string(*comment.rollout) +
            "% of desks so far; this desk's cohort is " + std::to_string(cohort));
}

void TKelvaneCore::FetchFileList() {
    fetchFileList(ListUse::Take);
}

void TKelvaneCore::CheckFileList() {
    fetchFileList(ListUse::CheckOnly);
}

void TKelvaneCore::fetchFileList(ListUse use) {
    bool createdUpdateFolder = false;
    try {
        if (use == ListUse::Take &&
            !platform::folderExists(platform::resolveCaseInsensitive(FUpdateDir, ""))) {
            // The downloads that follow fail on their own; the log says why at once.
            if (auto created = platform::createFolder(FUpdateDir); created)
                createdUpdateFolder = true;
            else
                LogFailure("file list", FUpdateDir, created.reason());
        }
        showProgress(40);
        std::string body = HTTPFiles.get(settings_.FileListUrl, kMaxFileListBytes);
        std::string signature;
        const bool signedList = !settings_.PublicKeys.empty();
        if (signedList)
            signature = HTTPFiles.get(settings_.FileListSignatureUrl, kMaxSignatureBytes);
        showProgress(50);

        std::optional<TrustedComment> comment;
        const KelvaneState state = signedList ? ReadState(FAppDir) : KelvaneState{};
        if (signedList)
            comment = checkSignature(body, signature, state);
        if (const size_t stray = firstStrayLine(body); stray != 0)
            throw CatalogueError("not a file list: line " + std::to_string(stray) +
                                 " is neither a section, a key nor a comment");

        // Everything is checked before the copy is saved.
        const std::string saved = body + "\r\n";
        const platform::IniDocument list(saved);
        std::vector<std::string> names = checkedNames(list.everySectionLine());
        std::optional<HealthCheck> healthCheck = healthCheckOf(body, names);
        std::map<std::string, ListedFile> listed;
        for (const std::string& name : names) {
            ListedFile file;
            file.sha256 = platform::lowerAscii(list.readString(name, "sha256", ""));
            if (signedList && !IsSha256Hex(file.sha256))
                throw CatalogueError("signed file list without a sha256 for " + name);
            if (const std::string mode = list.readString(name, "mode", ""); !mode.empty()) {
                file.mode = parseMode(mode);
                if (!file.mode)
                    throw CatalogueError("mode of " + name +
                                         " is not octal bits up to 777: " + mode);
            }
            // The size (signed with the list when a key is set) bounds what the download
            // writes and keeps.
            if (const std::string size = list.readString(name, "size", ""); !size.empty()) {
                file.size = parseSize(size);
                if (!file.size)
                    throw CatalogueError("size of " + name +
                                         " is not a byte count up to 2147483647: " + size);
            } else if (signedList) {
                throw CatalogueError("signed file list without a size for " + name);
            }
            // An unusable patch costs only its saving: the file is downloaded whole.
            std::string patchProblem;
            file.patch = patchOf(list, name, file, patchProblem);
            if (!patchProblem.empty() && use == ListUse::Take)
                LogFailure("file list", name, "patch ignored: " + patchProblem);
            listed[ListedNameKey(name)] = std::move(file);
        }
        // The check runs a program of the release: only one whose bytes the list pins down.
        if (healthCheck && listed[ListedNameKey(healthCheck->program)].sha256.empty())
            throw CatalogueError("the health check's program " + healthCheck->program +
                                 " has no sha256 in the list");

        if (comment) {
            rememberKeyChanges(*comment, state);
            if (use == ListUse::Take)
                checkRollout(*comment);
        }
        if (use == ListUse::CheckOnly) {
            showProgress(60);
            return;
        }
        const std::filesystem::path savedPath = LocalPathOf(kSavedFileListName);
        if (auto written = platform::writeFileAtomically(savedPath, saved); !written)
            throw CatalogueError(written.reason());
        FIni = std::make_unique<platform::IniFile>(savedPath);
        FFileList = std::move(names);
        listed_ = std::move(listed);
        healthCheck_ = std::move(healthCheck);
        showProgress(60);
    } catch (const OutsideRolloutError&) {
        // Not an update for this desk: it leaves no trace of one.
        FIni.reset();
        if (createdUpdateFolder) {
            if (auto removed =
                    platform::removeEmptyFolder(platform::resolveCaseInsensitive(FUpdateDir, ""));
                !removed)
                LogFailure("rollout", FUpdateDir, removed.reason());
        }
        throw;
    } catch (...) {
        if (use == ListUse::Take)
            FIni.reset();
        throw;
    }
}

const ListedFile* TKelvaneCore::ListedFileOf(std::string_view name) const {
    const auto it = listed_.find(ListedNameKey(name));
    return it == listed_.end() ? nullptr : &it->second;
}

} // namespace kelvane
