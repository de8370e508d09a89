// The real wizard window on the offscreen platform, with its application folder in a fresh
// temporary folder, its update server a scripted one on loopback, its message boxes captured
// and its web link recorded. Tests drive it as a user would: button presses, Enter and Esc.
#pragma once

#include "platform/dialogs/recording_dialogs.h"
#include "tests/support/scripted_http_server.h"
#include "tests/support/temp_folder.h"
#include "updater/kelvane_form.h"

#include <QLabel>
#include <QPushButton>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelvanetest {

// One file of a release on the scripted server: its listed name and its bytes.
struct ReleaseFile {
    std::string name;
    std::string content;
};

class WizardTest : public ::testing::Test {
protected:
    WizardTest();
    ~WizardTest() override;

    // Builds and shows the wizard (FormCreate runs in it).
    kelvane::TFKelvane& openWizard();

    // Server answers, in the order the wizard asks for them.
    // `during` runs on the server's thread just before the answer goes out.
    void serveDocument(const std::string& body, std::function<void()> during = {});
    void serveNotFound();
    // The file list naming the files, in order.
    static std::string fileList(const std::vector<ReleaseFile>& files);
    // HEAD and ranged GET of one file, as a file server answers them; `during` runs on the
    // server's thread while the GET is answered.
    void serveFile(const std::string& content, std::function<void()> during = {});
    // Edition, file list and every file.
    void serveRelease(const std::string& version, const std::vector<ReleaseFile>& files);

    // A user's actions.
    void press(QPushButton* button);
    void pressKey(int key);
    // Posts a press of a button to the window's thread, from any thread: it takes effect
    // where the wizard next handles pending window events.
    void postPress(QPushButton* button);
    void postKey(int key);
    void postClose();
    // Runs `action` on the window's thread where the wizard next handles pending events.
    void postToWindow(std::function<void()> action);

    // What the window shows.
    int visiblePage() const;
    std::string caption(const QWidget* widget) const;

    // A stand-in for the main program: a script that writes `word` to the file "started" in
    // the application folder when it runs.
    std::string mainProgramScript(const std::string& word) const;
    // Installs it, executable, as the application folder's main program.
    void writeMainProgram(const std::string& relative, const std::string& word);
    // Waits (bounded) for a file to appear; true when it did.
    bool waitForFile(const std::filesystem::path& path) const;

    testsupport::TempFolder app;
    testsupport::ScriptedHttpServer server;
    platform::dialogs::RecordingDialogs dialogs;
    platform::dialogs::ScopedDialogs useDialogs{dialogs};
    std::vector<std::string> openedAddresses;
    // Every file the wizard opened; an executable one is really started, as the shell does.
    std::vector<std::filesystem::path> openedFiles;
    std::unique_ptr<kelvane::TFKelvane> wizard;
    // The public key of the wizard's settings, set before openWizard: releases must then be
    // signed with it.
    std::optional<kelvane::MinisignPublicKey> publicKey;
};

} // namespace kelvanetest
