#include "reportsvc/library_state.h"

#include "platform/dialogs/application.h"

#include <cstdio>
#include <string>

namespace dorvik {

namespace {

std::atomic<std::uint32_t> windowHandle{0};
std::atomic<bool> callRunning{false};

} // namespace

std::uint32_t applicationWindowHandle() {
    return windowHandle.load();
}

void setApplicationWindowHandle(std::uint32_t handle) {
    windowHandle.store(handle);
}

CallGuard::CallGuard() {
    bool expected = false;
    acquired_ = callRunning.compare_exchange_strong(expected, true);
}

CallGuard::~CallGuard() {
    if (acquired_)
        callRunning.store(false);
}

bool windowsCanOpen() {
    platform::dialogs::ensureApplication();
    return platform::dialogs::windowsAvailable();
}

void reportCallFailure(std::string_view call, std::string_view text) {
    std::string line = "dorvik: ";
    line += call;
    line += ": ";
    line += text;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

} // namespace dorvik
