/*
 * Polls for the active popup or modal widget from inside whatever event loop is running, and hands
 * each new window to the next queued answer. answered_ remembers the windows already served until
 * they hide, so a window that stays open doesn't use up a second answer. The free functions build
 * answers that act on Qt's standard dialogs and menus; one that can't handle its window closes it,
 * so that the modal loop ends.
 */
#include "tests/support/modal_driver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>
#include <algorithm>

namespace testsupport {

namespace {
constexpr int kPollMilliseconds = 10;
} // namespace

// The patience is one budget for the driver's whole life, counted from construction, not per
// window. With 30 seconds, a window first shown at second 29 has about one second left.
ModalDriver::ModalDriver(std::chrono::milliseconds patience)
    : deadline_(std::chrono::steady_clock::now() + patience) {
    QTimer::singleShot(kPollMilliseconds, this, &ModalDriver::poll);
}

ModalDriver::~ModalDriver() {
    stopped_ = true;
}

void ModalDriver::answer(Answer answer) {
    answers_.push_back(std::move(answer));
}

std::string ModalDriver::describe(QWidget* window) {
    return std::string(window->metaObject()->className()) + " \"" +
           window->windowTitle().toStdString() + "\"";
}

// done() ends QDialog::exec() with Rejected without going through reject(), which a dialog may
// override to ask something.
void ModalDriver::forceClose(QWidget* window) {
    if (auto* menu = qobject_cast<QMenu*>(window))
        menu->close();
    else if (auto* dialog = qobject_cast<QDialog*>(window))
        dialog->done(QDialog::Rejected);
    else
        window->close();
}

bool ModalDriver::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Hide) {
        // Shown again later, the same window is a new appearance that needs a new answer.
        std::erase_if(answered_, [watched](const QPointer<QWidget>& window) {
            return !window || window == watched;
        });
        watched->removeEventFilter(this);
    }
    return QObject::eventFilter(watched, event);
}

void ModalDriver::poll() {
    if (stopped_)
        return;
    // Re-armed before answering: an answer may run a nested event loop (a modal window of its
    // own), and the next poll must run inside it.
    QTimer::singleShot(kPollMilliseconds, this, &ModalDriver::poll);

    // A popup (a context menu) opened from a modal window lies above it.
    QWidget* window = QApplication::activePopupWidget();
    if (!window)
        window = QApplication::activeModalWidget();
    // Checked before the deadline, so a window that closes by itself may stay open beyond the
    // patience.
    if (!window || !window->isVisible() || window->property("closesByItself").toBool())
        return;
    // Tested before the answered check, so this also ends a window whose answer left it open. Once
    // the deadline has passed, queued answers are no longer used.
    if (std::chrono::steady_clock::now() > deadline_) {
        fail("still open when the driver's patience ran out: " + describe(window));
        forceClose(window);
        return;
    }
    // A QPointer turns null when its widget is destroyed, so a new window at a reused address
    // isn't taken for an answered one.
    const bool answered = std::any_of(answered_.begin(), answered_.end(),
                                      [window](const QPointer<QWidget>& w) { return w == window; });
    if (answered)
        return;
    // Recorded before the answer runs, because a poll nested inside that answer would otherwise
    // give this window the next answer too.
    answered_.emplace_back(window);
    window->installEventFilter(this);
    if (answers_.empty()) {
        fail("unexpected modal window: " + describe(window));
        forceClose(window);
        return;
    }
    // Taken off the queue before the call: windows that the answer opens are served by nested
    // polls, which must find the following answer at the front.
    Answer next = std::move(answers_.front());
    answers_.pop_front();
    next(window);
}

// The answer keeps the raw pointers, so both strings must still exist when it runs. A window of
// another class is closed without an entry in failures(); the template ModalDriver::answer records
// one.
ModalDriver::Answer pressMessageButton(QMessageBox::StandardButton button, std::string* text,
                                       std::string* title) {
    return [button, text, title](QWidget* window) {
        auto* box = qobject_cast<QMessageBox*>(window);
        if (!box) {
            ModalDriver::forceClose(window);
            return;
        }
        if (text)
            *text = box->text().toStdString();
        if (title)
            *title = box->windowTitle().toStdString();
        if (QAbstractButton* pressed = box->button(button))
            pressed->click();
        else
            ModalDriver::forceClose(window);
    };
}

ModalDriver::Answer chooseFile(std::string path, int filterIndex,
                               std::vector<std::string>* filtersSeen) {
    return [path = std::move(path), filterIndex, filtersSeen](QWidget* window) {
        auto* dialog = qobject_cast<QFileDialog*>(window);
        if (!dialog) {
            ModalDriver::forceClose(window);
            return;
        }
        const QStringList filters = dialog->nameFilters();
        if (filtersSeen) {
            filtersSeen->clear();
            for (const QString& filter : filters)
                filtersSeen->push_back(filter.toStdString());
        }
        // An index outside the list leaves the dialog's filter as it is: with two filters, 1
        // selects the second, while 2 or -1 changes nothing.
        if (filterIndex >= 0 && filterIndex < filters.size())
            dialog->selectNameFilter(filters[filterIndex]);
        // The path goes straight into the file name field: selectFile() leaves that field
        // alone while it has the keyboard focus, which a shown dialog may have given it.
        const QFileInfo chosen(QString::fromStdString(path));
        dialog->setDirectory(chosen.absolutePath());
        if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            name->setText(chosen.absoluteFilePath());
        else
            dialog->selectFile(chosen.absoluteFilePath());
        // The call is virtual, so QFileDialog's own accept() and its checks still run.
        static_cast<QDialog*>(dialog)->accept(); // public in QDialog
        if (dialog->isVisible())                 // refused (no such file): cancel rather than wait
            ModalDriver::forceClose(dialog);
    };
}

ModalDriver::Answer enterText(std::string text, std::string* label) {
    return [text = std::move(text), label](QWidget* window) {
        auto* dialog = qobject_cast<QInputDialog*>(window);
        if (!dialog) {
            ModalDriver::forceClose(window);
            return;
        }
        if (label)
            *label = dialog->labelText().toStdString();
        dialog->setTextValue(QString::fromStdString(text));
        dialog->accept();
    };
}

ModalDriver::Answer clickMenuEntry(std::string objectName, std::vector<std::string>* entries) {
    return [objectName = std::move(objectName), entries](QWidget* window) {
        auto* menu = qobject_cast<QMenu*>(window);
        if (!menu) {
            ModalDriver::forceClose(window);
            return;
        }
        QAction* wanted = nullptr;
        if (entries)
            entries->clear();
        for (QAction* entry : menu->actions()) {
            if (entries && !entry->isSeparator())
                entries->push_back(entry->objectName().toStdString());
            // The loop doesn't stop at a match, so that entries gets the whole menu; with
            // duplicate names the last one wins.
            if (entry->objectName() == QString::fromStdString(objectName))
                wanted = entry;
        }
        if (!wanted || !wanted->isEnabled()) {
            menu->close();
            return;
        }
        // As a user with the keyboard: highlight the entry, then Return (which opens a submenu
        // or triggers the command).
        menu->setActiveAction(wanted);
        // sendEvent delivers the key before it returns, so a dialog opened by the command is
        // answered by polls nested in this call.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(menu, &press);
    };
}

ModalDriver::Answer cancelDialog() {
    return [](QWidget* window) { ModalDriver::forceClose(window); };
}

ModalDriver::Answer printToPdf(std::string path) {
    return [path = std::move(path)](QWidget* window) {
        // Qt's own print dialog lists "Print to File (PDF)" after the printers, with a file
        // name field.
        if (auto* printers = window->findChild<QComboBox*>(QStringLiteral("printers"))) {
            // If several entries mention PDF the last one is chosen; if none does, the current
            // printer stays selected.
            for (int i = 0; i < printers->count(); ++i) {
                if (printers->itemText(i).contains(QStringLiteral("PDF")))
                    printers->setCurrentIndex(i);
            }
        }
        auto* fileName = window->findChild<QLineEdit*>(QStringLiteral("filename"));
        auto* dialog = qobject_cast<QDialog*>(window);
        if (!fileName || !dialog) {
            ModalDriver::forceClose(window);
            return;
        }
        fileName->setText(QString::fromStdString(path));
        dialog->accept();
    };
}

} // namespace testsupport
