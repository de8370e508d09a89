// Our PDF writer, read back with poppler: pages rasterised by pdftoppm look like the
// renderer's picture of the same page (what the preview shows), every text is found by
// pdftotext (Chinese included), fonts are embedded subsets with a Unicode map, and parts shared
// between pages still belong to every page.
#include "engine/export/formats/export_filters.h"
#include "engine/export/pdf/pdf_file.h"
#include "engine/render/page_renderer.h"
#include "tests/engine/export/export_fixture.h"

#include <QImage>
#include <gtest/gtest.h>
#include <limits>

namespace {

using namespace engine;
using namespace engine_test;

// The directory is a member, so each test has its own and may reuse file names. Within one test
// two exports need different names, or the second replaces the first.
class PdfTest : public ::testing::Test {
protected:
    // Runs before each test, so ensureGuiApplication has to bear being called again. The tests
    // draw text through Qt, which needs the application for its fonts.
    void SetUp() override { ensureGuiApplication(); }

    // Goes through PdfExport, so the tests read back a finished file from disk. The default name
    // matters: a later test opens report.pdf by that name instead of keeping the returned path.
    std::string exportPdf(const PreparedReport& report, const std::string& name = "report.pdf") {
        const std::string path = dir.file(name);
        PdfExport().exportReport(report, path);
        return path;
    }

    TempDir dir;
};

// The family must stay in step with the font test, which looks for "WenQuanYi" in the list of
// embedded fonts.
TextStyle style(double size, HAlign hAlign = HAlign::Left, VAlign vAlign = VAlign::Top,
                bool bold = false) {
    TextStyle result;
    result.font.family = "WenQuanYi Micro Hei";
    result.font.size = size;
    result.font.bold = bold;
    result.hAlign = hAlign;
    result.vAlign = vAlign;
    return result;
}

// Every object made here is named "Text", so a test that wants one of them has to pick it by its
// index.
ReportObject styledText(std::string text, Rect rect, TextStyle textStyle, Frame frame = {},
                        Fill fill = {}) {
    TextObject content;
    content.text = std::move(text);
    content.style = textStyle;
    content.frame = frame;
    content.fill = fill;
    return object(std::move(content), rect, "Text");
}

Frame box(double width = 0.75) {
    Frame frame;
    frame.left = frame.top = frame.right = frame.bottom = true;
    frame.width = width;
    return frame;
}

// A page with every kind our writer draws itself, and a cross-tab that the renderer draws.
PreparedPage everyKindPage() {
    // Other tests depend on this order and these names: objects[0] is the title that gets moved,
    // "Rule" is looked up by name, and objects.back() is the cross-tab that gets copied. Add new
    // objects in between.
    PreparedPage page = blankPage();
    // The lowest object, the cross-tab, ends at 90 + 25 = 115 mm. Cutting the page to 148 mm
    // leaves fewer blank blocks, so a wrong mark weighs more in the differing share.
    page.setup.paperHeight = 148;
    auto& objects = page.objects;
    objects.push_back(
        styledText("付款凭证", {40, 9, 130, 11}, style(20, HAlign::Center, VAlign::Center, true)));
    objects.push_back(styledText("Payee 收款单位", {15, 30, 50, 11},
                                 style(9, HAlign::Center, VAlign::Center), box(),
                                 Color{232, 238, 246}));
    objects.push_back(styledText("¥ 1,234.50", {65, 30, 60, 11},
                                 style(11, HAlign::Right, VAlign::Bottom), box()));
    objects.push_back(styledText("A longer text that wraps onto several lines 它也有中文字符",
                                 {130, 30, 60, 20}, style(10), box(0.5)));
    // One text carries underline, italics, a colour and a forced line break, so the drawn lines
    // are compared for all four at once.
    TextStyle underlined = style(12, HAlign::Left, VAlign::Center);
    underlined.font.underline = true;
    underlined.font.italic = true;
    underlined.color = Color{31, 58, 95};
    objects.push_back(styledText("Underlined italic\nsecond line", {15, 45, 100, 14}, underlined));
    TextStyle postscript = style(9);
    postscript.font.family = "Nimbus Mono PS"; // PostScript outlines (CFF) in OpenType
    objects.push_back(styledText("Mono 12345", {130, 52, 60, 6}, postscript));
    LineObject rule;
    rule.pen.width = 1.5;
    objects.push_back(object(rule, {15, 62, 180, 0}, "Rule"));
    ShapeObject ellipse;
    ellipse.shape = ShapeKind::Ellipse;
    ellipse.fill = Color{255, 200, 0};
    objects.push_back(object(ellipse, {15, 66, 30, 15}, "Ellipse"));
    ShapeObject diamond;
    diamond.shape = ShapeKind::Diamond;
    diamond.outline.width = 2;
    objects.push_back(object(diamond, {50, 66, 20, 15}, "Diamond"));
    RoundRectObject stamp;
    stamp.text = "已付讫 PAID";
    stamp.style = style(10, HAlign::Center, VAlign::Center);
    stamp.outline.color = Color{200, 0, 0};
    objects.push_back(object(stamp, {75, 66, 34, 12}, "Stamp"));
    CheckBoxObject check;
    check.checked = true;
    check.frame = box();
    objects.push_back(object(check, {112, 66, 6, 6}, "Check"));
    BarcodeObject barcode;
    barcode.value = "FK-100000";
    objects.push_back(object(barcode, {125, 66, 50, 16}, "Barcode"));
    PictureObject picture;
    picture.picture = PictureData(pngBytes(8, 4, QColor(0, 128, 0)));
    objects.push_back(object(picture, {180, 66, 15, 8}, "Picture"));
    objects.push_back(styledText("Justified text spreads the words of each wrapped line over the "
                                 "whole width of its box, all but the last line.",
                                 {100, 90, 90, 20}, style(10, HAlign::Justify)));
    CrossTabObject crossTab;
    // The totals are given by hand and must agree with the values. With a single column the row
    // totals repeat the values 1 and 2, and the column total and the grand total are both 3.
    crossTab.table.rowHeaders = {"North", "South"};
    crossTab.table.columnHeaders = {"2024"};
    crossTab.table.values = {{1.0}, {2.0}};
    crossTab.table.rowTotals = {1, 2};
    crossTab.table.columnTotals = {3};
    crossTab.table.grandTotal = 3;
    objects.push_back(object(crossTab, {15, 90, 80, 25}, "CrossTab"));
    return page;
}

// Grey levels of `image` averaged over `block` x `block` squares: a shift of a pixel or two,
// as different glyph rasterisers give, barely changes them; a missing or misplaced mark does.
std::vector<int> blockGreys(const QImage& image, int block) {
    // Grayscale8 holds one byte per pixel, which lets the inner loop add line[x] directly. Rows
    // are fetched by constScanLine because QImage may pad them.
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    std::vector<int> greys;
    // A strip narrower than a block at the right or bottom edge is left out. An image smaller than
    // one block therefore gives an empty list, which differingShare treats as a complete
    // difference.
    for (int by = 0; by + block <= grey.height(); by += block) {
        for (int bx = 0; bx + block <= grey.width(); bx += block) {
            int sum = 0;
            for (int y = by; y < by + block; ++y) {
                const uchar* line = grey.constScanLine(y);
                for (int x = bx; x < bx + block; ++x)
                    sum += line[x];
            }
            // For scale: a black line one pixel wide across a white 6 x 6 block leaves 30 of 36
            // pixels white, so the mean falls from 255 to 212. That is 43 levels, just over the
            // tolerance of 40 used below.
            greys.push_back(sum / (block * block));
        }
    }
    return greys;
}

// The share of blocks whose grey differs by more than `tolerance`.
double differingShare(const QImage& a, const QImage& b, int block, int tolerance) {
    const std::vector<int> first = blockGreys(a, block), second = blockGreys(b, block);
    // Blocks are paired by index, so lists of unequal length cannot be compared and count as
    // wholly different. The check for an empty list also keeps the division below from dividing by
    // zero, for instance when the raster image failed to load.
    if (first.size() != second.size() || first.empty())
        return 1.0;
    std::size_t differing = 0;
    for (std::size_t i = 0; i < first.size(); ++i)
        differing += std::abs(first[i] - second[i]) > tolerance ? 1 : 0;
    // Both counts are converted first, since integer division would turn every share below one
    // into 0.
    return static_cast<double>(differing) / static_cast<double>(first.size());
}

QImage rasterise(const std::string& pdf, const TempDir& dir, int dpi, int page = 1) {
    const std::string number = std::to_string(page);
    // With -singlefile pdftoppm adds no page number to the name, so the output is exactly
    // raster.png. Each call overwrites the one before, which is harmless because the QImage is
    // loaded into memory before returning.
    runProgram("pdftoppm", {"-r", std::to_string(dpi), "-f", number, "-l", number, "-png",
                            "-singlefile", pdf, dir.file("raster")});
    return QImage(QString::fromStdString(dir.file("raster.png")));
}

TEST_F(PdfTest, PagesLookLikeTheRenderersPicture) {
    constexpr int kDpi = 150;
    const PreparedPage page = everyKindPage();
    const QImage preview = renderPageToImage(page, kDpi);
    const QImage pdf = rasterise(exportPdf(PreparedReport{"Kinds", {page}}), dir, kDpi);
    // Must hold before the shares mean anything: with another row length, the same index would
    // stand for another place on the page.
    ASSERT_EQ(pdf.size(), preview.size());
    // The page is about 1240 x 874 pixels, which makes 206 x 145 = 29870 blocks, so fewer than
    // about 358 of them may differ by more than 40 grey levels.
    EXPECT_LT(differingShare(preview, pdf, 6, 40), 0.012);

    // The comparison notices a title moved by two millimetres and a missing rule.
    PreparedPage moved = page;
    // Two millimetres are about 12 pixels at 150 dpi, or two whole blocks, well beyond the pixel
    // or two that the block averages forgive.
    moved.objects[0].rect.x += 2;
    // The rule's box has no height, so setting its width to 0 as well leaves the line without any
    // length.
    for (ReportObject& object : moved.objects) {
        if (object.name == "Rule")
            object.rect.width = 0;
    }
    const QImage other =
        rasterise(exportPdf(PreparedReport{"Moved", {moved}}, "moved.pdf"), dir, kDpi);
    // The same block size, tolerance and limit as above, now exceeded. This shows that the limit
    // is tight enough to catch such faults; whoever loosens it above must keep this half passing.
    EXPECT_GT(differingShare(preview, other, 6, 40), 0.012);
}

TEST_F(PdfTest, EveryTextIsFoundAndFontsAreEmbeddedSubsetsWithUnicode) {
    const std::string path = exportPdf(PreparedReport{"Kinds", {everyKindPage()}});
    const std::string text = runProgram("pdftotext", {path, "-"});
    // Wrapped text is searched only by short pieces such as "wraps", because pdftotext puts a line
    // end where the line breaks. The list also covers the barcode's caption and the cross-tab's
    // headers, which are not text objects.
    for (const char* wanted :
         {"付款凭证", "Payee 收款单位", "¥ 1,234.50", "wraps", "中文字符", "Underlined italic",
          "second line", "已付讫 PAID", "FK-100000", "North", "South", "2024"})
        EXPECT_NE(text.find(wanted), std::string::npos) << wanted << " in\n" << text;

    const std::string fonts = runProgram("pdffonts", {path});
    std::size_t rows = 0;
    // Starts at the end of the dashed line under pdffonts' header, so only font rows are visited.
    // Without a dashed line both searches give npos, the loop never runs, and the row count below
    // reports the failure.
    for (std::size_t line = fonts.find('\n', fonts.find("---")); line != std::string::npos;
         line = fonts.find('\n', line + 1)) {
        // Takes the text between two line ends. On a last row without a line end the length
        // becomes huge, and substr cuts it at the end of the string.
        const std::string row = fonts.substr(line + 1, fonts.find('\n', line + 1) - line - 1);
        if (row.empty())
            continue;
        ++rows;
        // An embedded subset's name carries a tag and a plus sign before the font's own name, as
        // in ABCDEF+Name.
        EXPECT_NE(row.find('+'), std::string::npos) << "a subset's name: " << row;
        // Fonts with TrueType outlines are listed as the first kind, OpenType fonts with CFF
        // outlines, such as the monospaced one on this page, as the second.
        EXPECT_TRUE(row.find("CID TrueType") != std::string::npos ||
                    row.find("CID Type 0C (OT)") != std::string::npos)
            << row;
        // pdffonts prints the columns emb, sub and uni side by side, so one search checks all
        // three.
        EXPECT_NE(row.find("yes yes yes"), std::string::npos)
            << "embedded, subset, Unicode: " << row;
    }
    // Keeps the loop from passing without having checked a single font.
    EXPECT_GE(rows, 1u) << fonts;
    EXPECT_NE(fonts.find("WenQuanYi"), std::string::npos) << fonts;
}

TEST_F(PdfTest, PartsSharedBetweenPagesAppearOnEveryPage) {
    // Label, rule and footer are identical on all three pages and only the value differs, so there
    // are parts to share and a part that must stay with its own page.
    PreparedReport report{"Shared", {}};
    for (int i = 1; i <= 3; ++i) {
        PreparedPage page = blankPage();
        page.objects.push_back(styledText("Static label 固定", {10, 10, 80, 8}, style(10), box()));
        LineObject rule;
        page.objects.push_back(object(rule, {10, 20, 100, 0}, "Rule"));
        page.objects.push_back(
            styledText("Value " + std::to_string(i), {10, 30, 80, 8}, style(10)));
        page.objects.push_back(styledText("Footer 页脚", {10, 40, 80, 8}, style(8)));
        report.pages.push_back(page);
    }
    const std::string path = exportPdf(report);
    for (int i = 1; i <= 3; ++i) {
        const std::string number = std::to_string(i);
        // Each page is extracted alone; otherwise a label present on page 1 would hide its absence
        // from page 2 or 3.
        const std::string text = runProgram("pdftotext", {"-f", number, "-l", number, path, "-"});
        for (const std::string& wanted :
             {std::string("Static label 固定"), "Value " + number, std::string("Footer 页脚")})
            EXPECT_NE(text.find(wanted), std::string::npos) << wanted << " on page " << i;
    }
    // A page drawn from shared parts looks like the page that wrote them out.
    report.pages.assign(3, report.pages.front());
    const std::string same = exportPdf(report, "same.pdf");
    // Both pictures come from the same rasteriser, so no allowance for different glyph drawing is
    // needed and no block may be off by more than 2 levels. The two calls may run in either order,
    // as each loads its picture before the next overwrites the file.
    EXPECT_EQ(differingShare(rasterise(same, dir, 100, 1), rasterise(same, dir, 100, 3), 4, 2),
              0.0);
}

TEST_F(PdfTest, AnObjectTheRendererDrawsIsEmbeddedOnceForEveryCopy) {
    PreparedReport report{"Copies", {}};
    const PreparedPage kinds = everyKindPage();
    for (int i = 0; i < 3; ++i) {
        PreparedPage page = blankPage();
        page.objects.push_back(kinds.objects.back()); // the cross-tab
        page.objects.back().rect.x += i;              // at another place on each page
        report.pages.push_back(page);
    }
    const std::string pdf = readFile(exportPdf(report));
    std::size_t images = 0; // colour images; each has a grey alpha mask beside it
    // Searching the raw bytes works because PDF does not allow stream objects inside object
    // streams, so an image's dictionary stays readable. It relies on the writer putting no space
    // between key and value.
    for (std::size_t at = pdf.find("/ColorSpace/DeviceRGB"); at != std::string::npos;
         at = pdf.find("/ColorSpace/DeviceRGB", at + 1))
        ++images;
    EXPECT_EQ(images, 1u);
    // The file is the one exported above under the default name. The last page must still yield
    // the cross-tab's words, though the picture is stored only once.
    const std::string third =
        runProgram("pdftotext", {"-f", "3", "-l", "3", dir.file("report.pdf"), "-"});
    EXPECT_NE(third.find("North"), std::string::npos) << third;
}

// `pages` pages, each with a Code 128 barcode of "<prefix><page number>".
PreparedReport voucherBarcodes(const std::string& prefix, int pages) {
    // Counting from 100001 keeps every number six digits long, so pages differ in value but not in
    // length, and no two pages carry the same barcode.
    PreparedReport report{"Vouchers", {}};
    for (int i = 1; i <= pages; ++i) {
        PreparedPage page = blankPage();
        BarcodeObject barcode;
        barcode.value = prefix + std::to_string(100000 + i);
        page.objects.push_back(object(barcode, {20, 20, 60, 18}, "Voucher"));
        report.pages.push_back(std::move(page));
    }
    return report;
}

// A barcode whose value cannot be encoded shows the renderer's placeholder, drawn as vectors
// and text: a picture of it on every page made long runs large and slow.
TEST_F(PdfTest, AnUnencodableBarcodeIsAPlaceholderOfVectorsWithItsReason) {
    const std::string path = exportPdf(voucherBarcodes("凭证-", 3));
    EXPECT_EQ(readFile(path).find("/Subtype/Image"), std::string::npos);
    const std::string images = runProgram("pdfimages", {"-list", path});
    EXPECT_EQ(images.find("image"), images.rfind("image")) << "only the header names images\n"
                                                           << images;
    const std::string third = runProgram("pdftotext", {"-f", "3", "-l", "3", path, "-"});
    // The placeholder must name the problem, the offending value of this very page, and the
    // reason.
    for (const char* wanted : {"Invalid barcode", "凭证-100003", "ASCII characters only"})
        EXPECT_NE(third.find(wanted), std::string::npos) << wanted << " in\n" << third;

    // It looks like the placeholder that the preview shows: frame, cross and reason.
    constexpr int kDpi = 150;
    const PreparedReport one = voucherBarcodes("凭证-", 1);
    const QImage preview = renderPageToImage(one.pages.front(), kDpi);
    const QImage pdf = rasterise(exportPdf(one, "one.pdf"), dir, kDpi);
    ASSERT_EQ(pdf.size(), preview.size());
    // The limit is stricter than for the full page because little is drawn here: the 60 x 18 mm
    // box covers under 2 % of an A4 page, so 0.012 would let most of a missing placeholder pass.
    EXPECT_LT(differingShare(preview, pdf, 6, 40), 0.002);
    PreparedReport empty = one;
    empty.pages.front().objects.clear();
    EXPECT_GT(differingShare(preview, rasterise(exportPdf(empty, "empty.pdf"), dir, kDpi), 6, 40),
              0.002)
        << "the comparison sees the placeholder";

    // A long run of them costs about what the same run of encodable barcodes costs.
    const auto size = [&](const std::string& prefix, const std::string& name) {
        // Each run goes to a file of its own, and its size is counted in bytes as written.
        return readFile(exportPdf(voucherBarcodes(prefix, 300), name)).size();
    };
    const std::size_t unencodable = size("凭证-", "unencodable.pdf");
    const std::size_t encodable = size("FK-", "encodable.pdf");
    // A ratio, not a fixed size, so the test survives changes that make both files larger or
    // smaller.
    EXPECT_LE(static_cast<double>(unencodable), 1.5 * static_cast<double>(encodable))
        << unencodable << " bytes against " << encodable;
}

TEST(PdfNumbers, AreShortExactAndNeverUseExponents) {
    // The cases fix the rounding rules: trailing zeros go, -0.0004 becomes "0" without a sign, 72
    // / 25.4 = 2.8346456... rounds up in the sixth place, and 5e20, too large for a 64-bit
    // integer, is expected as "0".
    const struct {
        double value;
        int decimals;
        const char* text;
    } cases[] = {
        {0, 3, "0"},
        {12.5, 3, "12.5"},
        {3.0, 3, "3"},
        {-0.05, 3, "-0.05"},
        {-0.0004, 3, "0"},
        {0.001, 3, "0.001"},
        {1e-9, 3, "0"},
        {-17.3456, 2, "-17.35"},
        {1234567.891, 3, "1234567.891"},
        {72 / 25.4, 6, "2.834646"},
        {5e20, 3, "0"},
        {0.125, 0, "0"},
    };
    for (const auto& test : cases) {
        std::string out;
        export_detail::appendNumber(out, test.value, test.decimals);
        EXPECT_EQ(out, test.text) << test.value << " with " << test.decimals << " decimals";
    }
}

TEST(PdfNumbers, IntegersAreWrittenInFullAtEveryLength) {
    // Values sit on both sides of a change in length, such as 9 and 10 or 999999 and 1000000. The
    // smallest long long is there because it has no positive counterpart, so plain negation would
    // overflow.
    const struct {
        long long value;
        const char* text;
    } cases[] = {
        {0, "0"},
        {7, "7"},
        {9, "9"},
        {10, "10"},
        {99, "99"},
        {100, "100"},
        {181608, "181608"},
        {999999, "999999"},
        {1000000, "1000000"},
        {-1, "-1"},
        {-10, "-10"},
        {-4096, "-4096"},
        {999999999999999999LL, "999999999999999999"},
        {1000000000000000000LL, "1000000000000000000"},
        {std::numeric_limits<long long>::max(), "9223372036854775807"},
        {std::numeric_limits<long long>::min(), "-9223372036854775808"},
    };
    for (const auto& test : cases) {
        // The leading "x" shows that digits are appended and nothing already in the string is
        // overwritten or dropped.
        std::string out = "x";
        export_detail::appendInteger(out, test.value);
        EXPECT_EQ(out, std::string("x") + test.text) << test.value;
    }
}

// Where the cross-reference table finds each object: written at an offset (near, or beyond
// what four bytes hold directly), in an object stream, or reserved and never written.
TEST(PdfObjectPlaces, KeepEveryKindOfPlaceApart) {
    using Place = export_detail::ObjectPlaces::Place;
    export_detail::ObjectPlaces places;
    // An expected place of type 1 holds the offset in its field and index 0; type 2 holds the
    // object stream's number in its field and the position within that stream as index. 2^31 - 1
    // and 2^31 test both sides of a size limit.
    const struct {
        std::uint64_t offset; // or, when `stream` is set, the index in it
        int stream;           // the object stream's number, 0: none
        Place expected;
    } cases[] = {
        {15, 0, {1, 15, 0}},
        {(std::uint64_t{1} << 31) - 1, 0, {1, (std::uint64_t{1} << 31) - 1, 0}},
        {std::uint64_t{1} << 31, 0, {1, std::uint64_t{1} << 31, 0}},
        {5'000'000'000ULL, 0, {1, 5'000'000'000ULL, 0}},
        {0, 70'000, {2, 70'000, 0}},
        {export_detail::ObjectPlaces::kLargestIndex,
         9,
         {2, 9, export_detail::ObjectPlaces::kLargestIndex}},
        {17, 70'000, {2, 70'000, 17}},
    };
    std::vector<int> numbers;
    for (const auto& test : cases) {
        // The number is reserved first and its place is filled in afterwards, as an object can be
        // referred to before it is written.
        const int number = places.add();
        numbers.push_back(number);
        // setInStream takes what addStream returned, not the stream's number, yet at() must give
        // the number back. Stream 70000 is added twice and must read correctly both times.
        if (test.stream == 0)
            places.setOffset(number, test.offset);
        else
            places.setInStream(number, places.addStream(test.stream),
                               static_cast<unsigned>(test.offset));
    }
    const int unwritten = places.add();
    // Enough objects for a second block of places.
    int last = 0;
    for (int i = 0; i < 70'000; ++i)
        last = places.add();
    places.setOffset(last, 123456789);
    // Read back only now, after 70000 further objects, so that growing the table is shown to leave
    // earlier places intact.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Place place = places.at(static_cast<std::size_t>(numbers[i]));
        EXPECT_EQ(place.type, cases[i].expected.type) << i;
        EXPECT_EQ(place.field, cases[i].expected.field) << i;
        EXPECT_EQ(place.index, cases[i].expected.index) << i;
    }
    EXPECT_EQ(places.at(static_cast<std::size_t>(unwritten)).field, 0u);
    EXPECT_EQ(places.at(static_cast<std::size_t>(last)).field, 123456789u);
    // Numbers are handed out without gaps, so the size is the last number plus one.
    EXPECT_EQ(places.size(), static_cast<std::size_t>(last) + 1);
}

} // namespace
