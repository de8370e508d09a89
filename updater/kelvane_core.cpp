/*
 * Sets up the update core's shared state: its paths, the download socket and the HTTP client, with
 * small helpers for status, log lines and local names. The constructor builds the paths once, and
 * the helpers rely on them afterwards.
 */
#include "updater/kelvane_core.h"

#include "platform/files/files.h"

namespace kelvane {

// HTTPFiles is declared ahead of timeouts_ and so is built first; it must take its limits from the
// parameter, as timeouts_ has no value yet.
TKelvaneCore::TKelvaneCore(std::string appDir, Settings settings, CheckView* view,
                           Timeouts timeouts)
    : HTTPFiles(platform::HttpClientOptions{.readTimeoutMs = timeouts.catalogueReadMs,
                                            .throughput = timeouts.throughput()}),
      settings_(std::move(settings)), view_(view), timeouts_(timeouts) {
    if (appDir.empty() || appDir.back() != '/')
        appDir += '/';
    FAppDir = std::move(appDir);
    FIniPath = FAppDir + "tavu.ini";
    FUpdateDir = FAppDir + "Update/";
    FBackDir = FAppDir + "BackFile/";
    FSocket = std::make_unique<platform::TcpClient>();
}

TKelvaneCore::~TKelvaneCore() = default;

void TKelvaneCore::ReleaseSocket() {
    // Set before the socket goes, so that StopRequested is already true once FSocket is null.
    closing_ = true;
    FSocket.reset();
}

void TKelvaneCore::showStatus(const std::string& text) {
    if (view_ != nullptr)
        view_->setCheckStatus(text);
}

void TKelvaneCore::showProgress(int position) {
    if (view_ != nullptr)
        view_->setCheckProgress(position);
}

std::filesystem::path TKelvaneCore::LocalPathOf(std::string_view name) const {
    return platform::resolveCaseInsensitive(FUpdateDir, name);
}

void TKelvaneCore::LogFailure(std::string_view stage, std::string_view file,
                              std::string_view reason) const {
    FailureLog(FAppDir).Append(stage, file, reason);
}

std::string TKelvaneCore::ValidatorFileName(std::string_view name) {
    return std::string(name) + ".kelvane-validator";
}

} // namespace kelvane
