// The window-less core of the Kelvane update wizard: the wizard's state, the update catalogue
// (version document and file list) and the resumable download of each listed file.
//
// The wizard form owns one TKelvaneCore (or derives from it) and runs everything on its own
// thread. The fields keep the names the wizard's flow uses for them.
#pragma once

#include "platform/http/http_client.h"
#include "platform/http/throughput_floor.h"
#include "platform/ini/ini_file.h"
#include "platform/tcp/tcp_client.h"
#include "updater/check_view.h"
#include "updater/delta_patch.h"
#include "updater/failure_log.h"
#include "updater/health_check.h"
#include "updater/kelvane_state.h"
#include "updater/settings.h"
#include "updater/trusted_comment.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane {

// A failure of the catalogue that is not a network or file error: a version text that is not
// one short line, a refused name, a list beyond the size limit or not a list at all, a
// signature that does not verify, an older version.
class CatalogueError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A signed file list whose "expires" time has passed: the update information is out of date.
// An old list replayed by someone on the path ends here instead of being taken as current.
class ExpiredReleaseError : public CatalogueError {
public:
    using CatalogueError::CatalogueError;
};

// A signed, staged release (rollout=) whose percentage does not yet reach this desk's cohort:
// for this desk there is no update.
class OutsideRolloutError : public CatalogueError {
public:
    using CatalogueError::CatalogueError;
};

// Waits used by the network operations. The defaults are the product's; tests shorten them.
struct Timeouts {
    int catalogueReadMs = 5000;   // FetchEdition / FetchFileList: longest wait for data
    int headerByteWaitMs = 60000; // DownloadFile: wait for each header byte
    int bodyReceiveMs = 60000;    // DownloadFile: wait for each body receive
    int connectMs = 10000;        // DownloadFile: longest wait for a connection
    size_t floorBytes = 1024;     // every transfer: at least floorBytes ...
    int floorWindowMs = 30000;    // ... within every floorWindowMs

    platform::ThroughputRule throughput() const { return {floorBytes, floorWindowMs}; }
};

// A patch that rebuilds a listed file from the installed one of an earlier release
// (delta_patch.h); it is served under PatchRemotePath (download_protocol.h).
struct ListedPatch {
    std::string fromSha256; // the installed file it applies to ("patch_from_sha256")
    std::string sha256;     // the patch's own bytes ("patch_sha256")
    int32_t size = 0;       // the patch's size in bytes ("patch_size")
    PatchMethod method = PatchMethod::ZstdPrefix; // "patch_method": zstd (or none), bsdiff, bsdiff2
    // Whether the installed file is the one the patch applies to: decided once, at the first
    // plan or download of the file, as it costs a full read of the installed file.
    mutable std::optional<bool> installedIsBase;
};

// What the file list says about one file.
struct ListedFile {
    std::string sha256;               // lower-case hex, or empty when the list gives none
    std::optional<unsigned> mode;     // permission bits for the file when it is new
    std::optional<int32_t> size;      // the file's size in bytes ("size" key), when given
    std::optional<ListedPatch> patch; // only with sha256 and size, which check its result
};

class TKelvaneCore {
public:
    // appDir is the application folder (a trailing '/' is added when missing); the program
    // passes platform::executableFolder(), tests any folder. The constructor sets FAppDir,
    // FIniPath, FUpdateDir, FBackDir, creates FSocket and an empty FFileList. view may be null
    // and may be set later.
    TKelvaneCore(std::string appDir, Settings settings, CheckView* view = nullptr,
                 Timeouts timeouts = {});
    virtual ~TKelvaneCore();
    TKelvaneCore(const TKelvaneCore&) = delete;
    TKelvaneCore& operator=(const TKelvaneCore&) = delete;

    // Fetches the version document; out receives its whole body, byte for byte. Shows
    // "正在连接服务器..." and moves the progress to 10, then 30. Raises on any failure, leaving
    // out empty; a body that is not one line (one line end at most) of at most 64 bytes
    // without control characters is a failure.
    void FetchEdition(std::string& out);

    // Creates the update folder when missing, fetches the file list, saves it (body + CR LF)
    // as FUpdateDir + "updatefilelist.ini", leaves its reader in FIni and fills FFileList with
    // its section names in document order. Moves the progress to 40, 50, 60. Raises on any
    // failure, including a refused name, a list over 1 MiB or with lines that are neither
    // sections, keys nor comments, a bad "mode" or "size" key, and a "healthcheck" line
    // (before the first section) given twice or naming no listed file; FFileList is then unchanged
    // and FIni empty. With a public key in the settings it also fetches the list's signature
    // (FileListSignatureUrl) and raises unless it verifies with a trusted key that is not
    // revoked (the settings' keys and those of the state file, kelvane_state.h), its trusted
    // comment (see trusted_comment.h) names the version of FNewVer's line and has not expired
    // (ExpiredReleaseError), every file has a sha256 and a size key, and FNewVer is not below
    // FCurrentVer (both dotted numbers, or FCurrentVer empty). A list that passes has its
    // nextkey and revoke kept in the state file; then, when it is staged (rollout=) and the
    // installation's cohort is not below its percentage, OutsideRolloutError is raised and
    // nothing of the list is kept.
    void FetchFileList();

    // Fetches and checks the file list exactly as FetchFileList does, but keeps nothing of the
    // list (no folder, no saved copy, FFileList and FIni untouched) except its key changes; a
    // rollout does not apply, as the release is the installed one. With a public key, the wizard
    // calls it when the version text equals the installed one, so that "no update" is said only
    // from a fresh signed list of that version. Raises as FetchFileList does.
    void CheckFileList();

    // What the file list said about a listed file (matched as ListedNameKey matches names),
    // or null.
    const ListedFile* ListedFileOf(std::string_view name) const;

    // The release's health check (health_check.h), when the taken list names one.
    const std::optional<HealthCheck>& HealthCheckOfRelease() const { return healthCheck_; }

    // Brings the listed file, complete, into the update folder, resuming a partial file. True
    // when FUpdateDir + name is now the complete file of the current release (and matches its
    // sha256 key when the list gives one), and also when a cancel stopped the transfer; false
    // on every failure, after writing the reason to kelvane.log. Raises nothing. Clears
    // FCancelled when it starts.
    //
    // What an earlier attempt left in the update folder is resumed only when it provably
    // belongs to this release: the server's validator (ETag, Last-Modified) is the one kept
    // beside it, or it matches the listed sha256; anything else starts again from byte 0.
    // HEAD must answer 200 with the total size, which must be the list's "size" when it gives
    // one (another size fails before the GET is sent; with a public key the size is
    // required); the ranged GET must answer 206 with the range asked for (or 200: the whole
    // file again, or 416 when the file is already whole); a transfer below the throughput
    // floor fails. Nothing is ever written past the total size, and a local file longer than
    // the listed size starts again.
    //
    // When the list gives a patch for the file and the installed file (FAppDir + name) is the
    // one it applies to, the patch is downloaded instead (as above: resumable, the same
    // checks, kept as name + kPatchSuffix), applied into name + kDeltaSuffix and, when the
    // result has the listed size and sha256, renamed to FUpdateDir + name. Any failure of the
    // patch is logged (stage "delta") and the whole file is downloaded once instead.
    bool DownloadFile(const std::string& name);

    // The bytes DownloadFile would fetch for the file: its patch's size when the patch
    // applies, else its listed size (0 when the list gives none).
    int64_t PlannedBytes(const std::string& name) const;
    // Body bytes received by DownloadFile since the core was made.
    int64_t BytesFetched() const { return bytesFetched_; }

    // Beside FUpdateDir + name while a patch is used: the patch, and the file it rebuilds.
    static constexpr std::string_view kPatchSuffix = ".kelvane-patch";
    static constexpr std::string_view kDeltaSuffix = ".kelvane-delta";

    // Appends a line to kelvane.log in the application folder.
    void LogFailure(std::string_view stage, std::string_view file, std::string_view reason) const;

    // The window is closing: sets the stop request that the download loops test and releases
    // FSocket. Later DownloadFile calls fail at once without a socket. Call it from the
    // window's thread, never while DownloadFile runs.
    void ReleaseSocket();
    bool Closing() const { return closing_; }

    // True when the download loops must stop: cancel was pressed or the window is closing.
    // The wizard's loop over FFileList tests this before each file.
    bool StopRequested() const { return FCancelled || closing_; }

    const Settings& settings() const { return settings_; }
    void setCheckView(CheckView* view) { view_ = view; }

    // The wizard's state, by the names its flow uses.
    int32_t FPage = 0;                            // wizard page 1..5 (set by the wizard)
    std::unique_ptr<platform::IniFile> FIni;      // INI object last opened (see FetchFileList)
    std::string FAppDir;                          // application folder, ends in '/'
    std::string FCurrentVer;                      // installed version (read by the wizard)
    std::string FNewVer;                          // published version (set by the wizard)
    std::string FIniPath;                         // FAppDir + "tavu.ini"
    std::string FUpdateDir;                       // FAppDir + "Update/"
    std::string FBackDir;                         // FAppDir + "BackFile/"
    std::unique_ptr<platform::TcpClient> FSocket; // connection of DownloadFile
    std::vector<std::string> FFileList;           // names of the release's files, in list order
    int32_t FResumeFrom = 0;                      // first byte asked for by the last download
    bool FRangeOk = false;                        // the last download's answer carried a byte range
    std::atomic<bool> FCancelled{false};          // cancel pressed; may be set from any thread

    // The catalogue's HTTP client; it keeps its cookies for the life of the core.
    platform::HttpClient HTTPFiles;

    // Where a listed name lives locally: FUpdateDir + name, with `\` as a separator and
    // letter case matched against what exists.
    std::filesystem::path LocalPathOf(std::string_view name) const;

    // Name of the file beside a download that remembers the server's validator (ETag or
    // Last-Modified) of the release it belongs to; it stays until the cleanup after the
    // install.
    static std::string ValidatorFileName(std::string_view name);

private:
    struct HeaderResult;
    class DownloadRun;
    enum class Outcome { Complete, Cancelled, Failed };
    // One file to bring from the server into the update folder.
    struct Transfer {
        std::filesystem::path localPath;
        bool inSubfolder = false; // its folder inside the update folder may have to be made
        std::string remotePath;
        std::string sha256; // expected, or empty
        int64_t size = -1;  // expected, or -1
    };

    void showStatus(const std::string& text);
    void showProgress(int position);
    std::vector<std::string> checkedNames(const std::vector<std::string>& names) const;
    MinisignPublicKey signingKey(const std::string& signature, const KelvaneState& state) const;
    TrustedComment checkSignature(const std::string& list, const std::string& signature,
                                  const KelvaneState& state) const;
    void rememberKeyChanges(const TrustedComment& comment, KelvaneState state) const;
    void checkRollout(const TrustedComment& comment) const;
    enum class ListUse { Take, CheckOnly };
    void fetchFileList(ListUse use);
    Transfer wholeFileTransfer(const std::string& name) const;
    bool patchApplies(const std::string& name, const ListedFile& listed,
                      const Transfer& whole) const;
    Outcome downloadPatched(const std::string& name, const ListedFile& listed,
                            const Transfer& whole);
    Outcome download(const Transfer& transfer);
    void openConnection(platform::ThroughputFloor& floor);
    HeaderResult readHeaders(platform::ThroughputFloor& floor);

    Settings settings_;
    CheckView* view_;
    Timeouts timeouts_;
    bool closing_ = false;
    std::map<std::string, ListedFile> listed_; // ListedNameKey -> what the list says
    std::optional<HealthCheck> healthCheck_;
    int64_t bytesFetched_ = 0;
};

// Reads from connection until the text read so far ends in terminator, one byte per read,
// each after a wait of at most waitMs, and returns it, terminator included. Returns an empty
// text when it stops without the terminator: the connection closed or failed to deliver, the
// wait ran out, form.StopRequested() became true, or the text grew beyond kMaxHeaderLine
// bytes plus the terminator. With a floor, each byte counts towards it, no wait runs past its
// window, and reading stops once it is too slow. Raises platform::TcpError on a connection
// error.
std::string ReadUntil(const TKelvaneCore& form, platform::TcpClient& connection, int waitMs,
                      std::string_view terminator, platform::ThroughputFloor* floor = nullptr);

} // namespace kelvane
