// Helpers shared by the renderer and export tests: the Qt application, hand-built pages,
// pixel probes and temporary folders.
#pragma once

#include "engine/core/prepared.h"
#include "tests/support/gui_application.h"
#include "tests/support/temp_folder.h"

#include <QColor>
#include <QImage>
#include <QRect>
#include <filesystem>
#include <functional>
#include <string>

namespace engine_test {

// An A4 portrait page without objects.
engine::PreparedPage blankPage();
engine::ReportObject textObject(std::string text, engine::Rect rect);
engine::ReportObject object(engine::ObjectContent content, engine::Rect rect,
                            std::string name = "Object");

// A small PNG of `width` x `height` in one colour.
std::vector<std::uint8_t> pngBytes(int width, int height, QColor color);

// Pixels of `image` inside `area` that satisfy `test`.
int countPixels(const QImage& image, const QRect& area, const std::function<bool(QColor)>& test);
bool isDark(QColor color);
bool isNear(QColor color, QColor wanted, int tolerance = 40);

// A fresh empty folder under the system's temporary folder, removed by the destructor.
using TempDir = testsupport::TempFolder;
using testsupport::readFile;
// Runs a shell-free command line (program and arguments) and returns its standard output;
// fails the test when it cannot run or exits with an error.
std::string runProgram(const std::string& program, const std::vector<std::string>& arguments);

// What a program printed (standard output and error together) and how it ended, for programs
// whose failure is an expected outcome: a checker that refuses a file.
struct ProgramOutcome {
    int exitCode = -1; // -1: it crashed or did not finish within a minute
    std::string output;
};
ProgramOutcome runForOutcome(const std::string& program, const std::vector<std::string>& arguments);

} // namespace engine_test
