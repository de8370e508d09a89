// Answers a modal window in a test as a user would: a timer polls for the active modal
// widget and hands it to the test's action. The wait is bounded: after the limit every top
// level window is closed, so exec() returns and the test fails instead of hanging.
#pragma once

#include <QWidget>
#include <functional>

namespace platform::dialogs::testing {

void whenModalAppears(std::function<void(QWidget*)> action, int limitMs = 10000);

} // namespace platform::dialogs::testing
