// DataWorkbookExport: a banded report's data as a workbook to keep working in. One sheet row per
// printed data band, one column per x position of the bands' objects, numbers and dates as typed
// cells, aggregates as formulas over the rows they total; written row by row in libxlsxwriter's
// constant-memory mode as prepare prints the bands, so no page is kept.
#include "engine/core/error.h"
#include "engine/export/formats/export_filters.h"
#include "engine/export/formats/workbook_support.h"
#include "engine/export/grid/page_grid.h"
#include "engine/export/staged_file.h"
#include "platform/text/ascii.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <variant>
#include <xlsxwriter.h>

namespace engine {

using namespace export_detail;

namespace {

// Objects whose x lie closer than this share a column.
constexpr double kColumnToleranceMm = 0.5;
constexpr std::size_t kMaxOutlineLevel = 7;
// Excel keeps 15 significant digits: larger integers (account numbers, say) stay text.
constexpr double kLargestExactNumber = 1e15;
// Serial day 61 is 1900-03-01: before it Excel's days are off by its false 1900-02-29.
constexpr double kFirstExactSerialDay = 61;

// The kind a band prints rows for: its own, or for a child band its owner's.
std::vector<BandKind> bandRoles(const Page& page) {
    std::vector<BandKind> roles;
    for (std::size_t b = 0; b < page.bands.size(); ++b)
        roles.push_back(page.bands[b].kind == BandKind::Child && b > 0 ? roles[b - 1]
                                                                       : page.bands[b].kind);
    return roles;
}

bool makesRows(BandKind role) {
    return role == BandKind::GroupHeader || role == BandKind::MasterData ||
           role == BandKind::DetailData || role == BandKind::GroupFooter ||
           role == BandKind::ReportSummary;
}

bool isCellObject(const ReportObject& object) {
    switch (object.kind()) {
    case ObjectKind::Text:
    case ObjectKind::RoundRect:
    case ObjectKind::CheckBox:
    case ObjectKind::Barcode:
        return true;
    default:
        return false;
    }
}

bool isBold(const ReportObject& object) {
    if (const auto* text = std::get_if<TextObject>(&object.content))
        return text->style.font.bold;
    if (const auto* round = std::get_if<RoundRectObject>(&object.content))
        return round->style.font.bold;
    return false;
}

// Cleaned and cut to Excel's cell limit at a character boundary.
std::string cellText(std::string_view raw) {
    std::string text = cleanText(raw);
    if (text.size() <= kMaxCellBytes)
        return text;
    std::size_t end = kMaxCellBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
    return text;
}

std::string columnLetters(std::size_t column) {
    std::string letters;
    for (std::size_t n = column + 1; n > 0; n = (n - 1) / 26)
        letters.insert(letters.begin(), static_cast<char>('A' + (n - 1) % 26));
    return letters;
}

std::string formulaNumber(double number) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    return std::string(buffer, result.ptr);
}

// One column per distinct x of the objects of the bands that make rows (and the column
// header), across all banded pages of the template.
class ColumnGrid {
public:
    explicit ColumnGrid(const Template& report) {
        std::vector<std::pair<double, double>> spans; // x and right edge
        for (const Page& page : report.pages) {
            const std::vector<BandKind> roles = bandRoles(page);
            for (std::size_t b = 0; b < page.bands.size(); ++b) {
                if (!makesRows(roles[b]) && roles[b] != BandKind::ColumnHeader)
                    continue;
                for (const ReportObject& object : page.bands[b].objects)
                    if (isCellObject(object))
                        spans.emplace_back(object.rect.x, object.rect.x + object.rect.width);
            }
        }
        std::sort(spans.begin(), spans.end());
        for (const auto& [x, right] : spans) {
            if (lefts_.empty() || x > lefts_.back() + kColumnToleranceMm) {
                lefts_.push_back(x);
                rights_.push_back(right);
            } else {
                rights_.back() = std::max(rights_.back(), right);
            }
        }
    }

    std::size_t size() const { return lefts_.size(); }

    // The column an object at `x` falls in (left of every column: the first).
    std::size_t columnOf(double x) const {
        auto after = std::upper_bound(lefts_.begin(), lefts_.end(), x + kColumnToleranceMm);
        return after == lefts_.begin() ? 0 : static_cast<std::size_t>(after - lefts_.begin()) - 1;
    }

    // Whether `x` is a column's own x (page header texts only name columns, never make them).
    bool isColumnAt(double x) const {
        return !lefts_.empty() && std::fabs(lefts_[columnOf(x)] - x) <= kColumnToleranceMm;
    }

    // Up to the next column's x; the last one as wide as its widest object.
    double widthMm(std::size_t column) const {
        const double right = column + 1 < lefts_.size() ? lefts_[column + 1] : rights_[column];
        return std::max(right - lefts_[column], 5.0);
    }

private:
    std::vector<double> lefts_;
    std::vector<double> rights_;
};

// A formula as pieces: literal text and the aggregates, whose ranges depend on the row.
struct FormulaPiece {
    std::string text;
    std::optional<std::size_t> column; // an aggregate over this column
    AggregateCall::Function function = AggregateCall::Function::Sum;
};
using FormulaPieces = std::vector<FormulaPiece>;

// How one object of a band becomes a cell.
struct CellPlan {
    enum class Kind {
        None,   // no cell: lines, pictures, shapes, charts, ...
        Text,   // its text as shown
        Value,  // the value of its sole expression: number, date or text by the value
        Number, // FORMATFLOAT of a value: a number cell in the translated format
        Date,   // FORMATDATETIME of a value: a date cell in the translated format
        Check,  // a check box: TRUE or FALSE
    };
    Kind kind = Kind::None;
    std::size_t column = 0;
    std::optional<Expression> value;
    std::string shownFormat;      // the FORMATFLOAT or FORMATDATETIME format (Number, Date)
    lxw_format* format = nullptr; // number format and bold (Number, Date)
    lxw_format* plain = nullptr;  // bold only, or nullptr
    bool bold = false;
    std::optional<FormulaPieces> formula; // aggregates over the rows they total
    std::string field;                    // a master band's plain field, lower case
    std::string fieldDataSet;
    std::string name; // for messages
};

// What one cell holds, worked out from one evaluation of its object.
struct CellContent {
    enum class Kind { Empty, Text, Number, Boolean };
    Kind kind = Kind::Empty;
    std::string text;
    double number = 0;
    lxw_format* format = nullptr; // Number
    bool checked = false;         // Boolean
    // The value is a number, so a formula may stand for the cell with it as its result.
    std::optional<double> formulaResult;
};

// The rows of one banded page that aggregates total, as row sequence numbers (rows of all
// sheets counted on, the header rows left out).
struct PageRows {
    std::size_t pageIndex = SIZE_MAX;
    std::size_t dataStart = 0;
    std::vector<std::size_t> groupStart; // by group, 0 the outermost
    bool hasGroupFooters = false;
    bool masterHidden = false; // the master band has visibleWhen: its hidden rows still count
    std::map<std::string, std::size_t> columnOfField; // lower-case field of the master band
    std::map<std::string, std::string> dataSetOfField;
    std::vector<std::string> detailNames; // lower case: names of the detail bands' rows
};

class DataWorkbookWriter : public BandWriter {
public:
    DataWorkbookWriter(const Template& report, const std::string& path, std::size_t rowsPerSheet)
        : template_(report), grid_(report), file_(path),
          dataRowsPerSheet_(std::clamp<std::size_t>(rowsPerSheet, 2, LXW_ROW_MAX) - 1) {
        file_.closeForWriting();
        lxw_workbook_options options{};
        options.constant_memory = LXW_TRUE;
        workbook_.reset(workbook_new_opt(file_.tempPath().c_str(), &options));
        if (!workbook_)
            throw Error(ErrorKind::Io, "cannot create the workbook " + path);
        const std::string title = cleanText(report.name);
        lxw_doc_properties properties{};
        properties.title = const_cast<char*>(title.c_str());
        checkXlsx(workbook_set_properties(workbook_.get(), &properties), "workbook properties");
        header_.resize(grid_.size());
        lastForeign_.resize(grid_.size());
        headerFormat_ = formatFor("", true);
    }

    void groupStarts(std::size_t pageIndex, std::size_t group) override {
        PageRows& rows = rowsOf(pageIndex);
        if (rows.groupStart.size() <= group)
            rows.groupStart.resize(group + 1);
        rows.groupStart[group] = nextRow_;
    }

    void bandPrinted(const PrintedBandEvent& event) override {
        if (event.role == BandKind::ColumnHeader || event.role == BandKind::PageHeader) {
            takeHeader(event);
            return;
        }
        if (!makesRows(event.role))
            return;
        PageRows& rows = rowsOf(event.pageIndex);
        const std::vector<CellPlan>& plans = plansOf(event);
        const std::size_t row = nextRow_;
        lxw_worksheet* sheet = sheetFor(row);
        const auto sheetRow = static_cast<lxw_row_t>(1 + row % dataRowsPerSheet_);
        lxw_row_col_options options{};
        options.level = static_cast<uint8_t>(std::min(outlineLevel(event), kMaxOutlineLevel));
        checkXlsx(worksheet_set_row_opt(sheet, sheetRow, LXW_DEF_ROW_HEIGHT, nullptr, &options),
                  "row options");
        taken_.assign(grid_.size(), false);
        for (std::size_t o = 0; o < plans.size(); ++o) {
            const CellPlan& plan = plans[o];
            if (plan.kind == CellPlan::Kind::None || taken_[plan.column])
                continue; // one cell per column: the first object in it wins
            taken_[plan.column] = true;
            const CellContent content = contentOf(plan, o, event);
            try {
                writeCell(sheet, sheetRow, row, plan, content, event, rows);
            } catch (const Error& error) {
                throw Error(error.kind(), plan.name + ": " + error.what());
            } catch (const std::exception& error) {
                throw Error(ErrorKind::Io, plan.name + ": " + error.what());
            }
        }
        ++nextRow_;
    }

    void finish() override {
        if (sheets_.empty())
            addSheet();
        finishSheet();
        checkXlsx(workbook_close(workbook_.release()), "cannot write the workbook");
        file_.commit();
    }

    std::size_t rowsWritten() const override { return nextRow_; }

private:
    // --- Rows and sheets

    PageRows& rowsOf(std::size_t pageIndex) {
        if (pageRows_.pageIndex != pageIndex)
            startPage(pageIndex);
        return pageRows_;
    }

    void startPage(std::size_t pageIndex) {
        pageRows_ = PageRows{};
        pageRows_.pageIndex = pageIndex;
        pageRows_.dataStart = nextRow_;
        const Page& page = template_.pages.at(pageIndex);
        for (const Band& band : page.bands) {
            if (band.kind == BandKind::GroupFooter)
                pageRows_.hasGroupFooters = true;
            if (band.kind == BandKind::DetailData) {
                pageRows_.detailNames.push_back("detail");
                for (const std::string* name : {&band.name, &band.dataSet})
                    if (!name->empty())
                        pageRows_.detailNames.push_back(platform::lowerAscii(*name));
            }
        }
        // The master band's plain fields name the columns that aggregates total.
        for (std::size_t b = 0; b < page.bands.size(); ++b) {
            const Band& band = page.bands[b];
            if (band.kind != BandKind::MasterData)
                continue;
            pageRows_.masterHidden = !band.visibleWhen.empty();
            for (std::size_t o = 0; o < band.objects.size(); ++o) {
                const ReportObject& object = band.objects[o];
                if (object.kind() != ObjectKind::Text)
                    continue;
                std::optional<Expression> sole;
                try {
                    sole = sharedParser()
                               .compileText(std::get<TextObject>(object.content).text)
                               .soleExpression();
                } catch (const Error&) {
                    continue; // prepare reports it
                }
                if (!sole)
                    continue;
                const Expression value = valueOf(*sole).first;
                const ExpressionShape shape = value.shape();
                if (shape.kind != ExpressionShape::Kind::Field)
                    continue;
                const std::string field = platform::lowerAscii(shape.column);
                pageRows_.columnOfField.emplace(field, grid_.columnOf(object.rect.x));
                pageRows_.dataSetOfField.emplace(field, platform::lowerAscii(shape.dataSet));
            }
            break;
        }
    }

    // The sheet that holds row `row` (a sequence number), made when the row is the first.
    lxw_worksheet* sheetFor(std::size_t row) {
        const std::size_t index = row / dataRowsPerSheet_;
        while (sheets_.size() <= index) {
            if (!sheets_.empty())
                finishSheet();
            addSheet();
        }
        return sheets_[index].sheet;
    }

    void addSheet() {
        Sheet added;
        const std::size_t number = sheets_.size() + 1;
        added.name = number == 1
                         ? sheetName(template_.name)
                         : sheetName(template_.name, 8) + " (" + std::to_string(number) + ")";
        added.sheet = workbook_add_worksheet(workbook_.get(), added.name.c_str());
        if (added.sheet == nullptr)
            throw Error(ErrorKind::Io, "cannot add the worksheet " + added.name);
        for (std::size_t c = 0; c < grid_.size(); ++c)
            checkXlsx(worksheet_set_column(added.sheet, static_cast<lxw_col_t>(c),
                                           static_cast<lxw_col_t>(c),
                                           grid_.widthMm(c) * kColumnUnitsPerMm, nullptr),
                      "column width");
        worksheet_outline_settings(added.sheet, LXW_TRUE, LXW_TRUE, LXW_TRUE, LXW_FALSE);
        worksheet_freeze_panes(added.sheet, 1, 0);
        // Printed, the columns fit the paper's width and the header row tops every page.
        worksheet_fit_to_pages(added.sheet, 1, 0);
        checkXlsx(worksheet_repeat_rows(added.sheet, 0, 0), "repeated header row");
        headerWritten_ = true;
        for (std::size_t c = 0; c < grid_.size(); ++c)
            if (!header_[c].empty())
                checkXlsx(worksheet_write_string(added.sheet, 0, static_cast<lxw_col_t>(c),
                                                 cellText(header_[c]).c_str(), headerFormat_),
                          "header cell");
        sheets_.push_back(std::move(added));
    }

    // The header row filters the rows beneath it.
    void finishSheet() {
        const std::size_t index = sheets_.size() - 1;
        const std::size_t first = index * dataRowsPerSheet_;
        const std::size_t rows = std::min(nextRow_ - std::min(nextRow_, first), dataRowsPerSheet_);
        if (grid_.size() > 0)
            checkXlsx(worksheet_autofilter(sheets_[index].sheet, 0, 0, static_cast<lxw_row_t>(rows),
                                           static_cast<lxw_col_t>(grid_.size() - 1)),
                      "autofilter");
    }

    // Column header texts name the columns; page header texts name those still unnamed whose x
    // they share. Taken until the first sheet is made.
    void takeHeader(const PrintedBandEvent& event) {
        if (headerWritten_)
            return;
        const bool columnHeader = event.role == BandKind::ColumnHeader;
        const std::vector<ReportObject>& objects = event.objects->designed();
        for (std::size_t o = 0; o < objects.size(); ++o) {
            const ReportObject& object = objects[o];
            if (!isCellObject(object) || grid_.size() == 0)
                continue;
            if (!columnHeader && !grid_.isColumnAt(object.rect.x))
                continue;
            std::string& text = header_[grid_.columnOf(object.rect.x)];
            if (columnHeader && fromColumnHeader_.insert(grid_.columnOf(object.rect.x)).second)
                text.clear();
            if (text.empty())
                text = event.objects->shownText(o);
        }
    }

    std::size_t outlineLevel(const PrintedBandEvent& event) const {
        switch (event.role) {
        case BandKind::GroupHeader:
        case BandKind::GroupFooter:
            return event.group.value_or(0);
        case BandKind::MasterData:
            return event.groups;
        case BandKind::DetailData:
            return event.groups + 1;
        default:
            return 0;
        }
    }

    // --- Cell plans

    // The value an object's sole expression shows, and the FORMATFLOAT or FORMATDATETIME it is
    // shown with (kind None when neither, or when the format is not a literal text).
    static std::pair<Expression, CellPlan::Kind> valueOf(const Expression& sole) {
        const ExpressionShape shape = sole.shape();
        if (shape.kind == ExpressionShape::Kind::BuiltIn && shape.operands.size() == 2 &&
            (shape.function == "FORMATFLOAT" || shape.function == "FORMATDATETIME") &&
            shape.operands[0].shape().kind == ExpressionShape::Kind::Literal)
            return {shape.operands[1], shape.function == "FORMATFLOAT" ? CellPlan::Kind::Number
                                                                       : CellPlan::Kind::Date};
        return {sole, CellPlan::Kind::None};
    }

    const std::vector<CellPlan>& plansOf(const PrintedBandEvent& event) {
        const auto key = std::make_pair(event.pageIndex, event.bandIndex);
        auto found = plans_.find(key);
        if (found != plans_.end())
            return found->second;
        std::vector<CellPlan> plans;
        for (std::size_t o = 0; o < event.objects->designed().size(); ++o)
            plans.push_back(planOf(event, o));
        return plans_.emplace(key, std::move(plans)).first->second;
    }

    CellPlan planOf(const PrintedBandEvent& event, std::size_t o) {
        const ReportObject& object = event.objects->designed()[o];
        CellPlan plan;
        plan.name = object.name.empty() ? "object " + std::to_string(o + 1) : object.name;
        if (!isCellObject(object) || grid_.size() == 0)
            return plan;
        plan.column = grid_.columnOf(object.rect.x);
        plan.bold = isBold(object);
        plan.plain = plan.bold ? formatFor("", true) : nullptr;
        if (object.kind() == ObjectKind::CheckBox) {
            plan.kind = CellPlan::Kind::Check;
            return plan;
        }
        plan.kind = CellPlan::Kind::Text;
        const std::optional<Expression>& sole = (*event.soleExpressions)[o];
        if (!sole)
            return plan;
        auto [value, kind] = valueOf(*sole);
        if (kind != CellPlan::Kind::None) {
            const ExpressionShape shape = sole->shape();
            const Value format = shape.operands[0].shape().literal;
            const std::optional<std::string> excel =
                format.type() != Value::Type::Text ? std::nullopt
                : kind == CellPlan::Kind::Number   ? excelFormatOfFormatFloat(format.text())
                                                   : excelFormatOfFormatDateTime(format.text());
            if (!excel)
                return plan; // shown in a way no Excel format shows: the text as shown
            plan.format = formatFor(*excel, plan.bold);
            plan.shownFormat = format.text();
        } else {
            kind = CellPlan::Kind::Value;
        }
        plan.kind = kind;
        plan.value = value;
        const ExpressionShape shape = value.shape();
        if (shape.kind == ExpressionShape::Kind::Field && event.role == BandKind::MasterData &&
            event.band->kind == BandKind::MasterData) {
            plan.field = platform::lowerAscii(shape.column);
            plan.fieldDataSet = platform::lowerAscii(shape.dataSet);
        }
        if (!value.aggregates().empty() || shape.kind == ExpressionShape::Kind::Aggregate ||
            shape.kind == ExpressionShape::Kind::Arithmetic ||
            shape.kind == ExpressionShape::Kind::Negate) {
            FormulaPieces pieces;
            bool anyAggregate = false;
            if (translate(value, event, pieces, anyAggregate) && anyAggregate)
                plan.formula = std::move(pieces);
        }
        return plan;
    }

    // Appends the formula of `expression` to `pieces`; false when it has none: only numbers,
    // + - * /, and aggregates over a master band field in the bands that total master rows.
    bool translate(const Expression& expression, const PrintedBandEvent& event,
                   FormulaPieces& pieces, bool& anyAggregate) {
        const ExpressionShape shape = expression.shape();
        switch (shape.kind) {
        case ExpressionShape::Kind::Literal:
            if (!shape.literal.isNumber())
                return false;
            pieces.push_back({formulaNumber(shape.literal.toNumber()), {}, {}});
            return true;
        case ExpressionShape::Kind::Negate:
            pieces.push_back({"-(", {}, {}});
            if (!translate(shape.operands[0], event, pieces, anyAggregate))
                return false;
            pieces.push_back({")", {}, {}});
            return true;
        case ExpressionShape::Kind::Arithmetic:
            pieces.push_back({"(", {}, {}});
            for (std::size_t i = 0; i < shape.operands.size(); ++i) {
                if (i > 0)
                    pieces.push_back({std::string(1, shape.operators[i - 1]), {}, {}});
                if (!translate(shape.operands[i], event, pieces, anyAggregate))
                    return false;
            }
            pieces.push_back({")", {}, {}});
            return true;
        case ExpressionShape::Kind::Aggregate: {
            std::optional<std::size_t> column = aggregatedColumn(shape, event);
            if (!column)
                return false;
            pieces.push_back({{}, column, shape.aggregate->function()});
            anyAggregate = true;
            return true;
        }
        default:
            return false;
        }
    }

    // The column of the master band field an aggregate totals, when the sheet holds exactly
    // the rows the engine totals: not in detail bands, not over detail rows, not over a master
    // band whose hidden rows still count.
    std::optional<std::size_t> aggregatedColumn(const ExpressionShape& shape,
                                                const PrintedBandEvent& event) {
        if (event.role != BandKind::GroupFooter && event.role != BandKind::ReportSummary &&
            event.role != BandKind::MasterData)
            return std::nullopt;
        const PageRows& rows = rowsOf(event.pageIndex);
        if (rows.masterHidden || shape.operands.empty())
            return std::nullopt; // COUNT() counts rows, not cells of a column
        const ExpressionShape argument = shape.operands[0].shape();
        if (argument.kind != ExpressionShape::Kind::Field)
            return std::nullopt;
        const std::string dataSet = platform::lowerAscii(argument.dataSet);
        if (std::find(rows.detailNames.begin(), rows.detailNames.end(), dataSet) !=
            rows.detailNames.end())
            return std::nullopt;
        const std::string field = platform::lowerAscii(argument.column);
        auto found = rows.columnOfField.find(field);
        if (found == rows.columnOfField.end())
            return std::nullopt;
        const std::string& shown = rows.dataSetOfField.at(field);
        if (!dataSet.empty() && !shown.empty() && dataSet != shown)
            return std::nullopt;
        return found->second;
    }

    lxw_format* formatFor(const std::string& numberFormat, bool bold) {
        const std::string key = numberFormat + (bold ? "\x01"
                                                       "b"
                                                     : "\x01"
                                                       "-");
        auto found = formats_.find(key);
        if (found != formats_.end())
            return found->second;
        lxw_format* format = workbook_add_format(workbook_.get());
        if (format == nullptr)
            throw Error(ErrorKind::Io, "out of memory for a cell format");
        if (!numberFormat.empty())
            format_set_num_format(format, numberFormat.c_str());
        if (bold)
            format_set_bold(format);
        formats_.emplace(key, format);
        return format;
    }

    // --- Cells

    // The rows an aggregate of a band in `role` totals, first and last (sequence numbers), or
    // nullopt when there are none.
    std::optional<std::pair<std::size_t, std::size_t>>
    rangeOf(const PrintedBandEvent& event, const PageRows& rows, std::size_t row) const {
        std::size_t first = rows.dataStart;
        std::size_t last = row; // a running total takes its own row
        if (event.role == BandKind::MasterData) {
            if (event.groups > 0 && rows.groupStart.size() >= event.groups)
                first = rows.groupStart[event.groups - 1];
        } else {
            if (event.role == BandKind::GroupFooter && event.group &&
                *event.group < rows.groupStart.size())
                first = rows.groupStart[*event.group];
            if (row == 0)
                return std::nullopt;
            last = row - 1;
        }
        if (last < first)
            return std::nullopt;
        return std::make_pair(first, last);
    }

    // "D5:D9", with the sheet's name for rows on another sheet, one part per sheet.
    std::string referencesOf(std::size_t column, std::size_t first, std::size_t last,
                             std::size_t currentSheet) const {
        std::string refs;
        const std::string letters = columnLetters(column);
        for (std::size_t sheet = first / dataRowsPerSheet_; sheet <= last / dataRowsPerSheet_;
             ++sheet) {
            const std::size_t from = std::max(first, sheet * dataRowsPerSheet_);
            const std::size_t to = std::min(last, (sheet + 1) * dataRowsPerSheet_ - 1);
            if (!refs.empty())
                refs += ',';
            if (sheet != currentSheet) {
                std::string quoted;
                for (char c : sheets_[sheet].name)
                    quoted += c == '\'' ? std::string("''") : std::string(1, c);
                refs += "'" + quoted + "'!";
            }
            refs += letters + std::to_string(2 + from % dataRowsPerSheet_) + ":" + letters +
                    std::to_string(2 + to % dataRowsPerSheet_);
        }
        return refs;
    }

    // The formula of a cell at `row`, or nullopt when the sheet's rows cannot give the engine's
    // value: another number stands in a totalled column within the range.
    std::optional<std::string> formulaOf(const CellPlan& plan, const PrintedBandEvent& event,
                                         const PageRows& rows, std::size_t row,
                                         bool& subtotals) const {
        const auto range = rangeOf(event, rows, row);
        if (!range)
            return std::nullopt;
        // SUBTOTAL leaves out the subtotals of inner groups in its range; SUM would add them.
        subtotals = event.role != BandKind::MasterData && rows.hasGroupFooters;
        std::string formula = "=";
        for (const FormulaPiece& piece : *plan.formula) {
            if (!piece.column) {
                formula += piece.text;
                continue;
            }
            const std::optional<std::size_t>& foreign = lastForeign_[*piece.column];
            if (foreign && *foreign >= range->first)
                return std::nullopt;
            static const char* const kSubtotal[] = {"SUBTOTAL(9,", "SUBTOTAL(2,", "SUBTOTAL(1,",
                                                    "SUBTOTAL(5,", "SUBTOTAL(4,"};
            static const char* const kPlain[] = {"SUM(", "COUNT(", "AVERAGE(", "MIN(", "MAX("};
            const auto f = static_cast<std::size_t>(piece.function);
            formula += subtotals ? kSubtotal[f] : kPlain[f];
            formula +=
                referencesOf(*piece.column, range->first, range->second, row / dataRowsPerSheet_);
            formula += ')';
        }
        return formula;
    }

    // The cell of object `o`, its value evaluated once (a host's function in it runs once).
    CellContent contentOf(const CellPlan& plan, std::size_t o, const PrintedBandEvent& event) {
        CellContent content;
        switch (plan.kind) {
        case CellPlan::Kind::None:
            return content;
        case CellPlan::Kind::Text:
            return textContent(event.objects->shownText(o));
        case CellPlan::Kind::Check:
            content.kind = CellContent::Kind::Boolean;
            content.checked = event.objects->checked(o);
            return content;
        default:
            break;
        }
        auto evaluate = [&] { content = valueContent(plan, plan.value->evaluate(*event.context)); };
        event.objects->evaluateFor(o, std::ref(evaluate)); // by reference: no allocation a cell
        return content;
    }

    static CellContent textContent(std::string shown) {
        CellContent content;
        if (!shown.empty()) {
            content.kind = CellContent::Kind::Text;
            content.text = std::move(shown);
        }
        return content;
    }

    static CellContent numberContent(double number, lxw_format* format) {
        CellContent content;
        content.kind = CellContent::Kind::Number;
        content.number = number;
        content.format = format;
        return content;
    }

    // A number, or where Excel cannot keep it exactly the text the object shows for it: as
    // FORMATFLOAT or FORMATDATETIME show it (Number, Date), else the value as text.
    CellContent valueContent(const CellPlan& plan, const Value& value) {
        if (value.isNull())
            return {};
        CellContent content = typedContent(plan, value);
        if (plan.formula && value.isNumber())
            content.formulaResult = value.toNumber();
        return content;
    }

    CellContent typedContent(const CellPlan& plan, const Value& value) {
        switch (plan.kind) {
        case CellPlan::Kind::Number: {
            const double number = value.toNumber();
            if (!std::isfinite(number) || std::fabs(number) >= kLargestExactNumber)
                return textContent(formatFloat(plan.shownFormat, number));
            return numberContent(number, plan.format);
        }
        case CellPlan::Kind::Date: {
            const DateTime dateTime = value.toDateTime();
            const double serial = toSerialDays(dateTime);
            if (serial < kFirstExactSerialDay)
                return textContent(formatDateTimeAs(plan.shownFormat, dateTime));
            return numberContent(serial, plan.format);
        }
        default:
            break;
        }
        // A value shown as it is: its own type decides the cell.
        if (value.isNumber()) {
            const double number = value.toNumber();
            if (!std::isfinite(number) || std::fabs(number) >= kLargestExactNumber)
                return textContent(value.toText());
            return numberContent(number, plan.plain);
        }
        if (value.type() == Value::Type::Date) {
            const DateTime dateTime = value.dateTime();
            const double serial = toSerialDays(dateTime);
            if (serial < kFirstExactSerialDay)
                return textContent(value.toText());
            const bool timeOfDay = dateTime != std::chrono::floor<std::chrono::days>(dateTime);
            return numberContent(
                serial, formatFor(timeOfDay ? "yyyy-mm-dd hh:mm:ss" : "yyyy-mm-dd", plan.bold));
        }
        return textContent(value.toText());
    }

    void writeCell(lxw_worksheet* sheet, lxw_row_t sheetRow, std::size_t row, const CellPlan& plan,
                   const CellContent& content, const PrintedBandEvent& event,
                   const PageRows& rows) {
        const auto column = static_cast<lxw_col_t>(plan.column);
        const bool masterField = !plan.field.empty();
        if (content.formulaResult) {
            bool subtotals = false;
            if (std::optional<std::string> formula = formulaOf(plan, event, rows, row, subtotals)) {
                checkXlsx(worksheet_write_formula_num(sheet, sheetRow, column, formula->c_str(),
                                                      plan.format ? plan.format : plan.plain,
                                                      *content.formulaResult),
                          "formula cell");
                if (!subtotals)
                    lastForeign_[plan.column] = row;
                return;
            }
        }
        switch (content.kind) {
        case CellContent::Kind::Empty:
            return;
        case CellContent::Kind::Text:
            checkXlsx(worksheet_write_string(sheet, sheetRow, column,
                                             cellText(content.text).c_str(), plan.plain),
                      "text cell");
            if (masterField)
                lastForeign_[plan.column] = row; // SUM and SUBTOTAL would skip it
            return;
        case CellContent::Kind::Number:
            checkXlsx(
                worksheet_write_number(sheet, sheetRow, column, content.number, content.format),
                "number cell");
            if (!masterField)
                lastForeign_[plan.column] = row;
            return;
        case CellContent::Kind::Boolean:
            checkXlsx(worksheet_write_boolean(sheet, sheetRow, column, content.checked, plan.plain),
                      "check box cell");
            return;
        }
    }

    struct Sheet {
        std::string name;
        lxw_worksheet* sheet = nullptr;
    };

    const Template& template_;
    ColumnGrid grid_;
    StagedFile file_;
    std::unique_ptr<lxw_workbook, WorkbookCloser> workbook_;
    std::size_t dataRowsPerSheet_;
    std::vector<Sheet> sheets_;
    std::vector<std::string> header_;
    std::set<std::size_t> fromColumnHeader_;
    bool headerWritten_ = false;
    lxw_format* headerFormat_ = nullptr;
    std::map<std::string, lxw_format*> formats_;
    std::map<std::pair<std::size_t, std::size_t>, std::vector<CellPlan>> plans_;
    PageRows pageRows_;
    std::size_t nextRow_ = 0; // sequence number of the next data row, over all sheets
    // By column: the last row where a number stands that no aggregate of that column may total
    // (a footer's value, a text in a totalled column).
    std::vector<std::optional<std::size_t>> lastForeign_;
    std::vector<bool> taken_; // by column: the current row's cell is written
};

bool anyBandedPage(const Template& report) {
    return std::any_of(report.pages.begin(), report.pages.end(),
                       [](const Page& page) { return page.banded(); });
}

} // namespace

void DataWorkbookExport::exportReport(const PreparedReport& report, const std::string& path) {
    ExcelWorkbookExport layout;
    layout.exportReport(report, path);
}

std::unique_ptr<BandWriter> DataWorkbookExport::startBands(const Template& report,
                                                           const std::string& path) {
    if (!anyBandedPage(report))
        return nullptr;
    return std::make_unique<DataWorkbookWriter>(report, path, RowsPerSheet);
}

} // namespace engine
