// The designer's object list: a tree with one branch per page and its objects under it, in
// drawing order. Selecting in the tree selects on the canvas (switching the page when needed)
// and the other way round.
//
// Containers within a page become a level between the page and its objects: addObjects() is
// where a branch is filled.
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

private:
    enum Role { PageRole = Qt::UserRole, ObjectRole };

    void rebuild();
    void addObjects(QTreeWidgetItem* pageItem, const Page& page, int pageIndex);
    void showSelection();
    void takeSelection();

    DesignerDocument& document_;
    bool syncing_ = false;
};

} // namespace engine::ui
