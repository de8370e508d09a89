// The property panel's one binding mechanism: a form of labelled editors, each bound to one
// property of the subjects shown (the selected objects, or the selected band). A row shows the
// value the subjects share (an empty field or "several values" where they differ), and an edit
// sets it on all of them as one undoable change of the document; typing into one row of one
// selection merges into a single undo step. A property that some subject lacks (an accessor
// that gives null) leaves its row out; a section title appears only above rows that are shown.
//
// The panel describes its two tables (object properties, band properties) as calls on a
// PropertyForm<ReportObject> and a PropertyForm<Band>; private to the designer's panel.
#pragma once

#include "engine/core/template.h"
#include "engine/ui/designer/expression_check.h"

#include <QCheckBox>
#include <QColor>
#include <QColorDialog>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFontComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace engine::ui {

// One bound row: what editor(name) gives, and how it shows the model's values again.
struct PropertyBinding {
    std::string name;
    QWidget* editor;
    std::function<void()> refresh;
};

// Where a form puts its rows and what its expression rows use; owned by the panel.
struct PropertyFormHost {
    QWidget* body = nullptr;
    QFormLayout* layout = nullptr;
    std::vector<PropertyBinding>* bindings = nullptr;
    // Makes the wheel over an unfocused editor scroll the panel.
    std::function<void(QWidget*)> guardWheel;
    // Opens the expression editor on a text: the edited text, or nullopt (cancelled, or none).
    std::function<std::optional<std::string>(ExpressionForm, const std::string&)> editExpression;
    // The columns the syntax check knows; read at each refresh.
    const std::vector<std::string>* columns = nullptr;
};

// A property that holds expressions: the button to the expression editor and the syntax error
// under the row. An optional one may be empty (a band shown always has no visible-when).
struct ExpressionRow {
    ExpressionRow(ExpressionForm checkedAs, bool mayBeEmpty = false)
        : form(checkedAs), optional(mayBeEmpty) {}
    ExpressionForm form;
    bool optional;
};

// What a form binds to: the subjects shown and how a change reaches the document.
template <typename Subject> struct PropertySource {
    // The subjects shown, in order; none when nothing is selected. Only read through.
    std::function<std::vector<Subject*>()> subjects;
    // Applies an edit to every subject as one change; a non-empty key merges it with the
    // change before when that had the same key.
    std::function<void(const std::function<void(Subject&)>&, const std::string& mergeKey)> change;
    // What tells these subjects apart in merge keys (the page and the selection, the band).
    std::string scope;
};

template <typename Subject> class PropertyForm {
public:
    template <typename T> using Access = std::function<T*(Subject&)>;

    PropertyForm(PropertyFormHost host, PropertySource<Subject> source)
        : host_(std::move(host)), source_(std::move(source)) {}

    void section(const QString& title) { pendingSection_ = title; }

    void text(const std::string& name, const QString& label, Access<std::string> access,
              std::optional<ExpressionRow> expressions = std::nullopt) {
        if (!shared(access))
            return;
        auto* edit = new QLineEdit(host_.body);
        QObject::connect(edit, &QLineEdit::textEdited, edit,
                         [source = source_, name, access](const QString& value) {
                             setValue(source, name, access, value.toStdString());
                         });
        bind(
            name, label, withExpressionButton(name, edit, access, expressions),
            [source = source_, edit, access] {
                const QString shown = sharedText(source, access, edit);
                if (edit->text() != shown)
                    edit->setText(shown);
            },
            edit);
        problemLine(name, access, expressions);
    }

    QPlainTextEdit* multiline(const std::string& name, const QString& label,
                              Access<std::string> access, std::optional<ExpressionRow> expressions,
                              int minimumHeight = 70, int maximumHeight = 140,
                              const QString& placeholder = {}) {
        if (!shared(access))
            return nullptr;
        auto* edit = new QPlainTextEdit(host_.body);
        edit->setTabChangesFocus(true);
        edit->setMinimumHeight(minimumHeight);
        edit->setMaximumHeight(maximumHeight);
        QObject::connect(edit, &QPlainTextEdit::textChanged, edit,
                         [source = source_, edit, name, access] {
                             setValue(source, name, access, edit->toPlainText().toStdString());
                         });
        bind(
            name, label, withExpressionButton(name, edit, access, expressions),
            [source = source_, edit, access, placeholder] {
                const QString shown = sharedText(source, access, edit);
                if (!placeholder.isEmpty() && edit->placeholderText().isEmpty())
                    edit->setPlaceholderText(placeholder);
                if (edit->toPlainText() != shown) {
                    const QSignalBlocker block(edit);
                    edit->setPlainText(shown);
                }
            },
            edit);
        problemLine(name, access, expressions);
        return edit;
    }

    void number(const std::string& name, const QString& label, Access<double> access,
                double minimum, double maximum, int decimals, const QString& suffix) {
        if (!shared(access))
            return;
        auto* box = new QDoubleSpinBox(host_.body);
        // With several subjects, one step below the range stands for "several values"; a
        // single subject (a band) stops at the minimum.
        if (source_.subjects().size() > 1) {
            box->setRange(minimum - 1, maximum);
            box->setSpecialValueText(QStringLiteral("—"));
        } else {
            box->setRange(minimum, maximum);
        }
        box->setDecimals(decimals);
        box->setSuffix(suffix);
        box->setKeyboardTracking(false);
        QObject::connect(box, &QDoubleSpinBox::valueChanged, box,
                         [source = source_, name, access, minimum](double value) {
                             if (value >= minimum)
                                 setValue(source, name, access, value);
                         });
        bind(name, label, box, [source = source_, box, access] {
            const auto value = valueOf(source, access);
            const double shown = value ? *value : box->minimum();
            if (std::abs(box->value() - shown) > 1e-9) {
                const QSignalBlocker block(box);
                box->setValue(shown);
            }
        });
    }

    void flag(const std::string& name, const QString& label, Access<bool> access) {
        if (!shared(access))
            return;
        auto* box = new QCheckBox(host_.body);
        QObject::connect(box, &QCheckBox::toggled, box,
                         [source = source_, box, name, access](bool on) {
                             box->setTristate(false); // a click decides for all
                             setValue(source, name, access, on);
                         });
        bind(name, label, box,
             [source = source_, box, access] { showState(box, valueOf(source, access)); });
    }

    template <typename E>
    void choice(const std::string& name, const QString& label, Access<E> access,
                std::initializer_list<const char*> titles) {
        if (!shared(access))
            return;
        auto* combo = new QComboBox(host_.body);
        for (const char* title : titles)
            combo->addItem(QString::fromUtf8(title));
        QObject::connect(combo, &QComboBox::activated, combo,
                         [source = source_, name, access](int index) {
                             setValue(source, name, access, static_cast<E>(index));
                         });
        bind(name, label, combo, [source = source_, combo, access] {
            const auto value = valueOf(source, access);
            const int shown = value ? static_cast<int>(*value) : -1;
            if (combo->currentIndex() != shown) {
                const QSignalBlocker block(combo);
                combo->setCurrentIndex(shown);
            }
        });
    }

    // A text typed or picked from a list (a band's data set).
    void textWithChoices(const std::string& name, const QString& label, Access<std::string> access,
                         const QStringList& choices) {
        if (!shared(access))
            return;
        auto* combo = new QComboBox(host_.body);
        combo->setEditable(true);
        combo->addItems(choices);
        QObject::connect(combo, &QComboBox::currentTextChanged, combo,
                         [source = source_, name, access](const QString& value) {
                             setValue(source, name, access, value.toStdString());
                         });
        bind(name, label, combo, [source = source_, combo, access] {
            const QString shown = QString::fromStdString(valueOf(source, access).value_or(""));
            if (combo->currentText() != shown) {
                const QSignalBlocker block(combo);
                combo->setCurrentText(shown);
            }
        });
    }

    void color(const std::string& name, const QString& label, Access<Color> access) {
        if (!shared(access))
            return;
        auto* button = new QPushButton(host_.body);
        button->setAutoDefault(false); // Return in a text field must not open the colour dialog
        QObject::connect(
            button, &QPushButton::clicked, button, [source = source_, button, name, access] {
                const QColor chosen = QColorDialog::getColor(
                    toQColor(valueOf(source, access).value_or(kBlack)), button->window(),
                    QStringLiteral("Colour"), QColorDialog::DontUseNativeDialog);
                if (chosen.isValid())
                    setValue(source, name, access, fromQColor(chosen));
            });
        bind(name, label, button, [source = source_, button, access] {
            if (const auto value = valueOf(source, access))
                showColor(button, *value);
            else
                showNoColor(button, severalValues());
        });
    }

    // A "Fill" section: whether the subject is filled, and the colour, which shows "None" and
    // cannot be changed while the fill is off.
    void fillSection(Access<Fill> access) {
        if (!shared(access))
            return;
        section(QStringLiteral("Fill"));
        auto* box = new QCheckBox(host_.body);
        QObject::connect(box, &QCheckBox::toggled, box, [source = source_, box, access](bool on) {
            box->setTristate(false);
            source.change(
                [&](Subject& subject) {
                    if (Fill* value = access(subject))
                        *value = on ? Fill(value->value_or(kWhite)) : Fill();
                },
                std::string());
        });
        bind("fill", QStringLiteral("Filled"), box, [source = source_, box, access] {
            const auto fill = valueOf(source, access);
            showState(box, fill ? std::optional<bool>(fill->has_value()) : std::nullopt);
        });
        auto* button = new QPushButton(host_.body);
        button->setAutoDefault(false);
        QObject::connect(button, &QPushButton::clicked, button, [source = source_, button, access] {
            const auto fill = valueOf(source, access);
            const QColor chosen = QColorDialog::getColor(
                toQColor(fill && *fill ? **fill : kWhite), button->window(),
                QStringLiteral("Fill colour"), QColorDialog::DontUseNativeDialog);
            if (chosen.isValid())
                setValue(source, "fillColor", access, Fill(fromQColor(chosen)));
        });
        bind("fillColor", QStringLiteral("Fill colour"), button,
             [source = source_, button, access] {
                 const auto fill = valueOf(source, access);
                 const bool filled = fill && fill->has_value();
                 button->setEnabled(filled);
                 if (filled)
                     showColor(button, **fill);
                 else
                     showNoColor(button, fill ? QStringLiteral("None") : severalValues());
             });
    }

    void fontFamily(const std::string& name, const QString& label, Access<std::string> access) {
        if (!shared(access))
            return;
        auto* combo = new QFontComboBox(host_.body);
        QObject::connect(combo, &QFontComboBox::currentFontChanged, combo,
                         [source = source_, name, access](const QFont& font) {
                             setValue(source, name, access, font.family().toStdString());
                         });
        bind(name, label, combo, [source = source_, combo, access] {
            const auto family = valueOf(source, access);
            const QSignalBlocker block(combo);
            if (!family)
                combo->setCurrentIndex(-1);
            else if (combo->currentFont().family() != QString::fromStdString(*family))
                combo->setCurrentFont(QFont(QString::fromStdString(*family)));
        });
    }

    // A row of the panel's own making (the picture's load and clear buttons): `row` is laid
    // out, `editor` is what editor(name) gives, `refresh` shows the model again.
    void custom(const std::string& name, const QString& label, QWidget* row, QWidget* editor,
                std::function<void()> refresh) {
        bind(name, label, row, std::move(refresh), editor);
    }

    // Whether every subject has the property (and there is a subject).
    template <typename T> bool shared(const Access<T>& access) const {
        const std::vector<Subject*> subjects = source_.subjects();
        for (Subject* subject : subjects) {
            if (!access(*subject))
                return false;
        }
        return !subjects.empty();
    }

    // The value the subjects share, nullopt when they differ (or there is none).
    template <typename T>
    static std::optional<T> valueOf(const PropertySource<Subject>& source,
                                    const Access<T>& access) {
        std::optional<T> shown;
        for (Subject* subject : source.subjects()) {
            const T* value = access(*subject);
            if (!value)
                return std::nullopt;
            if (shown && !(*shown == *value))
                return std::nullopt;
            shown = *value;
        }
        return shown;
    }

    // Sets the property on every subject; typing into one row of one selection is one undo
    // step.
    template <typename T>
    static void setValue(const PropertySource<Subject>& source, const std::string& name,
                         const Access<T>& access, T value) {
        source.change(
            [&](Subject& subject) {
                if (T* target = access(subject))
                    *target = value;
            },
            mergeKey(source, name));
    }

    const PropertySource<Subject>& source() const { return source_; }
    QWidget* body() const { return host_.body; }

private:
    static QString severalValues() { return QStringLiteral("(several values)"); }

    static std::string mergeKey(const PropertySource<Subject>& source, const std::string& name) {
        return "property:" + source.scope + ":" + name;
    }

    static QColor toQColor(Color color) { return QColor(color.red, color.green, color.blue); }

    static Color fromQColor(const QColor& color) {
        return Color{static_cast<std::uint8_t>(color.red()),
                     static_cast<std::uint8_t>(color.green()),
                     static_cast<std::uint8_t>(color.blue())};
    }

    static void showColor(QPushButton* button, Color color) {
        button->setText(toQColor(color).name());
        button->setStyleSheet(
            QStringLiteral("background-color: %1; color: %2;")
                .arg(toQColor(color).name(),
                     color.red + color.green + color.blue > 380 ? "black" : "white"));
    }

    // A colour button with no single colour to show: several, or none (a fill that is off).
    static void showNoColor(QPushButton* button, const QString& text) {
        button->setText(text);
        button->setStyleSheet({});
    }

    static void showState(QCheckBox* box, std::optional<bool> value) {
        const QSignalBlocker block(box);
        if (value) {
            box->setTristate(false);
            box->setChecked(*value);
        } else {
            box->setCheckState(Qt::PartiallyChecked); // several values
        }
    }

    // The text the subjects share, or "" with a hint in the editor that they differ.
    template <typename Edit>
    static QString sharedText(const PropertySource<Subject>& source,
                              const Access<std::string>& access, Edit* edit) {
        const auto value = valueOf(source, access);
        edit->setPlaceholderText(value ? QString() : severalValues());
        return value ? QString::fromStdString(*value) : QString();
    }

    // The editor with a button beside it that opens the expression editor, when the property
    // holds expressions.
    QWidget* withExpressionButton(const std::string& name, QWidget* editor,
                                  const Access<std::string>& access,
                                  const std::optional<ExpressionRow>& expressions) {
        if (!expressions)
            return editor;
        auto* row = new QWidget(host_.body);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(2);
        layout->addWidget(editor, 1);
        auto* button = new QToolButton(row);
        button->setObjectName(QString::fromStdString("edit_" + name));
        button->setText(QStringLiteral("..."));
        button->setToolTip(QStringLiteral("Open the expression editor"));
        layout->addWidget(button, 0, Qt::AlignTop);
        QObject::connect(button, &QToolButton::clicked, button,
                         [source = source_, edit = host_.editExpression, name, access,
                          form = expressions->form] {
                             if (!edit)
                                 return;
                             const auto current = valueOf(source, access);
                             if (auto edited = edit(form, current.value_or(std::string())))
                                 setValue(source, name, access, std::move(*edited));
                         });
        return row;
    }

    // A red line under an expression property with its syntax error, hidden while there is
    // none.
    void problemLine(const std::string& name, const Access<std::string>& access,
                     const std::optional<ExpressionRow>& expressions) {
        if (!expressions)
            return;
        auto* label = new QLabel(host_.body);
        label->setObjectName(QString::fromStdString(name + "Problem"));
        label->setWordWrap(true);
        label->setStyleSheet(QStringLiteral("color: #b00000;"));
        host_.layout->addRow(label);
        host_.bindings->push_back(PropertyBinding{
            name + "Problem", label,
            [source = source_, columns = host_.columns, label, access, row = *expressions] {
                const auto value = valueOf(source, access);
                const bool checked = value && !(row.optional && value->empty());
                const auto problem =
                    checked ? expressionProblem(row.form, *value, *columns) : std::nullopt;
                label->setText(problem ? QString::fromStdString(*problem) : QString());
                label->setVisible(problem.has_value());
            }});
    }

    // Adds the row; `editor` is what editor(name) returns when the row holds more than it.
    void bind(const std::string& name, const QString& label, QWidget* row,
              std::function<void()> refresh, QWidget* editor = nullptr) {
        if (!pendingSection_.isEmpty()) {
            host_.layout->addRow(
                new QLabel(QStringLiteral("<b>%1</b>").arg(pendingSection_), host_.body));
            pendingSection_.clear();
        }
        QWidget* bound = editor ? editor : row;
        bound->setObjectName(QString::fromStdString(name));
        auto* caption = new QLabel(label, host_.body);
        caption->setObjectName(QString::fromStdString(name + "Label"));
        caption->setBuddy(bound);
        host_.layout->addRow(caption, row);
        host_.guardWheel(row);
        host_.bindings->push_back(PropertyBinding{name, bound, std::move(refresh)});
    }

    PropertyFormHost host_;
    PropertySource<Subject> source_;
    QString pendingSection_;
};

} // namespace engine::ui
