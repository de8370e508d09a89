/*
 * Works out what can be derived from a template's parts without laying out a page: the effective
 * page size, the format of picture bytes, the text grid of a cross-tab, whether a barcode value
 * can be encoded, and the starting shape of a new object. The functions keep no state between
 * calls beyond constant tables. Bad picture bytes raise an exception, while a bad barcode value
 * comes back as a message, with nullopt meaning that it is fine.
 */
#include "engine/core/template.h"

#include "engine/core/error.h"
#include "engine/core/expression.h"
#include "engine/core/value.h"

#include <algorithm>

namespace engine {

namespace {

// PictureData::bytes() returns a reference, so a picture without data needs a vector that outlives
// the call. This one lasts until the program exits.
const std::vector<std::uint8_t>& noBytes() {
    static const std::vector<std::uint8_t> empty;
    return empty;
}

// True for an empty string; eanProblem rejects that through its length check. Comparing with '0'
// and '9' avoids the locale and the trouble isdigit has with negative chars.
bool allDigits(const std::string& value) {
    return std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The EAN check digit of the digits before it: weights 3 and 1 alternate from the right.
int eanCheckDigit(std::string_view digits) {
    // Expects digits only. For 9638507 the sum from the right is 21+0+15+8+9+6+27 = 86, which
    // gives check digit 4.
    int sum = 0;
    int weight = 3;
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        sum += (*it - '0') * weight;
        // Flips the weight between 3 and 1.
        weight = 4 - weight;
    }
    // The outer % 10 turns 10 into 0 when the sum is a multiple of ten.
    return (10 - sum % 10) % 10;
}

// `length` counts the check digit. A value one digit shorter is accepted without it, so there is
// nothing to verify then.
std::optional<std::string> eanProblem(const std::string& value, std::size_t length,
                                      const char* name) {
    if (!allDigits(value) || (value.size() != length && value.size() != length - 1))
        return std::string(name) + " takes " + std::to_string(length - 1) + " or " +
               std::to_string(length) + " digits";
    // The test above has already ensured digits and a non-empty value, so back() and the
    // subtraction are valid. 96385075 fails as an EAN-8, because its first seven digits call for
    // 4.
    if (value.size() == length &&
        eanCheckDigit(std::string_view(value).substr(0, length - 1)) != value.back() - '0')
        return std::string(name) + " check digit is wrong";
    return std::nullopt;
}

} // namespace

PictureData::PictureData(std::vector<std::uint8_t> bytes) {
    // No bytes is a valid picture without data: bytes_ stays null and bytes() returns the shared
    // empty vector.
    if (bytes.empty())
        return;
    // The format must be detected before the bytes are moved away below.
    auto format = detectFormat(bytes);
    if (!format)
        throw TemplateFormatError("picture data is neither PNG nor JPEG");
    format_ = *format;
    // Holding the bytes as shared and const lets several owners use one buffer that none of them
    // can alter through it.
    bytes_ = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
}

const std::vector<std::uint8_t>& PictureData::bytes() const {
    return bytes_ ? *bytes_ : noBytes();
}

// Separates two cases that are easily confused: Format::None means no bytes at all, nullopt means
// bytes of an unknown format. Only the leading bytes are compared, so a match does not prove that
// the image decodes.
std::optional<PictureData::Format>
PictureData::detectFormat(const std::vector<std::uint8_t>& bytes) {
    static const std::uint8_t png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (bytes.empty())
        return Format::None;
    // The size test comes first, since std::equal would otherwise read past the end of short data.
    if (bytes.size() >= sizeof png && std::equal(std::begin(png), std::end(png), bytes.begin()))
        return Format::Png;
    if (bytes.size() >= 3 && bytes[0] == 0xff && bytes[1] == 0xd8 && bytes[2] == 0xff)
        return Format::Jpeg;
    return std::nullopt;
}

// The paper size is stored as for portrait; any other orientation swaps the sides. Paper of 210 by
// 297 is thus 297 wide in landscape.
double PageSetup::pageWidth() const {
    return orientation == Orientation::Portrait ? paperWidth : paperHeight;
}

double PageSetup::pageHeight() const {
    return orientation == Orientation::Portrait ? paperHeight : paperWidth;
}

// Every row of the result has the same number of cells. Two row headers and three column headers
// give 3 rows of 4 cells, or 4 rows of 5 with totals.
std::vector<std::vector<std::string>> crossTabGrid(const CrossTabObject& crossTab) {
    const CrossTabTable& table = crossTab.table;
    auto cellText = [&](double number) {
        return crossTab.valueFormat.empty() ? formatNumber(number)
                                            : formatFloat(crossTab.valueFormat, number);
    };
    std::vector<std::vector<std::string>> grid;
    // The empty first cell is the corner above the row headers; without it the column headers
    // would sit one column too far left.
    std::vector<std::string> header{""};
    header.insert(header.end(), table.columnHeaders.begin(), table.columnHeaders.end());
    if (crossTab.showTotals)
        header.push_back(crossTab.totalLabel);
    grid.push_back(std::move(header));
    for (std::size_t r = 0; r < table.rowHeaders.size(); ++r) {
        std::vector<std::string> row{table.rowHeaders[r]};
        for (std::size_t c = 0; c < table.columnHeaders.size(); ++c) {
            // The headers set the grid's size, and the values may cover less of it. Both indexes
            // are checked, so an absent row or column gives an empty cell instead of a read out of
            // bounds.
            const auto& cell = r < table.values.size() && c < table.values[r].size()
                                   ? table.values[r][c]
                                   : std::optional<double>();
            // A cell without a value stays blank, whereas a stored 0 is formatted like any other
            // number.
            row.push_back(cell ? cellText(*cell) : std::string());
        }
        if (crossTab.showTotals)
            row.push_back(r < table.rowTotals.size() ? cellText(table.rowTotals[r]) : "");
        grid.push_back(std::move(row));
    }
    if (crossTab.showTotals) {
        std::vector<std::string> totals{crossTab.totalLabel};
        for (std::size_t c = 0; c < table.columnHeaders.size(); ++c)
            totals.push_back(c < table.columnTotals.size() ? cellText(table.columnTotals[c]) : "");
        // The grand total closes the row under the column of row totals.
        totals.push_back(cellText(table.grandTotal));
        grid.push_back(std::move(totals));
    }
    return grid;
}

// Returns nullopt when the value can be encoded, otherwise a message for the user. Lengths are
// counted in bytes.
std::optional<std::string> barcodeValueProblem(BarcodeKind symbology, const std::string& value) {
    if (value.empty())
        return "the barcode value is empty";
    switch (symbology) {
    case BarcodeKind::Code128:
        if (value.size() > 256)
            return "Code 128 takes at most 256 characters";
        // The cast matters where char is signed: bytes from 128 up would be negative there and
        // pass the comparison.
        if (!std::all_of(value.begin(), value.end(),
                         [](char c) { return static_cast<unsigned char>(c) < 128; }))
            return "Code 128 takes ASCII characters only";
        return std::nullopt;
    case BarcodeKind::Code39: {
        if (value.size() > 85)
            return "Code 39 takes at most 85 characters";
        static const std::string allowed =
            "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz -.$/+%";
        if (value.find_first_not_of(allowed) != std::string::npos)
            return "Code 39 takes digits, letters, blank and - . $ / + % only";
        return std::nullopt;
    }
    case BarcodeKind::Ean8:
        return eanProblem(value, 8, "EAN-8");
    case BarcodeKind::Ean13:
        return eanProblem(value, 13, "EAN-13");
    case BarcodeKind::QrCode:
        // Any byte is accepted, but a non-ASCII character in UTF-8 uses up several bytes of the
        // limit.
        if (value.size() > 2953)
            return "a QR code takes at most 2953 bytes";
        return std::nullopt;
    }
    // Reached only if symbology holds none of the listed kinds; no problem is reported then.
    return std::nullopt;
}

ReportObject makeDefaultObject(ObjectKind kind, std::string name) {
    ReportObject object;
    object.name = std::move(name);
    // The common starting rectangle. Text keeps it unchanged, while the other cases overwrite
    // height or both width and height and leave the position alone.
    object.rect = {10, 10, 50, 8};
    switch (kind) {
    case ObjectKind::Text:
        object.content = TextObject{};
        break;
    case ObjectKind::Line:
        // A height of zero makes a new line flat.
        object.rect.height = 0;
        object.content = LineObject{};
        break;
    case ObjectKind::Picture:
        object.rect.width = object.rect.height = 30;
        object.content = PictureObject{};
        break;
    case ObjectKind::RichText:
        object.rect.width = 80;
        object.rect.height = 30;
        object.content = RichTextObject{};
        break;
    case ObjectKind::CheckBox:
        object.rect.width = object.rect.height = 5;
        object.content = CheckBoxObject{};
        break;
    case ObjectKind::Shape:
        object.rect.width = 30;
        object.rect.height = 20;
        object.content = ShapeObject{};
        break;
    case ObjectKind::Barcode:
        object.rect.height = 15;
        object.content = BarcodeObject{};
        break;
    case ObjectKind::Chart:
        object.rect.width = 100;
        object.rect.height = 60;
        object.content = ChartObject{};
        break;
    case ObjectKind::RoundRect:
        object.rect.height = 15;
        object.content = RoundRectObject{};
        break;
    case ObjectKind::CrossTab:
        object.rect.width = 100;
        object.rect.height = 40;
        object.content = CrossTabObject{};
        break;
    }
    return object;
}

// Looks only at the stretch flag of the bands and stops at the first one set. A template without
// pages or bands gives false.
bool measuresTexts(const Template& report) {
    for (const Page& page : report.pages)
        for (const Band& band : page.bands)
            if (band.stretch)
                return true;
    return false;
}

} // namespace engine
