/*
 * Holds the editing state of the page being designed and carries out the changes made to it. The
 * objects of the page and of its bands are read through one flat list with heights measured from
 * the top of the paper, while the template stores a band's objects relative to their band; helpers
 * convert between the two. Most edits go through change(), which snapshots the template, runs the
 * edit, compares, and records an undo step if something differs. Drags use applyLive() repeatedly
 * and then commitLive() once. Indices depend on page, band and list order, so operations that
 * reorder objects also renumber or clear the selection. Undo depth, merge key and clean depth
 * together decide what one undo step covers and whether the document counts as modified.
 */
#include "engine/ui/designer/designer_document.h"

#include "engine/core/report.h"
#include "engine/core/template_format.h"

#include <algorithm>
#include <cmath>

namespace engine::ui {

namespace {

// Shifts a pasted copy down and to the right so that it doesn't exactly cover an original at the
// same spot.
constexpr double kPasteOffsetMm = 5;
constexpr double kCascadeMm = 5;

// Keeps a side between the minimum and kMaxLength; a negative length becomes the minimum.
double clampLength(double value, double minimum) {
    return std::clamp(value, minimum, kMaxLength);
}

// Positions may be negative, since objects can lie left of or above the paper.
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
    // Reached only by a value outside the enumerators handled above.
    return 0;
}

// Moves a box so that its edge lies at `at`.
void moveEdgeTo(Rect& rect, DesignerDocument::Edge edge, double at) {
    // The shift is worked out from the edge but applied to the origin, so the size stays the same.
    // With x 10 and width 30, putting the right edge at 60 gives a shift of 60 - 40 = 20 and x
    // becomes 30.
    const double shift = at - edgeOf(rect, edge);
    const bool horizontal = edge == DesignerDocument::Edge::Left ||
                            edge == DesignerDocument::Edge::Right ||
                            edge == DesignerDocument::Edge::HorizontalCentre;
    if (horizontal)
        rect.x = clampPosition(rect.x + shift);
    else
        rect.y = clampPosition(rect.y + shift);
}

// Where an object of the one index lives: holder 0 is the page's own list, holder b + 1 the
// objects of band b.
struct Slot {
    std::size_t holder = 0;
    std::size_t position = 0;
};

// One more than the bands, because holder 0 is the page's own list.
std::size_t holderCount(const Page& page) {
    return page.bands.size() + 1;
}

const std::vector<ReportObject>& holderObjects(const Page& page, std::size_t holder) {
    return holder == 0 ? page.objects : page.bands.at(holder - 1).objects;
}

std::vector<ReportObject>& holderObjects(Page& page, std::size_t holder) {
    return holder == 0 ? page.objects : page.bands.at(holder - 1).objects;
}

// Where the holder's y is measured from on the paper.
double holderTop(const std::vector<double>& tops, std::size_t holder) {
    return holder == 0 ? 0.0 : tops.at(holder - 1);
}

// Walks the holders in index order, taking each list's size off the index until it falls inside
// one. With 2 objects on the page and 3 in the first band, index 4 becomes 2 after the page's
// list, so it is holder 1, position 2. An index past the last object gives nullopt.
std::optional<Slot> slotOf(const Page& page, std::size_t index) {
    for (std::size_t holder = 0; holder < holderCount(page); ++holder) {
        const std::size_t size = holderObjects(page, holder).size();
        if (index < size)
            return Slot{holder, index};
        index -= size;
    }
    return std::nullopt;
}

// The holder whose band covers the height y on the paper; 0 (the page) when no band does.
std::size_t holderAt(const Page& page, const std::vector<double>& tops, double y) {
    for (std::size_t band = 0; band < page.bands.size(); ++band) {
        // The bottom edge is exclusive, so a height shared by two bands belongs to the lower one.
        // With bands at 10 to 30 and 30 to 38, y = 30 lies in the second. A band of height 0
        // covers nothing.
        if (y >= tops[band] && y < tops[band] + page.bands[band].height)
            return band + 1;
    }
    return 0;
}

} // namespace

// Each band starts where the one before it ends, the first at the top margin: a margin of 10 and
// heights of 15 and 8 give tops of 10 and 25. Changing the margin or a band's height therefore
// shifts the objects of the bands below, though their stored y stays the same.
std::vector<double> bandTops(const Page& page) {
    std::vector<double> tops;
    double top = page.setup.margins.top;
    for (const Band& band : page.bands) {
        tops.push_back(top);
        top += band.height;
    }
    return tops;
}

// Besides naming the kind, this is the prefix uniqueBandName() puts a number after.
std::string bandKindName(BandKind kind) {
    switch (kind) {
    case BandKind::ReportTitle:
        return "ReportTitle";
    case BandKind::PageHeader:
        return "PageHeader";
    case BandKind::ColumnHeader:
        return "ColumnHeader";
    case BandKind::GroupHeader:
        return "GroupHeader";
    case BandKind::MasterData:
        return "MasterData";
    case BandKind::DetailData:
        return "DetailData";
    case BandKind::GroupFooter:
        return "GroupFooter";
    case BandKind::ColumnFooter:
        return "ColumnFooter";
    case BandKind::PageFooter:
        return "PageFooter";
    case BandKind::ReportSummary:
        return "ReportSummary";
    case BandKind::Child:
        return "Child";
    }
    return "Band";
}

// Starting height in millimetres for a new band of the kind; insertBand() applies it.
double defaultBandHeight(BandKind kind) {
    switch (kind) {
    case BandKind::ReportTitle:
    case BandKind::ReportSummary:
        return 20;
    case BandKind::PageHeader:
    case BandKind::PageFooter:
        return 15;
    case BandKind::MasterData:
    case BandKind::DetailData:
    case BandKind::Child:
        return 8;
    case BandKind::ColumnHeader:
    case BandKind::GroupHeader:
    case BandKind::GroupFooter:
    case BandKind::ColumnFooter:
        return 10;
    }
    return 10;
}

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

// A line may have a side of 0, so it can run exactly level or upright; other objects keep at least
// 1 mm each way.
double minimumSide(const ReportObject& object) {
    return object.kind() == ObjectKind::Line ? 0.0 : 1.0;
}

DesignerDocument::DesignerDocument(Report& report, QObject* parent)
    : QObject(parent), report_(report) {
    // page() reads the current page with at(), so a page must exist before anything else is
    // called.
    ensurePage();
}

const Template& DesignerDocument::content() const {
    return report_.reportTemplate();
}

// Marks the flat list stale before handing out the template. If objects() is read while the caller
// is still editing, it rebuilds the list from a half-done state, so callers invalidate once more
// when the edit is finished.
Template& DesignerDocument::mutableContent() {
    invalidateObjects();
    return report_.reportTemplate();
}

// Rebuilds the flat list on the first read after an invalidation: the page's own objects first,
// then each band's in band order. The result is a reference to the cache, so a pointer or
// reference into it must not be kept across an edit; copy what is needed later.
const std::vector<ReportObject>& DesignerDocument::objects() const {
    if (objectsStale_) {
        const Page& current = page();
        const std::vector<double> tops = bandTops(current);
        objects_.clear();
        for (std::size_t holder = 0; holder < holderCount(current); ++holder) {
            // Taken by value on purpose: the height is shifted to paper coordinates in the copy,
            // and the template keeps its band-relative y.
            for (ReportObject object : holderObjects(current, holder)) {
                object.rect.y += holderTop(tops, holder);
                objects_.push_back(std::move(object));
            }
        }
        objectsStale_ = false;
    }
    return objects_;
}

// Lets the edit work in paper coordinates on a stored object: the band's top is added to y before
// the edit and taken off after it. The object stays in its list even if its new y lies in another
// band; settle() moves it over. An index with no object is ignored.
void DesignerDocument::editObjectIn(Template& report, std::size_t index,
                                    const std::function<void(ReportObject&)>& edit) const {
    Page& target = report.pages.at(static_cast<std::size_t>(pageIndex_));
    const auto slot = slotOf(target, index);
    if (!slot)
        return;
    const double top = holderTop(bandTops(target), slot->holder);
    ReportObject& object = holderObjects(target, slot->holder).at(slot->position);
    object.rect.y += top;
    edit(object);
    object.rect.y -= top;
}

// Puts each moved object into the band its top edge now lies in, or onto the page itself when no
// band covers that height, and renumbers the selection to match. `moved` and `selection` both hold
// indices from before the call; afterwards `selection` holds the new ones. Objects not listed stay
// in their holder and keep their order.
void DesignerDocument::settle(Template& report, const std::vector<std::size_t>& moved,
                              std::vector<std::size_t>& selection) const {
    Page& target = report.pages.at(static_cast<std::size_t>(pageIndex_));
    if (!target.banded())
        return; // no band to go into: indices stay as they are
    const std::vector<double> tops = bandTops(target);
    // Each object with the index it had, so that the selection can follow it.
    std::vector<std::vector<std::pair<ReportObject, std::size_t>>> holders(holderCount(target));
    std::size_t index = 0;
    for (std::size_t holder = 0; holder < holders.size(); ++holder) {
        for (ReportObject& object : holderObjects(target, holder))
            holders[holder].emplace_back(std::move(object), index++);
    }
    for (std::size_t old : moved) {
        // The page's lists keep their old lengths, though their objects have been moved out, until
        // they are cleared further down. That is why old indices can still be looked up here after
        // some objects have changed holder.
        const auto slot = slotOf(target, old);
        if (!slot)
            continue;
        auto& from = holders[slot->holder];
        const auto found = std::find_if(from.begin(), from.end(),
                                        [&](const auto& entry) { return entry.second == old; });
        if (found == from.end())
            continue; // listed twice: already settled
        const double y = found->first.rect.y + holderTop(tops, slot->holder);
        const std::size_t to = holderAt(target, tops, y);
        if (to == slot->holder)
            continue;
        auto entry = std::move(*found);
        from.erase(found);
        // Stored relative to the new band: an object at 32 mm on the paper going into a band that
        // starts at 30 gets y = 2.
        entry.first.rect.y = y - holderTop(tops, to);
        // Goes to the end of the new holder's list, which means it is drawn above what is already
        // there.
        holders[to].push_back(std::move(entry));
    }
    // Maps old index to new. Objects are only moved between holders, never added or dropped, so
    // the count stays the same and each entry gets filled.
    std::vector<std::size_t> newIndex(index);
    std::size_t next = 0;
    for (std::size_t holder = 0; holder < holders.size(); ++holder) {
        auto& objects = holderObjects(target, holder);
        objects.clear();
        for (auto& [object, old] : holders[holder]) {
            objects.push_back(std::move(object));
            newIndex[old] = next++;
        }
    }
    for (std::size_t& chosen : selection) {
        if (chosen < newIndex.size())
            chosen = newIndex[chosen];
    }
}

int DesignerDocument::pageCount() const {
    return static_cast<int>(content().pages.size());
}

const Page& DesignerDocument::page() const {
    return content().pages.at(static_cast<std::size_t>(pageIndex_));
}

Page& DesignerDocument::mutablePage() {
    return mutableContent().pages.at(static_cast<std::size_t>(pageIndex_));
}

// Restores the rule the rest of the class relies on: at least one page exists and pageIndex_
// points at one. A page added here makes no undo step of its own.
void DesignerDocument::ensurePage() {
    if (content().pages.empty())
        mutableContent().pages.emplace_back();
    pageIndex_ = std::clamp(pageIndex_, 0, pageCount() - 1);
    invalidateObjects();
}

void DesignerDocument::setPageIndex(int index) {
    index = std::clamp(index, 0, pageCount() - 1);
    if (index == pageIndex_)
        return;
    pageIndex_ = index;
    invalidateObjects();
    // Object and band indices count within one page, so they mean nothing on another.
    selection_.clear();
    selectedBand_.reset();
    lastMergeKey_.clear();
    emit pageChanged();
    emit selectionChanged();
}

// The first index of the selection is the primary object, the one alignSelection() and matchSize()
// take as their model. Code that rebuilds the selection must keep its order.
std::optional<std::size_t> DesignerDocument::primary() const {
    if (selection_.empty())
        return std::nullopt;
    return selection_.front();
}

// Points into the cached flat list, so it holds only until that list is rebuilt; null when nothing
// is selected.
const ReportObject* DesignerDocument::primaryObject() const {
    const auto index = primary();
    return index ? &objects().at(*index) : nullptr;
}

bool DesignerDocument::isSelected(std::size_t index) const {
    return std::find(selection_.begin(), selection_.end(), index) != selection_.end();
}

// Drops indices out of range and repeats but keeps the order, so the primary object stays first.
// Selecting objects drops a selected band; an empty selection leaves the band alone.
void DesignerDocument::setSelection(std::vector<std::size_t> selection) {
    const std::size_t count = objects().size();
    std::vector<std::size_t> valid;
    for (std::size_t index : selection) {
        if (index < count && std::find(valid.begin(), valid.end(), index) == valid.end())
            valid.push_back(index);
    }
    const bool dropsBand = !valid.empty() && selectedBand_;
    // Leaving early also keeps lastMergeKey_. change() sets the selection again after every edit,
    // and without this exit two edits with the same key could never merge.
    if (valid == selection_ && !dropsBand)
        return;
    selection_ = std::move(valid);
    if (dropsBand)
        selectedBand_.reset();
    // A new selection ends the run of mergeable edits, so the same kind of edit on other objects
    // becomes its own undo step.
    lastMergeKey_.clear();
    emit selectionChanged();
}

// A band and objects are not selected together: choosing a band clears the object selection, while
// passing nullopt only lets go of the band. An index past the last band counts as nullopt.
void DesignerDocument::selectBand(std::optional<std::size_t> band) {
    if (band && *band >= page().bands.size())
        band.reset();
    if (band == selectedBand_ && (!band || selection_.empty()))
        return;
    selectedBand_ = band;
    if (band)
        selection_.clear();
    lastMergeKey_.clear();
    emit selectionChanged();
}

void DesignerDocument::selectAll() {
    std::vector<std::size_t> all(objects().size());
    for (std::size_t i = 0; i < all.size(); ++i)
        all[i] = i;
    setSelection(std::move(all));
}

// Copies the whole template together with the page and selection, so going back also shows the
// place where the change was made.
DesignerDocument::Snapshot DesignerDocument::snapshot() const {
    return Snapshot{content(), pageIndex_, selection_, selectedBand_};
}

void DesignerDocument::restore(Snapshot snapshot) {
    report_.setTemplate(std::move(snapshot.content));
    invalidateObjects();
    pageIndex_ = snapshot.pageIndex;
    selection_ = std::move(snapshot.selection);
    // Must come before the selection is checked, because that check counts the objects of the
    // current page.
    ensurePage();
    setSelection(selection_); // drops indices that no longer exist
    selectedBand_.reset();
    selectBand(snapshot.band);
    // Sent whatever the calls above did, since setSelection() and selectBand() stay silent when
    // they see no difference although the content behind them was replaced.
    emit pageChanged();
    emit contentChanged();
    emit selectionChanged();
}

// Records the state before a change. An edit with the same non-empty key as the last one adds no
// snapshot, so the older snapshot undoes the whole run in one step; an empty key never merges. A
// new edit discards the redo steps.
void DesignerDocument::pushUndo(Snapshot before, const std::string& mergeKey) {
    const bool merge = !mergeKey.empty() && mergeKey == lastMergeKey_ && !undo_.empty();
    // A change made from the saved state by merging, or made below it (its redo steps go), leaves
    // no way back to it.
    if (cleanDepth_ && (merge ? *cleanDepth_ == undo_.size() : *cleanDepth_ > undo_.size()))
        cleanDepth_.reset();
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

// The common path for undoable edits. The edit runs directly on the live template; the snapshot
// taken before serves both for the comparison and as the undo step. The selection in that snapshot
// is the one held when change() is called, so callers that clear it first have undo come back with
// nothing selected.
void DesignerDocument::change(const std::function<void(Template&)>& edit,
                              const std::string& mergeKey) {
    Snapshot before = snapshot();
    edit(mutableContent());
    invalidateObjects(); // also when the edit read objects() on the way
    if (content() == before.content)
        return; // nothing changed: no undo step, not modified
    // Read before the snapshot is moved into the history.
    const int pagesBefore = static_cast<int>(before.content.pages.size());
    pushUndo(std::move(before), mergeKey);
    // The edit may have removed pages, so the index is brought into range before the page or its
    // objects are read.
    ensurePage();
    if (pageCount() != pagesBefore)
        emit pageChanged();
    // Drops indices whose objects the edit removed. It does not renumber: callers whose edit
    // reorders objects set the selection themselves afterwards.
    setSelection(selection_);
    if (selectedBand_ && *selectedBand_ >= page().bands.size())
        selectBand(std::nullopt);
    markChanged();
}

// An index with no object leaves the template as it was, so change() records nothing.
void DesignerDocument::changeObject(std::size_t index,
                                    const std::function<void(ReportObject&)>& edit,
                                    const std::string& mergeKey) {
    change([&](Template& report) { editObjectIn(report, index, edit); }, mergeKey);
}

// Edits all selected objects in one undo step. Objects are not settled into other bands, so this
// suits edits that leave the top edge where it is.
void DesignerDocument::changeSelected(const std::function<void(ReportObject&)>& edit,
                                      const std::string& mergeKey) {
    if (selection_.empty())
        return;
    const std::vector<std::size_t> selected = selection_;
    change(
        [&](Template& report) {
            for (std::size_t index : selected)
                editObjectIn(report, index, edit);
        },
        mergeKey);
}

// For the intermediate states of a drag: no undo step and no modified mark. The caller keeps the
// template from before the first call and hands it to commitLive() at the end. Nothing is settled
// in between, so object indices stay the same while dragging.
void DesignerDocument::applyLive(const std::function<void(Template&)>& edit) {
    edit(mutableContent());
    invalidateObjects();
    emit contentChanged();
}

// Turns the live changes since `before` into a single undo step. The comparison comes after
// settling, so a drag that ends where it began records nothing.
void DesignerDocument::commitLive(Template before, bool settleMoved) {
    std::vector<std::size_t> selection = selection_;
    if (settleMoved) {
        settle(mutableContent(), selection_, selection);
        invalidateObjects();
    }
    if (before == content())
        return;
    // Uses the selection from before settling, because its indices belong to `before`; the
    // renumbered one is set once the step is recorded.
    Snapshot snapshotBefore{std::move(before), pageIndex_, selection_, selectedBand_};
    pushUndo(std::move(snapshotBefore), {});
    markChanged();
    setSelection(std::move(selection));
}

// Names are shared by objects and bands across all pages, so a name used on another page counts as
// taken.
bool DesignerDocument::nameTaken(const std::string& name) const {
    const auto named = [&](const ReportObject& object) { return object.name == name; };
    for (const Page& each : content().pages) {
        if (std::any_of(each.objects.begin(), each.objects.end(), named))
            return true;
        for (const Band& band : each.bands) {
            if (band.name == name || std::any_of(band.objects.begin(), band.objects.end(), named))
                return true;
        }
    }
    return false;
}

// Takes the lowest free number, so gaps are filled: with MasterData1 and MasterData3 present, the
// next is MasterData2.
std::string DesignerDocument::uniqueBandName(BandKind kind) const {
    const std::string prefix = bandKindName(kind);
    for (int number = 1;; ++number) {
        std::string name = prefix + std::to_string(number);
        if (!nameTaken(name))
            return name;
    }
}

// `alsoTaken` adds the names of a list still being put together, so that several new objects don't
// get the same one.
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
    // `setup` runs before the position is set, so it can change content and size, but its position
    // is overwritten.
    ReportObject object = makeDefaultObject(kind, uniqueName(kind));
    if (setup)
        setup(object);
    // New objects start at the top-left corner of the printable area, cascading while that
    // spot is taken so that each one stays visible.
    const Margins& margins = page().setup.margins;
    double x = margins.left;
    double y = margins.top;
    // Compares in paper coordinates, so objects inside bands count as well; 0.01 mm absorbs
    // rounding.
    const auto spotTaken = [&] {
        return std::any_of(objects().begin(), objects().end(), [&](const ReportObject& other) {
            return std::abs(other.rect.x - x) < 0.01 && std::abs(other.rect.y - y) < 0.01;
        });
    };
    // With margins of 10 and 10 the first object goes to (10, 10), the next to (15, 15), then (20,
    // 20). After 50 steps the spot is used even if it is taken, which bounds the search.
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
    object.rect.x = clampPosition(place.x);
    object.rect.y = clampPosition(place.y);
    // A dragged rectangle gives the size; a line keeps a flat side flat.
    if (place.width > 0 || place.height > 0) {
        // A drag of 30 by 0 mm gives a line of height 0, but a text is raised to 1 mm.
        object.rect.width = clampLength(place.width, minimumSide(object));
        object.rect.height = clampLength(place.height, minimumSide(object));
    }
    return insertObject(std::move(object));
}

// Both other ways of inserting end here. A given name is kept only if it is free; y is expected in
// paper coordinates.
std::size_t DesignerDocument::insertObject(ReportObject object) {
    if (object.name.empty() || nameTaken(object.name))
        object.name = uniqueName(object.kind());
    // Added to the page's own objects first, then settled into the band it lies in.
    std::vector<std::size_t> added{page().objects.size()};
    change([&](Template& report) {
        report.pages.at(static_cast<std::size_t>(pageIndex_)).objects.push_back(object);
        // settle() rewrites the list passed as the selection, so the list of moved objects is a
        // separate copy.
        const std::vector<std::size_t> moved = added;
        settle(report, moved, added);
    });
    setSelection(added);
    return added.front();
}

void DesignerDocument::deleteSelection() {
    if (selection_.empty())
        return;
    std::vector<std::size_t> doomed = selection_;
    std::sort(doomed.rbegin(), doomed.rend()); // the last first: earlier slots stay valid
    // Cleared before change() so that its selection check doesn't carry the old indices over to
    // other objects. No signal goes out here, hence the one at the end.
    selection_.clear();
    change([&](Template& report) {
        Page& target = report.pages.at(static_cast<std::size_t>(pageIndex_));
        for (std::size_t index : doomed) {
            // Dereferenced without a check because setSelection() admits only indices of existing
            // objects.
            const Slot slot = *slotOf(target, index);
            auto& objects = holderObjects(target, slot.holder);
            objects.erase(objects.begin() + static_cast<std::ptrdiff_t>(slot.position));
        }
    });
    emit selectionChanged();
}

// Copies in selection order with y in paper coordinates, the form paste() takes, so objects keep
// their place on the paper even when pasted on a page with other bands.
std::vector<ReportObject> DesignerDocument::selectedObjects() const {
    std::vector<ReportObject> objects;
    for (std::size_t index : selection_)
        objects.push_back(this->objects().at(index));
    return objects;
}

void DesignerDocument::paste(const std::vector<ReportObject>& objects) {
    if (objects.empty())
        return;
    // Added to the page's own objects first, then settled into the bands they lie in.
    std::vector<std::size_t> pasted;
    change([&](Template& report) {
        auto& target = report.pages.at(static_cast<std::size_t>(pageIndex_)).objects;
        // Positions from here on are the pasted objects. They are also flat indices, since the
        // page's own list comes first.
        const std::size_t first = target.size();
        for (ReportObject object : objects) {
            object.rect.x = std::min(object.rect.x + kPasteOffsetMm, kMaxLength);
            object.rect.y = std::min(object.rect.y + kPasteOffsetMm, kMaxLength);
            // nameTaken() looks at the template before this change, so the objects pasted so
            // far count as taken as well.
            if (object.name.empty() || nameTaken(object.name))
                object.name = uniqueName(object.kind(), target);
            target.push_back(std::move(object));
        }
        for (std::size_t i = first; i < target.size(); ++i)
            pasted.push_back(i);
        const std::vector<std::size_t> added = pasted;
        settle(report, added, pasted);
    });
    setSelection(std::move(pasted));
}

// Settling happens inside the same change, so a move into another band is undone together with the
// movement.
void DesignerDocument::moveSelection(double dxMm, double dyMm, const std::string& mergeKey) {
    if (selection_.empty())
        return;
    const std::vector<std::size_t> selected = selection_;
    std::vector<std::size_t> selection = selection_;
    change(
        [&](Template& report) {
            for (std::size_t index : selected) {
                editObjectIn(report, index, [&](ReportObject& object) {
                    object.rect.x = std::clamp(object.rect.x + dxMm, -kMaxLength, kMaxLength);
                    object.rect.y = std::clamp(object.rect.y + dyMm, -kMaxLength, kMaxLength);
                });
            }
            settle(report, selected, selection);
        },
        mergeKey);
    // When a move takes an object into another band its index may change; this then ends the merge
    // run, and the next nudge with the same key starts a new undo step. Without a change of index
    // the run goes on.
    setSelection(std::move(selection));
}

// The top-left corner stays put, so no object changes its band and no settling is needed.
void DesignerDocument::resizeSelection(double dwMm, double dhMm, const std::string& mergeKey) {
    if (selection_.empty())
        return;
    changeSelected(
        [&](ReportObject& object) {
            object.rect.width = clampLength(object.rect.width + dwMm, minimumSide(object));
            object.rect.height = clampLength(object.rect.height + dhMm, minimumSide(object));
        },
        mergeKey);
}

// Returns whether the object can hold an expression, not whether it changed: setting the same
// expression again returns true without an undo step.
bool DesignerDocument::setValueExpression(std::size_t index, const std::string& expression) {
    if (index >= objects().size())
        return false;
    const ObjectKind kind = objects()[index].kind();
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
    // Read before the edit starts, as the primary object is among those edited. With its right
    // edge at 50, an object 20 wide moves to x 30, while the primary itself shifts by 0.
    const double at = edgeOf(primaryObject()->rect, edge);
    const std::vector<std::size_t> selected = selection_;
    std::vector<std::size_t> selection = selection_;
    change([&](Template& report) {
        for (std::size_t index : selected)
            editObjectIn(report, index,
                         [&](ReportObject& object) { moveEdgeTo(object.rect, edge, at); });
        // Aligning tops, bottoms or vertical centres can carry an object into another band.
        settle(report, selected, selection);
    });
    setSelection(std::move(selection));
}

void DesignerDocument::matchSize(Extent extent) {
    if (selection_.size() < 2)
        return;
    // A copy, because the pointer leads into the flat list, which the edit makes stale.
    const Rect model = primaryObject()->rect;
    changeSelected([&](ReportObject& object) {
        if (extent == Extent::Width)
            object.rect.width = clampLength(model.width, minimumSide(object));
        else
            object.rect.height = clampLength(model.height, minimumSide(object));
    });
}

// Evens out the gaps between neighbours rather than the distances between their centres.
void DesignerDocument::distributeSelection(Axis axis) {
    if (selection_.size() < 3)
        return;
    const bool horizontal = axis == Axis::Horizontal;
    const auto start = [horizontal](const Rect& r) { return horizontal ? r.x : r.y; };
    const auto length = [horizontal](const Rect& r) { return horizontal ? r.width : r.height; };
    // In the order they lie along the axis; the first and the last stay where they are.
    std::vector<std::size_t> order = selection_;
    // Copied so that the rectangles stay readable however often the flat list is rebuilt.
    const std::vector<ReportObject> objects = this->objects();
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return start(objects[a].rect) < start(objects[b].rect);
    });
    double occupied = 0;
    for (std::size_t index : order)
        occupied += length(objects[index].rect);
    const double first = start(objects[order.front()].rect);
    const double end = start(objects[order.back()].rect) + length(objects[order.back()].rect);
    // Spans of 0 to 10, 15 to 25 and 50 to 60 occupy 30 of 60 mm, so the gap is 30 / 2 = 15 and
    // they start at 0, 25 and 50. If the objects are longer than the space, the gap is negative
    // and they overlap evenly.
    const double gap = (end - first - occupied) / static_cast<double>(order.size() - 1);
    const std::vector<std::size_t> selected = selection_;
    std::vector<std::size_t> selection = selection_;
    change([&](Template& report) {
        double at = first;
        for (std::size_t index : order) {
            editObjectIn(report, index, [&](ReportObject& object) {
                (horizontal ? object.rect.x : object.rect.y) = clampPosition(at);
                at += length(object.rect) + gap;
            });
        }
        settle(report, selected, selection);
    });
    setSelection(std::move(selection));
}

void DesignerDocument::bringSelectionToFront() {
    reorderSelection(true);
}

void DesignerDocument::sendSelectionToBack() {
    reorderSelection(false);
}

// Objects are drawn in list order: the front is the end of the list. Each list (the page's own,
// each band's) reorders its own selected objects; nothing leaves its band here.
void DesignerDocument::reorderSelection(bool toFront) {
    if (selection_.empty())
        return;
    // Worked out on a copy of the page, which then replaces the real one in a single change.
    Page reordered = page();
    std::vector<std::size_t> newIndex(objects().size());
    std::size_t start = 0;
    for (std::size_t holder = 0; holder < holderCount(reordered); ++holder) {
        std::vector<ReportObject>& list = holderObjects(reordered, holder);
        std::vector<std::size_t> moved;
        std::vector<std::size_t> others;
        for (std::size_t i = 0; i < list.size(); ++i)
            (isSelected(start + i) ? moved : others).push_back(i);
        // Both groups keep their inner order. With A, B, C in the list and A selected, to the
        // front gives the order 1, 2, 0, so B, C, A, and newIndex[0] becomes 2.
        std::vector<std::size_t> order = toFront ? others : moved;
        const std::vector<std::size_t>& after = toFront ? moved : others;
        order.insert(order.end(), after.begin(), after.end());
        std::vector<ReportObject> result;
        for (std::size_t position : order) {
            newIndex[start + position] = start + result.size();
            result.push_back(std::move(list[position]));
        }
        list = std::move(result);
        // The list has the same length as before, so this is the first flat index of the next
        // holder.
        start += list.size();
    }
    // The selection follows its objects, the primary one first.
    std::vector<std::size_t> selection;
    for (std::size_t index : selection_)
        selection.push_back(newIndex.at(index));
    const int page = pageIndex_;
    change([&](Template& report) {
        // Moving the page out of the capture is fine because change() runs the edit once.
        report.pages.at(static_cast<std::size_t>(page)) = std::move(reordered);
    });
    selection_.clear(); // indices now point elsewhere: set them afresh
    setSelection(std::move(selection));
}

namespace {

// A band of the kind goes after the last band that usually stacks above it (group footers:
// before the footers there are, as a new group is the innermost), and past the children that
// follow that band. A child goes right after the selected band and its children, or last.
std::size_t insertionPlace(const std::vector<Band>& bands, BandKind kind,
                           std::optional<std::size_t> selected) {
    const auto skipChildren = [&](std::size_t place) {
        while (place < bands.size() && bands[place].kind == BandKind::Child)
            ++place;
        return place;
    };
    if (kind == BandKind::Child)
        return selected && *selected < bands.size() ? skipChildren(*selected + 1) : bands.size();
    // Compares the enumerators' numeric values, so their order in BandKind must be the stacking
    // order; reordering them changes where new bands go.
    const auto rank = [](BandKind k) { return static_cast<int>(k); };
    // Stays 0, the top of the page, when no existing band belongs above the new one.
    std::size_t place = 0;
    for (std::size_t i = 0; i < bands.size(); ++i) {
        if (bands[i].kind == BandKind::Child)
            continue;
        // Equal kinds count as above, except for group footers. Adding MasterData to MasterData,
        // Child finds index 0 and skips the child, which gives place 2.
        const bool above = kind == BandKind::GroupFooter ? rank(bands[i].kind) < rank(kind)
                                                         : rank(bands[i].kind) <= rank(kind);
        if (above)
            place = skipChildren(i + 1);
    }
    return place;
}

} // namespace

// Objects in the bands below move down on the paper by the new band's height, as they are stored
// relative to their band; the page's own objects stay where they are.
std::size_t DesignerDocument::insertBand(BandKind kind) {
    Band band;
    band.kind = kind;
    band.name = uniqueBandName(kind);
    band.height = defaultBandHeight(kind);
    // Worked out before the change, while selectedBand_ still refers to the bands as they are.
    const std::size_t place = insertionPlace(page().bands, kind, selectedBand_);
    const int index = pageIndex_;
    change([&](Template& report) {
        auto& bands = report.pages.at(static_cast<std::size_t>(index)).bands;
        bands.insert(bands.begin() + static_cast<std::ptrdiff_t>(place), std::move(band));
    });
    // Object indices after the band's place shift by nothing (the band is empty), but the
    // selection moves to the new band.
    selectBand(place);
    return place;
}

// Swaps the band with its neighbour, objects included; only the sign of `direction` counts. At
// either end nothing happens and the selection is kept.
void DesignerDocument::moveBand(std::size_t index, int direction) {
    const auto& bands = page().bands;
    if (index >= bands.size() || direction == 0)
        return;
    if ((direction < 0 && index == 0) || (direction > 0 && index + 1 >= bands.size()))
        return;
    const std::size_t other = direction < 0 ? index - 1 : index + 1;
    selection_.clear(); // object indices change with the order of the bands
    const int page = pageIndex_;
    change([&](Template& report) {
        auto& target = report.pages.at(static_cast<std::size_t>(page)).bands;
        std::swap(target[index], target[other]);
    });
    // Without this, selectBand() would return early, with no signal, if the neighbour's index was
    // the one already selected.
    selectedBand_.reset();
    selectBand(other);
}

// The band's objects go with it, since they are stored inside it, and one undo brings all of them
// back.
void DesignerDocument::deleteBand(std::size_t index) {
    if (index >= page().bands.size())
        return;
    selection_.clear();
    selectedBand_.reset();
    const int page = pageIndex_;
    change([&](Template& report) {
        auto& bands = report.pages.at(static_cast<std::size_t>(page)).bands;
        bands.erase(bands.begin() + static_cast<std::ptrdiff_t>(index));
    });
    emit selectionChanged();
}

// Edits that change the height move the bands below, but object indices don't depend on heights,
// so the selection stays valid. An index past the last band records nothing.
void DesignerDocument::changeBand(std::size_t index, const std::function<void(Band&)>& edit,
                                  const std::string& mergeKey) {
    const int page = pageIndex_;
    change(
        [&](Template& report) {
            auto& bands = report.pages.at(static_cast<std::size_t>(page)).bands;
            if (index < bands.size())
                edit(bands[index]);
        },
        mergeKey);
}

void DesignerDocument::addPage() {
    Page fresh;
    // The new page takes over the current page's setup but none of its bands or objects.
    fresh.setup = page().setup;
    change([&](Template& report) { report.pages.push_back(fresh); });
    setPageIndex(pageCount() - 1);
}

// The last remaining page can't be deleted, since the class needs a current page.
void DesignerDocument::deleteCurrentPage() {
    if (pageCount() <= 1)
        return;
    const int doomed = pageIndex_;
    selection_.clear();
    selectedBand_.reset();
    change([&](Template& report) { report.pages.erase(report.pages.begin() + doomed); });
    // The page that followed moves up into the same index; after deleting the last of three, index
    // 2 becomes 1.
    pageIndex_ = std::clamp(doomed, 0, pageCount() - 1);
    invalidateObjects();
    emit pageChanged();
    emit selectionChanged();
}

// Stored positions are left alone, so a smaller paper can leave objects outside it, which
// objectsOffPaper() reports. A new top margin does shift the bands and their objects.
void DesignerDocument::setPageSetup(const PageSetup& setup) {
    const int index = pageIndex_;
    change(
        [&](Template& report) { report.pages.at(static_cast<std::size_t>(index)).setup = setup; });
}

// Width and height may be negative, so the true edges are sorted out first: x 50 with width -20
// covers 30 to 50. The whole paper counts, margins included.
bool liesOnPaper(const Rect& rect, const PageSetup& setup) {
    const double left = std::min(rect.x, rect.x + rect.width);
    const double top = std::min(rect.y, rect.y + rect.height);
    const double right = std::max(rect.x, rect.x + rect.width);
    const double bottom = std::max(rect.y, rect.y + rect.height);
    // A hair of slack: positions typed in tenths of a millimetre.
    constexpr double kSlack = 1e-6;
    return left >= -kSlack && top >= -kSlack && right <= setup.pageWidth() + kSlack &&
           bottom <= setup.pageHeight() + kSlack;
}

namespace {

// Moves a span (start, length; the length may be negative, as a line's) the shortest way into
// [0, room]; a span longer than the room is cut to it, from 0.
void bringInside(double& start, double& length, double room) {
    if (std::abs(length) > room)
        length = length < 0 ? -room : room;
    const double low = std::min(start, start + length);
    // The cut above keeps the upper bound from falling below 0, which std::clamp requires. In a
    // room of 210, start 200 with length 30 moves to 180. Start 10 with length -30 has its low end
    // at -20, so it shifts by 20 to start 30 and covers 0 to 30.
    const double moved = std::clamp(low, 0.0, room - std::abs(length));
    start += moved - low;
}

} // namespace

std::vector<std::size_t> DesignerDocument::objectsOffPaper() const {
    std::vector<std::size_t> off;
    const std::vector<ReportObject>& all = objects();
    for (std::size_t index = 0; index < all.size(); ++index) {
        if (!liesOnPaper(all[index].rect, page().setup))
            off.push_back(index);
    }
    return off;
}

// Changes only the objects that stick out, all in one undo step; a page with none of them records
// nothing.
void DesignerDocument::bringObjectsOntoPaper() {
    const std::vector<std::size_t> off = objectsOffPaper();
    if (off.empty())
        return;
    const PageSetup setup = page().setup;
    change([&](Template& report) {
        for (std::size_t index : off) {
            editObjectIn(report, index, [&](ReportObject& object) {
                bringInside(object.rect.x, object.rect.width, setup.pageWidth());
                bringInside(object.rect.y, object.rect.height, setup.pageHeight());
            });
        }
    });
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
    to.push_back(snapshot());
    Snapshot target = std::move(from.back());
    from.pop_back();
    // An edit after undo or redo must not merge into a step from before it.
    lastMergeKey_.clear();
    restore(std::move(target));
    everChanged_ = true;
    // Marked clean at depth 2 and edited once, the depth is 3; undoing returns to 2 and clears the
    // mark. An empty cleanDepth_ differs from every depth, so the document then stays modified.
    setModifiedMark(cleanDepth_ != undo_.size());
    emit historyChanged();
}

// Passing false makes the present undo depth the clean one; passing true leaves the recorded depth
// alone, so undo can still lead back to it.
void DesignerDocument::setModified(bool modified) {
    if (!modified) {
        cleanDepth_ = undo_.size();
        lastMergeKey_.clear(); // the next edit is a step of its own, away from the saved state
    }
    setModifiedMark(modified);
}

// Sets the flag without touching cleanDepth_, and signals only when it flips.
void DesignerDocument::setModifiedMark(bool modified) {
    if (modified == modified_)
        return;
    modified_ = modified;
    emit modifiedChanged(modified);
}

// Starts afresh on whatever template the report holds now; the template itself is left alone,
// apart from getting a page if it has none.
void DesignerDocument::reset() {
    pageIndex_ = 0;
    invalidateObjects();
    selection_.clear();
    selectedBand_.reset();
    undo_.clear();
    redo_.clear();
    lastMergeKey_.clear();
    ensurePage();
    // Comes after the history is emptied, so the clean depth is recorded as 0.
    setModified(false);
    emit pageChanged();
    emit contentChanged();
    emit selectionChanged();
    emit historyChanged();
}

} // namespace engine::ui
