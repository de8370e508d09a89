/*
 * Builds the wizard against a scripted loopback server and a temporary application folder, queues
 * the server's answers, feeds the window input and reads back what it shows. A test prepares the
 * folder and publicKey before openWizard, because the settings go into the wizard there, and
 * queues answers in the order the wizard will ask for them. Direct presses are handled before the
 * call returns; the posting variants wait in the event queue, so they can reach the wizard in the
 * middle of its work.
 */
#include "tests/updater/wizard/wizard_fixture.h"

#include "platform/dialogs/application.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <chrono>
#include <thread>
#include <unistd.h>

namespace kelvanetest {

using testsupport::Script;

namespace {

// Short waits, so that a failing case ends quickly; the server answers at once anyway.
constexpr kelvane::Timeouts kTestTimeouts{
    .catalogueReadMs = 3000, .headerByteWaitMs = 3000, .bodyReceiveMs = 3000};

} // namespace

WizardTest::WizardTest() {
    platform::dialogs::ensureApplication();
}

WizardTest::~WizardTest() {
    // Destroyed here, ahead of the other members, because its shell actions write to
    // openedAddresses and openedFiles through `this`. It also has to go before the removal below,
    // so that nothing it posts to the application afterwards stays queued.
    wizard.reset();
    // An end the wizard requested is a quit queued for an event loop that tests do not run;
    // it must not end the loop of a later test.
    QCoreApplication::removePostedEvents(QCoreApplication::instance(), QEvent::MetaCall);
}

kelvane::TFKelvane& WizardTest::openWizard() {
    kelvane::ShellActions shell{
        .openWebAddress =
            [this](const std::string& address) { openedAddresses.push_back(address); },
        .openFile =
            [this](const std::filesystem::path& file) {
                // Recorded before the permission check, so a file without execute permission still
                // appears in openedFiles although nothing is started.
                openedFiles.push_back(file);
                if (::access(file.c_str(), X_OK) == 0)
                    kelvane::ShellActions::Desktop().openFile(file);
            },
    };
    kelvane::Settings settings =
        kelvane::Settings::For("127.0.0.1", server.port(), "vendor.example");
    if (publicKey)
        settings.PublicKeys = {*publicKey};
    // On a second call the new wizard is complete before the old one is destroyed, and references
    // to the old one then dangle. A test that needs the old one gone first resets `wizard` itself.
    wizard =
        std::make_unique<kelvane::TFKelvane>(kelvane::WizardOptions{.appDir = app.slashed(),
                                                                    .settings = std::move(settings),
                                                                    .timeouts = kTestTimeouts,
                                                                    .shell = std::move(shell)});
    wizard->show();
    QCoreApplication::processEvents();
    return *wizard;
}

void WizardTest::serveDocument(const std::string& body, std::function<void()> during) {
    Script script = Script().readRequest();
    if (during)
        script.call(std::move(during));
    server.enqueue(script.send(testsupport::okResponse(body)));
}

void WizardTest::serveNotFound() {
    server.enqueue(Script().readRequest().send(testsupport::notFoundResponse()));
}

// A file "a.dll" holding "new a" becomes "[a.dll]", then "size=5", each ended by CR LF.
std::string WizardTest::fileList(const std::vector<ReleaseFile>& files) {
    std::string list;
    for (const ReleaseFile& file : files)
        list += "[" + file.name + "]\r\nsize=" + std::to_string(file.content.size()) + "\r\n";
    return list;
}

void WizardTest::serveFile(const std::string& content, std::function<void()> during) {
    testsupport::enqueueFile(server, content, {}, std::move(during));
}

void WizardTest::serveRelease(const std::string& version, const std::vector<ReleaseFile>& files) {
    serveDocument(version);
    serveDocument(fileList(files));
    for (const ReleaseFile& file : files)
        serveFile(file.content);
}

// The release must lie inside the button to count as a click, hence the centre. sendEvent returns
// only after the click's handler has finished.
void WizardTest::press(QPushButton* button) {
    const QPointF centre = QRectF(button->rect()).center();
    const QPointF global = button->mapToGlobal(centre);
    QMouseEvent down(QEvent::MouseButtonPress, centre, global, Qt::LeftButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(button, &down);
    QMouseEvent up(QEvent::MouseButtonRelease, centre, global, Qt::LeftButton, Qt::NoButton,
                   Qt::NoModifier);
    QApplication::sendEvent(button, &up);
}

void WizardTest::pressKey(int key) {
    // Without a focused child the window itself gets the key. The target is chosen once, so the
    // release follows the press even if the press moves the focus.
    QWidget* target = wizard->focusWidget() != nullptr ? wizard->focusWidget() : wizard.get();
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &down);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(target, &up);
}

void WizardTest::postPress(QPushButton* button) {
    // The button is the context object: the call runs on its thread, and Qt drops it if the button
    // is destroyed first.
    QMetaObject::invokeMethod(
        button, [this, button] { press(button); }, Qt::QueuedConnection);
}

void WizardTest::postKey(int key) {
    postToWindow([this, key] { pressKey(key); });
}

void WizardTest::postToWindow(std::function<void()> action) {
    QMetaObject::invokeMethod(wizard.get(), std::move(action), Qt::QueuedConnection);
}

void WizardTest::postClose() {
    kelvane::TFKelvane* window = wizard.get();
    QMetaObject::invokeMethod(
        window, [window] { window->close(); }, Qt::QueuedConnection);
}

int WizardTest::visiblePage() const {
    int shown = 0;
    int page = 0;
    for (const QWidget* panel : {wizard->p1, wizard->p2, wizard->p3, wizard->p4, wizard->p5}) {
        ++page;
        // isVisibleTo asks about the page relative to the window, so the answer holds even while
        // the window is hidden. Page 2 alone gives 2, pages 2 and 4 give -1, none gives 0.
        if (panel->isVisibleTo(wizard.get()))
            shown = shown == 0 ? page : -1; // -1: more than one page shows
    }
    return shown;
}

std::string WizardTest::caption(const QWidget* widget) const {
    if (const auto* label = qobject_cast<const QLabel*>(widget))
        return label->text().toStdString();
    if (const auto* button = qobject_cast<const QPushButton*>(widget))
        return button->text().toStdString();
    return {};
}

std::string WizardTest::mainProgramScript(const std::string& word) const {
    // Written beside and renamed into place, so that the file appears with its content.
    const std::string marker = (app.path() / "started").string();
    return "#!/bin/sh\necho " + word + " > '" + marker + ".part' && mv '" + marker + ".part' '" +
           marker + "'\n";
}

void WizardTest::writeMainProgram(const std::string& relative, const std::string& word) {
    const std::filesystem::path program = app.write(relative, mainProgramScript(word));
    std::filesystem::permissions(program, std::filesystem::perms(0755));
}

bool WizardTest::waitForFile(const std::filesystem::path& path) const {
    // 200 tries of 50 ms make about ten seconds. Qt events are not handled meanwhile.
    for (int i = 0; i < 200; ++i) {
        if (std::filesystem::exists(path))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

} // namespace kelvanetest
