/*
 * Shows the document's pages, bands and objects as a tree and keeps the selection of both in step.
 * Content and page changes rebuild all the items, a selection change in the document is painted
 * onto them, and a pick in the tree is translated back through the page, band and object numbers
 * stored in the item data. Both directions would trigger each other, so they share the flag
 * syncing_: while it is set, neither passes a selection on.
 */
#include "engine/ui/designer/object_tree.h"

#include "engine/core/template.h"
#include "engine/ui/designer/designer_document.h"

#include <QColor>

namespace engine::ui {

ObjectTree::ObjectTree(DesignerDocument& document, QWidget* parent)
    : QTreeWidget(parent), document_(document) {
    setObjectName(QStringLiteral("objectTree"));
    setHeaderHidden(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    connect(&document_, &DesignerDocument::contentChanged, this, &ObjectTree::rebuild);
    connect(&document_, &DesignerDocument::pageChanged, this, &ObjectTree::rebuild);
    connect(&document_, &DesignerDocument::selectionChanged, this, &ObjectTree::showSelection);
    connect(this, &QTreeWidget::itemSelectionChanged, this, &ObjectTree::takeSelection);
    rebuild();
}

QTreeWidgetItem* ObjectTree::objectItem(std::size_t index) const {
    return findItem(ObjectRole, index);
}

QTreeWidgetItem* ObjectTree::bandItem(std::size_t band) const {
    return findItem(BandRole, band);
}

// Depth first below the current page's item: objects sit under the page or under a band.
QTreeWidgetItem* ObjectTree::findItem(int role, qulonglong value) const {
    // Object and band numbers start again at 0 on each page, so the search must stay under one
    // page's item. An index without a page gives null here.
    const QTreeWidgetItem* pageItem = topLevelItem(document_.pageIndex());
    if (!pageItem)
        return nullptr;
    std::vector<QTreeWidgetItem*> pending;
    for (int i = 0; i < pageItem->childCount(); ++i)
        pending.push_back(pageItem->child(i));
    while (!pending.empty()) {
        QTreeWidgetItem* item = pending.back();
        pending.pop_back();
        // A role that was never set gives an invalid variant, which would convert to 0; without
        // the validity test a band's item could be taken for object 0.
        const QVariant held = item->data(0, role);
        if (held.isValid() && held.toULongLong() == value)
            return item;
        for (int i = 0; i < item->childCount(); ++i)
            pending.push_back(item->child(i));
    }
    return nullptr;
}

void ObjectTree::rebuild() {
    // takeSelection switches pages with the flag already set, and that lands here. Restoring the
    // old value instead of writing false keeps the guard up for that caller, and showSelection
    // below then returns at once.
    const bool wasSyncing = syncing_;
    syncing_ = true;
    // Deletes all items, so item pointers obtained before a rebuild must not be used after it.
    clear();
    const auto& pages = document_.content().pages;
    for (std::size_t p = 0; p < pages.size(); ++p) {
        auto* pageItem = new QTreeWidgetItem(this, {QStringLiteral("Page %1").arg(p + 1)});
        pageItem->setData(0, PageRole, static_cast<int>(p));
        addObjects(pageItem, pages[p], static_cast<int>(p));
        pageItem->setExpanded(static_cast<int>(p) == document_.pageIndex());
    }
    syncing_ = wasSyncing;
    showSelection();
}

void ObjectTree::addObjects(QTreeWidgetItem* pageItem, const Page& page, int pageIndex) {
    // Objects carry the designer's one index over the page: its own objects, then each band's.
    qulonglong index = 0;
    // An object off the paper (it would not print whole) is marked, so that it can be found.
    const auto addObject = [&](QTreeWidgetItem* parent, const ReportObject& object,
                               double bandTop) {
        // An object in a band is placed relative to the band's top: at y 5 in a band starting at
        // 40 it is tested at 45.
        Rect onPaper = object.rect;
        onPaper.y += bandTop;
        const bool off = !liesOnPaper(onPaper, page.setup);
        QString text = QStringLiteral("%1 (%2)").arg(
            QString::fromStdString(object.name), QString::fromUtf8(objectKindTitle(object.kind())));
        if (off)
            text += QStringLiteral(" - off page");
        auto* item = new QTreeWidgetItem(parent, {text});
        item->setData(0, PageRole, pageIndex);
        // The count runs on across bands: with two objects on the page and bands of three and one,
        // the numbers are 0-1, 2-4 and 5.
        item->setData(0, ObjectRole, index++);
        item->setData(0, OffPaperRole, off);
        if (off) {
            item->setForeground(0, QColor(176, 0, 0));
            item->setToolTip(0, QStringLiteral("Lies outside the page and will not print whole"));
        }
    };
    for (const ReportObject& object : page.objects)
        addObject(pageItem, object, 0);
    const std::vector<double> tops = bandTops(page);
    for (std::size_t b = 0; b < page.bands.size(); ++b) {
        const Band& band = page.bands[b];
        auto* bandItem = new QTreeWidgetItem(
            pageItem,
            {QStringLiteral("%1 (%2)").arg(QString::fromStdString(band.name),
                                           QString::fromStdString(bandKindName(band.kind)))});
        bandItem->setData(0, PageRole, pageIndex);
        bandItem->setData(0, BandRole, static_cast<qulonglong>(b));
        for (const ReportObject& object : band.objects)
            addObject(bandItem, object, tops.at(b));
        bandItem->setExpanded(true);
    }
}

void ObjectTree::showSelection() {
    if (syncing_)
        return;
    // Clearing and selecting items emits itemSelectionChanged at each step; unguarded,
    // takeSelection would write half-finished selections into the document.
    syncing_ = true;
    clearSelection();
    QTreeWidgetItem* current = nullptr;
    for (std::size_t index : document_.selection()) {
        if (QTreeWidgetItem* item = objectItem(index)) {
            item->setSelected(true);
            if (!current)
                current = item;
        }
    }
    if (const auto band = document_.selectedBand()) {
        if (QTreeWidgetItem* item = bandItem(*band)) {
            item->setSelected(true);
            // The band wins over the first selected object as the item to scroll to.
            current = item;
        }
    }
    if (current)
        scrollToItem(current);
    syncing_ = false;
}

void ObjectTree::takeSelection() {
    if (syncing_)
        return;
    const QList<QTreeWidgetItem*> items = selectedItems();
    // An emptied tree selection leaves the document's selection as it was.
    if (items.isEmpty())
        return;
    // The page of the item picked last decides; objects of other pages cannot be selected
    // together with it.
    const int page = items.back()->data(0, PageRole).toInt();
    // A band picked last is selected alone.
    if (const QVariant band = items.back()->data(0, BandRole); band.isValid()) {
        syncing_ = true;
        document_.setPageIndex(page);
        syncing_ = false;
        document_.selectBand(static_cast<std::size_t>(band.toULongLong()));
        showSelection();
        return;
    }
    // Numbers are collected before the page switch, since the rebuild deletes the items. If the
    // deciding page is 1, picks of object 2 on page 0 and objects 1 and 4 on page 1 give {1, 4};
    // bands among the picks drop out.
    std::vector<std::size_t> selection;
    for (const QTreeWidgetItem* item : items) {
        const QVariant object = item->data(0, ObjectRole);
        if (object.isValid() && item->data(0, PageRole).toInt() == page)
            selection.push_back(static_cast<std::size_t>(object.toULongLong()));
    }
    syncing_ = true;
    document_.setPageIndex(page); // rebuilds the tree when the page changes
    syncing_ = false;
    // Reached empty only when the deciding item is a page, which carries neither an object nor a
    // band number.
    if (selection.empty())
        document_.selectBand(std::nullopt);
    document_.setSelection(std::move(selection));
    // Repaints even if the document's selection stayed the same, so that dropped picks lose their
    // highlight.
    showSelection();
}

} // namespace engine::ui
