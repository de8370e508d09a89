// The Qt application of a test process that needs fonts or images (offscreen platform).
#pragma once

namespace engine_test {

// Creates the process's QGuiApplication once (offscreen platform unless QT_QPA_PLATFORM says).
void ensureGuiApplication();

} // namespace engine_test
