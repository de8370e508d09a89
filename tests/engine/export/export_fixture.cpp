/*
 * Builds pages and objects by hand for the renderer and export tests, probes the pixels of
 * rendered images and runs outside programs that read exported files back. The builders return
 * plain values, which a test assembles into a report. Both program runners start the process
 * directly with an argument list, so no shell quoting applies, and wait up to a minute. One turns
 * a bad end into a test failure, the other hands the exit code back for the test to judge.
 */
#include "tests/engine/export/export_fixture.h"

#include <QBuffer>
#include <QProcess>
#include <QStringList>
#include <gtest/gtest.h>

namespace engine_test {

engine::PreparedPage blankPage() {
    engine::PreparedPage page;
    page.setup.paperWidth = 210;
    page.setup.paperHeight = 297;
    return page;
}

engine::ReportObject textObject(std::string text, engine::Rect rect) {
    engine::TextObject content;
    content.text = std::move(text);
    return object(std::move(content), rect, "Memo");
}

engine::ReportObject object(engine::ObjectContent content, engine::Rect rect, std::string name) {
    engine::ReportObject result;
    result.name = std::move(name);
    result.rect = rect;
    result.content = std::move(content);
    return result;
}

std::vector<std::uint8_t> pngBytes(int width, int height, QColor color) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return {bytes.begin(), bytes.end()};
}

int countPixels(const QImage& image, const QRect& area, const std::function<bool(QColor)>& test) {
    int count = 0;
    // Clipping keeps pixelColor inside the image. An area wholly outside gives an empty rectangle,
    // whose bottom lies above its top, so the loops do not run and the count is 0.
    const QRect clipped = area.intersected(image.rect());
    for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
        for (int x = clipped.left(); x <= clipped.right(); ++x) {
            if (test(image.pixelColor(x, y)))
                ++count;
        }
    }
    return count;
}

bool isDark(QColor color) {
    return color.alpha() > 128 && color.red() < 100 && color.green() < 100 && color.blue() < 100;
}

bool isNear(QColor color, QColor wanted, int tolerance) {
    return color.alpha() > 128 && std::abs(color.red() - wanted.red()) <= tolerance &&
           std::abs(color.green() - wanted.green()) <= tolerance &&
           std::abs(color.blue() - wanted.blue()) <= tolerance;
}

std::string runProgram(const std::string& program, const std::vector<std::string>& arguments) {
    QProcess process;
    QStringList list;
    for (const auto& argument : arguments)
        list << QString::fromStdString(argument);
    process.start(QString::fromStdString(program), list);
    // waitForFinished also returns false for a program that could not be started, so a missing
    // tool ends up here too.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(5000);
        ADD_FAILURE() << program << " did not finish";
        return {};
    }
    // Both checks are non-fatal: after a failure the caller still gets whatever the program
    // printed.
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << program;
    EXPECT_EQ(process.exitCode(), 0)
        << program << ": " << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput().toStdString();
}

ProgramOutcome runForOutcome(const std::string& program,
                             const std::vector<std::string>& arguments) {
    QProcess process;
    QStringList list;
    for (const auto& argument : arguments)
        list << QString::fromStdString(argument);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QString::fromStdString(program), list);
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(5000);
        return {};
    }
    // After a crash the exit code means nothing, so -1 stands for it, the same value a timeout
    // returns through the default of ProgramOutcome.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput().toStdString()};
}

} // namespace engine_test
