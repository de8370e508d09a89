// TFKelvane, the update wizard's window: five pages (welcome, checking, download, finished,
// failed), one main button whose caption selects its action, and a cancel button.
//
// All work runs on the window's thread inside the button handlers and blocks the window; it
// handles pending window events only at three points of the check-and-download flow (before
// the version check, before the first file and after each file). The wizard's state lives in
// the fields of TKelvaneCore, which the form derives from.
#pragma once

#include "updater/apply.h"
#include "updater/check_view.h"
#include "updater/kelvane_core.h"
#include "updater/settings.h"

#include <QDialog>
#include <filesystem>
#include <functional>
#include <string>

class QFrame;
class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace kelvane {

// What the wizard asks of the desktop shell. Results are not looked at.
struct ShellActions {
    std::function<void(const std::string& address)> openWebAddress;
    std::function<void(const std::filesystem::path& file)> openFile;

    // The desktop's: platform/shell, starting an executable file detached.
    static ShellActions Desktop();
};

struct WizardOptions {
    // The application folder: the program passes its executable's folder, tests any folder.
    std::string appDir;
    Settings settings;
    Timeouts timeouts;
    ShellActions shell = ShellActions::Desktop();
};

class TFKelvane : public QDialog, public TKelvaneCore, private CheckView {
public:
    // Builds the window and runs FormCreate. When tavu.ini is missing this shows its message
    // box before returning and requests the end of the application.
    explicit TFKelvane(WizardOptions options);
    ~TFKelvane() override;

    // Shows the page of FPage; on pages 4 and 5 the main button reads "确定" and is enabled,
    // and cancel is disabled.
    void ShowPage();

    // True once the wizard has requested the end of the application; the main button does
    // nothing after that.
    bool EndRequested() const { return endRequested_; }

    // The components, by their designer names.
    QLabel* Image1 = nullptr;
    QGroupBox* RzGroupBox1 = nullptr;
    QPushButton* Rbtn_Next = nullptr;
    QPushButton* Rbtn_Cancel = nullptr;
    QFrame* p1 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QFrame* p2 = nullptr;
    QLabel* Label7 = nullptr;
    QLabel* Label8 = nullptr;
    QLabel* Label6 = nullptr;
    QProgressBar* pgbCheck = nullptr;
    QFrame* p3 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Label14 = nullptr;
    QLabel* Label15 = nullptr;
    QProgressBar* pgbDownFile = nullptr;
    QFrame* p4 = nullptr;
    QLabel* Label9 = nullptr;
    QLabel* Label10 = nullptr;
    QLabel* Label12 = nullptr;
    QLabel* Label11 = nullptr;
    QLabel* Label13 = nullptr;
    QFrame* p5 = nullptr;
    QLabel* Label21 = nullptr;
    QLabel* Label16 = nullptr;

protected:
    // Esc presses the cancel button when it is enabled, and does nothing otherwise.
    void reject() override;
    // The user closes the window: FormClose, then the window closes.
    void closeEvent(QCloseEvent* event) override;

private:
    void buildComponents();
    void FormCreate();
    void RecoverFromInterruptedInstall();
    InstallFolders Folders() const;
    void Rbtn_NextClick();
    void Rbtn_CancelClick();
    void FormClose();
    void Label11Click();

    void CheckAndDownload();
    void InstallBranch();
    void FinishBranch();
    void ShowFailure(const char* message);
    void SetCountLine(int total, int left);
    // Label15: the bytes fetched so far against those planned (a patch's when it applies).
    void SetBytesLine(int64_t fetched, int64_t planned);
    void SetLabelText(QLabel* label, const char* text);
    void HandlePendingEvents();
    void RequestEnd();
    // Runs a handler; an error that escapes it goes to the general error display.
    void RunHandler(void (TFKelvane::*handler)());

    // CheckView: the checking page's status line and progress bar.
    void setCheckStatus(const std::string& text) override;
    void setCheckProgress(int position) override;

    ShellActions shell_;
    bool endRequested_ = false;
};

} // namespace kelvane
