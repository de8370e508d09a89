// The window-less core of the Kelvane update wizard: the wizard's state, the update catalogue
// (version document and file list) and the resumable download of each listed file.
//
// The wizard form owns one TKelvaneCore (or derives from it) and runs everything on its own
// thread. The fields keep the names the wizard's flow uses for them.
#pragma once

#include "platform/http/http_client.h"
#include "platform/ini/ini_file.h"
#include "platform/tcp/tcp_client.h"
#include "updater/check_view.h"
#include "updater/settings.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane {

// A failure of FetchFileList that is not a network or file error: a refused name, a list
// beyond the size limit.
class CatalogueError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Waits used by the network operations. The defaults are the product's; tests shorten them.
struct Timeouts {
    int catalogueReadMs = 5000;   // FetchEdition / FetchFileList: longest wait for data
    int headerByteWaitMs = 60000; // DownloadFile: wait for each header byte
    int bodyReceiveMs = 60000;    // DownloadFile: wait for each body receive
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
    // out empty.
    void FetchEdition(std::string& out);

    // Creates the update folder when missing, fetches the file list, saves it (body + CR LF)
    // as FUpdateDir + "updatefilelist.ini", leaves its reader in FIni and fills FFileList with
    // its section names in document order. Moves the progress to 40, 50, 60. Raises on any
    // failure, including a refused name or a list beyond the size limit; FFileList is then
    // unchanged and FIni empty.
    void FetchFileList();

    // Brings the listed file, complete, into the update folder, resuming a partial file. True
    // when FUpdateDir + name is now the complete file of the current release (and matches its
    // sha256 key when the list gives one), and also when a cancel stopped the transfer; false
    // on every failure. Raises nothing. Clears FCancelled when it starts.
    bool DownloadFile(const std::string& name);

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

    // Name of the file beside a partial download that remembers the server's validator
    // (ETag or Last-Modified) of the release it belongs to.
    static std::string ValidatorFileName(std::string_view name);

private:
    struct HeaderResult;
    enum class Outcome { Complete, Cancelled, Failed };

    void showStatus(const std::string& text);
    void showProgress(int position);
    std::vector<std::string> checkedNames(const std::vector<std::string>& names) const;
    Outcome download(const std::string& name);
    HeaderResult readHeaders(bool isGet);

    Settings settings_;
    CheckView* view_;
    Timeouts timeouts_;
    bool closing_ = false;
    std::map<std::string, std::string> checksums_; // lower-case name -> sha256 from the list
};

// Reads from connection until the text read so far ends in terminator, one byte per read,
// each after a wait of at most waitMs, and returns it, terminator included. Returns an empty
// text when it stops without the terminator: the connection closed or failed to deliver, the
// wait ran out, form.StopRequested() became true, or the text grew beyond kMaxHeaderLine
// bytes plus the terminator. Raises platform::TcpError on a connection error.
std::string ReadUntil(const TKelvaneCore& form, platform::TcpClient& connection, int waitMs,
                      std::string_view terminator);

} // namespace kelvane
