// The renderer draws every object kind where it belongs: checked on pixels of pages rendered to
// images at 254 dpi (10 pixels per millimetre), not against golden images.
#include "engine/core/error.h"
#include "engine/render/object_text.h"
#include "engine/render/page_renderer.h"
#include "tests/engine/export/export_fixture.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <gtest/gtest.h>

using namespace engine;
using namespace engine_test;

namespace {

// At 25.4 mm to the inch this gives whole pixels per millimetre, which is why tests can write
// pixel positions directly: 20 mm is pixel 200.
constexpr double kDpi = 254; // 10 pixels per mm

// Every helper is static and keeps no state, so each test builds its own objects and images and
// tests cannot affect one another.
class RenderTest : public ::testing::Test {
protected:
    // Once for the whole suite is enough. The application may outlive the suite, which the last
    // test in this file allows for.
    static void SetUpTestSuite() { ensureGuiApplication(); }

    // A 100 x 100 mm page holding the given objects, rendered.
    static QImage render(std::vector<ReportObject> objects) {
        // The page comes out as 1000 x 1000 pixels, so an object's box in millimetres times ten is
        // its place in the image.
        PreparedPage page;
        page.setup.paperWidth = 100;
        page.setup.paperHeight = 100;
        page.setup.margins = {};
        page.objects = std::move(objects);
        return renderPageToImage(page, kDpi);
    }

    // The casts cut off fractions, so pass whole millimetres where an edge has to be exact.
    static QRect px(double x, double y, double width, double height) {
        return QRect(static_cast<int>(x * 10), static_cast<int>(y * 10),
                     static_cast<int>(width * 10), static_cast<int>(height * 10));
    }

    static int dark(const QImage& image, QRect area) { return countPixels(image, area, isDark); }
    // Counts pixels close to a colour instead of equal to it, because smoothed edges blend with
    // the background. Tests therefore compare against generous lower bounds, or against zero where
    // nothing may be drawn.
    static int near(const QImage& image, QRect area, QColor color, int tolerance = 40) {
        return countPixels(image, area, [&](QColor c) { return isNear(c, color, tolerance); });
    }
    // Everything of the page outside `inside`.
    static int darkOutside(const QImage& image, QRect inside) {
        int total = dark(image, image.rect());
        return total - dark(image, inside);
    }
};

ReportObject styledText(std::string text, Rect rect, HAlign align, double size = 14) {
    ReportObject result = textObject(std::move(text), rect);
    // A reference into the result, so the changes below land in the object that is returned.
    // std::get throws if textObject ever yields another kind of content.
    auto& content = std::get<TextObject>(result.content);
    content.style.hAlign = align;
    content.style.font.size = size;
    return result;
}

} // namespace

TEST_F(RenderTest, PageImageHasThePaperSizeAtTheResolutionAndLandscapeSwapsIt) {
    PreparedPage page = blankPage();
    QImage portrait = renderPageToImage(page, 96);
    // A4 is 210 x 297 mm: 210 / 25.4 * 96 = 793.7 and 297 / 25.4 * 96 = 1122.5, each rounded to
    // the nearest pixel.
    EXPECT_EQ(portrait.width(), 794);
    EXPECT_EQ(portrait.height(), 1123);
    EXPECT_EQ(portrait.pixelColor(10, 10), QColor(Qt::white));
    // Only the orientation changes and the paper's width and height stay as they were, so the swap
    // has to come from the renderer.
    page.setup.orientation = Orientation::Landscape;
    QImage landscape = renderPageToImage(page, 96);
    EXPECT_EQ(landscape.width(), 1123);
    EXPECT_EQ(landscape.height(), 794);
    // QImage stores whole dots per metre. 96 dpi is 3779.5 of them, and 3780 reads back as 96.01,
    // hence the tolerance.
    EXPECT_NEAR(landscape.dotsPerMeterX() * 0.0254, 96, 0.1);
}

TEST_F(RenderTest, TextFollowsItsAlignmentAndStaysInsideItsBox) {
    // The box spans 10 to 90 mm. Its first and last 30 mm are examined, and the short text must
    // leave ink in one of them and none in the other.
    const Rect box{10, 10, 80, 12};
    QImage left = render({styledText("MMMM", box, HAlign::Left)});
    EXPECT_GT(dark(left, px(10, 10, 30, 12)), 100);
    EXPECT_EQ(dark(left, px(60, 10, 30, 12)), 0);

    QImage right = render({styledText("MMMM", box, HAlign::Right)});
    EXPECT_EQ(dark(right, px(10, 10, 30, 12)), 0);
    EXPECT_GT(dark(right, px(60, 10, 30, 12)), 100);

    // The box's middle is at 50 mm, so ink is expected between 40 and 60 mm and none in the first
    // 25 mm of the box.
    QImage centre = render({styledText("MM", box, HAlign::Center)});
    EXPECT_EQ(dark(centre, px(10, 10, 25, 12)), 0);
    EXPECT_GT(dark(centre, px(40, 10, 20, 12)), 100);

    // A line far longer than the box is cut at the box's edges.
    ReportObject longLine = styledText(std::string(300, 'W'), box, HAlign::Left);
    // With wrapping on, the text could be broken into lines that fit. Turning it off forces one
    // line that must be cut at the right edge.
    std::get<TextObject>(longLine.content).style.wordWrap = false;
    QImage clipped = render({longLine});
    EXPECT_GT(dark(clipped, px(10, 10, 80, 12)), 1000);
    EXPECT_EQ(darkOutside(clipped, px(10, 10, 80, 12)), 0);
}

// The examined area begins 7 mm below the top of the box, under the first line. Ink there can only
// come from a further line, and the same text without wrapping must leave it empty.
TEST_F(RenderTest, WordWrapBreaksLongTextIntoFurtherLines) {
    const Rect box{10, 10, 40, 30};
    ReportObject wrapped = styledText("aaaa bbbb cccc dddd eeee ffff", box, HAlign::Left, 12);
    QImage image = render({wrapped});
    EXPECT_GT(dark(image, px(10, 17, 40, 10)), 50) << "second line";

    std::get<TextObject>(wrapped.content).style.wordWrap = false;
    QImage single = render({wrapped});
    EXPECT_EQ(dark(single, px(10, 17, 40, 20)), 0);
}

TEST_F(RenderTest, ATextNeedingMoreRoomThanItsBoxOverflows) {
    // Measured with the screen's fonts, as the designer does.
    const RenderScale scale =
        RenderScale::forDpi(kDpi, QGuiApplication::primaryScreen()->logicalDotsPerInchY());
    struct Case {
        ReportObject object;
        bool overflows;
    };
    // Overflows by width alone: without wrapping it stays a single line, which would fit the
    // height.
    ReportObject unwrapped = textObject("a line far too long for its box", {0, 0, 20, 8});
    std::get<TextObject>(unwrapped.content).style.wordWrap = false;
    ReportObject round{"Round", {0, 0, 40, 8}, RoundRectObject{}};
    std::get<RoundRectObject>(round.content).text = "one\ntwo";
    // Overflow is expected for too many lines, for lines added by wrapping, and for a round
    // rectangle's text as well. An empty text fits even a 1 x 1 mm box, and an object without
    // text, such as the line, never overflows.
    const Case cases[] = {
        {textObject("fits", {0, 0, 40, 8}), false},
        {textObject("", {0, 0, 1, 1}), false},
        {textObject("one\ntwo\nthree\nfour", {0, 0, 40, 8}), true},
        {textObject("wraps onto lines that do not fit", {0, 0, 20, 8}), true},
        {unwrapped, true},
        {round, true},
        {ReportObject{"Line", {0, 0, 40, 0}, LineObject{}}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(textOverflows(c.object, scale), c.overflows) << c.object.name;
}

TEST_F(RenderTest, TextBoxPaintsFillFrameAndColour) {
    // The box covers pixels 200 to 800 across and 200 to 400 down; the positions below follow from
    // that.
    ReportObject memo = styledText("XX", Rect{20, 20, 60, 20}, HAlign::Left);
    auto& text = std::get<TextObject>(memo.content);
    text.fill = Color{255, 255, 0};
    text.style.color = Color{0, 0, 255};
    text.frame.left = true;
    text.frame.bottom = true;
    text.frame.width = 2;
    text.frame.color = Color{255, 0, 0};
    QImage image = render({memo});
    // Far to the right of the two letters, so the pixel shows the bare fill.
    EXPECT_TRUE(isNear(image.pixelColor(700, 250), QColor(255, 255, 0))) << "fill";
    EXPECT_GT(near(image, px(20, 20, 30, 20), QColor(0, 0, 255)), 50) << "text colour";
    // A strip five pixels wide around the box's left edge at x = 200. It stays 20 pixels away from
    // the corners so that no other side can add to the count.
    EXPECT_GT(near(image, QRect(198, 220, 5, 160), QColor(255, 0, 0)), 300) << "left side";
    EXPECT_GT(near(image, QRect(220, 398, 560, 5), QColor(255, 0, 0)), 1000) << "bottom side";
    // Only left and bottom were switched on. The strip begins at x = 220, clear of the left side's
    // line.
    EXPECT_EQ(near(image, QRect(220, 196, 560, 5), QColor(255, 0, 0)), 0) << "no top side";
}

TEST_F(RenderTest, ChineseTextUsesARealCjkFont) {
    // Without a CJK font both characters would be the same missing-glyph box.
    for (const char* family : {"Sans", "宋体"}) {
        // Both characters get the same box, size and family, so any difference between the two
        // images comes from the glyphs alone.
        ReportObject first = styledText("中", Rect{10, 10, 20, 20}, HAlign::Left, 36);
        ReportObject second = styledText("国", Rect{10, 10, 20, 20}, HAlign::Left, 36);
        std::get<TextObject>(first.content).style.font.family = family;
        std::get<TextObject>(second.content).style.font.family = family;
        QImage a = render({first});
        QImage b = render({second});
        // Makes sure something was drawn in the first place.
        EXPECT_GT(dark(a, px(10, 10, 20, 20)), 200) << family;
        EXPECT_NE(a, b) << family;
    }
}

TEST_F(RenderTest, LineRunsFromTopLeftToBottomRight) {
    LineObject line;
    line.pen.width = 2;
    // A box without height gives a horizontal line, here at y = 500 from x = 100 to 900.
    QImage horizontal = render({object(line, Rect{10, 50, 80, 0})});
    EXPECT_GT(dark(horizontal, QRect(100, 495, 800, 10)), 700);
    // The allowed area is five pixels longer at each end than the line, leaving room for the pen's
    // width and smoothing.
    EXPECT_EQ(darkOutside(horizontal, QRect(95, 495, 810, 10)), 0);

    QImage diagonal = render({object(line, Rect{10, 10, 80, 80})});
    EXPECT_GT(dark(diagonal, QRect(490, 490, 20, 20)), 10) << "passes the middle";
    // The opposite diagonal would run from (900, 100) to (100, 900) and cross this square, for
    // example at (775, 225).
    EXPECT_EQ(dark(diagonal, QRect(700, 150, 100, 100)), 0) << "not the other diagonal";
}

// Points are given as fractions of the box, so one table serves a box of any size. `filled` points
// must show the fill colour and `empty` points the untouched page.
struct ShapeCase {
    ShapeKind kind;
    std::vector<std::pair<double, double>> filled; // fractions of the box
    std::vector<std::pair<double, double>> empty;
};

TEST_F(RenderTest, ShapesAreInscribedInTheirBox) {
    // The points lie close to each outline. For the ellipse, (0.05, 0.05) gives 0.9² + 0.9² =
    // 1.62, outside the unit circle, while (0.5, 0.1) gives 0.64, inside. For the triangle with
    // its tip at the top middle, the row at 0.2 is filled only from 0.4 to 0.6, so (0.9, 0.2)
    // stays empty.
    const std::vector<ShapeCase> cases = {
        {ShapeKind::Rectangle, {{0.5, 0.5}, {0.05, 0.05}, {0.95, 0.95}}, {}},
        {ShapeKind::Ellipse, {{0.5, 0.5}, {0.5, 0.1}}, {{0.05, 0.05}, {0.95, 0.95}}},
        {ShapeKind::Triangle, {{0.5, 0.5}, {0.5, 0.1}, {0.1, 0.95}}, {{0.1, 0.1}, {0.9, 0.2}}},
        {ShapeKind::Diamond, {{0.5, 0.5}, {0.5, 0.1}, {0.9, 0.5}}, {{0.1, 0.1}, {0.9, 0.9}}},
    };
    const Rect box{20, 20, 60, 40};
    for (const ShapeCase& test : cases) {
        ShapeObject shape;
        shape.shape = test.kind;
        shape.fill = Color{0, 160, 0};
        QImage image = render({object(shape, box)});
        // Turns a fraction into a pixel: (0.5, 0.1) in this box is 50 mm across and 24 mm down,
        // pixel (500, 240).
        auto at = [&](std::pair<double, double> f) {
            return image.pixelColor(static_cast<int>((box.x + f.first * box.width) * 10),
                                    static_cast<int>((box.y + f.second * box.height) * 10));
        };
        for (auto point : test.filled)
            EXPECT_TRUE(isNear(at(point), QColor(0, 160, 0)))
                << static_cast<int>(test.kind) << " at " << point.first << "," << point.second;
        // Compared exactly, so not even a smoothed edge or a part of the outline may reach these
        // points.
        for (auto point : test.empty)
            EXPECT_EQ(at(point), QColor(Qt::white))
                << static_cast<int>(test.kind) << " at " << point.first << "," << point.second;
    }
}

TEST_F(RenderTest, CheckBoxShowsItsMarkOnlyWhenChecked) {
    const Rect box{40, 40, 20, 20};
    const QColor red(255, 0, 0);
    CheckBoxObject check;
    // The mark gets a colour of its own so that it can be counted apart from the frame.
    check.markColor = Color{255, 0, 0};
    check.mark = CheckMark::Cross;
    check.checked = true;
    QImage cross = render({object(check, box)});
    EXPECT_GT(near(cross, QRect(490, 490, 20, 20), red), 50) << "cross passes the centre";
    EXPECT_GT(dark(cross, QRect(398, 420, 5, 160)), 100) << "frame";

    // Only the kind of mark changes; everything else is kept from the object above.
    check.mark = CheckMark::Check;
    QImage tick = render({object(check, box)});
    // The long stroke of the check passes about 2/3 across, half way down the mark's square.
    EXPECT_GT(near(tick, QRect(530, 480, 30, 40), red), 30);
    EXPECT_EQ(near(tick, QRect(430, 430, 20, 20), red), 0) << "no cross arm top-left";

    // The mark's kind and colour stay set, so this shows that `checked` alone decides whether it
    // is drawn.
    check.checked = false;
    QImage unchecked = render({object(check, box)});
    EXPECT_EQ(near(unchecked, px(40, 40, 20, 20), red), 0);
}

TEST_F(RenderTest, RichTextDrawsItsFormattedHtml) {
    RichTextObject rich;
    rich.html = "<p>plain <b>bold</b> <span style=\"color:#ff0000\">RED RED</span></p>"
                "<p>second paragraph</p>";
    const Rect box{10, 10, 80, 30};
    QImage image = render({object(rich, box)});
    // Red pixels can only come from the span's style, so they show that the markup is interpreted
    // and not merely stripped.
    EXPECT_GT(near(image, px(10, 10, 80, 30), QColor(255, 0, 0)), 30);
    EXPECT_GT(dark(image, px(10, 10, 80, 30)), 200);
    EXPECT_EQ(darkOutside(image, px(10, 10, 80, 30)), 0);
}

TEST_F(RenderTest, RoundRectangleHasRoundCornersAndItsText) {
    RoundRectObject round;
    round.cornerRadius = 8;
    round.fill = Color{0, 160, 0};
    round.text = "Hello";
    round.style.font.size = 14;
    round.style.hAlign = HAlign::Center;
    round.style.vAlign = VAlign::Center;
    QImage image = render({object(round, Rect{20, 20, 60, 30})});
    // Inside the left half of the box, away from the centred text, so it shows the fill.
    EXPECT_TRUE(isNear(image.pixelColor(250, 350), QColor(0, 160, 0)));
    // Only 0.2 mm from the box's corner in both directions, where a square corner would be
    // covered.
    EXPECT_EQ(image.pixelColor(202, 202), QColor(Qt::white)) << "corner cut off";
    EXPECT_GT(dark(image, px(35, 25, 30, 20)), 100) << "text";
}

struct BarcodeCase {
    BarcodeKind kind;
    std::string value;
    bool valid;
};

TEST_F(RenderTest, BarcodesDrawBarsOrAClearPlaceholder) {
    // The two EAN-8 values stand for the same code: the check digit of 9638507 is 4, so it may be
    // given or left out. For EAN-13 590123412345 it is 7, which makes the value ending in 8 wrong.
    const std::vector<BarcodeCase> cases = {
        {BarcodeKind::Code128, "ABC-123", true},
        {BarcodeKind::Code39, "CODE39", true},
        {BarcodeKind::Ean8, "96385074", true},
        {BarcodeKind::Ean8, "9638507", true},
        {BarcodeKind::Ean13, "5901234123457", true},
        {BarcodeKind::QrCode, "https://example.com/报表", true},
        {BarcodeKind::Code128, "", false},
        {BarcodeKind::Ean13, "5901234123458", false}, // wrong check digit
        {BarcodeKind::Ean13, "12345", false},         // wrong length
        {BarcodeKind::Ean8, "ABCDEFGH", false},
        {BarcodeKind::Code39, "中文", false},
        {BarcodeKind::Code128, "中文", false},
    };
    const Rect box{10, 20, 80, 40};
    for (const BarcodeCase& test : cases) {
        BarcodeObject barcode;
        barcode.symbology = test.kind;
        barcode.value = test.value;
        QImage image = render({object(barcode, box)});
        // The placeholder is recognised by its red, which valid barcodes must not contain at all.
        const int placeholder = near(image, px(10, 20, 80, 40), QColor(200, 0, 0), 30);
        // Count dark/light changes along a scan line through the bars.
        int transitions = 0;
        bool previous = false;
        // The box runs from y = 200 to 600. The QR code is scanned through the middle, the bar
        // codes a quarter of the way down, higher than a caption under the bars would be.
        const int y = test.kind == BarcodeKind::QrCode ? 400 : 300;
        for (int x = 100; x < 900; ++x) {
            const bool current = isDark(image.pixelColor(x, y));
            // The comparison adds 1 at each change. A single bar makes two changes, so more than
            // 15 of them means at least eight bars on the scan line.
            transitions += current != previous;
            previous = current;
        }
        if (test.valid) {
            EXPECT_EQ(placeholder, 0) << test.value;
            EXPECT_GT(transitions, test.kind == BarcodeKind::QrCode ? 6 : 15) << test.value;
        } else {
            EXPECT_GT(placeholder, 100) << test.value;
        }
        // Holds for placeholders too: neither bars nor messages may leave the box.
        EXPECT_EQ(darkOutside(image, px(10, 20, 80, 40)), 0) << test.value;
    }
}

TEST_F(RenderTest, ChartsDrawBarsLinesAndPieSlicesWithTitle) {
    ChartObject chart;
    chart.color = Color{220, 0, 0};
    chart.title = "Sales";
    // One value is four times the other, which the bars and the slices below must reflect.
    chart.points = {{"North", 1}, {"South", 4}};
    const Rect box{0, 0, 100, 80};
    const QColor red(220, 0, 0);

    chart.chart = ChartKind::Bar;
    QImage bars = render({object(chart, box)});
    // With two categories each bar has one half of the chart's width to itself, so counting by
    // halves measures the bars separately.
    const int leftBar = near(bars, px(0, 0, 50, 80), red);
    const int rightBar = near(bars, px(50, 0, 50, 80), red);
    EXPECT_GT(leftBar, 1000);
    // The values stand at 4 to 1; asking for a factor of 3 leaves room for edges and rounding.
    EXPECT_GT(rightBar, leftBar * 3) << "the bars follow the values";
    EXPECT_GT(dark(bars, px(30, 0, 40, 8)), 50) << "title";
    EXPECT_GT(dark(bars, px(0, 70, 50, 10)), 20) << "category label";

    chart.chart = ChartKind::Line;
    QImage line = render({object(chart, box)});
    EXPECT_GT(near(line, px(0, 0, 100, 80), red), 200);
    // A chart that still drew bars for this kind would reach the same coloured area, so the line
    // must stay below it.
    EXPECT_LT(near(line, px(0, 0, 100, 80), red), leftBar + rightBar);

    chart.chart = ChartKind::Pie;
    QImage pie = render({object(chart, box)});
    // Two shades of the colour, the larger slice the larger area.
    std::map<QRgb, int> colours;
    // The scan leaves out the title above y = 100 and the legend right of x = 550, whose colour
    // samples would otherwise count towards the slices.
    for (int y = 100; y < 780; ++y) {
        for (int x = 0; x < 550; ++x) {
            const QColor c = pie.pixelColor(x, y);
            // Drops white, greys and black, leaving only the slices' shades.
            if (c.saturation() > 100)
                ++colours[c.rgb()];
        }
    }
    std::vector<int> areas;
    for (const auto& [colour, count] : colours) {
        // Smoothed edges produce many mixed shades with few pixels each; the limit removes them
        // and keeps the full slices.
        if (count > 1000)
            areas.push_back(count);
    }
    // Stops the test here if there are not exactly two, since the lines below index both.
    ASSERT_EQ(areas.size(), 2u);
    std::sort(areas.begin(), areas.end());
    // Values 4 and 1 make slices of 288 and 72 degrees, so the areas stand at 4 to 1.
    EXPECT_NEAR(static_cast<double>(areas[1]) / areas[0], 4.0, 0.5);
    EXPECT_GT(dark(pie, px(55, 10, 45, 70)), 50) << "legend";
}

TEST_F(RenderTest, CrossTabDrawsItsGrid) {
    CrossTabObject crossTab;
    crossTab.table.rowHeaders = {"East", "West"};
    crossTab.table.columnHeaders = {"2023", "2024"};
    // West has no value for 2024, so a missing cell is drawn as well. The totals leave it out:
    // West's row gives 3 and the 2024 column 2.
    crossTab.table.values = {{1.0, 2.0}, {3.0, std::nullopt}};
    crossTab.table.rowTotals = {3, 3};
    crossTab.table.columnTotals = {4, 2};
    crossTab.table.grandTotal = 6;
    // Blue lines can be counted apart from the dark texts.
    crossTab.grid.color = Color{0, 0, 255};
    QImage image = render({object(crossTab, Rect{10, 10, 80, 40})});
    EXPECT_GT(near(image, px(10, 10, 80, 40), QColor(0, 0, 255)), 500) << "cell lines";
    EXPECT_GT(dark(image, px(10, 10, 80, 40)), 200) << "texts";
}

TEST_F(RenderTest, PicturesFollowTheirScalingMode) {
    PictureObject picture;
    picture.picture = PictureData(pngBytes(20, 10, Qt::red));
    const Rect box{20, 20, 60, 60};
    const QColor red(255, 0, 0);

    picture.scaling = PictureScaling::Stretch;
    QImage stretched = render({object(picture, box)});
    // The box is 600 x 600 = 360000 pixels, so practically all of it must be red although the
    // picture itself is twice as wide as high.
    EXPECT_GT(near(stretched, px(20, 20, 60, 60), red), 350000);

    picture.scaling = PictureScaling::KeepAspect; // 60 x 30 mm in the middle
    QImage kept = render({object(picture, box)});
    // The picture takes 35 to 65 mm down the page, leaving 15 mm free above it; the strip from 21
    // to 33 mm lies in that gap.
    EXPECT_EQ(near(kept, px(21, 21, 58, 12), red), 0);
    EXPECT_TRUE(isNear(kept.pixelColor(500, 500), red));

    picture.scaling = PictureScaling::Center; // 20 x 10 pixels at 96 dpi: about 5.3 x 2.6 mm
    QImage centred = render({object(picture, box)});
    const int area = near(centred, px(20, 20, 60, 60), red);
    // 20 pixels at 96 dpi are 5.29 mm or 53 image pixels, and 10 are 26, about 1378 in all. The
    // margin allows for edges that fall between pixels.
    EXPECT_NEAR(area, 53 * 26, 300);
    EXPECT_TRUE(isNear(centred.pixelColor(500, 500), red));
}

TEST_F(RenderTest, DrawsOntoAnyPainterAtItsResolutionAndZoom) {
    PreparedPage page;
    page.setup.paperWidth = 50;
    page.setup.paperHeight = 50;
    ShapeObject square;
    square.fill = Color{0, 0, 0};
    square.outline.width = 0;
    page.objects.push_back(object(square, Rect{10, 10, 10, 10}));
    QImage image(400, 400, QImage::Format_RGB32);
    image.setDotsPerMeterX(3780); // 96 dpi
    image.setDotsPerMeterY(3780);
    image.fill(Qt::white);
    {
        // The inner scope ends the painter before the image is read.
        QPainter painter(&image);
        drawPage(painter, page, 2.0); // 7.56 pixels per mm
    }
    // The square runs from 75.6 to 151.2 pixels, with its middle at 113. If the zoom were ignored
    // it would run from 38 to 76, and the pixels at 113 and 70 would both give the opposite
    // result.
    EXPECT_TRUE(isDark(image.pixelColor(113, 113)));
    EXPECT_FALSE(isDark(image.pixelColor(70, 70)));
    EXPECT_FALSE(isDark(image.pixelColor(160, 160)));
}

TEST_F(RenderTest, RenderedObjectImageIsItsBoxOnTransparency) {
    ShapeObject circle;
    circle.shape = ShapeKind::Ellipse;
    circle.fill = Color{0, 0, 0};
    // The object lies at (30, 40) mm, but the image holds only its 20 x 10 mm box, so the position
    // must not add any empty space.
    QImage image = renderObjectToImage(object(circle, Rect{30, 40, 20, 10}), kDpi);
    EXPECT_EQ(image.size(), QSize(200, 100));
    // A corner pixel lies outside the ellipse, so it must stay transparent instead of being white
    // like a page.
    EXPECT_EQ(image.pixelColor(1, 1).alpha(), 0);
    EXPECT_TRUE(isDark(image.pixelColor(100, 50)));
}

TEST(TextSearchTest, FindsObjectsWhoseTextsContainTheNeedle) {
    PreparedPage page = blankPage();
    page.objects.push_back(textObject("Invoice total", Rect{10, 10, 50, 5}));
    page.objects.push_back(textObject("客户名称: 张三", Rect{10, 20, 50, 5}));
    RichTextObject rich;
    rich.html = "<p>Amount <b>due</b> &amp; paid</p>";
    page.objects.push_back(object(rich, Rect{10, 30, 50, 5}));
    LineObject line;
    page.objects.push_back(object(line, Rect{0, 0, 10, 0}));
    RoundRectObject round;
    round.text = "TOTAL in box";
    page.objects.push_back(object(round, Rect{10, 40, 50, 5}));

    // Reduces the hits to object indices, so each expectation checks which objects match and also
    // their order on the page.
    auto indices = [&](std::string_view needle, bool caseSensitive) {
        std::vector<std::size_t> found;
        for (const TextHit& hit : findTextHits(page, needle, caseSensitive))
            found.push_back(hit.objectIndex);
        return found;
    };
    // The line at index 3 has no text and is passed over, but it still counts, so the round
    // rectangle is reported as 4.
    EXPECT_EQ(indices("total", false), (std::vector<std::size_t>{0, 4}));
    EXPECT_EQ(indices("total", true), (std::vector<std::size_t>{0}));
    EXPECT_EQ(indices("张三", false), (std::vector<std::size_t>{1}));
    // Rich text is searched as the reader sees it: the tag inside the phrase is gone and &amp; has
    // become a plain ampersand. For the same reason the search for a tag below finds nothing.
    EXPECT_EQ(indices("due & paid", false), (std::vector<std::size_t>{2}));
    EXPECT_EQ(indices("<b>", false), (std::vector<std::size_t>{}));
    // An empty needle matches nothing, not every object.
    EXPECT_EQ(indices("", false), (std::vector<std::size_t>{}));
    const auto hits = findTextHits(page, "客户", false);
    ASSERT_EQ(hits.size(), 1u);
    // A hit reports the whole box of the object, not the place of the word inside it.
    EXPECT_EQ(hits[0].rect, (Rect{10, 20, 50, 5}));
}

TEST(RichTextPlainTest, DropsMarkupAndKeepsTheText) {
    // Paragraphs and table rows are separated by a line end, cells by a tab, with none left over
    // at the end. Runs of white space become one space, title and style contents vanish, and an
    // unfinished tag is dropped together with the space before it. Known and numeric entities are
    // decoded (20013 is 中), while malformed or unknown ones stay as written.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", "plain"},
        {"<b>bold</b> and <i>italic</i>", "bold and italic"},
        {"<p>one</p><p>two</p>", "one\ntwo"},
        {"a<br>b<br/>c", "a\nb\nc"},
        {"&lt;tag&gt; &amp; &quot;q&quot; &#20013;&#x6587;", "<tag> & \"q\" 中文"},
        {"<html><head><title>T</title><style>p{}</style></head><body>x</body></html>", "x"},
        {"<table><tr><td>1</td><td>2</td></tr><tr><td>3</td></tr></table>", "1\t2\n3"},
        {"a  \n  b", "a b"},
        {"broken <b", "broken"},
        {"&unknown; &#xZZ;", "&unknown; &#xZZ;"},
        {"<!-- hidden -->shown", "shown"},
    };
    for (const auto& [html, text] : cases)
        EXPECT_EQ(richTextToPlainText(html), text) << html;
}

TEST(RenderWithoutGuiTest, ImageHelpersNeedAGuiApplication) {
    // An application made by an earlier test in the same process would defeat the check, so it
    // takes effect only when this test runs before any of those or on its own.
    if (QCoreApplication::instance() != nullptr)
        GTEST_SKIP() << "an application exists in this process";
    // Expects an Error the caller can catch, raised before any drawing that needs Qt's fonts is
    // attempted.
    EXPECT_THROW(renderPageToImage(blankPage(), 96), Error);
}
