/*
 * Holds a report's template and variables and turns the template into prepared pages. prepare
 * takes one of two paths: if some page has bands, the pages are laid out one after another over
 * their data; otherwise the whole template is printed once per row of the main data set. Both work
 * on a copy of the template's pages and fill its charts and cross-tabs first. Those walk their
 * data sets to the end, so the main data set is put back on its first row before pages are made.
 * Errors while pages are made are not thrown on: they end in lastError_, the error callback and
 * the result Failed.
 */
#include "engine/core/report.h"

#include "engine/core/band_layout.h"
#include "engine/core/expression.h"
#include "engine/core/expression_internal.h"
#include "engine/core/object_plan.h"
#include "engine/core/places.h"
#include "engine/core/report_context_internal.h"
#include "engine/core/template_format.h"
#include "platform/text/ascii.h"

#include <algorithm>
#include <unordered_map>
#include <variant>

namespace engine {

namespace {

// An empty name gets its own message, since "unknown data set" with nothing after it would not
// tell that the setting was left blank.
DataSet& requireDataSet(EvaluationContext& context, const std::string& name) {
    if (name.empty())
        throw UnknownNameError("no data set is named");
    DataSet* dataSet = context.dataSet(name);
    if (!dataSet)
        throw UnknownNameError("unknown data set " + name);
    return *dataSet;
}

// The column is looked up once before the walk and then read by index for each row. `role` only
// words the message, as in "no value column is named".
std::size_t requireColumn(const DataSet& dataSet, const std::string& column, const char* role) {
    if (column.empty())
        throw UnknownNameError(std::string("no ") + role + " is named");
    auto index = dataSet.findColumn(column);
    if (!index)
        throw UnknownNameError("data set " + dataSet.name() + " has no column \"" + column + "\"");
    return *index;
}

// A null adds nothing to a sum, but its row still counts: it makes a category in a chart, or a
// cell of 0 in a cross-tab.
double numberOrZero(const Value& value) {
    return value.isNull() ? 0 : value.toNumber();
}

// Sums the value column per category text, with the points in the order in which the categories
// first appear. Rows A 2, B 5, A 3 give the points A 5 and B 5. The data set is left at its end,
// and one without rows gives no points.
std::vector<ChartPoint> computeChart(EvaluationContext& context, const ChartObject& chart) {
    DataSet& dataSet = requireDataSet(context, chart.dataSet);
    std::size_t category = requireColumn(dataSet, chart.categoryColumn, "category column");
    std::size_t value = requireColumn(dataSet, chart.valueColumn, "value column");
    std::vector<ChartPoint> points;
    std::unordered_map<std::string, std::size_t> indexOfCategory;
    for (dataSet.first(); !dataSet.eof(); dataSet.next()) {
        std::string label = dataSet.value(category).toText();
        double number = numberOrZero(dataSet.value(value));
        // points.size() is the index the new point will have, so it must be taken before the push.
        auto [found, inserted] = indexOfCategory.try_emplace(label, points.size());
        if (inserted)
            points.push_back({label, number});
        else
            points[found->second].value += number;
    }
    return points;
}

// Distinct header values in ascending order (numbers as numbers, dates as dates, else texts).
std::vector<std::string> sortedHeaders(std::vector<Value> values) {
    auto less = [](const Value& a, const Value& b) {
        try {
            // Values of one type, or two numbers of different types, are compared as values: 9
            // comes before 10, while as texts "10" comes before "9". Pairs of other types, and
            // pairs for which compareValues throws an Error, go by their texts.
            if (a.type() == b.type() || (a.isNumber() && b.isNumber()))
                return detail::compareValues(a, b) < 0;
        } catch (const Error&) {
        }
        return a.toText() < b.toText();
    };
    // Stable, so that values which compare equal but read differently keep the text order in which
    // computeCrossTab hands them over.
    std::stable_sort(values.begin(), values.end(), less);
    std::vector<std::string> headers;
    for (const Value& value : values)
        headers.push_back(value.toText());
    return headers;
}

// Walks the data set once and builds the table from the collected rows. Rows (A, X, 2), (A, X, 3)
// and (B, Y, 4) give the cells A/X 5 and B/Y 4, the row totals 5 and 4, the column totals 5 and 4,
// and 9 added to the grand total.
CrossTabTable computeCrossTab(EvaluationContext& context, const CrossTabObject& cross) {
    DataSet& dataSet = requireDataSet(context, cross.dataSet);
    std::size_t rowField = requireColumn(dataSet, cross.rowField, "row field");
    std::size_t columnField = requireColumn(dataSet, cross.columnField, "column field");
    std::size_t valueField = requireColumn(dataSet, cross.valueField, "value field");

    struct Entry {
        std::string row, column;
        double value;
    };
    // The rows are kept in memory because the size of the table and the place of each header are
    // known only after the last row.
    std::vector<Entry> entries;
    std::unordered_map<std::string, Value> rowValues, columnValues;
    for (dataSet.first(); !dataSet.eof(); dataSet.next()) {
        Value row = dataSet.value(rowField), column = dataSet.value(columnField);
        std::string rowText = row.toText(), columnText = column.toText();
        // Headers are told apart by their text. The first value with a text is kept beside it,
        // because the sort needs the value itself to order numbers and dates.
        rowValues.try_emplace(rowText, row);
        columnValues.try_emplace(columnText, column);
        entries.push_back({rowText, columnText, numberOrZero(dataSet.value(valueField))});
    }
    auto headersOf = [](const std::unordered_map<std::string, Value>& distinct) {
        std::vector<Value> values;
        for (const auto& item : distinct)
            values.push_back(item.second);
        // Equal texts were merged; make the order independent of the hash map's.
        std::sort(values.begin(), values.end(),
                  [](const Value& a, const Value& b) { return a.toText() < b.toText(); });
        return sortedHeaders(std::move(values));
    };
    CrossTabTable table;
    table.rowHeaders = headersOf(rowValues);
    table.columnHeaders = headersOf(columnValues);
    // The headers are the texts of the merged values, the same texts the entries carry, so each
    // lookup in the loop below finds an existing index and operator[] adds nothing.
    std::unordered_map<std::string, std::size_t> rowIndex, columnIndex;
    for (std::size_t i = 0; i < table.rowHeaders.size(); ++i)
        rowIndex[table.rowHeaders[i]] = i;
    for (std::size_t i = 0; i < table.columnHeaders.size(); ++i)
        columnIndex[table.columnHeaders[i]] = i;
    // Cells start out empty rather than 0, so a combination no row has can be told from one whose
    // values add up to 0.
    table.values.assign(table.rowHeaders.size(),
                        std::vector<std::optional<double>>(table.columnHeaders.size()));
    table.rowTotals.assign(table.rowHeaders.size(), 0);
    table.columnTotals.assign(table.columnHeaders.size(), 0);
    for (const Entry& entry : entries) {
        std::size_t r = rowIndex[entry.row], c = columnIndex[entry.column];
        // The first entry of a cell turns it from empty into a number; later ones add to it.
        table.values[r][c] = table.values[r][c].value_or(0) + entry.value;
        table.rowTotals[r] += entry.value;
        table.columnTotals[c] += entry.value;
        table.grandTotal += entry.value;
    }
    return table;
}

} // namespace

Report::Report() = default;
Report::~Report() = default;

// Empty input leaves the current template in place. So does input that readTemplate rejects by
// throwing, since the assignment comes after it has returned.
void Report::loadFromBytes(std::string_view bytes) {
    if (bytes.empty())
        return;
    template_ = readTemplate(bytes);
}

void Report::loadFromFile(const std::filesystem::path& path) {
    template_ = readTemplateFile(path);
}

std::string Report::saveToBytes() const {
    return writeTemplate(template_);
}

void Report::saveToFile(const std::filesystem::path& path) const {
    writeTemplateFile(template_, path);
}

// Stored under the name in upper case, so "City" and "CITY" are one variable and the later value
// replaces the earlier one. Lookups must fold the name the same way, as hasVariable does.
void Report::setVariable(const std::string& name, Value value) {
    variables_[detail::upperAscii(name)] = std::move(value);
}

// Built-in names count as present although nobody has set them and they are not in variables_.
bool Report::hasVariable(std::string_view name) const {
    const std::string upper = detail::upperAscii(name);
    for (const char* builtIn :
         {"REPORTNAME", "PAGE#", "TOTALPAGES", "ROW#", "LINE#", "DATE", "TIME", "NOW"})
        if (upper == builtIn)
            return true;
    return variables_.count(upper) > 0;
}

// Evaluates outside a prepare run as if on page 1 of 1. The row number is 1 if the main data set
// stands on a row, otherwise 0; the data set is not moved to find out.
Value Report::evaluate(std::string_view expression) {
    Context context(*this);
    context.pageNumber = 1;
    context.totalPages = 1;
    context.rowNumber = mainDataSet_ && !mainDataSet_->eof() ? 1 : 0;
    Parser::ContextScope scope(sharedParser(), context);
    return sharedParser().evaluate(expression, context);
}

namespace {

// Whether any expression of the template may read TOTALPAGES (a plain text search, so a text
// that only mentions the word counts too: the cost is one extra walk over the rows).
bool mentionsTotalPages(const Template& report) {
    auto mentions = [](const std::string& text) {
        return platform::upperAscii(text).find("TOTALPAGES") != std::string::npos;
    };
    auto anyMentions = [&](const std::vector<ReportObject>& objects) {
        for (const ReportObject& object : objects) {
            // Looks at the one field of each kind that compileObjectPlan compiles. A new kind with
            // an expression has to be added here too, or its TOTALPAGES would not cause the count.
            const bool found = std::visit(
                [&](const auto& content) {
                    using Kind = std::decay_t<decltype(content)>;
                    if constexpr (std::is_same_v<Kind, TextObject> ||
                                  std::is_same_v<Kind, RoundRectObject>)
                        return mentions(content.text);
                    else if constexpr (std::is_same_v<Kind, RichTextObject>)
                        return mentions(content.html);
                    else if constexpr (std::is_same_v<Kind, CheckBoxObject> ||
                                       std::is_same_v<Kind, BarcodeObject>)
                        return mentions(content.expression);
                    else
                        return false;
                },
                object.content);
            if (found)
                return true;
        }
        return false;
    };
    for (const Page& page : report.pages) {
        if (anyMentions(page.objects))
            return true;
        for (const Band& band : page.bands)
            if (anyMentions(band.objects))
                return true;
    }
    return false;
}

// One page with bands is enough to send the whole template down the banded path, including its
// pages without bands.
bool anyBandedPage(const Template& report) {
    return std::any_of(report.pages.begin(), report.pages.end(),
                       [](const Page& page) { return page.banded(); });
}

} // namespace

namespace {

// Compiles every expression of the template first, so that a faulty template fails before any
// page is made.
std::vector<std::vector<ObjectPlan>> compileObjectPlans(const Template& report) {
    // plans[p][o] belongs to object o of page p, and prepare relies on these matching indexes.
    // Only the pages' own objects are compiled, because this is called only when no page has
    // bands.
    std::vector<std::vector<ObjectPlan>> plans(report.pages.size());
    for (std::size_t p = 0; p < report.pages.size(); ++p) {
        const Page& page = report.pages[p];
        for (std::size_t o = 0; o < page.objects.size(); ++o) {
            const ReportObject& object = page.objects[o];
            ObjectPlan plan;
            try {
                plan = compileObjectPlan(object);
            } catch (...) {
                rethrowWithPlace(objectPlace(object, o, p));
            }
            plans[p].push_back(std::move(plan));
        }
    }
    return plans;
}

// Charts and cross-tabs read all rows of their data sets; they are the same on every copy, so
// they are computed once, before the pass over the main data set.
void computeSharedObjects(EvaluationContext& context, std::vector<ReportObject>& objects,
                          std::size_t p) {
    {
        for (std::size_t o = 0; o < objects.size(); ++o) {
            ReportObject& object = objects[o];
            try {
                // Chart points and cross-tab tables are written into the object itself, so every
                // copy made from it later already carries them; resolveObject leaves both kinds
                // alone.
                if (auto* chart = std::get_if<ChartObject>(&object.content))
                    chart->points = computeChart(context, *chart);
                else if (auto* cross = std::get_if<CrossTabObject>(&object.content))
                    cross->table = computeCrossTab(context, *cross);
            } catch (...) {
                rethrowWithPlace(objectPlace(object, o, p));
            }
        }
    }
}

// Called with a working copy of the pages, so the computed data does not get into the report's
// template. It may walk the main data set too, so callers must go back to the first row
// afterwards.
void computeSharedObjects(EvaluationContext& context, std::vector<Page>& pages) {
    for (std::size_t p = 0; p < pages.size(); ++p) {
        computeSharedObjects(context, pages[p].objects, p);
        for (Band& band : pages[p].bands)
            computeSharedObjects(context, band.objects, p);
    }
}

// The rows of the main data set, left on its first row. A data set that does not know its
// count is walked once to count them only when `countNeeded`; otherwise the answer is 0.
std::size_t rowsOfMainDataSet(DataSet* mainDataSet, bool countNeeded) {
    if (!mainDataSet)
        return 0;
    std::size_t rows = 0;
    // A known count of 0 is an answer too: the test is whether there is a count, not whether it is
    // above zero.
    if (auto count = mainDataSet->rowCount()) {
        rows = *count;
    } else if (countNeeded) {
        for (mainDataSet->first(); !mainDataSet->eof(); mainDataSet->next())
            ++rows;
    }
    // Needed even when the count was known, because a chart or cross-tab over the same data set
    // has left it at its end.
    mainDataSet->first();
    return rows;
}

// A template with banded pages: each page in turn, a banded one flowing over its data, one
// without bands printed once. With TOTALPAGES the pages are laid out twice, first only counted.
PrepareResult prepareBandedTemplate(const Template& report, Report::Context& context,
                                    DataSet* mainDataSet, const ProgressCallback& progress,
                                    const PageSink& sink, BandSink* bands, PreparedReport& result) {
    // A copy, because the charts and cross-tabs are filled in it while `report` is the template
    // that may be saved.
    std::vector<Page> pages = report.pages;
    computeSharedObjects(context, pages);
    std::vector<BandedPage> planned;
    planned.reserve(pages.size());
    for (std::size_t p = 0; p < pages.size(); ++p)
        planned.emplace_back(pages[p], p);
    auto layOut = [&](const std::function<bool(PreparedPage&)>& emit) {
        // Reset for each layout, so the printing run starts its page numbers where the counting
        // run started.
        context.pageNumber = 0;
        for (BandedPage& page : planned) {
            // Each page flows over the rows from the start, wherever the page before it or a chart
            // has left the data set.
            if (mainDataSet)
                mainDataSet->first();
            if (!page.run(context, emit))
                return false;
        }
        return true;
    };
    if (bands) {
        // The bands go to the sink on one endless page: none is laid out, none is counted.
        context.totalPages = 1;
    } else if (mentionsTotalPages(report)) {
        std::size_t count = 0;
        // Only counts: the page is dropped, and returning true means that this run is never
        // cancelled. Neither the sink nor the progress callback hears of it.
        layOut([&count](PreparedPage&) { return ++count, true; });
        context.totalPages = count;
    }
    std::size_t preparedPages = 0;
    context.bandSink = bands;
    const bool done = layOut([&](PreparedPage& page) {
        ++preparedPages;
        if (sink) {
            if (!sink(page))
                return false;
        } else {
            result.pages.push_back(std::move(page));
        }
        // Called after the page has been handed over. Without a count beforehand the total may lag
        // behind, so it is raised to the pages made so far: with a total of 1, page 5 is reported
        // as 5 of 5.
        return !progress || progress(preparedPages, std::max(context.totalPages, preparedPages));
    });
    return done ? PrepareResult::Done : PrepareResult::Cancelled;
}

// The exception being handled, as the engine error that prepare reports.
Error currentErrorAsEngineError() {
    try {
        // Works only inside a catch block, as a bare throw needs an exception being handled.
        throw;
    } catch (const Error& engineError) {
        // Returned by value as a plain Error: kind and message are kept, the type of a derived
        // class is not.
        return engineError;
    } catch (const std::exception& other) {
        // Exceptions that are not engine errors get the kind Host and keep their message.
        return Error(ErrorKind::Host, other.what());
    } catch (...) {
        return Error(ErrorKind::Host, "an unknown error occurred");
    }
}

// Ends the main data set's walk when prepare returns, whichever way: a walk left standing on a
// row would keep the source's hold on its database.
class WalkEnd {
public:
    explicit WalkEnd(DataSet* dataSet) : dataSet_(dataSet) {}
    ~WalkEnd() { now(); }
    WalkEnd(const WalkEnd&) = delete;
    WalkEnd& operator=(const WalkEnd&) = delete;

    // Ends it early: before an error box that waits for the user.
    void now() {
        if (dataSet_)
            dataSet_->endWalk();
        // Forgets the data set, so the destructor does not end the walk a second time after an
        // early call.
        dataSet_ = nullptr;
    }

private:
    DataSet* dataSet_;
};

} // namespace

// Pages go to `sink` one at a time if there is one, otherwise they are collected in prepared_. The
// result is Cancelled as soon as the sink or the progress callback returns false.
PrepareResult Report::prepare(const PageSink& sink, BandSink* bands) {
    // Cleared at the start, so a failed or cancelled run leaves an empty report and not the pages
    // of the run before.
    prepared_ = PreparedReport{};
    lastError_.clear();
    // Declared before the context and the parser scope, so it is destroyed after them on every way
    // out.
    WalkEnd walkEnd(mainDataSet_);
    Context context(*this);
    context.freezeClock();
    Parser::ContextScope scope(sharedParser(), context);
    PreparedReport result;
    result.reportName = template_.name;
    try {
        if (anyBandedPage(template_)) {
            const PrepareResult banded = prepareBandedTemplate(template_, context, mainDataSet_,
                                                               progress_, sink, bands, result);
            // Only a finished run is kept; after a cancel the pages collected so far go away with
            // `result`.
            if (banded == PrepareResult::Done)
                prepared_ = std::move(result);
            return banded;
        }
        // Compiled from the template before any data set is read, so a faulty expression fails
        // before charts are computed or rows counted.
        const std::vector<std::vector<ObjectPlan>> plans = compileObjectPlans(template_);
        std::vector<Page> pages = template_.pages;
        computeSharedObjects(context, pages);

        // One pass per row of the main data set, one pass when it has no row.
        const std::size_t rows =
            rowsOfMainDataSet(mainDataSet_, progress_ || mentionsTotalPages(template_));
        // Three rows and two template pages make 6 pages in all. If the rows were not counted this
        // is 1, which then serves only as a low guess for the reserve: there is no progress
        // callback and no text mentions TOTALPAGES.
        const std::size_t passes = std::max<std::size_t>(rows, 1);
        context.totalPages = passes * pages.size();
        if (!sink)
            result.pages.reserve(context.totalPages);
        // With a sink, one page is reused: assigning the template's objects to it keeps the
        // memory of its texts from the page before.
        PreparedPage reused;
        std::size_t preparedPages = 0;

        // Holds for the whole loop: after the first pass the loop goes on only while the data set
        // stands on a row.
        bool hasRow = mainDataSet_ && !mainDataSet_->eof();
        for (std::size_t pass = 0;; ++pass) {
            // Row numbers count from 1; 0 marks the single pass over a main data set that is
            // missing or empty.
            context.rowNumber = hasRow ? pass + 1 : 0;
            for (std::size_t p = 0; p < pages.size(); ++p) {
                ++context.pageNumber;
                PreparedPage fresh;
                PreparedPage& prepared = sink ? reused : fresh;
                prepared.setup = pages[p].setup;
                // The template's objects are copied anew for every page. resolveObject writes only
                // what has expressions, so without this a reused page would show leftovers of the
                // page before.
                prepared.objects = pages[p].objects;
                for (std::size_t o = 0; o < prepared.objects.size(); ++o) {
                    try {
                        resolveObject(prepared.objects[o], plans[p][o], context);
                    } catch (...) {
                        // Names object, template page and row, as in "Memo2 (page 2), row 3: ..."
                        // for the third pass. The page is the one in the template, not the number
                        // of the printed page.
                        rethrowWithPlace(objectPlace(prepared.objects[o], o, p) +
                                         (hasRow ? ", row " + std::to_string(pass + 1) : ""));
                    }
                }
                ++preparedPages;
                if (sink) {
                    if (!sink(prepared))
                        return PrepareResult::Cancelled;
                } else {
                    result.pages.push_back(std::move(prepared));
                }
                // The page has already been delivered here, so a sink keeps it even if the
                // callback now cancels.
                if (progress_ && !progress_(preparedPages, context.totalPages))
                    return PrepareResult::Cancelled;
            }
            // Without a row one pass is the whole report; this also keeps a null main data set
            // from being used below.
            if (!hasRow)
                break;
            // The end is found by walking and not by the count, so a data set that does not know
            // its count is still printed in full.
            mainDataSet_->next();
            if (mainDataSet_->eof())
                break;
        }
        // With a sink the pages have gone there, so what is kept is the report name with an empty
        // list of pages.
        prepared_ = std::move(result);
        return PrepareResult::Done;
    } catch (...) {
        const Error error = currentErrorAsEngineError();
        lastError_ = error.what();
        walkEnd.now();
        // lastError_ is set before the callback runs, so the callback can read it. An exception
        // thrown by the callback itself is not caught here and leaves prepare.
        if (onError_)
            onError_(error);
        return PrepareResult::Failed;
    }
}

} // namespace engine
