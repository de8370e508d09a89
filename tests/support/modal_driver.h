// Answers modal windows and popup menus on behalf of a user, so that code which runs a modal
// loop (QDialog::exec, QMenu::exec, the message boxes and file dialogs of platform/dialogs) can
// be exercised unattended on the offscreen platform. Every window test uses it.
//
// Queue one answer per window expected, in the order they will appear, then run the code that
// opens them. The driver polls for the active popup or modal widget; each new one receives the
// next answer. An answer may itself open further windows synchronously (trigger a Save that asks
// for a file name): they are answered from the queue as well. Nothing can hang: a window that
// appears with no answer left, or that is still open when the driver's patience runs out, is
// closed by force and noted as a failure.
//
// Windows with the dynamic property "closesByItself" set to true (progress windows) are left
// alone.
#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

class ModalDriver : public QObject {
    Q_OBJECT
public:
    using Answer = std::function<void(QWidget* window)>;

    explicit ModalDriver(std::chrono::milliseconds patience = std::chrono::seconds(30));
    ~ModalDriver() override;

    // Queues the answer to the next window.
    void answer(Answer answer);
    // Queues an answer for a window of class W; a window of another class is a failure and is
    // closed.
    template <typename W, typename F> void answer(F handler) {
        answer(Answer([this, handler](QWidget* window) {
            if (W* typed = qobject_cast<W*>(window)) {
                handler(typed);
                return;
            }
            fail("expected a " + std::string(W::staticMetaObject.className()) + ", got " +
                 describe(window));
            forceClose(window);
        }));
    }

    std::size_t pendingAnswers() const { return answers_.size(); }
    // What went wrong so far: unexpected windows, windows of the wrong class, windows closed by
    // force when the patience ran out.
    const std::vector<std::string>& failures() const { return failures_; }

    void fail(const std::string& failure) { failures_.push_back(failure); }
    static std::string describe(QWidget* window);
    // Ends a window's modal loop (or closes a popup) without asking it anything.
    static void forceClose(QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void poll();

    std::deque<Answer> answers_;
    std::vector<QPointer<QWidget>> answered_; // answered and still shown
    std::vector<std::string> failures_;
    std::chrono::steady_clock::time_point deadline_;
    bool stopped_ = false;
};

// Ready-made answers.
// Presses a button of a message box; stores its text (and title) first when asked to.
ModalDriver::Answer pressMessageButton(QMessageBox::StandardButton button,
                                       std::string* text = nullptr, std::string* title = nullptr);
// Picks a file in a (non-native) file dialog: selects the filter with that index, types the
// path and accepts.
ModalDriver::Answer chooseFile(std::string path, int filterIndex = 0,
                               std::vector<std::string>* filtersSeen = nullptr);
// Types a text into a QInputDialog and accepts it; stores the label first when asked to.
ModalDriver::Answer enterText(std::string text, std::string* label = nullptr);
// Clicks the entry of a popup menu whose action has that object name (a submenu's entry opens
// the submenu, which needs an answer of its own). Stores the object names of the menu's entries
// first when asked to.
ModalDriver::Answer clickMenuEntry(std::string objectName,
                                   std::vector<std::string>* entries = nullptr);
// Cancels any dialog.
ModalDriver::Answer cancelDialog();
// Chooses "print to file" as PDF with that path in Qt's print dialog and accepts it.
ModalDriver::Answer printToPdf(std::string path);

} // namespace testsupport
