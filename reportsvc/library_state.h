// Process-wide state of the library that lives outside any one report host: the application
// window handle, the rule that only one call runs at a time, and the check that a call which
// opens windows can open them. Internal; none of this is exported from libdorvik.so.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace dorvik {

// The window handle of the library's application object: the X11 window id of the host's main
// window, which owns the library's modal windows while DesignReport or PrintViewReport runs,
// and 0 (none) at every other time.
std::uint32_t applicationWindowHandle();
void setApplicationWindowHandle(std::uint32_t handle);

// Held for the whole of one export call. Only one call can hold it: a call made while another
// runs (from another thread, or re-entered from inside a designer or preview) does not get it.
class CallGuard {
public:
    CallGuard();
    ~CallGuard();
    CallGuard(const CallGuard&) = delete;
    CallGuard& operator=(const CallGuard&) = delete;

    explicit operator bool() const { return acquired_; }

private:
    bool acquired_;
};

// True when this thread can show modal windows now. Creates the QApplication when the host has
// none and a display is configured; false without a display, with an unreachable display, with
// a non-widget Qt application of the host, or on a thread other than the application's.
bool windowsCanOpen();

// Empty when the SQLite functions this library calls are SQLCipher's; otherwise the path of the
// plain SQLite library that the process loaded ahead of it (a host that links libsqlite3, or
// loaded it globally). Mixing the two crashes or silently drops the encryption, so calls refuse
// to run then.
std::string foreignSqliteLibrary();

// Writes "dorvik: <call>: <text>" and a line end to standard error: the report for failures
// that happen outside a call's guarded steps, where no message box can be the answer, and the
// reason beside a message box whose text is fixed.
void reportCallFailure(std::string_view call, std::string_view text);

} // namespace dorvik
