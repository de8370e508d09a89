// Saves a picture of each of the wizard's five pages, as the user sees them at typical
// moments, to <folder>/kelvane-page1.png ... kelvane-page5.png. Runs on any Qt platform;
// the offscreen one needs no display.
//
//   kelvane_screenshots <folder>
#include "updater/kelvane_form.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <fstream>
#include <iostream>

namespace {

void setLabel(QLabel* label, const char* text) {
    label->setText(QString::fromUtf8(text));
    label->adjustSize();
}

bool save(kelvane::TFKelvane& wizard, const QString& folder, int page) {
    QCoreApplication::processEvents();
    const QString path = QDir(folder).filePath(QStringLiteral("kelvane-page%1.png").arg(page));
    if (!wizard.grab().save(path, "PNG")) {
        std::cerr << "kelvane_screenshots: cannot write " << path.toStdString() << '\n';
        return false;
    }
    std::cout << path.toStdString() << '\n';
    return true;
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::cerr << "usage: kelvane_screenshots <folder>\n";
        return 2;
    }
    QApplication application(argc, argv);
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);

    QTemporaryDir appDir;
    std::ofstream(appDir.filePath("tavu.ini").toStdString()) << "[TAVU]\r\nCurrentVer=1.0\r\n";
    kelvane::TFKelvane wizard(
        {.appDir = appDir.path().toStdString(),
         .settings = kelvane::Settings::For("update.tavora.example", 80, "www.tavora.example"),
         .timeouts = {},
         .shell = {}});
    wizard.show();
    bool ok = save(wizard, folder, 1);

    // Checking: the version document is being fetched.
    wizard.FPage = 2;
    wizard.ShowPage();
    wizard.Rbtn_Next->setEnabled(false);
    setLabel(wizard.Label6, "正在连接服务器...");
    wizard.pgbCheck->setValue(30);
    ok = save(wizard, folder, 2) && ok;

    // Downloading: five of twelve files are in.
    wizard.FPage = 3;
    wizard.ShowPage();
    wizard.pgbDownFile->setMaximum(12);
    wizard.pgbDownFile->setValue(5);
    setLabel(wizard.Label14, "共:12,还剩:7");
    wizard.Label14->move(265 - wizard.Label14->width(), 184);
    ok = save(wizard, folder, 3) && ok;

    // Finished after an install.
    wizard.FPage = 4;
    setLabel(wizard.Label10, "更新完成");
    wizard.ShowPage();
    ok = save(wizard, folder, 4) && ok;

    // Failed: the server could not be reached.
    wizard.FPage = 5;
    setLabel(wizard.Label16, "网络错误，请检查网络连接是否正确!");
    wizard.ShowPage();
    ok = save(wizard, folder, 5) && ok;
    return ok ? 0 : 1;
}
