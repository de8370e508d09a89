#include "reportsvc/library_state.h"

#include <cstdio>
#include <dlfcn.h>
#include <sqlite3.h>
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

std::string foreignSqliteLibrary() {
    // sqlite3_key exists in SQLCipher only; sqlite3_open_v2 in every SQLite. Both must come from
    // the same library, as the dynamic linker resolved them for this one.
    Dl_info open{};
    Dl_info key{};
    if (!dladdr(reinterpret_cast<void*>(&sqlite3_open_v2), &open) ||
        !dladdr(reinterpret_cast<void*>(&sqlite3_key), &key))
        return {};
    if (open.dli_fbase == key.dli_fbase)
        return {};
    return open.dli_fname ? open.dli_fname : "another SQLite library";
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
