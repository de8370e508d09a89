#include "engine/ui/designer/property_panel.h"

#include "engine/core/error.h"
#include "engine/core/template_format.h"
#include "engine/ui/common/file_choice.h"
#include "engine/ui/designer/designer_document.h"

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFontComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>
#include <QWheelEvent>
#include <cmath>
#include <initializer_list>

namespace engine::ui {

namespace {

const QString kSeveralValues = QStringLiteral("(several values)");

template <typename Kind> Kind* as(ReportObject& object) {
    return std::get_if<Kind>(&object.content);
}

// The accessor of one member of a kind's content; it gives null for an object of another kind.
template <typename Kind, typename T> std::function<T*(ReportObject&)> field(T Kind::*member) {
    return [member](ReportObject& object) -> T* {
        Kind* content = as<Kind>(object);
        return content ? &(content->*member) : nullptr;
    };
}

// The member that `get` picks from the object's content, or null for a kind without it.
template <typename T, typename Get> T* sharedMember(ReportObject& object, Get get) {
    return std::visit(
        [&](auto& content) -> T* {
            if constexpr (requires { get(content); })
                return &get(content);
            else
                return nullptr;
        },
        object.content);
}

// The accessors of groups that several kinds share, so that a selection of different kinds
// edits them together.
TextStyle* styleOf(ReportObject& object) {
    return sharedMember<TextStyle>(object, [](auto& c) -> decltype((c.style)) { return c.style; });
}

Frame* frameOf(ReportObject& object) {
    return sharedMember<Frame>(object, [](auto& c) -> decltype((c.frame)) { return c.frame; });
}

Fill* fillOf(ReportObject& object) {
    return sharedMember<Fill>(object, [](auto& c) -> decltype((c.fill)) { return c.fill; });
}

QColor toQColor(Color color) {
    return QColor(color.red, color.green, color.blue);
}

Color fromQColor(const QColor& color) {
    return Color{static_cast<std::uint8_t>(color.red()), static_cast<std::uint8_t>(color.green()),
                 static_cast<std::uint8_t>(color.blue())};
}

void showColor(QPushButton* button, Color color) {
    button->setText(toQColor(color).name());
    button->setStyleSheet(QStringLiteral("background-color: %1; color: %2;")
                              .arg(toQColor(color).name(),
                                   color.red + color.green + color.blue > 380 ? "black" : "white"));
}

// A colour button with no single colour to show: several, or none (a fill that is off).
void showNoColor(QPushButton* button, const QString& text) {
    button->setText(text);
    button->setStyleSheet({});
}

void showState(QCheckBox* box, std::optional<bool> value) {
    const QSignalBlocker block(box);
    if (value) {
        box->setTristate(false);
        box->setChecked(*value);
    } else {
        box->setCheckState(Qt::PartiallyChecked); // several values
    }
}

} // namespace

// Adds one editor per property to the panel's form and binds it to the selected objects. A
// property that some selected object lacks is left out; a section title appears only above
// properties that are shown.
class PropertyPanel::Builder {
public:
    template <typename T> using Access = std::function<T*(ReportObject&)>;

    explicit Builder(PropertyPanel& panel) : panel_(panel), doc_(&panel.document_) {}

    void section(const QString& title) { pendingSection_ = title; }

    void text(const std::string& name, const QString& label, Access<std::string> access,
              std::optional<ExpressionForm> expressions = std::nullopt) {
        if (!shared(access))
            return;
        auto* edit = new QLineEdit(panel_.body_);
        QObject::connect(edit, &QLineEdit::textEdited, edit,
                         [doc = doc_, name, access](const QString& value) {
                             setValue(*doc, name, access, value.toStdString());
                         });
        bind(
            name, label, withExpressionButton(name, edit, access, expressions),
            [doc = doc_, edit, access] {
                const QString shown = sharedText(*doc, access, edit);
                if (edit->text() != shown)
                    edit->setText(shown);
            },
            edit);
        problemLine(name, access, expressions);
    }

    QPlainTextEdit* multiline(const std::string& name, const QString& label,
                              Access<std::string> access, ExpressionForm expressions) {
        if (!shared(access))
            return nullptr;
        auto* edit = new QPlainTextEdit(panel_.body_);
        edit->setTabChangesFocus(true);
        edit->setMinimumHeight(70);
        edit->setMaximumHeight(140);
        QObject::connect(edit, &QPlainTextEdit::textChanged, edit,
                         [doc = doc_, edit, name, access] {
                             setValue(*doc, name, access, edit->toPlainText().toStdString());
                         });
        bind(
            name, label, withExpressionButton(name, edit, access, expressions),
            [doc = doc_, edit, access] {
                const QString shown = sharedText(*doc, access, edit);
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
        auto* box = new QDoubleSpinBox(panel_.body_);
        // One step below the range stands for "several values".
        box->setRange(minimum - 1, maximum);
        box->setSpecialValueText(QStringLiteral("—"));
        box->setDecimals(decimals);
        box->setSuffix(suffix);
        box->setKeyboardTracking(false);
        QObject::connect(box, &QDoubleSpinBox::valueChanged, box,
                         [doc = doc_, name, access, minimum](double value) {
                             if (value >= minimum)
                                 setValue(*doc, name, access, value);
                         });
        bind(name, label, box, [doc = doc_, box, access] {
            const auto value = valueOf(*doc, access);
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
        auto* box = new QCheckBox(panel_.body_);
        QObject::connect(box, &QCheckBox::toggled, box, [doc = doc_, box, name, access](bool on) {
            box->setTristate(false); // a click decides for all
            setValue(*doc, name, access, on);
        });
        bind(name, label, box,
             [doc = doc_, box, access] { showState(box, valueOf(*doc, access)); });
    }

    template <typename E>
    void choice(const std::string& name, const QString& label, Access<E> access,
                std::initializer_list<const char*> titles) {
        if (!shared(access))
            return;
        auto* combo = new QComboBox(panel_.body_);
        for (const char* title : titles)
            combo->addItem(QString::fromUtf8(title));
        QObject::connect(combo, &QComboBox::activated, combo,
                         [doc = doc_, name, access](int index) {
                             setValue(*doc, name, access, static_cast<E>(index));
                         });
        bind(name, label, combo, [doc = doc_, combo, access] {
            const auto value = valueOf(*doc, access);
            const int shown = value ? static_cast<int>(*value) : -1;
            if (combo->currentIndex() != shown) {
                const QSignalBlocker block(combo);
                combo->setCurrentIndex(shown);
            }
        });
    }

    void color(const std::string& name, const QString& label, Access<Color> access) {
        if (!shared(access))
            return;
        auto* button = new QPushButton(panel_.body_);
        button->setAutoDefault(false); // Return in a text field must not open the colour dialog
        QObject::connect(button, &QPushButton::clicked, button, [doc = doc_, button, name, access] {
            const QColor chosen = QColorDialog::getColor(
                toQColor(valueOf(*doc, access).value_or(kBlack)), button->window(),
                QStringLiteral("Colour"), QColorDialog::DontUseNativeDialog);
            if (chosen.isValid())
                setValue(*doc, name, access, fromQColor(chosen));
        });
        bind(name, label, button, [doc = doc_, button, access] {
            if (const auto value = valueOf(*doc, access))
                showColor(button, *value);
            else
                showNoColor(button, kSeveralValues);
        });
    }

    // A "Fill" section: whether the object is filled, and the colour, which shows "None" and
    // cannot be changed while the fill is off.
    void fillSection() {
        const Access<Fill> access = fillOf;
        if (!shared(access))
            return;
        section(QStringLiteral("Fill"));
        auto* box = new QCheckBox(panel_.body_);
        QObject::connect(box, &QCheckBox::toggled, box, [doc = doc_, box](bool filled) {
            box->setTristate(false);
            doc->changeSelected([&](ReportObject& object) {
                if (Fill* value = fillOf(object))
                    *value = filled ? Fill(value->value_or(kWhite)) : Fill();
            });
        });
        bind("fill", QStringLiteral("Filled"), box, [doc = doc_, box, access] {
            const auto fill = valueOf(*doc, access);
            showState(box, fill ? std::optional<bool>(fill->has_value()) : std::nullopt);
        });
        auto* button = new QPushButton(panel_.body_);
        button->setAutoDefault(false);
        QObject::connect(button, &QPushButton::clicked, button, [doc = doc_, button, access] {
            const auto fill = valueOf(*doc, access);
            const QColor chosen = QColorDialog::getColor(
                toQColor(fill && *fill ? **fill : kWhite), button->window(),
                QStringLiteral("Fill colour"), QColorDialog::DontUseNativeDialog);
            if (chosen.isValid())
                setValue(*doc, "fillColor", access, Fill(fromQColor(chosen)));
        });
        bind("fillColor", QStringLiteral("Fill colour"), button, [doc = doc_, button, access] {
            const auto fill = valueOf(*doc, access);
            const bool filled = fill && fill->has_value();
            button->setEnabled(filled);
            if (filled)
                showColor(button, **fill);
            else
                showNoColor(button, fill ? QStringLiteral("None") : kSeveralValues);
        });
    }

    void fontFamily(const std::string& name, const QString& label, Access<std::string> access) {
        if (!shared(access))
            return;
        auto* combo = new QFontComboBox(panel_.body_);
        QObject::connect(combo, &QFontComboBox::currentFontChanged, combo,
                         [doc = doc_, name, access](const QFont& font) {
                             setValue(*doc, name, access, font.family().toStdString());
                         });
        bind(name, label, combo, [doc = doc_, combo, access] {
            const auto family = valueOf(*doc, access);
            const QSignalBlocker block(combo);
            if (!family)
                combo->setCurrentIndex(-1);
            else if (combo->currentFont().family() != QString::fromStdString(*family))
                combo->setCurrentFont(QFont(QString::fromStdString(*family)));
        });
    }

    void pictureLoader(const std::string& name, const QString& label) {
        const Access<PictureData> access = field(&PictureObject::picture);
        if (!shared(access))
            return;
        auto* row = new QWidget(panel_.body_);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* button = new QPushButton(QStringLiteral("Load..."), row);
        button->setAutoDefault(false);
        auto* clear = new QPushButton(QStringLiteral("Clear"), row);
        clear->setObjectName(QStringLiteral("pictureClear"));
        clear->setAutoDefault(false);
        layout->addWidget(button);
        layout->addWidget(clear);
        layout->addStretch(1);
        QObject::connect(clear, &QPushButton::clicked, clear, [doc = doc_, access] {
            setValue(*doc, "picture", access, PictureData());
        });
        QObject::connect(button, &QPushButton::clicked, button, [doc = doc_, button, access] {
            const auto choice =
                chooseOpenFile(ownerWidget(button->window()), "Load picture",
                               {{"Pictures", "*.png;*.jpg;*.jpeg"}, {"All files", "*"}});
            if (!choice)
                return;
            try {
                QFile file(QString::fromStdString(choice->path));
                if (!file.open(QIODevice::ReadOnly))
                    throw Error(ErrorKind::Io, "Cannot open " + choice->path + ": " +
                                                   file.errorString().toStdString());
                const QByteArray bytes = file.readAll();
                PictureData picture(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
                setValue(*doc, "picture", access, picture);
            } catch (const std::exception& error) {
                platform::dialogs::showError(error.what(), ownerWidget(button->window()));
            }
        });
        // Clear is offered while some selected picture has one.
        bind(
            name, label, row,
            [doc = doc_, clear, access] {
                const auto value = valueOf(*doc, access);
                clear->setEnabled(!value || !value->empty());
            },
            button);
    }

    // Groups shared by several kinds.
    void textStyle() {
        const Access<TextStyle> style = styleOf;
        section(QStringLiteral("Font"));
        fontFamily("fontFamily", QStringLiteral("Font"), [style](ReportObject& o) {
            return member(style(o), &TextStyle::font, &Font::family);
        });
        number(
            "fontSize", QStringLiteral("Size"),
            [style](ReportObject& o) { return member(style(o), &TextStyle::font, &Font::size); }, 1,
            400, 1, QStringLiteral(" pt"));
        flag("bold", QStringLiteral("Bold"),
             [style](ReportObject& o) { return member(style(o), &TextStyle::font, &Font::bold); });
        flag("italic", QStringLiteral("Italic"), [style](ReportObject& o) {
            return member(style(o), &TextStyle::font, &Font::italic);
        });
        flag("underline", QStringLiteral("Underline"), [style](ReportObject& o) {
            return member(style(o), &TextStyle::font, &Font::underline);
        });
        color("textColor", QStringLiteral("Colour"), [style](ReportObject& o) {
            TextStyle* s = style(o);
            return s ? &s->color : nullptr;
        });
        section(QStringLiteral("Alignment"));
        choice<HAlign>("hAlign", QStringLiteral("Horizontal"),
                       [style](ReportObject& o) {
                           TextStyle* s = style(o);
                           return s ? &s->hAlign : nullptr;
                       },
                       {"Left", "Center", "Right", "Justify"});
        choice<VAlign>("vAlign", QStringLiteral("Vertical"),
                       [style](ReportObject& o) {
                           TextStyle* s = style(o);
                           return s ? &s->vAlign : nullptr;
                       },
                       {"Top", "Center", "Bottom"});
        flag("wordWrap", QStringLiteral("Word wrap"), [style](ReportObject& o) {
            TextStyle* s = style(o);
            return s ? &s->wordWrap : nullptr;
        });
    }

    void frame() {
        const Access<Frame> frame = frameOf;
        section(QStringLiteral("Frame"));
        const auto side = [frame](bool Frame::*which) {
            return [frame, which](ReportObject& o) -> bool* {
                Frame* f = frame(o);
                return f ? &(f->*which) : nullptr;
            };
        };
        flag("frameLeft", QStringLiteral("Left"), side(&Frame::left));
        flag("frameTop", QStringLiteral("Top"), side(&Frame::top));
        flag("frameRight", QStringLiteral("Right"), side(&Frame::right));
        flag("frameBottom", QStringLiteral("Bottom"), side(&Frame::bottom));
        number(
            "frameWidth", QStringLiteral("Width"),
            [frame](ReportObject& o) {
                Frame* f = frame(o);
                return f ? &f->width : nullptr;
            },
            0.1, 20, 1, QStringLiteral(" pt"));
        color("frameColor", QStringLiteral("Colour"), [frame](ReportObject& o) {
            Frame* f = frame(o);
            return f ? &f->color : nullptr;
        });
    }

    void pen(const std::string& prefix, const QString& title, Access<Pen> pen) {
        section(title);
        number(
            prefix + "Width", QStringLiteral("Width"),
            [pen](ReportObject& o) {
                Pen* p = pen(o);
                return p ? &p->width : nullptr;
            },
            0.1, 20, 1, QStringLiteral(" pt"));
        color(prefix + "Color", QStringLiteral("Colour"), [pen](ReportObject& o) {
            Pen* p = pen(o);
            return p ? &p->color : nullptr;
        });
    }

    template <typename Outer, typename Inner, typename T>
    static T* member(Outer* outer, Inner Outer::*inner, T Inner::*field) {
        return outer ? &((outer->*inner).*field) : nullptr;
    }

private:
    // The value the selected objects share, nullopt when they differ (or nothing is selected).
    template <typename T>
    static std::optional<T> valueOf(const DesignerDocument& document, const Access<T>& access) {
        std::optional<T> shown;
        for (std::size_t index : document.selection()) {
            // Accessors only point into the object; none writes through the pointer here.
            auto& object = const_cast<ReportObject&>(document.objects().at(index));
            const T* value = access(object);
            if (!value)
                return std::nullopt;
            if (shown && !(*shown == *value))
                return std::nullopt;
            shown = *value;
        }
        return shown;
    }

    // The text the selected objects share, or "" with a hint in the editor that they differ.
    template <typename Edit>
    static QString sharedText(const DesignerDocument& document, const Access<std::string>& access,
                              Edit* edit) {
        const auto value = valueOf(document, access);
        edit->setPlaceholderText(value ? QString() : kSeveralValues);
        return value ? QString::fromStdString(*value) : QString();
    }

    // Whether every selected object has the property.
    template <typename T> bool shared(const Access<T>& access) const {
        for (std::size_t index : doc_->selection()) {
            auto& object = const_cast<ReportObject&>(doc_->objects().at(index));
            if (!access(object))
                return false;
        }
        return !doc_->selection().empty();
    }

    template <typename T>
    static void setValue(DesignerDocument& document, const std::string& name,
                         const Access<T>& access, T value) {
        // Typing into one property of one selection is one undo step.
        std::string mergeKey = "property:" + std::to_string(document.pageIndex()) + ":" + name;
        for (std::size_t index : document.selection())
            mergeKey += ":" + std::to_string(index);
        document.changeSelected(
            [&](ReportObject& object) {
                if (T* target = access(object))
                    *target = value;
            },
            mergeKey);
    }

    // The editor with a button beside it that opens the expression editor, when the property
    // holds expressions.
    QWidget* withExpressionButton(const std::string& name, QWidget* editor,
                                  const Access<std::string>& access,
                                  std::optional<ExpressionForm> form) {
        if (!form)
            return editor;
        auto* row = new QWidget(panel_.body_);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(2);
        layout->addWidget(editor, 1);
        auto* button = new QToolButton(row);
        button->setObjectName(QString::fromStdString("edit_" + name));
        button->setText(QStringLiteral("..."));
        button->setToolTip(QStringLiteral("Open the expression editor"));
        layout->addWidget(button, 0, Qt::AlignTop);
        QObject::connect(
            button, &QToolButton::clicked, button, [panel = &panel_, name, access, form = *form] {
                if (!panel->editExpression_)
                    return;
                const auto current = valueOf(panel->document_, access);
                if (auto edited = panel->editExpression_(form, current.value_or(std::string())))
                    setValue(panel->document_, name, access, std::move(*edited));
            });
        return row;
    }

    // A red line under an expression property with its syntax error, hidden while there is
    // none.
    void problemLine(const std::string& name, const Access<std::string>& access,
                     std::optional<ExpressionForm> form) {
        if (!form)
            return;
        auto* label = new QLabel(panel_.body_);
        label->setObjectName(QString::fromStdString(name + "Problem"));
        label->setWordWrap(true);
        label->setStyleSheet(QStringLiteral("color: #b00000;"));
        panel_.form_->addRow(label);
        panel_.bindings_.push_back(
            Binding{name + "Problem", label, [panel = &panel_, label, access, form = *form] {
                        const auto value = valueOf(panel->document_, access);
                        const auto problem =
                            value ? expressionProblem(form, *value, panel->columns_) : std::nullopt;
                        label->setText(problem ? QString::fromStdString(*problem) : QString());
                        label->setVisible(problem.has_value());
                    }});
    }

    // Adds the row; `editor` is what editor(name) returns when the row holds more than it.
    void bind(const std::string& name, const QString& label, QWidget* row,
              std::function<void()> refresh, QWidget* editor = nullptr) {
        if (!pendingSection_.isEmpty()) {
            panel_.form_->addRow(
                new QLabel(QStringLiteral("<b>%1</b>").arg(pendingSection_), panel_.body_));
            pendingSection_.clear();
        }
        QWidget* bound = editor ? editor : row;
        bound->setObjectName(QString::fromStdString(name));
        panel_.form_->addRow(label, row);
        panel_.guardWheel(row);
        panel_.bindings_.push_back(Binding{name, bound, std::move(refresh)});
    }

    PropertyPanel& panel_;
    // Captured by the editors' handlers, which outlive the builder.
    DesignerDocument* doc_;
    QString pendingSection_;
};

namespace {

// The page, the selection and the kinds of the selected objects, the selected band and its
// kind: what the panel's rows follow.
std::tuple<int, std::vector<std::size_t>, std::vector<int>, std::optional<std::size_t>, int>
shownState(const DesignerDocument& document) {
    std::vector<int> kinds;
    for (std::size_t index : document.selection())
        kinds.push_back(static_cast<int>(document.objects().at(index).kind()));
    const auto band = document.selectedBand();
    const int bandKind = band ? static_cast<int>(document.page().bands.at(*band).kind) : -1;
    return {document.pageIndex(), document.selection(), kinds, band, bandKind};
}

// The data sets a band can run over: the given ones, then those the template names, the rows of
// detail bands' queries included.
QStringList dataSetChoices(const Template& report, const std::vector<std::string>& known) {
    QStringList names;
    const auto add = [&](const std::string& name) {
        if (!name.empty() && !names.contains(QString::fromStdString(name)))
            names << QString::fromStdString(name);
    };
    for (const std::string& name : known)
        add(name);
    for (const Page& page : report.pages) {
        for (const Band& band : page.bands) {
            add(band.dataSet);
            // A detail band's query rows are a data set named after the band.
            if (band.kind == BandKind::DetailData && !band.query.empty())
                add(band.name);
        }
    }
    return names;
}

QString selectionSummary(const DesignerDocument& document) {
    const auto& selection = document.selection();
    const auto& objects = document.objects();
    if (selection.size() == 1) {
        const ReportObject& object = objects.at(selection.front());
        return QStringLiteral("<b>%1</b>: %2")
            .arg(QString::fromUtf8(objectKindTitle(object.kind())),
                 QString::fromStdString(object.name).toHtmlEscaped());
    }
    QStringList names;
    for (std::size_t index : selection)
        names << QString::fromStdString(objects.at(index).name).toHtmlEscaped();
    return QStringLiteral("<b>%1 objects</b>: %2").arg(selection.size()).arg(names.join(", "));
}

} // namespace

PropertyPanel::PropertyPanel(DesignerDocument& document, QWidget* parent)
    : QScrollArea(parent), document_(document) {
    setObjectName(QStringLiteral("propertyPanel"));
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setMinimumWidth(260);
    connect(&document_, &DesignerDocument::selectionChanged, this,
            &PropertyPanel::selectionChanged);
    connect(&document_, &DesignerDocument::pageChanged, this, &PropertyPanel::selectionChanged);
    connect(&document_, &DesignerDocument::contentChanged, this, &PropertyPanel::selectionChanged);
    rebuild();
}

void PropertyPanel::setDataSets(std::vector<std::string> names) {
    dataSets_ = std::move(names);
    shown_.reset(); // the list is filled when the rows are built
    selectionChanged();
}

void PropertyPanel::setExpressionSupport(std::vector<std::string> columns, ExpressionEditing edit) {
    columns_ = std::move(columns);
    editExpression_ = std::move(edit);
    refresh();
}

QWidget* PropertyPanel::editor(const std::string& property) const {
    for (const Binding& binding : bindings_) {
        if (binding.name == property)
            return binding.editor;
    }
    return nullptr;
}

std::vector<std::string> PropertyPanel::propertyNames() const {
    std::vector<std::string> names;
    for (const Binding& binding : bindings_)
        names.push_back(binding.name);
    return names;
}

void PropertyPanel::guardWheel(QWidget* editor) {
    editor->setFocusPolicy(editor->focusPolicy() == Qt::WheelFocus ? Qt::StrongFocus
                                                                   : editor->focusPolicy());
    editor->installEventFilter(this);
    for (QWidget* part : editor->findChildren<QWidget*>()) {
        if (part->focusPolicy() == Qt::WheelFocus)
            part->setFocusPolicy(Qt::StrongFocus);
        part->installEventFilter(this);
    }
}

namespace {

// Whether a key is the undo or redo shortcut that a spin box would keep for its own text. Its
// value is already a step of the document's history: the designer's Undo and Redo take it.
bool isHistoryShortcutInSpinBox(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::ShortcutOverride)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (!key->matches(QKeySequence::Undo) && !key->matches(QKeySequence::Redo))
        return false;
    for (QObject* up = watched; up; up = up->parent()) {
        if (qobject_cast<QAbstractSpinBox*>(up))
            return true;
    }
    return false;
}

} // namespace

// The wheel over an editor that does not have the keyboard focus scrolls the panel instead of
// changing the value under the pointer. Undo and Redo in a spin box go to the designer.
bool PropertyPanel::eventFilter(QObject* watched, QEvent* event) {
    if (isHistoryShortcutInSpinBox(watched, event)) {
        event->ignore(); // not overridden: the window's shortcut runs
        return true;
    }
    if (event->type() != QEvent::Wheel || !watched->isWidgetType())
        return QScrollArea::eventFilter(watched, event);
    // The row of the form that the widget belongs to: an editor with its parts and buttons.
    auto* row = static_cast<QWidget*>(watched);
    while (row->parentWidget() && row->parentWidget() != widget())
        row = row->parentWidget();
    QWidget* focus = QApplication::focusWidget();
    if (focus && (focus == row || row->isAncestorOf(focus)))
        return QScrollArea::eventFilter(watched, event);
    QApplication::sendEvent(verticalScrollBar(), event);
    return true;
}

void PropertyPanel::selectionChanged() {
    if (shownState(document_) != shown_)
        rebuild();
    else
        refresh();
}

void PropertyPanel::refresh() {
    for (const Binding& binding : bindings_)
        binding.refresh();
}

void PropertyPanel::showBody() {
    // The old editors may be inside one of their own signals (a change that led here), so they
    // are deleted once control is back in the event loop.
    const int scrolled = verticalScrollBar()->value();
    if (QWidget* previous = takeWidget()) {
        previous->hide();
        previous->setParent(this); // deleted with the panel at the latest
        previous->deleteLater();
    }
    setWidget(body_);
    verticalScrollBar()->setValue(scrolled);
}

void PropertyPanel::rebuild() {
    bindings_.clear();
    textEditor_ = nullptr;
    body_ = new QWidget;
    form_ = new QFormLayout(body_);
    form_->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form_->setVerticalSpacing(3);
    summary_ = new QLabel(body_);
    summary_->setObjectName(QStringLiteral("selectionSummary"));
    summary_->setWordWrap(true);
    form_->addRow(summary_);
    shown_.reset();

    if (const auto band = document_.selectedBand()) {
        shown_ = shownState(document_);
        const Band& shown = document_.page().bands.at(*band);
        summary_->setText(QStringLiteral("<b>Band %1</b>: %2")
                              .arg(QString::fromStdString(bandKindName(shown.kind)),
                                   QString::fromStdString(shown.name).toHtmlEscaped()));
        buildBandProperties(*band);
    } else if (document_.selection().empty()) {
        summary_->setText(QStringLiteral("No object selected. Click an object on the page, or "
                                         "pick one in the object list."));
    } else {
        shown_ = shownState(document_);
        summary_->setText(selectionSummary(document_));
        Builder add(*this);
        buildObjectProperties(add);
    }
    showBody();
    refresh();
}

void PropertyPanel::bindRow(const std::string& name, const QString& label, QWidget* row,
                            QWidget* editor, std::function<void()> refresh) {
    editor->setObjectName(QString::fromStdString(name));
    form_->addRow(label, row);
    guardWheel(row);
    bindings_.push_back(Binding{name, editor, std::move(refresh)});
}

// A line with an expression of the band, the button that opens the expression editor, and the
// expression's syntax error under it.
void PropertyPanel::bandExpressionRow(std::size_t band, const std::string& name,
                                      const QString& label, std::string Band::*member) {
    DesignerDocument* doc = &document_;
    const std::string mergeKey = "band:" + std::to_string(band) + ":" + name;
    const auto current = [doc, band, member] { return doc->page().bands.at(band).*member; };
    const auto set = [doc, band, member, mergeKey](const std::string& value) {
        doc->changeBand(
            band, [&](Band& target) { target.*member = value; }, mergeKey);
    };
    auto* row = new QWidget(body_);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    auto* edit = new QLineEdit(row);
    layout->addWidget(edit, 1);
    auto* button = new QToolButton(row);
    button->setObjectName(QString::fromStdString("edit_" + name));
    button->setText(QStringLiteral("..."));
    button->setToolTip(QStringLiteral("Open the expression editor"));
    layout->addWidget(button);
    QObject::connect(edit, &QLineEdit::textEdited, edit,
                     [set](const QString& value) { set(value.toStdString()); });
    QObject::connect(button, &QToolButton::clicked, button, [this, current, set] {
        if (!editExpression_)
            return;
        if (auto edited = editExpression_(ExpressionForm::Expression, current()))
            set(*edited);
    });
    bindRow(name, label, row, edit, [edit, current] {
        const QString shown = QString::fromStdString(current());
        if (edit->text() != shown)
            edit->setText(shown);
    });
    auto* problem = new QLabel(body_);
    problem->setObjectName(QString::fromStdString(name + "Problem"));
    problem->setWordWrap(true);
    problem->setStyleSheet(QStringLiteral("color: #b00000;"));
    form_->addRow(problem);
    bindings_.push_back(Binding{
        name + "Problem", problem, [this, problem, current] {
            const std::string text = current();
            const auto found = text.empty()
                                   ? std::nullopt
                                   : expressionProblem(ExpressionForm::Expression, text, columns_);
            problem->setText(found ? QString::fromStdString(*found) : QString());
            problem->setVisible(found.has_value());
        }});
}

void PropertyPanel::buildBandProperties(std::size_t band) {
    DesignerDocument* doc = &document_;
    const BandKind kind = doc->page().bands.at(band).kind;
    const auto key = [band](const char* name) {
        return "band:" + std::to_string(band) + ":" + name;
    };
    const auto bandNow = [doc, band]() -> const Band& { return doc->page().bands.at(band); };

    auto* name = new QLineEdit(body_);
    QObject::connect(name, &QLineEdit::textEdited, name, [doc, band, key](const QString& value) {
        doc->changeBand(
            band, [&](Band& target) { target.name = value.toStdString(); }, key("name"));
    });
    bindRow("name", QStringLiteral("Name"), name, name, [name, bandNow] {
        const QString shown = QString::fromStdString(bandNow().name);
        if (name->text() != shown)
            name->setText(shown);
    });

    auto* height = new QDoubleSpinBox(body_);
    height->setRange(kMinBandHeight, kMaxLength);
    height->setDecimals(1);
    height->setSuffix(QStringLiteral(" mm"));
    height->setKeyboardTracking(false);
    QObject::connect(height, &QDoubleSpinBox::valueChanged, height, [doc, band, key](double value) {
        doc->changeBand(
            band, [&](Band& target) { target.height = value; }, key("height"));
    });
    bindRow("height", QStringLiteral("Height"), height, height, [height, bandNow] {
        if (std::abs(height->value() - bandNow().height) > 1e-9) {
            const QSignalBlocker block(height);
            height->setValue(bandNow().height);
        }
    });

    const auto flag = [&](const std::string& property, const QString& label, bool Band::*member) {
        auto* box = new QCheckBox(body_);
        QObject::connect(box, &QCheckBox::toggled, box, [doc, band, member](bool on) {
            doc->changeBand(band, [&](Band& target) { target.*member = on; });
        });
        bindRow(property, label, box, box, [box, bandNow, member] {
            const QSignalBlocker block(box);
            box->setChecked(bandNow().*member);
        });
    };
    flag("stretch", QStringLiteral("Stretch"), &Band::stretch);
    flag("keepTogether", QStringLiteral("Keep together"), &Band::keepTogether);
    flag("startNewPage", QStringLiteral("Start new page"), &Band::startNewPage);
    if (kind == BandKind::PageHeader || kind == BandKind::PageFooter)
        flag("printOnFirstPage", QStringLiteral("On first page"), &Band::printOnFirstPage);
    if (kind == BandKind::GroupHeader)
        flag("repeatOnEveryPage", QStringLiteral("Repeat on each page"), &Band::repeatOnEveryPage);
    bandExpressionRow(band, "visibleWhen", QStringLiteral("Visible when"), &Band::visibleWhen);

    if (kind == BandKind::MasterData || kind == BandKind::DetailData) {
        auto* dataSet = new QComboBox(body_);
        dataSet->setEditable(true);
        dataSet->addItems(dataSetChoices(doc->content(), dataSets_));
        QObject::connect(dataSet, &QComboBox::currentTextChanged, dataSet,
                         [doc, band, key](const QString& value) {
                             doc->changeBand(
                                 band, [&](Band& target) { target.dataSet = value.toStdString(); },
                                 key("dataSet"));
                         });
        bindRow("dataSet", QStringLiteral("Data set"), dataSet, dataSet, [dataSet, bandNow] {
            const QString shown = QString::fromStdString(bandNow().dataSet);
            if (dataSet->currentText() != shown) {
                const QSignalBlocker block(dataSet);
                dataSet->setCurrentText(shown);
            }
        });
    }
    if (kind == BandKind::DetailData) {
        auto* query = new QPlainTextEdit(body_);
        query->setTabChangesFocus(true);
        query->setMinimumHeight(60);
        query->setMaximumHeight(120);
        query->setPlaceholderText(QStringLiteral("SELECT ... WHERE key = :master_field"));
        QObject::connect(query, &QPlainTextEdit::textChanged, query, [doc, band, key, query] {
            doc->changeBand(
                band, [&](Band& target) { target.query = query->toPlainText().toStdString(); },
                key("query"));
        });
        bindRow("query", QStringLiteral("Detail query"), query, query, [query, bandNow] {
            const QString shown = QString::fromStdString(bandNow().query);
            if (query->toPlainText() != shown) {
                const QSignalBlocker block(query);
                query->setPlainText(shown);
            }
        });
    }
    if (kind == BandKind::GroupHeader)
        bandExpressionRow(band, "condition", QStringLiteral("Group condition"), &Band::condition);
}

void PropertyPanel::buildObjectProperties(Builder& add) {
    const ReportObject& primary = *document_.primaryObject();
    if (document_.selection().size() == 1)
        add.text("name", QStringLiteral("Name"), [](ReportObject& o) { return &o.name; });
    add.section(QStringLiteral("Position and size"));
    const auto mm = QStringLiteral(" mm");
    add.number(
        "x", QStringLiteral("Left"), [](ReportObject& o) { return &o.rect.x; }, -kMaxLength,
        kMaxLength, 1, mm);
    add.number(
        "y", QStringLiteral("Top"), [](ReportObject& o) { return &o.rect.y; }, -kMaxLength,
        kMaxLength, 1, mm);
    const double minimum = minimumSide(primary);
    add.number(
        "width", QStringLiteral("Width"), [](ReportObject& o) { return &o.rect.width; }, minimum,
        kMaxLength, 1, mm);
    add.number(
        "height", QStringLiteral("Height"), [](ReportObject& o) { return &o.rect.height; }, minimum,
        kMaxLength, 1, mm);

    // The primary object's kind decides the layout; the builder leaves out what the others lack.
    switch (primary.kind()) {
    case ObjectKind::Text:
        add.section(QStringLiteral("Text"));
        textEditor_ = add.multiline("text", QStringLiteral("Text"), field(&TextObject::text),
                                    ExpressionForm::Text);
        add.textStyle();
        add.frame();
        add.fillSection();
        break;
    case ObjectKind::Line:
        add.pen("pen", QStringLiteral("Line"), field(&LineObject::pen));
        break;
    case ObjectKind::Picture:
        add.section(QStringLiteral("Picture"));
        add.pictureLoader("picture", QStringLiteral("Picture"));
        add.choice<PictureScaling>("scaling", QStringLiteral("Scaling"),
                                   field(&PictureObject::scaling),
                                   {"Stretch", "Keep aspect", "Center"});
        add.frame();
        add.fillSection();
        break;
    case ObjectKind::RichText:
        add.section(QStringLiteral("Rich text"));
        textEditor_ = add.multiline("html", QStringLiteral("HTML"), field(&RichTextObject::html),
                                    ExpressionForm::Text);
        add.frame();
        add.fillSection();
        break;
    case ObjectKind::CheckBox:
        add.section(QStringLiteral("Check box"));
        add.text("expression", QStringLiteral("Checked when"), field(&CheckBoxObject::expression),
                 ExpressionForm::Expression);
        add.choice<CheckMark>("mark", QStringLiteral("Mark"), field(&CheckBoxObject::mark),
                              {"Check", "Cross"});
        add.color("markColor", QStringLiteral("Mark colour"), field(&CheckBoxObject::markColor));
        add.frame();
        add.fillSection();
        break;
    case ObjectKind::Shape:
        add.section(QStringLiteral("Shape"));
        add.choice<ShapeKind>("shape", QStringLiteral("Shape"), field(&ShapeObject::shape),
                              {"Rectangle", "Ellipse", "Triangle", "Diamond"});
        add.pen("outline", QStringLiteral("Outline"), field(&ShapeObject::outline));
        add.fillSection();
        break;
    case ObjectKind::Barcode:
        add.section(QStringLiteral("Barcode"));
        add.choice<BarcodeKind>("symbology", QStringLiteral("Symbology"),
                                field(&BarcodeObject::symbology),
                                {"Code 128", "Code 39", "EAN-8", "EAN-13", "QR Code"});
        add.text("expression", QStringLiteral("Value expression"),
                 field(&BarcodeObject::expression), ExpressionForm::Expression);
        add.flag("showText", QStringLiteral("Show text"), field(&BarcodeObject::showText));
        add.color("barcodeColor", QStringLiteral("Colour"), field(&BarcodeObject::color));
        add.fillSection();
        break;
    case ObjectKind::Chart:
        add.section(QStringLiteral("Chart"));
        add.choice<ChartKind>("chart", QStringLiteral("Type"), field(&ChartObject::chart),
                              {"Bar", "Line", "Pie"});
        add.text("dataSet", QStringLiteral("Data set"), field(&ChartObject::dataSet));
        add.text("categoryColumn", QStringLiteral("Categories"),
                 field(&ChartObject::categoryColumn));
        add.text("valueColumn", QStringLiteral("Values"), field(&ChartObject::valueColumn));
        add.text("title", QStringLiteral("Title"), field(&ChartObject::title));
        add.color("chartColor", QStringLiteral("Colour"), field(&ChartObject::color));
        add.frame();
        add.fillSection();
        break;
    case ObjectKind::RoundRect:
        add.section(QStringLiteral("Text"));
        textEditor_ = add.multiline("text", QStringLiteral("Text"), field(&RoundRectObject::text),
                                    ExpressionForm::Text);
        add.number("cornerRadius", QStringLiteral("Corner radius"),
                   field(&RoundRectObject::cornerRadius), 0, 100, 1, mm);
        add.textStyle();
        add.pen("outline", QStringLiteral("Outline"), field(&RoundRectObject::outline));
        add.fillSection();
        break;
    case ObjectKind::CrossTab:
        add.section(QStringLiteral("Cross-tab"));
        add.text("dataSet", QStringLiteral("Data set"), field(&CrossTabObject::dataSet));
        add.text("rowField", QStringLiteral("Rows"), field(&CrossTabObject::rowField));
        add.text("columnField", QStringLiteral("Columns"), field(&CrossTabObject::columnField));
        add.text("valueField", QStringLiteral("Values"), field(&CrossTabObject::valueField));
        add.text("valueFormat", QStringLiteral("Value format"),
                 field(&CrossTabObject::valueFormat));
        add.flag("showTotals", QStringLiteral("Totals"), field(&CrossTabObject::showTotals));
        add.text("totalLabel", QStringLiteral("Total label"), field(&CrossTabObject::totalLabel));
        add.textStyle();
        add.pen("grid", QStringLiteral("Grid lines"), field(&CrossTabObject::grid));
        add.fillSection();
        break;
    }
}

} // namespace engine::ui
