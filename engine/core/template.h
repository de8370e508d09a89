// The report template model: a named report with pages, each page with its paper and the
// objects placed on it. The same object types also make up prepared pages (prepared.h): there
// the "resolved" members of each kind hold what prepare computed, and the renderer and the
// export filters draw from them.
//
// Units: positions, sizes, margins and corner radii are millimetres (double); font sizes,
// frame and line widths are points (1/72 inch). Object positions are measured from the top-left
// corner of the paper as it lies (after orientation); margins do not shift objects, they tell
// the designer and the printer where the printable area is.
#pragma once

#include "engine/core/object_kinds.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace engine {

struct Color {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    friend bool operator==(const Color&, const Color&) = default;
};

inline constexpr Color kBlack{0, 0, 0};
inline constexpr Color kWhite{255, 255, 255};

struct Font {
    std::string family = "Sans";
    double size = 10; // points
    bool bold = false;
    bool italic = false;
    bool underline = false;
    friend bool operator==(const Font&, const Font&) = default;
};

enum class HAlign { Left, Center, Right, Justify };
enum class VAlign { Top, Center, Bottom };

// How text is laid out in its box.
struct TextStyle {
    Font font;
    Color color = kBlack;
    HAlign hAlign = HAlign::Left;
    VAlign vAlign = VAlign::Top;
    bool wordWrap = true;
    friend bool operator==(const TextStyle&, const TextStyle&) = default;
};

// Lines along the chosen sides of an object's box.
struct Frame {
    bool left = false;
    bool top = false;
    bool right = false;
    bool bottom = false;
    double width = 1; // points
    Color color = kBlack;
    bool any() const { return left || top || right || bottom; }
    friend bool operator==(const Frame&, const Frame&) = default;
};

struct Pen {
    double width = 1; // points
    Color color = kBlack;
    friend bool operator==(const Pen&, const Pen&) = default;
};

// No value means transparent: nothing is painted behind the object.
using Fill = std::optional<Color>;

// Immutable picture bytes (PNG or JPEG), shared between the template and every prepared copy.
class PictureData {
public:
    enum class Format { None, Png, Jpeg };

    PictureData() = default;
    // Throws TemplateFormatError when the bytes are neither empty, PNG nor JPEG.
    explicit PictureData(std::vector<std::uint8_t> bytes);

    bool empty() const { return !bytes_ || bytes_->empty(); }
    Format format() const { return format_; }
    const std::vector<std::uint8_t>& bytes() const;
    // Detects the format from the leading bytes; nullopt when neither PNG nor JPEG.
    static std::optional<Format> detectFormat(const std::vector<std::uint8_t>& bytes);

    friend bool operator==(const PictureData& a, const PictureData& b) {
        return a.bytes_ == b.bytes_ || a.bytes() == b.bytes();
    }

private:
    std::shared_ptr<const std::vector<std::uint8_t>> bytes_;
    Format format_ = Format::None;
};

// --- The object kinds -----------------------------------------------------------------------

// Literal text with [expression] parts; several lines separated by "\n".
// Prepared: `text` is the final text with every part replaced by its value.
struct TextObject {
    std::string text;
    TextStyle style;
    Frame frame;
    Fill fill;
    friend bool operator==(const TextObject&, const TextObject&) = default;
};

// A straight line from the top-left corner of the object's box to its bottom-right corner;
// a box of height 0 gives a horizontal line, of width 0 a vertical one.
struct LineObject {
    Pen pen;
    friend bool operator==(const LineObject&, const LineObject&) = default;
};

enum class PictureScaling { Stretch, KeepAspect, Center };

struct PictureObject {
    PictureData picture;
    PictureScaling scaling = PictureScaling::KeepAspect;
    Frame frame;
    Fill fill;
    std::string altText; // what a screen reader says for it; empty: the object's name
    friend bool operator==(const PictureObject&, const PictureObject&) = default;
};

// HTML subset as understood by QTextDocument (b, i, u, font, span style, p, br, table, ul/ol).
// [expression] parts are allowed; their values are HTML-escaped when inserted.
// Prepared: `html` is the final document.
struct RichTextObject {
    std::string html;
    Frame frame;
    Fill fill;
    friend bool operator==(const RichTextObject&, const RichTextObject&) = default;
};

enum class CheckMark { Check, Cross };

// A box that is marked when `expression` is true (see Value::toBoolean; empty means false).
// Prepared: `checked` holds the outcome.
struct CheckBoxObject {
    std::string expression;
    CheckMark mark = CheckMark::Check;
    Color markColor = kBlack;
    Frame frame{true, true, true, true, 1, kBlack};
    Fill fill;
    bool checked = false; // resolved
    friend bool operator==(const CheckBoxObject&, const CheckBoxObject&) = default;
};

enum class ShapeKind { Rectangle, Ellipse, Triangle, Diamond };

// A shape inscribed in the object's box, outlined with `outline` and filled with `fill`.
// The triangle points up (apex at the middle of the top side).
struct ShapeObject {
    ShapeKind shape = ShapeKind::Rectangle;
    Pen outline;
    Fill fill;
    friend bool operator==(const ShapeObject&, const ShapeObject&) = default;
};

enum class BarcodeKind { Code128, Code39, Ean8, Ean13, QrCode };

// A barcode of the value of `expression` (converted to text).
// Prepared: `value` holds that text; see barcodeValueProblem() to check it.
struct BarcodeObject {
    BarcodeKind symbology = BarcodeKind::Code128;
    std::string expression;
    bool showText = true; // human-readable text under linear codes
    Color color = kBlack;
    Fill fill;
    std::string value; // resolved
    friend bool operator==(const BarcodeObject&, const BarcodeObject&) = default;
};

enum class ChartKind { Bar, Line, Pie };

struct ChartPoint {
    std::string category;
    double value = 0;
    friend bool operator==(const ChartPoint&, const ChartPoint&) = default;
};

// A chart over all rows of a data set: the category column gives the labels, the value column
// the numbers. Rows with an equal category are summed into one point, in the order in which the
// categories first appear; a null value counts as 0.
// Prepared: `points` holds the data.
struct ChartObject {
    ChartKind chart = ChartKind::Bar;
    std::string dataSet;
    std::string categoryColumn;
    std::string valueColumn;
    std::string title;
    Color color{0x33, 0x66, 0xcc}; // bars and line; pie slices derive their shades from it
    Frame frame;
    Fill fill;
    std::vector<ChartPoint> points; // resolved
    friend bool operator==(const ChartObject&, const ChartObject&) = default;
};

// A rectangle with rounded corners, optionally with text inside (as a TextObject).
struct RoundRectObject {
    double cornerRadius = 3; // mm
    Pen outline;
    Fill fill;
    std::string text; // with [expression] parts; prepared: the final text
    TextStyle style;
    friend bool operator==(const RoundRectObject&, const RoundRectObject&) = default;
};

// The computed table of a cross-tab: one row per distinct row value, one column per distinct
// column value (each sorted ascending), and the sum of the value field in each cell.
struct CrossTabTable {
    std::vector<std::string> rowHeaders;
    std::vector<std::string> columnHeaders;
    // values[row][column]; no value where no data row falls into the cell.
    std::vector<std::vector<std::optional<double>>> values;
    std::vector<double> rowTotals;
    std::vector<double> columnTotals;
    double grandTotal = 0;
    friend bool operator==(const CrossTabTable&, const CrossTabTable&) = default;
};

// A cross-tab over all rows of a data set. Prepared: `table` holds the computed table.
struct CrossTabObject {
    std::string dataSet;
    std::string rowField;
    std::string columnField;
    std::string valueField;
    std::string valueFormat; // FORMATFLOAT format of the cells; empty: plain number text
    bool showTotals = true;  // a total row and a total column
    std::string totalLabel = "Total";
    TextStyle style;
    Pen grid; // the cell lines
    Fill fill;
    CrossTabTable table; // resolved
    friend bool operator==(const CrossTabObject&, const CrossTabObject&) = default;
};

// The grid of texts a renderer draws for a prepared cross-tab: first row the column headers
// (top-left cell empty), first column the row headers, totals last when shown.
std::vector<std::vector<std::string>> crossTabGrid(const CrossTabObject& crossTab);

// Why a barcode value cannot be encoded in the symbology (empty value, wrong characters,
// wrong length, wrong check digit), or nullopt when it can.
std::optional<std::string> barcodeValueProblem(BarcodeKind symbology, const std::string& value);

using ObjectContent =
    std::variant<TextObject, LineObject, PictureObject, RichTextObject, CheckBoxObject, ShapeObject,
                 BarcodeObject, ChartObject, RoundRectObject, CrossTabObject>;

struct Rect {
    double x = 0; // mm from the left edge of the paper
    double y = 0; // mm from the top edge of the paper
    double width = 0;
    double height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

// One object on a page.
struct ReportObject {
    std::string name; // e.g. "Memo1"; shown in messages about this object
    Rect rect;
    ObjectContent content;

    // The kind follows from the content's alternative.
    ObjectKind kind() const { return static_cast<ObjectKind>(content.index()); }
    friend bool operator==(const ReportObject&, const ReportObject&) = default;
};

// A fresh object of the given kind with the designer's default size and settings.
ReportObject makeDefaultObject(ObjectKind kind, std::string name = {});

enum class Orientation { Portrait, Landscape };

struct Margins {
    double left = 10;
    double top = 10;
    double right = 10;
    double bottom = 10;
    friend bool operator==(const Margins&, const Margins&) = default;
};

struct PageSetup {
    // The paper size as named, upright (A4 is 210 x 297 whatever the orientation), in mm.
    double paperWidth = 210;
    double paperHeight = 297;
    Orientation orientation = Orientation::Portrait;
    Margins margins;

    // The page as it lies: portrait is paperWidth x paperHeight, landscape swaps the two.
    double pageWidth() const;
    double pageHeight() const;
    friend bool operator==(const PageSetup&, const PageSetup&) = default;
};

// --- Bands -----------------------------------------------------------------------------------

// The kinds of band, in the order in which a list report usually stacks them.
enum class BandKind {
    ReportTitle,   // once, at the top of the first page
    PageHeader,    // at the top of every page (see Band::printOnFirstPage)
    ColumnHeader,  // below the page header on every page, above the data
    GroupHeader,   // when its group starts: the value of Band::condition changed
    MasterData,    // once per row of its data set
    DetailData,    // once per row of its data set, for each row of the master data band above it
    GroupFooter,   // when its group ends
    ColumnFooter,  // below the last data of every page
    PageFooter,    // at the bottom of every page
    ReportSummary, // once, after the last data
    Child,         // right after the band listed before it, whenever that band is printed
};

// A horizontal strip of a banded page. Its objects are placed as on a page, except that their
// y is measured from the band's top. Texts in expressions of a band's objects see the current
// row of the data bands around it.
struct Band {
    std::string name; // e.g. "MasterData1"; shown in messages about this band
    BandKind kind = BandKind::MasterData;
    double height = 10;             // mm
    bool stretch = false;           // grows to fit word-wrapped texts that need more room
    bool keepTogether = false;      // with its children, moved whole to the next page if cut
    bool startNewPage = false;      // begins on a new page (not before the first band printed)
    bool printOnFirstPage = true;   // page header and page footer: also on the first page
    bool repeatOnEveryPage = false; // group header: again atop each page its group continues on
    std::string visibleWhen;        // expression; printed only when true; empty: always
    std::string dataSet;   // data bands: the data set repeated over; empty: the main data set
    std::string query;     // detail data: SQL whose :name parameters are the master row's fields
    std::string condition; // group header: the group breaks when this expression's value changes
    std::vector<ReportObject> objects;
    friend bool operator==(const Band&, const Band&) = default;
};

// A page of the template. Without bands, it is printed as it is, once per row of the main data
// set. With bands (listed top to bottom as in the designer: group headers outermost first, the
// data band, group footers innermost first), it flows its bands down as many pages as the data
// needs; its own objects are then printed at their place on each of those pages.
struct Page {
    PageSetup setup;
    std::vector<ReportObject> objects;
    std::vector<Band> bands;
    bool banded() const { return !bands.empty(); }
    friend bool operator==(const Page&, const Page&) = default;
};

// A report template. The default one is the empty template: no page, empty name.
// The language of a template's texts unless it says otherwise, as a BCP 47 tag.
inline constexpr const char* kDefaultReportLanguage = "zh-CN";

struct Template {
    std::string name; // the report name; expressions read it as REPORTNAME
    std::string language = kDefaultReportLanguage; // of its texts, for screen readers
    std::vector<Page> pages;
    friend bool operator==(const Template&, const Template&) = default;
};

// Whether preparing the template measures texts with their fonts (a band that stretches), which
// needs a QGuiApplication.
bool measuresTexts(const Template& report);

} // namespace engine
