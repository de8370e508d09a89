// The PDF writer's text layout against the renderer's measure: for each text, width and font,
// the lines layOutText makes are as high as textBoxHeightMm says the text needs. A line break
// the two place differently changes the height by a whole line, so the screen, the stretching
// bands and the PDF cannot drift apart unseen.
#include "engine/core/text_measure.h"
#include "engine/export/pdf/pdf_fonts.h"
#include "engine/export/pdf/pdf_text_layout.h"
#include "tests/engine/export/export_fixture.h"

#include <gtest/gtest.h>

namespace {

using namespace engine;
using namespace engine::export_detail;

TextStyle styleOf(const char* family, double size, bool wordWrap, bool bold = false) {
    TextStyle style;
    style.font.family = family;
    style.font.size = size;
    style.font.bold = bold;
    style.wordWrap = wordWrap;
    return style;
}

TEST(PdfTextLayout, BreaksLinesWhereTheRenderersMeasureDoes) {
    engine_test::ensureGuiApplication();
    const char* const cjk = "WenQuanYi Micro Hei";
    const char* const sans = "DejaVu Sans";
    const char* const serif = "DejaVu Serif";
    const struct {
        const char* name;
        std::string text;
        double widthMm;
        TextStyle style;
    } cases[] = {
        {"a short word", "Total", 40, styleOf(sans, 10, true)},
        {"English wrapping between words",
         "Payment for the office rent of the third quarter, as agreed in the lease", 40,
         styleOf(sans, 10, true)},
        {"the same text in a serif bold face",
         "Payment for the office rent of the third quarter, as agreed in the lease", 55,
         styleOf(serif, 12, true, true)},
        {"Chinese wrapping between ideographs", "收款单位北京市海淀区中关村科技发展有限公司财务部",
         30, styleOf(cjk, 10.5, true)},
        {"Chinese punctuation that must not start a line",
         "付款事由：支付第三季度办公室租金，按租赁合同约定。另付物业管理费。", 28,
         styleOf(cjk, 9, true)},
        {"Chinese and English mixed", "凭证号 No.: FK-100000 付款日期 Date: 2024-10-10", 35,
         styleOf(cjk, 9, true)},
        {"line ends only", "第一行\nsecond line\n第三行", 80, styleOf(cjk, 10, true)},
        {"no word wrap keeps one line", "A text far longer than its narrow box is wide", 20,
         styleOf(sans, 10, false)},
        {"a large size", "Grand total 合计", 30, styleOf(cjk, 16, true)},
    };
    PdfFonts fonts;
    TextBox layout;
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const Rect box{0, 0, test.widthMm, 1000};
        layOutText(test.text, test.style, box, kTextBoxPaddingMm, fonts, layout);
        ASSERT_FALSE(layout.lines.empty());
        const double pdfHeight = layout.height + 2 * kTextBoxPaddingMm;
        const double measured = textBoxHeightMm(test.text, test.style, test.widthMm);
        const double lineHeight = layout.height / static_cast<double>(layout.lines.size());
        // Pixel rounding in Qt's metrics moves heights by far less than a line.
        EXPECT_NEAR(pdfHeight, measured, 0.3 * lineHeight)
            << layout.lines.size() << " lines in the PDF";
    }
}

TEST(PdfTextLayout, NothingIsLaidOutForAnEmptyTextOrABoxWithoutRoom) {
    engine_test::ensureGuiApplication();
    PdfFonts fonts;
    const TextStyle style = styleOf("DejaVu Sans", 10, true);
    const struct {
        const char* name;
        std::string text;
        Rect box;
    } cases[] = {
        {"empty text", "", Rect{0, 0, 40, 10}},
        {"box narrower than its padding", "Total", Rect{0, 0, 0.8, 10}},
        {"box lower than its padding", "Total", Rect{0, 0, 40, 1}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const TextBox layout = layOutText(test.text, style, test.box, kTextBoxPaddingMm, fonts);
        EXPECT_TRUE(layout.lines.empty());
        std::string out;
        appendTextOperators(layout, out);
        EXPECT_EQ(out, "");
    }
}

} // namespace
