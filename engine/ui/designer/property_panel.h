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
// What the panel shows comes from two tables of rows on one binding mechanism (PropertyForm):
// the object table for the selected objects, the band table for the selected band (name,
// height, its printing flags, visible-when expression, and as its kind has them the data set,
// the detail query and the group condition). The summary above the rows keeps one line, and a
// new selection keeps the place the panel was scrolled to, so rows stay under the pointer.
#pragma once

#include "engine/core/template.h"
#include "engine/ui/designer/expression_check.h"
#include "engine/ui/designer/property_form.h"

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
    // The data sets a band's data set list offers, besides those the template names already.
    void setDataSets(std::vector<std::string> names);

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
    void resizeEvent(QResizeEvent* event) override;

private:
    void selectionChanged();
    void rebuild();
    PropertyFormHost formHost();
    void buildObjectProperties(PropertyForm<ReportObject>& add);
    void buildBandProperties(PropertyForm<Band>& add, BandKind kind);
    void setSummary(const QString& richText);
    void fitSummary();
    void showBody();
    void refresh();
    void guardWheel(QWidget* editor);

    DesignerDocument& document_;
    std::vector<std::string> columns_;
    std::vector<std::string> dataSets_;
    ExpressionEditing editExpression_;
    QWidget* body_ = nullptr;
    QFormLayout* form_ = nullptr;
    QLabel* summary_ = nullptr;
    QString summaryText_;
    QPlainTextEdit* textEditor_ = nullptr;
    std::vector<PropertyBinding> bindings_;
    // What the panel was built for: the page, the selection and the kinds of its objects, the
    // selected band and its kind.
    using Shown = std::tuple<int, std::vector<std::size_t>, std::vector<int>,
                             std::optional<std::size_t>, int>;
    std::optional<Shown> shown_;
};

} // namespace engine::ui
