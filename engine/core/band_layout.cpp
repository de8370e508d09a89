#include "engine/core/band_layout.h"

#include "engine/core/expression_internal.h"
#include "engine/core/places.h"
#include "engine/core/report_context_internal.h"
#include "engine/core/text_measure.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace engine {

namespace {

// Which rows an aggregate sums and when it starts again, from the band it stands in.
enum class AggregateScope {
    Report,        // report summary: all master rows
    Group,         // group footer: the master rows of its group
    Page,          // page and column footer: the master rows printed on the page
    Running,       // master data: the master rows so far in the innermost group
    DetailRunning, // detail data: its detail rows so far, for the current master row
};

// The running state of one aggregate call.
struct Accumulator {
    const AggregateCall* call = nullptr;
    AggregateScope scope = AggregateScope::Report;
    std::size_t group = 0;      // Group: the group, 0 the outermost
    std::size_t detailBand = 0; // DetailRunning, and overDetail: the detail band's index
    // Report, Group and Page scopes: the argument names a detail band's rows, so the call
    // takes those rows (of the scope's master rows) instead of the master rows.
    bool overDetail = false;
    std::string place; // the object, for messages
    Value sum;
    std::size_t count = 0;
    Value least;
    Value greatest;

    void reset() {
        sum = Value();
        count = 0;
        least = Value();
        greatest = Value();
    }

    // Adds the current row (a null argument is no row, as in SQL).
    void add(EvaluationContext& context) {
        Value value = call->argument(context);
        if (value.isNull())
            return;
        ++count;
        switch (call->function()) {
        case AggregateCall::Function::Sum:
        case AggregateCall::Function::Avg:
            if (!value.isNumber())
                value = Value(value.toNumber());
            sum = sum.isNull() ? std::move(value)
                               : detail::applyBinary(detail::BinaryOp::Add, sum, value);
            break;
        case AggregateCall::Function::Min:
            if (least.isNull() || detail::compareValues(value, least) < 0)
                least = std::move(value);
            break;
        case AggregateCall::Function::Max:
            if (greatest.isNull() || detail::compareValues(value, greatest) > 0)
                greatest = std::move(value);
            break;
        case AggregateCall::Function::Count:
            break;
        }
    }

    // SUM of no row is 0, AVG, MIN and MAX of no row are null.
    Value value() const {
        switch (call->function()) {
        case AggregateCall::Function::Sum:
            return sum.isNull() ? Value(0) : sum;
        case AggregateCall::Function::Count:
            return Value(count);
        case AggregateCall::Function::Avg:
            return count == 0 ? Value() : Value(sum.toNumber() / static_cast<double>(count));
        case AggregateCall::Function::Min:
            return least;
        case AggregateCall::Function::Max:
            return greatest;
        }
        return Value();
    }
};

// A copy of one row of a data set: what footers read after the cursor moved on to the next
// group's first row (or past the last row).
class RowCopy : public DataSet {
public:
    void take(const DataSet& from) {
        if (columns_.empty()) {
            name_ = from.name();
            columns_ = from.columnNames();
        }
        values_.resize(columns_.size());
        for (std::size_t i = 0; i < values_.size(); ++i)
            values_[i] = from.value(i);
        hasRow_ = true;
    }
    bool hasRow() const { return hasRow_; }

    std::string name() const override { return name_; }
    const std::vector<std::string>& columnNames() const override { return columns_; }
    void first() override {}
    void next() override {}
    bool eof() const override { return !hasRow_; }
    Value value(std::size_t column) const override { return values_.at(column); }

private:
    std::string name_;
    std::vector<std::string> columns_;
    std::vector<Value> values_;
    bool hasRow_ = false;
};

// Puts a data set in front of the host's under some names for its lifetime.
class FrontDataSet {
public:
    FrontDataSet(Report::Context& context, DataSet* dataSet, std::vector<std::string> names)
        : context_(context), count_(names.size()) {
        for (std::string& name : names)
            context_.bandDataSets.emplace_back(std::move(name), dataSet);
    }
    ~FrontDataSet() { context_.bandDataSets.resize(context_.bandDataSets.size() - count_); }
    FrontDataSet(const FrontDataSet&) = delete;
    FrontDataSet& operator=(const FrontDataSet&) = delete;

private:
    Report::Context& context_;
    std::size_t count_;
};

// What a bare name reads in a detail band: the detail row's columns, then those of the data set
// bare names read in its master band (a master column of the same name, ASCII case ignored, is
// shadowed by the detail row's).
class DetailOverMaster : public DataSet {
public:
    DetailOverMaster(std::string name, DataSet& detailRows, DataSet* master)
        : name_(std::move(name)), detail_(detailRows), master_(master),
          columns_(detailRows.columnNames()), detailColumns_(columns_.size()) {
        if (!master_)
            return;
        const std::vector<std::string>& masterColumns = master_->columnNames();
        for (std::size_t i = 0; i < masterColumns.size(); ++i) {
            const bool shadowed =
                std::any_of(columns_.begin(), columns_.begin() + detailColumns_,
                            [&](const std::string& column) {
                                return detail::equalsIgnoringCase(column, masterColumns[i]);
                            });
            if (shadowed)
                continue;
            columns_.push_back(masterColumns[i]);
            masterIndex_.push_back(i);
        }
    }

    std::string name() const override { return name_; }
    const std::vector<std::string>& columnNames() const override { return columns_; }
    void first() override {}
    void next() override {}
    bool eof() const override { return detail_.eof(); }
    Value value(std::size_t column) const override {
        if (column < detailColumns_)
            return detail_.value(column);
        if (master_->eof())
            return Value();
        return master_->value(masterIndex_[column - detailColumns_]);
    }
    std::string noColumnMessage(std::string_view column) const override {
        return engine::noColumnMessage(name_, column, master_ ? master_->name() : std::string());
    }

private:
    std::string name_;
    DataSet& detail_;
    DataSet* master_;
    std::vector<std::string> columns_; // the detail's, then the master's not shadowed
    std::size_t detailColumns_;
    std::vector<std::size_t> masterIndex_; // by column past the detail's
};

// Thrown when the page sink asks to stop.
struct Stopped {};

} // namespace

// --- The compiled page ----------------------------------------------------------------------

struct BandPlan {
    const Band* band = nullptr;
    std::string label; // the band's name, or its kind and position
    std::optional<Expression> visibleWhen;
    Expression condition; // group headers
    std::vector<ObjectPlan> objects;
    std::optional<std::size_t> child; // the child band printed right after this one
    // For band sinks: each object's sole [expression], the band a child hangs from (itself
    // otherwise) and the group of a group header or footer.
    std::vector<std::optional<Expression>> soleExpressions;
    std::size_t owner = 0;
    std::optional<std::size_t> group;
};

struct BandedPage::Plan {
    const Page* page = nullptr;
    std::size_t pageIndex = 0;
    std::vector<ObjectPlan> pageObjects;
    std::vector<BandPlan> bands;
    std::vector<std::size_t> titles, pageHeaders, columnHeaders, groupHeaders, details,
        columnFooters, pageFooters, summaries;
    std::optional<std::size_t> master;
    std::vector<std::optional<std::size_t>> footerOfGroup; // by group, 0 the outermost
    std::vector<Accumulator> accumulators;
    std::unordered_map<const AggregateCall*, std::size_t> accumulatorOf;

    std::string objectPlace(std::size_t b, std::size_t o) const {
        return bandObjectPlace(bands[b].band->objects[o], o, *bands[b].band, b, pageIndex);
    }
    std::string bandPlace(std::size_t b) const {
        return engine::bandPlace(*bands[b].band, b, pageIndex);
    }

    // The steps of building the plan, in this order.
    void compile();
    void classify();
    void scopeAggregates();
};

namespace {

// The names a detail band's rows go by: the band's name, its data set's names and `detail`.
std::vector<std::string> detailNames(const Band& band) {
    std::vector<std::string> names{"detail"};
    if (!band.dataSet.empty())
        names.push_back(band.dataSet);
    if (!band.name.empty())
        names.push_back(band.name);
    return names;
}

// The detail band whose rows an aggregate's argument names (DATASET."column"), if any; throws
// when it names the rows of two detail bands.
std::optional<std::size_t> detailBandOf(const AggregateCall& call,
                                        const std::vector<BandPlan>& bands,
                                        const std::vector<std::size_t>& details,
                                        const std::string& place) {
    std::optional<std::size_t> found;
    for (const std::string& named : call.argumentDataSets()) {
        for (std::size_t d : details) {
            const std::vector<std::string> names = detailNames(*bands[d].band);
            const bool match =
                std::any_of(names.begin(), names.end(), [&](const std::string& name) {
                    return detail::equalsIgnoringCase(name, named);
                });
            if (!match)
                continue;
            if (found && *found != d)
                throw Error(ErrorKind::Evaluation,
                            place + ": " + call.upperName() +
                                " totals the rows of one detail band, and its argument names "
                                "those of " +
                                bands[*found].label + " and " + bands[d].label);
            found = d;
            break; // `detail` names every detail band: the first one takes it
        }
    }
    return found;
}

// The band a child band hangs from, through a chain of children.
std::size_t ownerOf(const std::vector<BandPlan>& bands, std::size_t b,
                    const std::vector<std::size_t>& parentOf) {
    while (bands[b].band->kind == BandKind::Child && parentOf[b] != b)
        b = parentOf[b];
    return b;
}

} // namespace

// Compiles the page's objects and each band's expressions and objects.
void BandedPage::Plan::compile() {
    for (std::size_t o = 0; o < page->objects.size(); ++o) {
        try {
            pageObjects.push_back(compileObjectPlan(page->objects[o]));
        } catch (...) {
            rethrowWithPlace(engine::objectPlace(page->objects[o], o, pageIndex));
        }
    }
    for (std::size_t b = 0; b < page->bands.size(); ++b) {
        const Band& band = page->bands[b];
        BandPlan bandPlan;
        bandPlan.band = &band;
        bandPlan.label = bandLabel(band, b);
        bands.push_back(std::move(bandPlan));
        BandPlan& added = bands.back();
        try {
            if (!band.visibleWhen.empty())
                added.visibleWhen = sharedParser().compile(band.visibleWhen);
            if (band.kind == BandKind::GroupHeader) {
                if (band.condition.empty())
                    throw SyntaxError("a group header needs a condition");
                added.condition = sharedParser().compile(band.condition);
            }
        } catch (...) {
            rethrowWithPlace(bandPlace(b));
        }
        for (std::size_t o = 0; o < band.objects.size(); ++o) {
            try {
                added.objects.push_back(compileObjectPlan(band.objects[o]));
                added.soleExpressions.push_back(band.objects[o].kind() == ObjectKind::Text
                                                    ? added.objects.back().text.soleExpression()
                                                    : std::nullopt);
            } catch (...) {
                rethrowWithPlace(objectPlace(b, o));
            }
        }
    }
}

// Sorts the bands by kind, hangs each child from the band before it and pairs the groups'
// headers and footers.
void BandedPage::Plan::classify() {
    std::vector<std::size_t> parentOf(bands.size());
    std::vector<std::size_t> groupFooters;
    for (std::size_t b = 0; b < bands.size(); ++b) {
        const Band& band = *bands[b].band;
        parentOf[b] = b;
        switch (band.kind) {
        case BandKind::ReportTitle:
            titles.push_back(b);
            break;
        case BandKind::PageHeader:
            pageHeaders.push_back(b);
            break;
        case BandKind::ColumnHeader:
            columnHeaders.push_back(b);
            break;
        case BandKind::GroupHeader:
            groupHeaders.push_back(b);
            break;
        case BandKind::MasterData:
            if (master)
                throw Error(ErrorKind::Evaluation, bandPlace(b) +
                                                       ": a page has one master data band, and " +
                                                       bands[*master].label + " is the first");
            master = b;
            break;
        case BandKind::DetailData:
            if (!master)
                throw Error(ErrorKind::Evaluation,
                            bandPlace(b) + ": a detail data band follows a master data band");
            if (band.query.empty() && band.dataSet.empty())
                throw Error(ErrorKind::Evaluation,
                            bandPlace(b) + ": a detail data band needs a query or a data set");
            details.push_back(b);
            break;
        case BandKind::GroupFooter:
            groupFooters.push_back(b);
            break;
        case BandKind::ColumnFooter:
            columnFooters.push_back(b);
            break;
        case BandKind::PageFooter:
            pageFooters.push_back(b);
            break;
        case BandKind::ReportSummary:
            summaries.push_back(b);
            break;
        case BandKind::Child:
            if (b == 0)
                throw Error(ErrorKind::Evaluation,
                            bandPlace(b) + ": a child band follows another band");
            parentOf[b] = b - 1;
            bands[b - 1].child = b;
            break;
        }
    }
    // Group footers are listed innermost first: the first one closes the innermost group.
    if (groupFooters.size() > groupHeaders.size())
        throw Error(ErrorKind::Evaluation, bandPlace(groupFooters.back()) +
                                               ": a group footer has no group header to close");
    footerOfGroup.resize(groupHeaders.size());
    for (std::size_t j = 0; j < groupFooters.size(); ++j)
        footerOfGroup[groupHeaders.size() - 1 - j] = groupFooters[j];
    for (std::size_t g = 0; g < groupHeaders.size(); ++g) {
        bands[groupHeaders[g]].group = g;
        if (footerOfGroup[g])
            bands[*footerOfGroup[g]].group = g;
    }
    for (std::size_t b = 0; b < bands.size(); ++b) {
        bands[b].owner = ownerOf(bands, b, parentOf);
        bands[b].group = bands[bands[b].owner].group;
    }
}

// Each aggregate call gets its scope from the band it stands in (a child's from its owner).
void BandedPage::Plan::scopeAggregates() {
    for (std::size_t b = 0; b < bands.size(); ++b) {
        const std::size_t owner = bands[b].owner;
        const BandKind kind = bands[owner].band->kind;
        for (std::size_t o = 0; o < bands[b].objects.size(); ++o) {
            for (const AggregateCall* call : bands[b].objects[o].aggregates()) {
                Accumulator accumulator;
                accumulator.call = call;
                accumulator.place = objectPlace(b, o);
                switch (kind) {
                case BandKind::ReportSummary:
                    accumulator.scope = AggregateScope::Report;
                    break;
                case BandKind::GroupFooter: {
                    accumulator.scope = AggregateScope::Group;
                    for (std::size_t g = 0; g < footerOfGroup.size(); ++g)
                        if (footerOfGroup[g] == owner)
                            accumulator.group = g;
                    break;
                }
                case BandKind::PageFooter:
                case BandKind::ColumnFooter:
                    accumulator.scope = AggregateScope::Page;
                    break;
                case BandKind::MasterData:
                    accumulator.scope = AggregateScope::Running;
                    break;
                case BandKind::DetailData:
                    accumulator.scope = AggregateScope::DetailRunning;
                    accumulator.detailBand = owner;
                    break;
                case BandKind::ReportTitle:
                case BandKind::PageHeader:
                case BandKind::ColumnHeader:
                case BandKind::GroupHeader:
                case BandKind::Child:
                    throw Error(ErrorKind::Evaluation,
                                accumulator.place + ": " + call->upperName() +
                                    " cannot stand in a " + bandKindLabel(kind) +
                                    " band, which prints before its rows; use it in a data band, "
                                    "a group footer, a column or page footer or the report "
                                    "summary");
                }
                // An argument naming a detail band's rows takes those rows: in footers and the
                // summary the detail rows of their master rows, in that detail band its own.
                if (std::optional<std::size_t> d =
                        detailBandOf(*call, bands, details, accumulator.place)) {
                    if (accumulator.scope == AggregateScope::Running ||
                        (accumulator.scope == AggregateScope::DetailRunning &&
                         accumulator.detailBand != *d))
                        throw Error(ErrorKind::Evaluation,
                                    accumulator.place + ": " + call->upperName() +
                                        " over the rows of " + bands[*d].label +
                                        " cannot stand in " + bands[owner].label +
                                        ", which prints other rows; use it in that "
                                        "detail band, a group footer, a column or page footer "
                                        "or the report summary");
                    if (accumulator.scope != AggregateScope::DetailRunning) {
                        accumulator.overDetail = true;
                        accumulator.detailBand = *d;
                    }
                }
                accumulatorOf[call] = accumulators.size();
                accumulators.push_back(std::move(accumulator));
            }
        }
    }
}

BandedPage::BandedPage(const Page& page, std::size_t pageIndex) : plan_(std::make_unique<Plan>()) {
    plan_->page = &page;
    plan_->pageIndex = pageIndex;
    plan_->compile();
    plan_->classify();
    plan_->scopeAggregates();
}

BandedPage::~BandedPage() = default;
BandedPage::BandedPage(BandedPage&&) noexcept = default;

// --- The layout of one run ------------------------------------------------------------------

namespace {

constexpr double kEpsilon = 1e-9; // mm; sums of band heights are not exact

// A band evaluated for printing: its objects with their y still measured from the band's top.
struct PrintedBand {
    std::size_t band = 0;
    double height = 0;
    std::vector<ReportObject> objects;
};

using Block = std::vector<PrintedBand>; // a band and the children printed with it

} // namespace

class BandLayout {
public:
    BandLayout(const BandedPage::Plan& plan, Report::Context& context,
               const std::function<bool(PreparedPage&)>& emit)
        : plan_(plan), context_(context), emit_(emit), accumulators_(plan.accumulators) {
        const PageSetup& setup = plan.page->setup;
        pageTop_ = setup.margins.top;
        pageBottom_ = setup.pageHeight() - setup.margins.bottom;
        for (std::size_t b : plan.columnFooters)
            columnFooterReserve_ += plan.bands[b].band->height;
        bandsOnly_ = context.bandSink != nullptr;
        // Footers read the last row of the master band after the cursor moved on.
        needsRowCopy_ = !plan.footerOfGroup.empty() || !plan.summaries.empty() ||
                        !plan.pageFooters.empty() || !plan.columnFooters.empty();
    }

    void run() {
        context_.aggregates = [this](const AggregateCall& call) -> std::optional<Value> {
            auto found = plan_.accumulatorOf.find(&call);
            if (found == plan_.accumulatorOf.end())
                return std::nullopt;
            return accumulators_[found->second].value();
        };
        context_.lineNumber = 0;
        dataRunning_ = plan_.master.has_value();
        startPage();
        if (plan_.master)
            printData();
        dataRunning_ = false;
        for (std::size_t b : plan_.summaries)
            printBlock(b);
        finishPage();
    }

private:
    // A band's objects for the band sink, evaluated only when it asks for them.
    class SinkObjects : public PrintedObjects {
    public:
        SinkObjects(const BandedPage::Plan& plan, std::size_t b, std::size_t row,
                    EvaluationContext& context)
            : plan_(plan), b_(b), row_(row), context_(context) {}

        const std::vector<ReportObject>& designed() const override {
            return plan_.bands[b_].band->objects;
        }
        std::string shownText(std::size_t o) override {
            std::string text;
            evaluateFor(o, [&] {
                text = shownTextOf(designed()[o], plan_.bands[b_].objects[o], context_);
            });
            return text;
        }
        bool checked(std::size_t o) override {
            bool checked = false;
            evaluateFor(o, [&] {
                checked = plan_.bands[b_].objects[o].expression.evaluate(context_).toBoolean();
            });
            return checked;
        }
        void evaluateFor(std::size_t o, const std::function<void()>& evaluate) override {
            try {
                evaluate();
            } catch (...) {
                placedError = true;
                rethrowWithPlace(plan_.objectPlace(b_, o) +
                                 (row_ ? ", row " + std::to_string(row_) : ""));
            }
        }

        // An error already names its object: the band's place is not added again.
        bool placedError = false;

    private:
        const BandedPage::Plan& plan_;
        std::size_t b_;
        std::size_t row_;
        EvaluationContext& context_;
    };

    // --- Data

    void printData() {
        const Band& masterBand = *plan_.bands[*plan_.master].band;
        DataSet* master = context_.hostDataSet(masterBand.dataSet);
        master_ = master;
        if (!master && !masterBand.dataSet.empty())
            throw Error(ErrorKind::UnknownName, plan_.bandPlace(*plan_.master) +
                                                    ": unknown data set " + masterBand.dataSet);
        if (!master) {
            // No data set at all: the data band prints once, as a page without bands does.
            context_.rowNumber = 0;
            printRow();
            endData();
            return;
        }
        std::vector<std::string> names{master->name()};
        if (!masterBand.dataSet.empty())
            names.push_back(masterBand.dataSet);
        if (master == context_.hostDataSet(""))
            names.push_back("");
        RowCopy lastRow;
        const std::size_t groups = plan_.groupHeaders.size();
        std::vector<Value> groupValues(groups);
        std::size_t lineInGroup = 0; // LINE#: the row within the innermost group
        std::size_t row = 0;
        for (master->first(); !master->eof(); master->next()) {
            ++row;
            context_.rowNumber = row;
            // The outermost group whose condition changed; every group inside it breaks too.
            std::size_t changed = groups;
            for (std::size_t g = 0; g < groups; ++g) {
                Value value;
                try {
                    value = plan_.bands[plan_.groupHeaders[g]].condition.evaluate(context_);
                } catch (...) {
                    rethrowWithPlace(plan_.bandPlace(plan_.groupHeaders[g]) + ", row " +
                                     std::to_string(row));
                }
                if ((row == 1 || !(value == groupValues[g])) && changed == groups)
                    changed = g;
                groupValues[g] = std::move(value);
            }
            if (row > 1 && changed < groups) {
                FrontDataSet front(context_, &lastRow, names);
                closeGroups(changed);
            }
            groupsOpen_ = std::min(groupsOpen_, changed);
            for (std::size_t g = changed; g < groups; ++g) {
                if (context_.bandSink)
                    context_.bandSink->groupStarts(plan_.pageIndex, g);
                // A running total starts again with each innermost group (a ledger's balance
                // per account).
                for (Accumulator& accumulator : accumulators_)
                    if ((accumulator.scope == AggregateScope::Group && accumulator.group == g) ||
                        (accumulator.scope == AggregateScope::Running && g + 1 == groups))
                        accumulator.reset();
                lineInGroup = 0;
                context_.lineNumber = 0;
                printBlock(plan_.groupHeaders[g], row);
                groupsOpen_ = g + 1;
            }
            context_.lineNumber = ++lineInGroup;
            feedRow(row);
            printRow();
            if (needsRowCopy_)
                lastRow.take(*master);
        }
        if (lastRow.hasRow()) {
            FrontDataSet front(context_, &lastRow, names);
            closeGroups(0);
            endData();
        } else {
            endData();
        }
    }

    // Group footers from the innermost group out to `outermost`.
    void closeGroups(std::size_t outermost) {
        for (std::size_t g = plan_.groupHeaders.size(); g-- > outermost;) {
            if (plan_.footerOfGroup[g])
                printBlock(*plan_.footerOfGroup[g]); // its group still open above it
            groupsOpen_ = g;
        }
    }

    // The column footer goes right under the last data.
    void endData() {
        for (std::size_t b : plan_.columnFooters)
            placeFixed(b, pageBottom_ - footerReserve_);
        dataRunning_ = false;
    }

    // Adds the current master row to every aggregate over master rows except the page's ones,
    // which take it when it is placed.
    void feedRow(std::size_t row) {
        for (Accumulator& accumulator : accumulators_) {
            if (!accumulator.overDetail && (accumulator.scope == AggregateScope::Report ||
                                            accumulator.scope == AggregateScope::Group ||
                                            accumulator.scope == AggregateScope::Running))
                add(accumulator, row);
        }
    }

    void add(Accumulator& accumulator, std::size_t row) {
        try {
            accumulator.add(context_);
        } catch (...) {
            rethrowWithPlace(accumulator.place + (row ? ", row " + std::to_string(row) : ""));
        }
    }

    // The master band of the current row, its page aggregates, then its detail bands.
    void printRow() {
        const std::size_t row = context_.rowNumber;
        printBlock(*plan_.master, row);
        for (Accumulator& accumulator : accumulators_)
            if (accumulator.scope == AggregateScope::Page && !accumulator.overDetail)
                add(accumulator, row);
        const std::optional<std::size_t> line = context_.lineNumber;
        for (std::size_t b : plan_.details)
            printDetails(b, row);
        context_.lineNumber = line;
    }

    void printDetails(std::size_t b, std::size_t row) {
        const Band& band = *plan_.bands[b].band;
        std::unique_ptr<DataSet> queried;
        DataSet* rows = nullptr;
        try {
            if (!band.query.empty()) {
                const DetailQueryRunner& runner = context_.report().detailQueryRunner();
                if (!runner)
                    throw Error(ErrorKind::Host, "the band has a query, and the host runs none");
                // The master row's fields by name (exactly, else ignoring ASCII case).
                DataSet* master = master_;
                ParameterLookup parameter =
                    [master](std::string_view name) -> std::optional<Value> {
                    if (!master || master->eof())
                        return std::nullopt;
                    std::optional<std::size_t> column = master->findColumn(name);
                    if (!column)
                        return std::nullopt;
                    return master->value(*column);
                };
                queried = runner(band.query, parameter);
                if (!queried)
                    throw Error(ErrorKind::Host, "the detail query gave no data set");
                rows = queried.get();
            } else {
                rows = context_.hostDataSet(band.dataSet);
                if (!rows)
                    throw UnknownNameError("unknown data set " + band.dataSet);
                rows->first();
            }
        } catch (...) {
            rethrowWithPlace(plan_.bandPlace(b) + ", row " + std::to_string(row));
        }
        // The rows go by the data set's own name, the band's names and `detail`; bare names
        // read the detail row first, then what they read in the master band.
        DetailOverMaster bare(band.name.empty() ? rows->name() : band.name, *rows,
                              context_.dataSet(""));
        std::vector<std::string> names = detailNames(band);
        names.insert(names.begin(), rows->name());
        FrontDataSet front(context_, rows, std::move(names));
        FrontDataSet frontBare(context_, &bare, {""});
        for (Accumulator& accumulator : accumulators_)
            if (accumulator.scope == AggregateScope::DetailRunning && accumulator.detailBand == b)
                accumulator.reset();
        std::size_t line = 0;
        for (; !rows->eof(); rows->next()) {
            context_.lineNumber = ++line;
            for (Accumulator& accumulator : accumulators_)
                if (accumulator.detailBand == b &&
                    (accumulator.scope == AggregateScope::DetailRunning ||
                     (accumulator.overDetail && accumulator.scope != AggregateScope::Page)))
                    add(accumulator, row);
            printBlock(b, row);
            // Page totals take the detail row on the page where it was placed.
            for (Accumulator& accumulator : accumulators_)
                if (accumulator.overDetail && accumulator.detailBand == b &&
                    accumulator.scope == AggregateScope::Page)
                    add(accumulator, row);
        }
    }

    // --- Bands

    bool visible(std::size_t b, std::size_t row) {
        const BandPlan& band = plan_.bands[b];
        if (!band.visibleWhen)
            return true;
        try {
            return band.visibleWhen->evaluate(context_).toBoolean();
        } catch (...) {
            rethrowWithPlace(plan_.bandPlace(b) + (row ? ", row " + std::to_string(row) : ""));
        }
    }

    PrintedBand evaluate(std::size_t b, std::size_t row) {
        const BandPlan& plan = plan_.bands[b];
        const Band& band = *plan.band;
        PrintedBand printed{b, band.height, band.objects};
        for (std::size_t o = 0; o < printed.objects.size(); ++o) {
            ReportObject& object = printed.objects[o];
            try {
                resolveObject(object, plan.objects[o], context_);
                if (band.stretch)
                    stretch(object, printed.height);
            } catch (...) {
                rethrowWithPlace(plan_.objectPlace(b, o) +
                                 (row ? ", row " + std::to_string(row) : ""));
            }
        }
        return printed;
    }

    // A word-wrapped text that needs more height than its box grows, and the band with it.
    static void stretch(ReportObject& object, double& bandHeight) {
        auto* text = std::get_if<TextObject>(&object.content);
        if (!text || !text->style.wordWrap)
            return;
        const double needed = textBoxHeightMm(text->text, text->style, object.rect.width);
        if (needed > object.rect.height) {
            object.rect.height = needed;
            bandHeight = std::max(bandHeight, object.rect.y + needed);
        }
    }

    Block makeBlock(std::size_t b, std::size_t row) {
        Block block;
        for (std::optional<std::size_t> next = b; next; next = plan_.bands[*next].child) {
            if (!visible(*next, row))
                break;
            block.push_back(evaluate(*next, row));
        }
        return block;
    }

    static double heightOf(const Block& block) {
        double height = 0;
        for (const PrintedBand& printed : block)
            height += printed.height;
        return height;
    }

    // The band and those of its children that print with it, for the band sink.
    void tellSinkOfBlock(std::size_t b, std::size_t row) {
        std::vector<std::size_t> block;
        for (std::optional<std::size_t> next = b; next; next = plan_.bands[*next].child) {
            if (!visible(*next, row))
                break;
            block.push_back(*next);
        }
        for (std::size_t printed : block)
            tellSink(printed, row);
    }

    // Prints a band of the flow (title, group header or footer, data, summary) with its
    // children at the cursor, moving to a new page where it does not fit.
    void printBlock(std::size_t b, std::size_t row = 0) {
        if (bandsOnly_) {
            tellSinkOfBlock(b, row);
            anyFlowPrinted_ = true;
            return;
        }
        Block block = makeBlock(b, row);
        if (block.empty())
            return;
        const Band& band = *plan_.bands[b].band;
        const bool newPageWanted = band.startNewPage && anyFlowPrinted_ && !pageFresh();
        const bool keptTogether = band.keepTogether && !pageFresh() &&
                                  cursor_ + heightOf(block) > flowBottom() + kEpsilon;
        if (newPageWanted || keptTogether) {
            newPage();
            block = makeBlock(b, row); // PAGE# moved on
        }
        for (PrintedBand& printed : block) {
            const bool full =
                page_.objects.size() + printed.objects.size() > kMaxObjectsPerBandedPage;
            if ((cursor_ + printed.height > flowBottom() + kEpsilon || full) && !pageFresh()) {
                newPage();
                printed = evaluate(printed.band, row);
            }
            put(printed, flowBottom());
        }
        anyFlowPrinted_ = true;
    }

    // Places a band at the cursor; what lies below `bottom` is cut off (a band taller than the
    // page prints as much as fits, never moving on for ever).
    void put(PrintedBand& printed, double bottom) {
        const double top = cursor_;
        const std::size_t first = page_.objects.size();
        for (ReportObject& object : printed.objects) {
            object.rect.y += top;
            if (object.rect.y > bottom + kEpsilon)
                continue;
            object.rect.height = std::min(object.rect.height, bottom - object.rect.y);
            page_.objects.push_back(std::move(object));
        }
        if (page_.objects.size() > first)
            page_.bands.push_back(
                {plan_.bands[printed.band].band->kind, first, page_.objects.size()});
        cursor_ = std::min(top + printed.height, std::max(top, bottom));
    }

    // Prints a band and its children at the cursor without page breaks (headers, footers).
    void placeFixed(std::size_t b, double bottom) {
        if (bandsOnly_)
            return tellSinkOfBlock(b, 0);
        for (PrintedBand& printed : makeBlock(b, 0))
            put(printed, bottom);
    }

    // A group header again atop a page its group continues on. It heads the page as a page
    // header does; band sinks, which write each group once, are not told.
    void placeRepeated(std::size_t b) {
        if (bandsOnly_)
            return;
        for (PrintedBand& printed : makeBlock(b, context_.rowNumber))
            put(printed, flowBottom());
    }

    void tellSink(std::size_t b, std::size_t row) {
        const BandPlan& band = plan_.bands[b];
        SinkObjects objects(plan_, b, row, context_);
        PrintedBandEvent event;
        event.pageIndex = plan_.pageIndex;
        event.bandIndex = b;
        event.band = band.band;
        event.role = plan_.bands[band.owner].band->kind;
        event.group = band.group;
        event.groups = plan_.groupHeaders.size();
        event.row = row;
        event.objects = &objects;
        event.soleExpressions = &band.soleExpressions;
        event.context = &context_;
        try {
            context_.bandSink->bandPrinted(event);
        } catch (...) {
            if (objects.placedError)
                throw;
            rethrowWithPlace(plan_.bandPlace(b) + (row ? ", row " + std::to_string(row) : ""));
        }
    }

    // --- Pages

    double flowBottom() const {
        return pageBottom_ - footerReserve_ - (dataRunning_ ? columnFooterReserve_ : 0);
    }
    // Nothing of the flow is on this page yet: neither height nor objects (bands of no height
    // add objects without moving the cursor).
    bool pageFresh() const {
        return cursor_ <= flowTop_ + kEpsilon && page_.objects.size() == flowTopObjects_;
    }

    void startPage() {
        ++context_.pageNumber;
        ++pagesOfRun_;
        page_.setup = plan_.page->setup;
        page_.objects.clear();
        page_.bands.clear();
        cursor_ = pageTop_;
        for (Accumulator& accumulator : accumulators_)
            if (accumulator.scope == AggregateScope::Page)
                accumulator.reset();
        const bool first = pagesOfRun_ == 1;
        footerReserve_ = 0;
        for (std::size_t b : plan_.pageFooters)
            if (!first || plan_.bands[b].band->printOnFirstPage)
                footerReserve_ += plan_.bands[b].band->height;
        if (first)
            for (std::size_t b : plan_.titles)
                placeFixed(b, flowBottom());
        for (std::size_t b : plan_.pageHeaders)
            if (!first || plan_.bands[b].band->printOnFirstPage)
                placeFixed(b, flowBottom());
        if (dataRunning_)
            for (std::size_t b : plan_.columnHeaders)
                placeFixed(b, flowBottom());
        if (dataRunning_)
            for (std::size_t g = 0; g < groupsOpen_; ++g)
                if (plan_.bands[plan_.groupHeaders[g]].band->repeatOnEveryPage)
                    placeRepeated(plan_.groupHeaders[g]);
        flowTop_ = cursor_;
        flowTopObjects_ = page_.objects.size();
    }

    void finishPage() {
        if (dataRunning_)
            for (std::size_t b : plan_.columnFooters)
                placeFixed(b, pageBottom_ - footerReserve_);
        const bool first = pagesOfRun_ == 1;
        if (bandsOnly_) {
            // No page is made: the sink hears of the footers, the page's own objects are unused.
            for (std::size_t b : plan_.pageFooters)
                if (!first || plan_.bands[b].band->printOnFirstPage)
                    tellSinkOfBlock(b, 0);
            return;
        }
        std::vector<PrintedBand> footers;
        double height = 0;
        for (std::size_t b : plan_.pageFooters) {
            if (first && !plan_.bands[b].band->printOnFirstPage)
                continue;
            for (PrintedBand& printed : makeBlock(b, 0)) {
                height += printed.height;
                footers.push_back(std::move(printed));
            }
        }
        cursor_ = std::max(cursor_, pageBottom_ - height);
        for (PrintedBand& printed : footers)
            put(printed, pageBottom_);
        // The page's own objects, beneath the bands.
        std::vector<ReportObject> objects = plan_.page->objects;
        for (std::size_t o = 0; o < objects.size(); ++o) {
            try {
                resolveObject(objects[o], plan_.pageObjects[o], context_);
            } catch (...) {
                rethrowWithPlace(objectPlace(objects[o], o, plan_.pageIndex));
            }
        }
        page_.objects.insert(page_.objects.begin(), std::make_move_iterator(objects.begin()),
                             std::make_move_iterator(objects.end()));
        for (PlacedBand& placed : page_.bands) {
            placed.first += objects.size();
            placed.end += objects.size();
        }
        if (!emit_(page_))
            throw Stopped{};
    }

    void newPage() {
        finishPage();
        startPage();
    }

    const BandedPage::Plan& plan_;
    Report::Context& context_;
    const std::function<bool(PreparedPage&)>& emit_;
    std::vector<Accumulator> accumulators_;
    DataSet* master_ = nullptr; // the master band's rows
    PreparedPage page_;
    double pageTop_ = 0;
    double pageBottom_ = 0;
    double flowTop_ = 0;
    std::size_t flowTopObjects_ = 0; // objects on the page before the flow's first band
    double cursor_ = 0;
    double footerReserve_ = 0;
    double columnFooterReserve_ = 0;
    std::size_t pagesOfRun_ = 0;
    bool dataRunning_ = false;
    std::size_t groupsOpen_ = 0; // the groups, outermost first, whose rows are still printing
    bool anyFlowPrinted_ = false;
    // A band sink takes the bands: no page is laid out, one endless page holds them all.
    bool bandsOnly_ = false;
    bool needsRowCopy_ = false;
};

bool BandedPage::run(Report::Context& context, const std::function<bool(PreparedPage&)>& emit) {
    // What the layout sets in the context holds only while it runs.
    struct Restore {
        Report::Context& context;
        ~Restore() {
            context.aggregates = nullptr;
            context.lineNumber.reset();
            context.bandDataSets.clear();
        }
    } restore{context};
    try {
        BandLayout(*plan_, context, emit).run();
        return true;
    } catch (const Stopped&) {
        return false;
    }
}

} // namespace engine
