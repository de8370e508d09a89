// Shared fixtures of the engine tests: a tiny real PNG, a registration of every optional object
// kind, and a template that uses every kind with non-default settings.
#pragma once

#include "engine/core/object_kinds.h"
#include "engine/core/template.h"

#include <array>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace engine_test {

inline std::vector<std::uint8_t> tinyPng() {
    return {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
            0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00,
            0x00, 0x90, 0x77, 0x53, 0xde, 0x00, 0x00, 0x00, 0x0c, 0x49, 0x44, 0x41, 0x54, 0x78,
            0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0x00, 0x00, 0x03, 0x01, 0x01, 0x00, 0xc9, 0xfe, 0x92,
            0xef, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
}

#ifdef ENGINE_README_PATH
// The template of the engine README's JSON example that follows `marker`: the examples are
// meant to be written by hand from the README, so the tests read them from there.
inline std::string readmeExample(const char* marker) {
    std::ifstream file(ENGINE_README_PATH, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    const std::string readme = content.str();
    const auto at = readme.find(marker);
    const auto start = readme.find("```json\n", at);
    const auto end = readme.find("```", start + 8);
    if (at == std::string::npos || end == std::string::npos)
        return {};
    return readme.substr(start + 8, end - start - 8);
}
#endif

// The optional kinds, registered for the lifetime of the object (as a host's components).
using AllKindsRegistered = engine::AllObjectKindsRegistration;

inline engine::ReportObject object(std::string name, engine::Rect rect,
                                   engine::ObjectContent content) {
    return engine::ReportObject{std::move(name), rect, std::move(content)};
}

// A template with two pages and every object kind, most settings away from their defaults.
inline engine::Template fullTemplate() {
    using namespace engine;
    Template report;
    report.name = "发票 Invoice";

    Page first;
    first.setup.paperWidth = 148;
    first.setup.paperHeight = 210;
    first.setup.orientation = Orientation::Landscape;
    first.setup.margins = {5, 6.5, 7, 8.25};

    TextObject text;
    text.text = "Customer: [DSREPORT.\"name\"]\nTotal: [FORMATFLOAT('0.00', [amount])]";
    text.style.font = {"WenQuanYi Micro Hei", 12.5, true, true, true};
    text.style.color = {0x12, 0x34, 0x56};
    text.style.hAlign = HAlign::Right;
    text.style.vAlign = VAlign::Bottom;
    text.style.wordWrap = false;
    text.frame = {true, false, true, true, 0.75, {255, 0, 0}};
    text.fill = Color{0xee, 0xee, 0xee};
    first.objects.push_back(object("Memo1", {10, 20.5, 80, 12}, text));

    LineObject line;
    line.pen = {2, {0, 0, 255}};
    first.objects.push_back(object("Line1", {10, 40, 120, 0}, line));

    PictureObject picture;
    picture.picture = PictureData(tinyPng());
    picture.scaling = PictureScaling::Stretch;
    picture.frame.top = true;
    first.objects.push_back(object("Picture1", {100, 5, 20, 20}, picture));

    RichTextObject rich;
    rich.html = "<b>Hello</b> <i>[REPORTNAME]</i>";
    rich.fill = Color{1, 2, 3};
    first.objects.push_back(object("Rich1", {10, 50, 90, 30}, rich));

    CheckBoxObject box;
    box.expression = "[amount] > 100";
    box.mark = CheckMark::Cross;
    box.markColor = {0, 128, 0};
    first.objects.push_back(object("Check1", {10, 85, 5, 5}, box));

    Page second;
    ShapeObject shape;
    shape.shape = ShapeKind::Diamond;
    shape.outline = {0.5, {9, 9, 9}};
    shape.fill = Color{200, 200, 0};
    second.objects.push_back(object("Shape1", {0, 0, 30, 30}, shape));

    BarcodeObject barcode;
    barcode.symbology = BarcodeKind::Ean13;
    barcode.expression = "'400638133393'";
    barcode.showText = false;
    second.objects.push_back(object("Barcode1", {40, 0, 50, 20}, barcode));

    ChartObject chart;
    chart.chart = ChartKind::Pie;
    chart.dataSet = "DSREPORT";
    chart.categoryColumn = "name";
    chart.valueColumn = "amount";
    chart.title = "Sales";
    second.objects.push_back(object("Chart1", {0, 40, 100, 60}, chart));

    RoundRectObject round;
    round.cornerRadius = 4.5;
    round.text = "Page [PAGE#] of [TOTALPAGES]";
    round.style.hAlign = HAlign::Center;
    second.objects.push_back(object("Round1", {0, 110, 60, 10}, round));

    CrossTabObject cross;
    cross.dataSet = "DSREPORT";
    cross.rowField = "region";
    cross.columnField = "year";
    cross.valueField = "amount";
    cross.valueFormat = "#,##0.00";
    cross.totalLabel = "合计";
    second.objects.push_back(object("Cross1", {0, 130, 120, 40}, cross));

    report.pages.push_back(std::move(first));
    report.pages.push_back(std::move(second));
    return report;
}

} // namespace engine_test
