// A driver that answers modal windows on behalf of a user, so that code which runs a modal
// window (QDialog::exec and the like) can be exercised unattended on the offscreen platform.
//
// Queue one answer per modal window expected, in the order they will appear, then run the code
// that opens them. The driver polls for the active modal widget; each new one receives the next
// answer. An answer may itself open further modal windows synchronously (trigger a Save that
// asks for a file name): they are answered from the queue as well. Nothing can hang: a modal
// window that appears with no answer left, or that is still open when the driver's patience
// runs out, is closed by force and noted as a failure.
//
// Windows with the dynamic property "closesByItself" set to true (progress windows) are left
// alone.
#pragma once

#include <QFileDialog>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace engine::ui::testing {

class ModalDriver : public QObject {
    Q_OBJECT
public:
    using Answer = std::function<void(QWidget* window)>;

    explicit ModalDriver(std::chrono::milliseconds patience = std::chrono::seconds(30));
    ~ModalDriver() override;

    // Queues the answer to the next modal window.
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
    // The titles of all modal windows the driver has seen, in order.

    void fail(const std::string& failure) { failures_.push_back(failure); }
    static std::string describe(QWidget* window);
    // Ends a window's modal loop without asking it anything.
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
// Presses a button of a message box; stores its text first when `text` is given.
ModalDriver::Answer pressMessageButton(QMessageBox::StandardButton button,
                                       std::string* text = nullptr);
// Picks a file in a (non-native) file dialog: selects the filter with that index, types the
// path and accepts.
ModalDriver::Answer chooseFile(std::string path, int filterIndex = 0,
                               std::vector<std::string>* filtersSeen = nullptr);
// Cancels any dialog.
ModalDriver::Answer cancelDialog();
// Chooses "print to file" as PDF with that path in Qt's print dialog and accepts it.
ModalDriver::Answer printToPdf(std::string path);

} // namespace engine::ui::testing
