// The Qt application object for windows shown by a library or a program that may run
// without a display.
#pragma once

class QApplication;

namespace platform::dialogs {

// The process's QApplication, created on first need when there is none and a display is
// configured (QT_QPA_PLATFORM, DISPLAY or WAYLAND_DISPLAY set). Returns nullptr when the
// process has a QCoreApplication or QGuiApplication of another kind, or no display is
// configured. A display that is configured but cannot be reached never aborts the process:
// the application then runs on the offscreen platform and windowsAvailable() is false.
// An application created here lives until the process ends.
QApplication* ensureApplication();

// True when a modal window can be shown now: a QApplication exists, this is its thread,
// and it is not the offscreen stand-in for an unreachable display.
bool windowsAvailable();

} // namespace platform::dialogs
