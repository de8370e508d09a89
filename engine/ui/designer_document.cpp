/*
 * Keeps the editing state of one report template: the shown page, the selection and the undo
 * history, while edits go straight into the report's own template. Operations such as moving or
 * pasting pass an edit function to change(), which compares the template before and after, records
 * the earlier state as an undo step, repairs page index and selection, and emits the signals.
 * Edits that should show at once without a step each go through applyLive(), and commitLive() then
 * records them together. The selection is a list of indices into the current page's objects, its
 * first entry being the primary object, so code that deletes, reorders or changes page must renew
 * it.
 */
#include "engine/ui/designer_document.h"

#include "engine/core/report.h"
#include "engine/core/template_format.h"

#include <algorithm>
#include <cmath>

namespace engine::ui {

namespace {

constexpr double kPasteOffsetMm = 5;
constexpr double kCascadeMm = 5;

// The minimum comes from minimumSide() of the object being sized, so a line may shrink to 0 where
// other kinds stop at 1.
double clampLength(double value, double minimum) {
    return std::clamp(value, minimum, kMaxLength);
}

// Positions may be negative, so an object can lie left of or above the page origin, but no further
// than kMaxLength either way.
double clampPosition(double value) {
    return std::clamp(value, -kMaxLength, kMaxLength);
}

// Where an edge of a box lies on its axis.
double edgeOf(const Rect& rect, DesignerDocument::Edge edge) {
    switch (edge) {
    case DesignerDocument::Edge::Left:
        return rect.x;
    case DesignerDocument::Edge::Right:
        return rect.x + rect.width;
    case DesignerDocument::Edge::Top:
        return rect.y;
    case DesignerDocument::Edge::Bottom:
        return rect.y + rect.height;
    case DesignerDocument::Edge::HorizontalCentre:
        return rect.x + rect.width / 2;
    case DesignerDocument::Edge::VerticalCentre:
        return rect.y + rect.height / 2;
    }
    return 0;
}

// Moves a box so that its edge lies at `at`.
void moveEdgeTo(Rect& rect, DesignerDocument::Edge edge, double at) {
    // The box moves as a whole and keeps its size. With x 10 and width 20, putting the right edge
    // at 50 gives a shift of 50 - 30 = 20 and a new x of 30.
    const double shift = at - edgeOf(rect, edge);
    const bool horizontal = edge == DesignerDocument::Edge::Left ||
                            edge == DesignerDocument::Edge::Right ||
                            edge == DesignerDocument::Edge::HorizontalCentre;
    if (horizontal)
        rect.x = clampPosition(rect.x + shift);
    else
        rect.y = clampPosition(rect.y + shift);
}

} // namespace

// uniqueName() appends a number to this prefix, so a first text object becomes "Memo1". The prefix
// need not match the kind's own name, as Text shows.
std::string objectNamePrefix(ObjectKind kind) {
    switch (kind) {
    case ObjectKind::Text:
        return "Memo";
    case ObjectKind::Line:
        return "Line";
    case ObjectKind::Picture:
        return "Picture";
    case ObjectKind::RichText:
        return "RichText";
    case ObjectKind::CheckBox:
        return "CheckBox";
    case ObjectKind::Shape:
        return "Shape";
    case ObjectKind::Barcode:
        return "Barcode";
    case ObjectKind::Chart:
        return "Chart";
    case ObjectKind::RoundRect:
        return "RoundRect";
    case ObjectKind::CrossTab:
        return "CrossTab";
    }
    return "Object";
}

// A line may have a side of 0, which is what makes it exactly horizontal or vertical. Other kinds
// keep at least 1 on both sides so that they cannot collapse to nothing.
double minimumSide(const ReportObject& object) {
    return object.kind() == ObjectKind::Line ? 0.0 : 1.0;
}

// A report without pages gets one here, written straight into its template with no undo step and
// no modified mark, because page() needs a page to refer to.
DesignerDocument::DesignerDocument(Report& report, QObject* parent)
    : QObject(parent), report_(report) {
    ensurePage();
}

const Template& DesignerDocument::content() const {
    return report_.reportTemplate();
}

// Writing through this reference records no undo step and emits nothing. Edits belong in change(),
// or in applyLive() followed by commitLive().
Template& DesignerDocument::mutableContent() {
    return report_.reportTemplate();
}

int DesignerDocument::pageCount() const {
    return static_cast<int>(content().pages.size());
}

// Relies on pageIndex_ being in range, which ensurePage() restores after an edit or a restored
// snapshot; at() throws otherwise.
const Page& DesignerDocument::page() const {
    return content().pages.at(static_cast<std::size_t>(pageIndex_));
}

Page& DesignerDocument::mutablePage() {
    return mutableContent().pages.at(static_cast<std::size_t>(pageIndex_));
}

// Restores two invariants: the template has at least one page, and pageIndex_ names an existing
// one. The page must be added first, since std::clamp with an upper bound of -1 would be
// undefined.
void DesignerDocument::ensurePage() {
    if (content().pages.empty())
        mutableContent().pages.emplace_back();
    pageIndex_ = std::clamp(pageIndex_, 0, pageCount() - 1);
}

// Out-of-range indices go to the nearest page. The selection is cleared because its indices refer
// to objects of the page being left, and the merge key so that the next edit starts an undo step
// of its own.
void DesignerDocument::setPageIndex(int index) {
    index = std::clamp(index, 0, pageCount() - 1);
    if (index == pageIndex_)
        return;
    pageIndex_ = index;
    selection_.clear();
    lastMergeKey_.clear();
    emit pageChanged();
    emit selectionChanged();
}

std::optional<std::size_t> DesignerDocument::primary() const {
    if (selection_.empty())
        return std::nullopt;
    return selection_.front();
}

const ReportObject* DesignerDocument::primaryObject() const {
    const auto index = primary();
    return index ? &page().objects.at(*index) : nullptr;
}

bool DesignerDocument::isSelected(std::size_t index) const {
    return std::find(selection_.begin(), selection_.end(), index) != selection_.end();
}

// Keeps the given order, since the first entry becomes the primary object, and drops repeated
// indices and those past the end. On a page with 5 objects, {3, 1, 3, 9} becomes {3, 1}. An
// unchanged result emits nothing and leaves the merge key alone, so repeated edits of the same
// selection can still merge.
void DesignerDocument::setSelection(std::vector<std::size_t> selection) {
    const std::size_t count = page().objects.size();
    std::vector<std::size_t> valid;
    for (std::size_t index : selection) {
        if (index < count && std::find(valid.begin(), valid.end(), index) == valid.end())
            valid.push_back(index);
    }
    if (valid == selection_)
        return;
    selection_ = std::move(valid);
    lastMergeKey_.clear();
    emit selectionChanged();
}

void DesignerDocument::selectAll() {
    std::vector<std::size_t> all(page().objects.size());
    for (std::size_t i = 0; i < all.size(); ++i)
        all[i] = i;
    setSelection(std::move(all));
}

// Copies the whole template together with page and selection, so that undo also brings back the
// view in which the edit was made.
DesignerDocument::Snapshot DesignerDocument::snapshot() const {
    return Snapshot{content(), pageIndex_, selection_};
}

// The selection is assigned before setSelection() runs, so that call emits only when it has to
// drop indices. The signal at the end therefore goes out in every case, which listeners need
// because the objects behind equal indices may differ.
void DesignerDocument::restore(Snapshot snapshot) {
    report_.setTemplate(std::move(snapshot.content));
    pageIndex_ = snapshot.pageIndex;
    selection_ = std::move(snapshot.selection);
    ensurePage();
    setSelection(selection_); // drops indices that no longer exist
    emit pageChanged();
    emit contentChanged();
    emit selectionChanged();
}

// An edit with the same non-empty key as the one before it adds no step: the older snapshot stays
// and `before` is dropped. Three moves under one key thus leave a single step that returns to the
// state before the first. Any new edit also discards the redo steps.
void DesignerDocument::pushUndo(Snapshot before, const std::string& mergeKey) {
    const bool merge = !mergeKey.empty() && mergeKey == lastMergeKey_ && !undo_.empty();
    if (!merge)
        undo_.push_back(std::move(before));
    redo_.clear();
    lastMergeKey_ = mergeKey;
    emit historyChanged();
}

void DesignerDocument::markChanged() {
    everChanged_ = true;
    setModified(true);
    emit contentChanged();
}

void DesignerDocument::change(const std::function<void(Template&)>& edit,
                              const std::string& mergeKey) {
    // The snapshot must be taken before the edit, which works on the live template. It serves both
    // as the undo step and as the reference for telling whether anything changed.
    Snapshot before = snapshot();
    edit(mutableContent());
    if (content() == before.content)
        return; // nothing changed: no undo step, not modified
    // Read now because the snapshot is moved into the history on the next line.
    const int pagesBefore = static_cast<int>(before.content.pages.size());
    pushUndo(std::move(before), mergeKey);
    ensurePage();
    if (pageCount() != pagesBefore)
        emit pageChanged();
    // The edit may have removed objects, so the current indices go through the range check again.
    // This does not notice indices that now point at other objects; callers that shift objects
    // handle that themselves.
    setSelection(selection_);
    markChanged();
}

void DesignerDocument::changeObject(std::size_t index,
                                    const std::function<void(ReportObject&)>& edit,
                                    const std::string& mergeKey) {
    // An index past the end leaves the template as it was, so change() sees no difference and
    // records no step.
    const int page = pageIndex_;
    change(
        [&](Template& report) {
            auto& objects = report.pages.at(static_cast<std::size_t>(page)).objects;
            if (index < objects.size())
                edit(objects[index]);
        },
        mergeKey);
}

void DesignerDocument::changeSelected(const std::function<void(ReportObject&)>& edit,
                                      const std::string& mergeKey) {
    if (selection_.empty())
        return;
    // The edit runs over a copy of the indices, all in one change(), so that a single undo takes
    // back the edit of every selected object.
    const std::vector<std::size_t> selected = selection_;
    const int page = pageIndex_;
    change(
        [&](Template& report) {
            auto& objects = report.pages.at(static_cast<std::size_t>(page)).objects;
            for (std::size_t index : selected)
                edit(objects.at(index));
        },
        mergeKey);
}

// Shows an intermediate state without an undo step or modified mark. The caller must keep a copy
// of the template from before the first such edit and pass it to commitLive() at the end.
void DesignerDocument::applyLive(const std::function<void(Template&)>& edit) {
    edit(mutableContent());
    emit contentChanged();
}

// `before` is the template from before the live edits; the current content already holds their
// result. If they ended where they began, no step is recorded. The empty key keeps this step from
// merging with a neighbouring one.
void DesignerDocument::commitLive(Template before) {
    if (before == content())
        return;
    Snapshot snapshotBefore{std::move(before), pageIndex_, selection_};
    pushUndo(std::move(snapshotBefore), {});
    markChanged();
}

// Looks through all pages, because names are kept unique across the whole template and not just
// within a page.
bool DesignerDocument::nameTaken(const std::string& name) const {
    for (const Page& each : content().pages) {
        for (const ReportObject& object : each.objects) {
            if (object.name == name)
                return true;
        }
    }
    return false;
}

// Takes the lowest free number, so with Memo1 and Memo3 present the next text object is Memo2.
// `alsoTaken` adds further objects whose names must be avoided, as when paste() names several in
// one edit.
std::string DesignerDocument::uniqueName(ObjectKind kind,
                                         const std::vector<ReportObject>& alsoTaken) const {
    const std::string prefix = objectNamePrefix(kind);
    for (int number = 1;; ++number) {
        std::string name = prefix + std::to_string(number);
        const bool takenAlso = std::any_of(alsoTaken.begin(), alsoTaken.end(),
                                           [&](const ReportObject& o) { return o.name == name; });
        if (!nameTaken(name) && !takenAlso)
            return name;
    }
}

std::size_t DesignerDocument::insertObject(ObjectKind kind,
                                           const std::function<void(ReportObject&)>& setup) {
    // `setup` runs before the position is set, so it can fill in content and size, but a position
    // it sets is overwritten below.
    ReportObject object = makeDefaultObject(kind, uniqueName(kind));
    if (setup)
        setup(object);
    // New objects start at the top-left corner of the printable area, cascading while that
    // spot is taken so that each one stays visible.
    const Margins& margins = page().setup.margins;
    double x = margins.left;
    double y = margins.top;
    const auto spotTaken = [&] {
        return std::any_of(
            page().objects.begin(), page().objects.end(), [&](const ReportObject& other) {
                return std::abs(other.rect.x - x) < 0.01 && std::abs(other.rect.y - y) < 0.01;
            });
    };
    // With margins of 10 and objects at (10, 10) and (15, 15), the new one lands at (20, 20). The
    // loop gives up after 50 steps and uses the spot reached, taken or not. The lambda reads x and
    // y by reference, so each test sees the moved spot.
    for (int step = 0; step < 50 && spotTaken(); ++step) {
        x += kCascadeMm;
        y += kCascadeMm;
    }
    object.rect.x = x;
    object.rect.y = y;
    return insertObject(std::move(object));
}

std::size_t DesignerDocument::insertObjectAt(ObjectKind kind, const Rect& place,
                                             const std::function<void(ReportObject&)>& setup) {
    ReportObject object = makeDefaultObject(kind, uniqueName(kind));
    if (setup)
        setup(object);
    // A place with neither width nor height sets only the position and leaves the object's own
    // size. A place 40 wide and 0 high gives a line of height 0, but a text object of height 1.
    object.rect.x = clampPosition(place.x);
    object.rect.y = clampPosition(place.y);
    // A dragged rectangle gives the size; a line keeps a flat side flat.
    if (place.width > 0 || place.height > 0) {
        object.rect.width = clampLength(place.width, minimumSide(object));
        object.rect.height = clampLength(place.height, minimumSide(object));
    }
    return insertObject(std::move(object));
}

// The other insert methods end here. A name that is empty or in use is replaced; the object is
// appended, which puts it in front of the others, and becomes the sole selection.
std::size_t DesignerDocument::insertObject(ReportObject object) {
    if (object.name.empty() || nameTaken(object.name))
        object.name = uniqueName(object.kind());
    const std::size_t index = page().objects.size();
    change([&](Template& report) {
        report.pages.at(static_cast<std::size_t>(pageIndex_)).objects.push_back(object);
    });
    setSelection({index});
    return index;
}

void DesignerDocument::deleteSelection() {
    if (selection_.empty())
        return;
    std::vector<std::size_t> doomed = selection_;
    // Erasing from the highest index down keeps the remaining, lower indices valid.
    std::sort(doomed.rbegin(), doomed.rend());
    // Cleared before the change, or change() would keep those old indices that are still in range
    // and so select the neighbours that moved into their places.
    selection_.clear();
    change([&](Template& report) {
        auto& objects = report.pages.at(static_cast<std::size_t>(pageIndex_)).objects;
        for (std::size_t index : doomed)
            objects.erase(objects.begin() + static_cast<std::ptrdiff_t>(index));
    });
    emit selectionChanged();
}

std::vector<ReportObject> DesignerDocument::selectedObjects() const {
    std::vector<ReportObject> objects;
    for (std::size_t index : selection_)
        objects.push_back(page().objects.at(index));
    return objects;
}

void DesignerDocument::paste(const std::vector<ReportObject>& objects) {
    if (objects.empty())
        return;
    // Pasted objects are appended, so those from this index on are the new ones, which become the
    // selection.
    const std::size_t first = page().objects.size();
    change([&](Template& report) {
        auto& target = report.pages.at(static_cast<std::size_t>(pageIndex_)).objects;
        for (ReportObject object : objects) {
            object.rect.x = std::min(object.rect.x + kPasteOffsetMm, kMaxLength);
            object.rect.y = std::min(object.rect.y + kPasteOffsetMm, kMaxLength);
            // nameTaken() looks at the template before this change, so the objects pasted so
            // far count as taken as well.
            if (object.name.empty() || nameTaken(object.name))
                object.name = uniqueName(object.kind(), target);
            target.push_back(std::move(object));
        }
    });
    std::vector<std::size_t> pasted;
    for (std::size_t i = first; i < page().objects.size(); ++i)
        pasted.push_back(i);
    setSelection(std::move(pasted));
}

void DesignerDocument::moveSelection(double dxMm, double dyMm, const std::string& mergeKey) {
    if (selection_.empty())
        return;
    // Each object is clamped by itself, so the distances between objects can change once one of
    // them reaches the limit.
    const std::vector<std::size_t> selected = selection_;
    change(
        [&](Template& report) {
            auto& objects = report.pages.at(static_cast<std::size_t>(pageIndex_)).objects;
            for (std::size_t index : selected) {
                Rect& rect = objects.at(index).rect;
                rect.x = std::clamp(rect.x + dxMm, -kMaxLength, kMaxLength);
                rect.y = std::clamp(rect.y + dyMm, -kMaxLength, kMaxLength);
            }
        },
        mergeKey);
}

void DesignerDocument::resizeSelection(double dwMm, double dhMm, const std::string& mergeKey) {
    if (selection_.empty())
        return;
    // The top-left corner stays put. Reducing a width of 3 by 5 gives 1, or 0 for a line.
    const std::vector<std::size_t> selected = selection_;
    change(
        [&](Template& report) {
            auto& objects = report.pages.at(static_cast<std::size_t>(pageIndex_)).objects;
            for (std::size_t index : selected) {
                ReportObject& object = objects.at(index);
                object.rect.width = clampLength(object.rect.width + dwMm, minimumSide(object));
                object.rect.height = clampLength(object.rect.height + dhMm, minimumSide(object));
            }
        },
        mergeKey);
}

// Applies to barcodes and check boxes. The result tells whether the object can take an expression,
// not whether it changed: setting the same text again returns true but records no undo step.
bool DesignerDocument::setValueExpression(std::size_t index, const std::string& expression) {
    const auto& objects = page().objects;
    if (index >= objects.size())
        return false;
    const ObjectKind kind = objects[index].kind();
    if (kind != ObjectKind::Barcode && kind != ObjectKind::CheckBox)
        return false;
    changeObject(index, [&](ReportObject& object) {
        if (auto* barcode = std::get_if<BarcodeObject>(&object.content))
            barcode->expression = expression;
        else if (auto* checkBox = std::get_if<CheckBoxObject>(&object.content))
            checkBox->expression = expression;
    });
    return true;
}

void DesignerDocument::alignSelection(Edge edge) {
    if (selection_.size() < 2)
        return;
    // Computed once before the edit, so all objects align to the primary object's edge as it was,
    // and the primary one has no shift itself.
    const double at = edgeOf(primaryObject()->rect, edge);
    changeSelected([&](ReportObject& object) { moveEdgeTo(object.rect, edge, at); });
}

void DesignerDocument::matchSize(Extent extent) {
    if (selection_.size() < 2)
        return;
    // A copy and not a reference, since the edit below also writes to the primary object.
    const Rect model = primaryObject()->rect;
    changeSelected([&](ReportObject& object) {
        if (extent == Extent::Width)
            object.rect.width = clampLength(model.width, minimumSide(object));
        else
            object.rect.height = clampLength(model.height, minimumSide(object));
    });
}

// Makes the gaps between neighbours equal. Boxes 10 wide at x 0, 15 and 50 occupy 30 of the 60
// they span, so the gap is (60 - 0 - 30) / 2 = 15 and they end up at 0, 25 and 50. If the boxes
// need more room than the span has, the gap is negative and they overlap evenly. With fewer than
// three there is nothing between the ends to move.
void DesignerDocument::distributeSelection(Axis axis) {
    if (selection_.size() < 3)
        return;
    const bool horizontal = axis == Axis::Horizontal;
    const auto start = [horizontal](const Rect& r) { return horizontal ? r.x : r.y; };
    const auto length = [horizontal](const Rect& r) { return horizontal ? r.width : r.height; };
    // In the order they lie along the axis; the first and the last stay where they are.
    std::vector<std::size_t> order = selection_;
    const auto& objects = page().objects;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return start(objects[a].rect) < start(objects[b].rect);
    });
    double occupied = 0;
    for (std::size_t index : order)
        occupied += length(objects[index].rect);
    const double first = start(objects[order.front()].rect);
    const double end = start(objects[order.back()].rect) + length(objects[order.back()].rect);
    const double gap = (end - first - occupied) / static_cast<double>(order.size() - 1);
    const int page = pageIndex_;
    change([&](Template& report) {
        auto& target = report.pages.at(static_cast<std::size_t>(page)).objects;
        double at = first;
        for (std::size_t index : order) {
            Rect& rect = target.at(index).rect;
            (horizontal ? rect.x : rect.y) = clampPosition(at);
            at += length(rect) + gap;
        }
    });
}

void DesignerDocument::bringSelectionToFront() {
    reorderSelection(true);
}

void DesignerDocument::sendSelectionToBack() {
    reorderSelection(false);
}

// Objects are drawn in page order: the front is the end of the list.
void DesignerDocument::reorderSelection(bool toFront) {
    if (selection_.empty())
        return;
    // Sorted for the binary searches below, while selection_ keeps its own order with the primary
    // object first. For objects A B C D with C and A selected, to the front gives B D A C: the
    // moved ones keep their order among themselves, C goes from index 2 to 3 and A from 0 to 2, so
    // the selection becomes {3, 2}.
    std::vector<std::size_t> chosen = selection_;
    std::sort(chosen.begin(), chosen.end());
    const std::vector<ReportObject>& objects = page().objects;
    std::vector<ReportObject> moved;
    std::vector<ReportObject> others;
    for (std::size_t i = 0; i < objects.size(); ++i)
        (std::binary_search(chosen.begin(), chosen.end(), i) ? moved : others)
            .push_back(objects[i]);
    std::vector<ReportObject> reordered = toFront ? others : moved;
    reordered.insert(reordered.end(), (toFront ? moved : others).begin(),
                     (toFront ? moved : others).end());
    // The selection follows its objects, the primary one first.
    std::vector<std::size_t> selection;
    const std::size_t firstMoved = toFront ? others.size() : 0;
    for (std::size_t index : selection_) {
        const auto rank = std::lower_bound(chosen.begin(), chosen.end(), index) - chosen.begin();
        selection.push_back(firstMoved + static_cast<std::size_t>(rank));
    }
    const int page = pageIndex_;
    change([&](Template& report) {
        report.pages.at(static_cast<std::size_t>(page)).objects = std::move(reordered);
    });
    // Emptying it first also makes setSelection() emit when the new indices happen to equal the
    // old ones.
    selection_.clear(); // indices now point elsewhere: set them afresh
    setSelection(std::move(selection));
}

void DesignerDocument::addPage() {
    // The new page takes over the current page's setup but none of its objects. It goes to the end
    // of the template, wherever the current page lies.
    Page fresh;
    fresh.setup = page().setup;
    change([&](Template& report) { report.pages.push_back(fresh); });
    setPageIndex(pageCount() - 1);
}

void DesignerDocument::deleteCurrentPage() {
    if (pageCount() <= 1)
        return;
    // The last remaining page cannot be deleted. Afterwards the following page is shown, or the
    // new last one: deleting index 2 of three pages shows index 1. The selection goes first so
    // that its indices are not applied to the neighbouring page.
    const int doomed = pageIndex_;
    selection_.clear();
    change([&](Template& report) { report.pages.erase(report.pages.begin() + doomed); });
    pageIndex_ = std::clamp(doomed, 0, pageCount() - 1);
    emit pageChanged();
    emit selectionChanged();
}

void DesignerDocument::setPageSetup(const PageSetup& setup) {
    const int index = pageIndex_;
    change(
        [&](Template& report) { report.pages.at(static_cast<std::size_t>(index)).setup = setup; });
}

void DesignerDocument::undo() {
    stepHistory(undo_, redo_);
}

void DesignerDocument::redo() {
    stepHistory(redo_, undo_);
}

// Restores the newest snapshot of `from`, keeping the current state on `to` so that the other
// direction brings it back.
void DesignerDocument::stepHistory(std::vector<Snapshot>& from, std::vector<Snapshot>& to) {
    if (from.empty())
        return;
    // The current state must be saved before restore() overwrites it. Clearing the merge key keeps
    // the next edit from merging into a step recorded before the undo or redo.
    to.push_back(snapshot());
    Snapshot target = std::move(from.back());
    from.pop_back();
    lastMergeKey_.clear();
    restore(std::move(target));
    // Each undo or redo counts as a modification, whatever content it leads back to.
    everChanged_ = true;
    setModified(true);
    emit historyChanged();
}

void DesignerDocument::setModified(bool modified) {
    if (modified == modified_)
        return;
    modified_ = modified;
    emit modifiedChanged(modified);
}

// For use after the report's template was replaced from outside, as when a file is loaded. The
// snapshots belong to the former content and must go, or undo would bring it back. Members are set
// directly and the page, content, selection and history signals go out regardless, since equal
// indices now mean other objects.
void DesignerDocument::reset() {
    pageIndex_ = 0;
    selection_.clear();
    undo_.clear();
    redo_.clear();
    lastMergeKey_.clear();
    ensurePage();
    setModified(false);
    emit pageChanged();
    emit contentChanged();
    emit selectionChanged();
    emit historyChanged();
}

} // namespace engine::ui
