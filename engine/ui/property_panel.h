// The designer's property panel: the settings of the selected objects (name, position and
// size, and each kind's own settings: text with expressions, font, alignment, frame, fill, pen,
// picture, barcode, chart and cross-tab settings). With several objects selected it shows the
// settings they all have, a value where they agree and an empty field where they differ, and
// an edit applies to all of them. Every edit is one undoable change of the document.
//
// Expression settings have a button that opens the expression editor and show their syntax
// error below them. The mouse wheel scrolls the panel; it changes only the editor that has the
// keyboard focus.
//
// What the panel shows is built by one function per subject (rebuild()); another kind of
// selectable thing (a container within a page) adds its own subject there.
#pragma once

#include "engine/ui/expression_check.h"

#include <QScrollArea>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QFormLayout;
class QLabel;
class QPlainTextEdit;

namespace engine::ui {

class DesignerDocument;

class PropertyPanel : public QScrollArea {
    Q_OBJECT
public:
    // Opens the expression editor on a text; the edited text, or nullopt when cancelled.
    using ExpressionEditing =
        std::function<std::optional<std::string>(ExpressionForm form, const std::string& text)>;

    explicit PropertyPanel(DesignerDocument& document, QWidget* parent = nullptr);

    // The main data set's columns (for the syntax check) and the expression editor.
    void setExpressionSupport(std::vector<std::string> columns, ExpressionEditing edit);

    // The editor of the primary object's main text (text, rounded rectangle, rich text), or
    // nullptr when the selection has none.
    QPlainTextEdit* textEditor() const { return textEditor_; }
    // The editor of a property by its name ("x", "text", "fontSize", "frameLeft", ...), or
    // nullptr when the selection does not share it.
    QWidget* editor(const std::string& property) const;
    // The names of the properties shown now, in order.
    std::vector<std::string> propertyNames() const;
    // The line above the properties: what is selected.
    QLabel* summary() const { return summary_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Binding {
        std::string name;
        QWidget* editor;
        std::function<void()> refresh; // shows the model's values where they differ
    };
    class Builder;
    friend class Builder;

    void selectionChanged();
    void rebuild();
    void buildObjectProperties(Builder& add);
    void showBody();
    void refresh();
    void guardWheel(QWidget* editor);

    DesignerDocument& document_;
    std::vector<std::string> columns_;
    ExpressionEditing editExpression_;
    QWidget* body_ = nullptr;
    QFormLayout* form_ = nullptr;
    QLabel* summary_ = nullptr;
    QPlainTextEdit* textEditor_ = nullptr;
    std::vector<Binding> bindings_;
    // What the panel was built for: the page, the selection and the kinds of its objects.
    std::optional<std::tuple<int, std::vector<std::size_t>, std::vector<int>>> shown_;
};

} // namespace engine::ui
