/*
 * Starts a timer that fires inside the event loop of a modal window's exec(), so the call has to
 * come before the window opens. Each call has its own timer, which ends at the first visible modal
 * window or at the limit.
 */
#include "modal_driver.h"

#include <QApplication>
#include <QTimer>
#include <gtest/gtest.h>

namespace platform::dialogs::testing {

void whenModalAppears(std::function<void(QWidget*)> action, int limitMs) {
    constexpr int kPollMs = 20;
    auto* timer = new QTimer;
    auto waited = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, waited, limitMs, action]() {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal->isVisible()) {
            // Stopped before the action runs: an action that spins an event loop would otherwise
            // be started a second time.
            timer->stop();
            timer->deleteLater();
            action(modal);
            return;
        }
        *waited += kPollMs;
        if (*waited >= limitMs) {
            timer->stop();
            timer->deleteLater();
            ADD_FAILURE() << "no modal window appeared within " << limitMs << " ms";
            for (QWidget* widget : QApplication::topLevelWidgets())
                widget->close();
        }
    });
    timer->start(kPollMs);
}

} // namespace platform::dialogs::testing
