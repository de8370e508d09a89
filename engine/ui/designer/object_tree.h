// The designer's object list: a tree with one branch per page, the page's own objects under it
// in drawing order, then its bands in list order with their objects under them. Selecting in
// the tree selects on the canvas (switching the page when needed) and the other way round.
// Objects that lie off the paper are marked "off page".
#pragma once

#include <QTreeWidget>

namespace engine {
struct Page;
}

namespace engine::ui {

class DesignerDocument;

class ObjectTree : public QTreeWidget {
    Q_OBJECT
public:
    explicit ObjectTree(DesignerDocument& document, QWidget* parent = nullptr);

    // The item of an object of the current page, or nullptr.
    QTreeWidgetItem* objectItem(std::size_t index) const;
    // The item of a band of the current page, or nullptr.
    QTreeWidgetItem* bandItem(std::size_t band) const;

private:
public:
    // Item data: the page, the object's index (objects) or the band's (bands), and whether an
    // object lies off the paper (true, shown as "off page").
    enum Role { PageRole = Qt::UserRole, ObjectRole, BandRole, OffPaperRole };

private:
    void rebuild();
    void addObjects(QTreeWidgetItem* pageItem, const Page& page, int pageIndex);
    QTreeWidgetItem* findItem(int role, qulonglong value) const;
    void showSelection();
    void takeSelection();

    DesignerDocument& document_;
    bool syncing_ = false;
};

} // namespace engine::ui
