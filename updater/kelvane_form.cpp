#include "updater/kelvane_form.h"

#include "platform/dialogs/dialogs.h"
#include "platform/files/files.h"
#include "platform/ini/ini_file.h"
#include "platform/shell/shell.h"
#include "updater/apply.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStyleOptionProgressBar>
#include <QStylePainter>
#include <QThread>
#include <algorithm>

namespace kelvane {
namespace {

// Captions of the main button; the button's caption selects its action.
constexpr const char* kNextCaption = "下一步";
constexpr const char* kInstallCaption = "更新";
constexpr const char* kConfirmCaption = "确定";

// Texts of the outcome and failure lines.
constexpr const char* kUpdateDone = "更新完成";
constexpr const char* kNetworkError = "网络错误，请检查网络连接是否正确!";
constexpr const char* kDownloadError = "下载更新文件出错!";
constexpr const char* kBackupError = "读取更新文件列表失败!";
constexpr const char* kCopyError = "复制文件出错!";
constexpr const char* kCleanupError = "删除备份文件失败!";
// The release's health check failed: the install was rolled back.
constexpr const char* kHealthCheckError = "新版本检查未通过，已恢复为原来的版本!";
// A signed file list whose time has passed: the server's update information is out of date.
constexpr const char* kOutOfDateError = "更新信息已过期，请稍后再试!";
// Told once at start when an interrupted install was found and rolled back.
constexpr const char* kRecoveredNotice = "上次升级没有完成，已恢复为升级前的文件。";
constexpr const char* kRecoveryFailedNotice = "上次升级没有完成，恢复升级前的文件失败!";
constexpr const char* kNoticeTitle = "提示信息";

constexpr const char* kMainProgram = "duvuvov.exe";

// The buttons' frame and face, a warm face while the mouse is over them, and the rule line
// drawn as the top edge of an otherwise invisible group box.
constexpr const char* kStyleSheet = R"(
QPushButton#Rbtn_Next, QPushButton#Rbtn_Cancel {
    border: 1px solid rgb(0, 60, 116);
    background-color: rgb(244, 244, 240);
    color: black;
    padding: 0px;
}
QPushButton#Rbtn_Next:focus, QPushButton#Rbtn_Cancel:focus {
    border: 2px solid rgb(0, 60, 116);
}
QPushButton#Rbtn_Next:hover, QPushButton#Rbtn_Cancel:hover {
    background-color: rgb(255, 231, 162);
}
QPushButton#Rbtn_Next:pressed, QPushButton#Rbtn_Cancel:pressed {
    background-color: rgb(240, 205, 120);
}
QPushButton#Rbtn_Next:disabled, QPushButton#Rbtn_Cancel:disabled {
    color: rgb(150, 150, 150);
}
QGroupBox#RzGroupBox1 {
    border: none;
    border-top: 2px groove rgb(160, 160, 160);
    margin: 0px;
    padding: 0px;
}
)";

QString text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// A progress bar that shows a range of nothing (maximum 0, as for an empty file list) as
// complete rather than as Qt's endlessly moving "busy" bar.
class ProgressBar : public QProgressBar {
public:
    using QProgressBar::QProgressBar;

protected:
    void paintEvent(QPaintEvent* event) override {
        if (maximum() != minimum()) {
            QProgressBar::paintEvent(event);
            return;
        }
        QStylePainter painter(this);
        QStyleOptionProgressBar option;
        initStyleOption(&option);
        option.minimum = 0;
        option.maximum = 1;
        option.progress = 1;
        painter.drawControl(QStyle::CE_ProgressBar, option);
    }
};

// A label shown as a web link that reports a click of the left mouse button.
class LinkLabel : public QLabel {
public:
    LinkLabel(QWidget* parent, std::function<void()> onClick)
        : QLabel(parent), onClick_(std::move(onClick)) {
        setCursor(Qt::PointingHandCursor);
        QFont underlined = font();
        underlined.setUnderline(true);
        setFont(underlined);
        QPalette blue = palette();
        blue.setColor(QPalette::WindowText, QColor(0, 0, 255));
        setPalette(blue);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            onClick_();
        QLabel::mouseReleaseEvent(event);
    }

private:
    std::function<void()> onClick_;
};

QFrame* makePanel(QWidget* parent, const char* name, int left, int top, int width, int height) {
    auto* panel = new QFrame(parent);
    panel->setObjectName(name);
    panel->setFrameShape(QFrame::NoFrame);
    panel->setGeometry(left, top, width, height);
    return panel;
}

// Labels size themselves to their text.
QLabel* makeLabel(QWidget* parent, const char* name, int left, int top, const char* caption,
                  bool bold = false) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    if (bold) {
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
    }
    label->setText(text(caption));
    label->adjustSize();
    label->move(left, top);
    return label;
}

QProgressBar* makeProgressBar(QWidget* parent, const char* name) {
    auto* bar = new ProgressBar(parent);
    bar->setObjectName(name);
    bar->setGeometry(20, 200, 245, 20);
    bar->setMinimum(0);
    bar->setMaximum(100);
    bar->setValue(0);
    bar->setTextVisible(false);
    return bar;
}

QPushButton* makeButton(QWidget* parent, const char* name, int left, int top, const char* caption) {
    auto* button = new QPushButton(text(caption), parent);
    button->setObjectName(name);
    button->setGeometry(left, top, 75, 25);
    button->setAutoDefault(false);
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

// Posts the end of the event loop. A quit that arrives while no loop runs (before exec(), or
// in a processEvents() outside it) would be lost, so it waits for a running loop.
void postQuit() {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [] {
            if (QThread::currentThread()->loopLevel() > 0)
                QCoreApplication::quit();
            else
                postQuit();
        },
        Qt::QueuedConnection);
}

// What the configuration file can hold of a version text: an INI value ends at its line.
std::string recordableVersion(const std::string& version) {
    return version.substr(0, version.find_first_of(std::string_view("\r\n\0", 3)));
}

} // namespace

ShellActions ShellActions::Desktop() {
    return {
        .openWebAddress =
            [](const std::string& address) { (void)platform::shell::openWebAddress(address); },
        .openFile =
            [](const std::filesystem::path& file) { (void)platform::shell::openFile(file); },
    };
}

TFKelvane::TFKelvane(WizardOptions options)
    : TKelvaneCore(std::move(options.appDir), std::move(options.settings), nullptr,
                   options.timeouts),
      shell_(std::move(options.shell)) {
    setCheckView(this);
    buildComponents();
    FormCreate();
}

TFKelvane::~TFKelvane() = default;

void TFKelvane::buildComponents() {
    setObjectName("FKelvane");
    setWindowTitle(text("在线升级"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(400, 275);
    move(307, 161);
    // "宋体" where the system has it; a CJK font of the same size where it does not.
    QFont font;
    font.setFamilies({"SimSun", text("宋体"), "WenQuanYi Micro Hei", "Noto Sans CJK SC"});
    font.setPixelSize(12);
    setFont(font);
    setStyleSheet(text(kStyleSheet));

    Image1 = new QLabel(this);
    Image1->setObjectName("Image1");
    const QPixmap picture(":/kelvane/side.png");
    Image1->setPixmap(picture);
    Image1->setGeometry(0, 0, picture.width(), picture.height());

    RzGroupBox1 = new QGroupBox(this);
    RzGroupBox1->setObjectName("RzGroupBox1");
    RzGroupBox1->setGeometry(116, 222, 285, 9);

    p1 = makePanel(this, "p1", 120, 0, 267, 222);
    Label1 = makeLabel(p1, "Label1", 11, 13, "欢迎使用在线升级。", true);
    Label2 = makeLabel(p1, "Label2", 11, 37, "本程序可以帮助你升级Zenplar。");
    Label3 = makeLabel(p1, "Label3", 14, 204, "点击下一步可以进行在线升级...");

    p2 = makePanel(this, "p2", 116, 0, 274, 225);
    Label7 = makeLabel(p2, "Label7", 18, 12, "正在为您检查最新的程序，请稍后...");
    Label8 = makeLabel(p2, "Label8", 18, 35, "该过程可能需要几分钟。");
    Label6 = makeLabel(p2, "Label6", 21, 184, "");
    pgbCheck = makeProgressBar(p2, "pgbCheck");

    p3 = makePanel(this, "p3", 115, 0, 274, 225);
    Label4 = makeLabel(p3, "Label4", 18, 12, "正在为您下载升级文件,请稍后...");
    Label5 = makeLabel(p3, "Label5", 18, 36, "该过程可能需要几分钟。");
    Label14 = makeLabel(p3, "Label14", 265, 184, "");
    Label14->setAlignment(Qt::AlignRight | Qt::AlignTop);
    Label15 = makeLabel(p3, "Label15", 21, 184, "");
    pgbDownFile = makeProgressBar(p3, "pgbDownFile");

    p4 = makePanel(this, "p4", 117, 0, 281, 222);
    Label9 = makeLabel(p4, "Label9", 11, 13, "感谢使用在线升级。", true);
    Label10 = makeLabel(p4, "Label10", 11, 37, "没有发现有Zenplar新的更新。");
    Label12 = makeLabel(p4, "Label12", 12, 64, "如果想了解Tavora产品的最新发布动态，请关注：");
    Label11 = new LinkLabel(p4, [this] { RunHandler(&TFKelvane::Label11Click); });
    Label11->setObjectName("Label11");
    Label11->setText(QString::fromStdString(settings().VendorHost));
    Label11->adjustSize();
    Label11->move(12, 88);
    Label13 = makeLabel(p4, "Label13", 13, 112, "欢迎以后继续关注我们的产品更新。");

    p5 = makePanel(this, "p5", 117, 0, 281, 222);
    Label21 = makeLabel(p5, "Label21", 11, 13, "更新失败。", true);
    Label16 = makeLabel(p5, "Label16", 15, 34, "Label16");

    Rbtn_Next = makeButton(this, "Rbtn_Next", 228, 233, kNextCaption);
    Rbtn_Next->setDefault(true);
    Rbtn_Cancel = makeButton(this, "Rbtn_Cancel", 305, 233, "取消");
    setTabOrder(Rbtn_Next, Rbtn_Cancel);
    Rbtn_Next->setFocus();
    connect(Rbtn_Next, &QPushButton::clicked, this,
            [this] { RunHandler(&TFKelvane::Rbtn_NextClick); });
    connect(Rbtn_Cancel, &QPushButton::clicked, this,
            [this] { RunHandler(&TFKelvane::Rbtn_CancelClick); });

    for (QFrame* page : {p1, p2, p3, p4, p5})
        page->setVisible(false);
}

void TFKelvane::RunHandler(void (TFKelvane::*handler)()) {
    try {
        (this->*handler)();
    } catch (const std::exception& error) {
        platform::dialogs::showError(error.what(), {.widget = this});
    } catch (...) {
        platform::dialogs::showError("unknown error", {.widget = this});
    }
}

// FAppDir, FIniPath, FUpdateDir, FBackDir, FSocket and the empty FFileList were set up when
// the core was constructed.
void TFKelvane::FormCreate() {
    RecoverFromInterruptedInstall();
    try {
        const std::filesystem::path iniPath =
            platform::resolveCaseInsensitive(FAppDir, kConfigFileName);
        if (!platform::fileExists(iniPath)) {
            platform::dialogs::messageBox("找不到\"tavu.ini\"文件", kNoticeTitle,
                                          platform::dialogs::Buttons::Ok,
                                          platform::dialogs::Icon::None);
            RequestEnd();
        }
        FIni = std::make_unique<platform::IniFile>(iniPath);
        FCurrentVer = FIni->readString(kVersionSection, kVersionKey, "");
        FIni.reset();
        FPage = 1;
        ShowPage();
    } catch (const std::exception&) {
        FIni.reset(); // start-up stops at the failing step without a message
    }
}

// Before anything else: an install that a crash or a power loss interrupted is rolled back,
// and the user is told once. The version check then runs as usual.
void TFKelvane::RecoverFromInterruptedInstall() {
    Recovery recovery;
    try {
        recovery = RecoverInterruptedInstall(Folders());
    } catch (const std::exception& error) {
        recovery = {.found = true, .result = StepResult::Failed("", error.what())};
    }
    if (!recovery.found)
        return;
    for (const std::string& leftover : recovery.result.leftovers)
        LogFailure("recovery", "", leftover);
    if (recovery.result.ok() && recovery.finishedInstall) {
        // The install itself was complete, version included; only its cleanup was left.
        LogFailure("recovery", "", "the cleanup of a finished install was completed");
        return;
    }
    if (recovery.result.ok())
        LogFailure("recovery", "", "an interrupted install was rolled back");
    else
        LogFailure("recovery", recovery.result.file, recovery.result.reason);
    platform::dialogs::messageBox(recovery.result.ok() ? kRecoveredNotice : kRecoveryFailedNotice,
                                  kNoticeTitle, platform::dialogs::Buttons::Ok,
                                  platform::dialogs::Icon::None);
}

InstallFolders TFKelvane::Folders() const {
    return {FAppDir, FUpdateDir, FBackDir};
}

void TFKelvane::ShowPage() {
    p1->setVisible(FPage == 1);
    p2->setVisible(FPage == 2);
    p3->setVisible(FPage == 3);
    p4->setVisible(FPage == 4);
    p5->setVisible(FPage == 5);
    if (FPage == 4 || FPage == 5) {
        Rbtn_Next->setText(text(kConfirmCaption));
        Rbtn_Next->setEnabled(true);
        Rbtn_Cancel->setEnabled(false);
    }
}

void TFKelvane::Rbtn_NextClick() {
    if (endRequested_)
        return; // the end is on its way; a late press must not act again
    const std::string caption = Rbtn_Next->text().toStdString();
    if (caption == kConfirmCaption) {
        FinishBranch();
    } else if (caption == kInstallCaption) {
        InstallBranch();
    } else {
        ++FPage;
        if (FPage == 2)
            CheckAndDownload();
    }
}

void TFKelvane::CheckAndDownload() {
    // Stage 1: the published version.
    try {
        Rbtn_Next->setEnabled(false);
        ShowPage();
        pgbCheck->setMaximum(100);
        HandlePendingEvents();
        FetchEdition(FNewVer);
        pgbCheck->setValue(100);
    } catch (const std::exception& error) {
        LogFailure("version check", "edition.htm", error.what());
        ShowFailure(kNetworkError);
        return;
    }

    // Stage 2: the file list and the downloads.
    try {
        if (FNewVer == FCurrentVer) {
            // With a key, "no update" is said only from a fresh signed list of this version:
            // edition.htm is unsigned, and a path that keeps answering the installed version
            // must not hold the desk on it silently.
            if (!settings().PublicKeys.empty())
                CheckFileList();
            FPage = 4;
            ShowPage();
            return;
        }
        FetchFileList();
        FPage = 3;
        ShowPage();
        const int count = static_cast<int>(FFileList.size());
        pgbDownFile->setMaximum(count);
        SetCountLine(count, count);
        int64_t planned = 0;
        for (const std::string& name : FFileList)
            planned += PlannedBytes(name);
        const int64_t fetchedBefore = BytesFetched();
        SetBytesLine(0, planned);
        HandlePendingEvents();
        for (int i = 1; i <= count; ++i) {
            // Cancel, or a closed window, stops the loop before the next file.
            if (StopRequested())
                break;
            if (!DownloadFile(FFileList[static_cast<size_t>(i - 1)])) {
                ShowFailure(kDownloadError);
                return;
            }
            pgbDownFile->setValue(i);
            SetCountLine(count, count - i);
            // A patch given up on adds its whole file to what was planned.
            planned = std::max(planned, BytesFetched() - fetchedBefore);
            SetBytesLine(BytesFetched() - fetchedBefore, planned);
            HandlePendingEvents();
        }
        pgbDownFile->setValue(pgbDownFile->maximum());
        Rbtn_Next->setEnabled(true);
        Rbtn_Next->setText(text(kInstallCaption));
    } catch (const OutsideRolloutError& error) {
        // A staged release that has not reached this desk yet: for it there is no update.
        LogFailure("file list", "updatefilelist.htm", error.what());
        FPage = 4;
        ShowPage();
    } catch (const ExpiredReleaseError& error) {
        LogFailure("file list", "updatefilelist.htm", error.what());
        ShowFailure(kOutOfDateError);
    } catch (const std::exception& error) {
        LogFailure("file list", "updatefilelist.htm", error.what());
        ShowFailure(kDownloadError);
    }
}

void TFKelvane::InstallBranch() {
    const InstallFolders folders = Folders();
    InstallJournal plan;
    StepResult step;
    try {
        plan = PlanInstall(folders, FFileList);
        plan.versions = VersionChange{FCurrentVer, recordableVersion(FNewVer)};
        plan.healthCheck = HealthCheckOfRelease();
        for (JournalEntry& entry : plan.entries) {
            if (const ListedFile* listed = ListedFileOf(entry.name))
                entry.newFileMode = listed->mode;
        }
        step = BackUpInstalledFiles(folders, plan);
    } catch (const std::exception& error) {
        step = StepResult::Failed("", error.what());
    }
    if (!step.ok()) {
        LogFailure("backup", step.file, step.reason);
        ShowFailure(kBackupError);
        return;
    }

    try {
        step = InstallUpdatedFiles(folders, plan);
    } catch (const std::exception& error) {
        step = StepResult::Failed("", error.what());
    }
    if (!step.ok()) {
        LogFailure(step.healthCheck ? "health check" : "install", step.file, step.reason);
        try {
            if (StepResult rollback = RollBackInstall(folders, plan); !rollback.ok())
                LogFailure("rollback", rollback.file, rollback.reason);
            RefreshDatabaseBackup(folders);
        } catch (const std::exception& error) {
            LogFailure("rollback", "", error.what()); // the failure page follows all the same
        }
        ShowFailure(step.healthCheck ? kHealthCheckError : kCopyError);
        return;
    }

    // The new files and the new version are in; a failed cleanup leaves its journal for the
    // next start to finish.
    try {
        step = FinishInstall(folders, plan);
    } catch (const std::exception& error) {
        step = StepResult::Failed("", error.what());
    }
    for (const std::string& leftover : step.leftovers)
        LogFailure("cleanup", "", leftover);
    if (!step.ok()) {
        LogFailure("cleanup", step.file, step.reason);
        ShowFailure(kCleanupError);
        return;
    }
    FPage = 4;
    SetLabelText(Label10, kUpdateDone);
    ShowPage();
}

// The version was recorded by the install itself, so a window closed here loses nothing.
void TFKelvane::FinishBranch() {
    FIni.reset(); // the reader of the saved file list
    if (Label10->text().toStdString() == kUpdateDone)
        shell_.openFile(platform::resolveCaseInsensitive(FAppDir, kMainProgram));
    RequestEnd();
}

void TFKelvane::Rbtn_CancelClick() {
    FCancelled = true;
    RequestEnd();
}

void TFKelvane::FormClose() {
    // Also stops the download loop before its next file; the released socket is never used.
    ReleaseSocket();
}

void TFKelvane::Label11Click() {
    shell_.openWebAddress("http://" + settings().VendorHost);
}

void TFKelvane::reject() {
    if (Rbtn_Cancel->isEnabled() && Rbtn_Cancel->isVisible())
        Rbtn_Cancel->click();
}

void TFKelvane::closeEvent(QCloseEvent* event) {
    // When the end was requested, the closing comes from the application's end, not from
    // the user, and FormClose does not run.
    if (!endRequested_)
        FormClose();
    event->accept();
}

void TFKelvane::ShowFailure(const char* message) {
    FPage = 5;
    SetLabelText(Label16, message);
    ShowPage();
}

void TFKelvane::SetCountLine(int total, int left) {
    Label14->setText(QStringLiteral("共:%1,还剩:%2").arg(total).arg(left));
    Label14->adjustSize();
    Label14->move(265 - Label14->width(), 184);
}

void TFKelvane::SetBytesLine(int64_t fetched, int64_t planned) {
    const auto kib = [](int64_t bytes) { return (bytes + 1023) / 1024; };
    if (planned == 0 && fetched == 0)
        return; // a list without sizes: nothing to say ahead
    Label15->setText(QStringLiteral("%1/%2KB").arg(kib(fetched)).arg(kib(planned)));
    Label15->adjustSize();
}

void TFKelvane::SetLabelText(QLabel* label, const char* caption) {
    label->setText(text(caption));
    label->adjustSize();
}

void TFKelvane::HandlePendingEvents() {
    QCoreApplication::processEvents();
}

void TFKelvane::RequestEnd() {
    endRequested_ = true;
    // Queued: the handler that asks runs on to its end, then the loop ends.
    postQuit();
}

void TFKelvane::setCheckStatus(const std::string& status) {
    Label6->setText(QString::fromStdString(status));
    Label6->adjustSize();
}

void TFKelvane::setCheckProgress(int position) {
    pgbCheck->setValue(position);
}

} // namespace kelvane
