// The designer's property panel: the settings of the primary selected object (name, position
// and size, and each kind's own settings: text with expressions, font, alignment, frame, fill,
// pen, picture, barcode, chart and cross-tab settings). Every edit is applied at once as an
// undoable change of the document.
#pragma once

#include <QScrollArea>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QFormLayout;
class QPlainTextEdit;

namespace engine::ui {

class DesignerDocument;

class PropertyPanel : public QScrollArea {
    Q_OBJECT
public:
    explicit PropertyPanel(DesignerDocument& document, QWidget* parent = nullptr);

    // The editor of the primary object's main text (text, rounded rectangle, rich text), or
    // nullptr when the object has none.
    QPlainTextEdit* textEditor() const { return textEditor_; }
    // The editor of a property by its name ("x", "text", "fontSize", "frameLeft", ...), or
    // nullptr when the primary object has no such property.
    QWidget* editor(const std::string& property) const;
    // The names of the properties shown now, in order.
    std::vector<std::string> propertyNames() const;

private:
    struct Binding {
        std::string name;
        QWidget* editor;
        std::function<void()> refresh; // shows the model's value if it differs
    };
    class Builder;
    friend class Builder;

    void selectionChanged();
    void rebuild();
    void showBody();
    void refresh();

    DesignerDocument& document_;
    QWidget* body_ = nullptr;
    QFormLayout* form_ = nullptr;
    QPlainTextEdit* textEditor_ = nullptr;
    std::vector<Binding> bindings_;
    // What the panel was built for: page, object index and kind.
    std::optional<std::tuple<int, std::size_t, int>> shown_;
};

} // namespace engine::ui
