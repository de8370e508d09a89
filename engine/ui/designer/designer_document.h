// The designer's document: the template being edited (held by the report), the current page,
// the selection, undo and redo, and the modified mark. Every edit of the designer's windows
// goes through here, so that each one is one undo step and marks the document modified.
//
// Objects are addressed by one index over the current page: first the page's own objects, then
// those of each band, band by band (objects()). The designer shows and edits every object with
// its rect on the paper; a band's objects are stored with y from the band's top, and this class
// translates. An object belongs to the band its top lies in when it is placed or moved.
#pragma once

#include "engine/core/template.h"

#include <QObject>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace engine {
class Report;
}

namespace engine::ui {

class DesignerDocument : public QObject {
    Q_OBJECT
public:
    // Edits report.reportTemplate() in place. A template without a page gets one blank page
    // first (not counted as a change).
    explicit DesignerDocument(Report& report, QObject* parent = nullptr);

    const Template& content() const;

    // --- Pages
    int pageIndex() const { return pageIndex_; }
    int pageCount() const;
    const Page& page() const;
    void setPageIndex(int index);

    // --- The current page's objects under one index: the page's own, then each band's in list
    // order. Rects lie on the paper (a band object's y plus its band's top).
    const std::vector<ReportObject>& objects() const;
    // Runs `edit` on the object at `index` of the current page of `report` with its rect on
    // the paper, and stores it back (live drags write through this).
    void editObjectIn(Template& report, std::size_t index,
                      const std::function<void(ReportObject&)>& edit) const;

    // --- Selection: indices into objects(), in the order they were selected; the first
    // one is the primary object that the property panel shows. Selecting objects drops the
    // selected band and the other way round.
    const std::vector<std::size_t>& selection() const { return selection_; }
    std::optional<std::size_t> primary() const;
    const ReportObject* primaryObject() const;
    bool isSelected(std::size_t index) const;
    void setSelection(std::vector<std::size_t> selection);
    void selectAll();
    std::optional<std::size_t> selectedBand() const { return selectedBand_; }
    void selectBand(std::optional<std::size_t> band);

    // --- Bands of the current page; each edit is one step.
    // Inserts a band of the kind with a fresh name and the kind's usual height where such a
    // band belongs in the list (a child right after the selected band), and selects it.
    std::size_t insertBand(BandKind kind);
    // Swaps the band with its neighbour above (direction < 0) or below; it stays selected.
    void moveBand(std::size_t index, int direction);
    // Deletes the band with its objects.
    void deleteBand(std::size_t index);
    void changeBand(std::size_t index, const std::function<void(Band&)>& edit,
                    const std::string& mergeKey = {});

    // --- Changes. Each call is one undo step; consecutive calls with the same non-empty
    // merge key (typing in one property) make a single step.
    void change(const std::function<void(Template&)>& edit, const std::string& mergeKey = {});
    void changeObject(std::size_t index, const std::function<void(ReportObject&)>& edit,
                      const std::string& mergeKey = {});
    // The same edit on every selected object, as one step.
    void changeSelected(const std::function<void(ReportObject&)>& edit,
                        const std::string& mergeKey = {});
    // For interactive edits (mouse drags): applyLive() changes the template without an undo
    // step, commitLive() then records the state from before the drag as one step.
    void applyLive(const std::function<void(Template&)>& edit);
    // With `settle`, the selected objects (just dragged) then go into the band they now lie in.
    void commitLive(Template before, bool settle = false);

    // --- Editing commands
    // Inserts a fresh object of the kind (the designer's default look) and selects it: at the
    // first free spot from the top-left corner of the printable area...
    std::size_t insertObject(ObjectKind kind, const std::function<void(ReportObject&)>& setup = {});
    // ... or at `place` (mm): its position, and its size unless it has none (a click).
    std::size_t insertObjectAt(ObjectKind kind, const Rect& place,
                               const std::function<void(ReportObject&)>& setup = {});
    // Inserts a given object, renamed when its name is taken, and selects it.
    std::size_t insertObject(ReportObject object);
    void deleteSelection();
    std::vector<ReportObject> selectedObjects() const;
    // Inserts copies 5 mm right and down of the originals, renamed where needed, and selects
    // them.
    void paste(const std::vector<ReportObject>& objects);
    void moveSelection(double dxMm, double dyMm, const std::string& mergeKey = {});
    void resizeSelection(double dwMm, double dhMm, const std::string& mergeKey = {});
    // The expression that gives a barcode its value or marks a check box; false (and nothing
    // changed) for an object of another kind.
    bool setValueExpression(std::size_t index, const std::string& expression);

    // --- Arranging the selection; each is one step, and does nothing with too few objects.
    // Lines up the selected objects with the primary one (two or more selected).
    enum class Edge { Left, Right, Top, Bottom, HorizontalCentre, VerticalCentre };
    void alignSelection(Edge edge);
    // Gives every selected object the primary one's width or height (two or more).
    enum class Extent { Width, Height };
    void matchSize(Extent extent);
    // Spaces the selected objects evenly between the outermost two (three or more).
    enum class Axis { Horizontal, Vertical };
    void distributeSelection(Axis axis);
    // Draws the selected objects above (after) or below (before) all others, keeping their
    // order among themselves.
    void bringSelectionToFront();
    void sendSelectionToBack();

    void addPage();
    void deleteCurrentPage(); // refuses to delete the last page
    void setPageSetup(const PageSetup& setup);
    // The objects of the current page that do not lie wholly on its paper (after a smaller
    // paper or a turn to portrait, say): indices into objects().
    std::vector<std::size_t> objectsOffPaper() const;
    // Moves those objects the shortest way onto the paper (an object larger than the paper is
    // cut to its size, from its edge), as one step.
    void bringObjectsOntoPaper();

    // A name no object or band of the template, nor of `alsoTaken`, has yet: "Memo1",
    // "Memo2", ... for texts.
    std::string uniqueName(ObjectKind kind, const std::vector<ReportObject>& alsoTaken = {}) const;

    // --- History and modified mark
    bool canUndo() const { return !undo_.empty(); }
    bool canRedo() const { return !redo_.empty(); }
    void undo();
    void redo();
    bool isModified() const { return modified_; }
    // false marks the present state as the saved one: undoing or redoing back to it makes the
    // document unmodified again.
    void setModified(bool modified);
    // Whether anything was changed since the document was opened (saving does not reset it).
    bool everChanged() const { return everChanged_; }
    // After the report's template was replaced from outside (open): page 1, nothing selected,
    // no history, not modified.
    void reset();

signals:
    void contentChanged();
    void selectionChanged();
    void pageChanged();
    void modifiedChanged(bool modified);
    void historyChanged();

private:
    struct Snapshot {
        Template content;
        int pageIndex = 0;
        std::vector<std::size_t> selection;
        std::optional<std::size_t> band;
    };

    Template& mutableContent();
    Page& mutablePage();
    Snapshot snapshot() const;
    void restore(Snapshot snapshot);
    void pushUndo(Snapshot before, const std::string& mergeKey);
    void stepHistory(std::vector<Snapshot>& from, std::vector<Snapshot>& to);
    void markChanged();
    void setModifiedMark(bool modified);
    void ensurePage();
    bool nameTaken(const std::string& name) const;
    void reorderSelection(bool toFront);
    std::string uniqueBandName(BandKind kind) const;
    // After the objects at `moved` were moved or added: each goes into the band its top lies
    // in, and the selection (given in indices from before) follows them.
    void settle(Template& report, const std::vector<std::size_t>& moved,
                std::vector<std::size_t>& selection) const;
    void invalidateObjects() { objectsStale_ = true; }

    Report& report_;
    int pageIndex_ = 0;
    std::vector<std::size_t> selection_;
    std::optional<std::size_t> selectedBand_;
    mutable std::vector<ReportObject> objects_; // objects(), rebuilt when stale
    mutable bool objectsStale_ = true;
    std::vector<Snapshot> undo_;
    std::vector<Snapshot> redo_;
    std::string lastMergeKey_;
    // The depth of the undo history at which the document is as saved; nullopt when that state
    // can no longer be reached (its redo steps were dropped by a new change).
    std::optional<std::size_t> cleanDepth_ = 0;
    bool modified_ = false;
    bool everChanged_ = false;
};

// The prefix of new objects' names: "Memo" for texts, "Line", "Picture", ...
std::string objectNamePrefix(ObjectKind kind);

// The smallest side an object can be resized or nudged to; lines may be flat.
double minimumSide(const ReportObject& object);

// Where each band of the page begins on the paper (mm): stacked from the top margin in list
// order.
std::vector<double> bandTops(const Page& page);
// Whether a rect on the paper (mm, from its top-left corner) lies wholly on the page's paper.
bool liesOnPaper(const Rect& rect, const PageSetup& setup);

// "PageHeader", "MasterData", ...: the kind's name, and the prefix of new bands' names.
std::string bandKindName(BandKind kind);
inline constexpr int kBandKindCount = static_cast<int>(BandKind::Child) + 1;
// The height a new band of the kind gets, in mm.
double defaultBandHeight(BandKind kind);
inline constexpr double kMinBandHeight = 1; // mm

} // namespace engine::ui
