/*
 * Builds a form of editors for the document's primary object and keeps form and object in step. An
 * editor is tied to its property by an accessor, a function that finds the value inside whichever
 * object is primary at that moment, so nothing here keeps a pointer to an object. User edits go
 * through the accessor into the document's changeObject(). The document's signals come back to
 * selectionChanged(), which rebuilds the form when another object or kind is shown and otherwise
 * just refreshes the values. The refresh functions compare before they set and keep their updates
 * from being taken for user edits, otherwise showing a value would write it back.
 */
#include "engine/ui/property_panel.h"

#include "engine/core/error.h"
#include "engine/core/template_format.h"
#include "engine/ui/designer_document.h"
#include "engine/ui/file_choice.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFontComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <cmath>
#include <initializer_list>

namespace engine::ui {

namespace {

// Gives null when the object holds another kind, which lets accessors be called on an object of
// the wrong kind without a check beforehand.
template <typename Kind> Kind* as(ReportObject& object) {
    return std::get_if<Kind>(&object.content);
}

// The accessor of one member of a kind's content; it gives null for an object of another kind.
template <typename Kind, typename T> std::function<T*(ReportObject&)> field(T Kind::*member) {
    // The pointer points into the object passed in, so it must be used at once and not kept past
    // the call.
    return [member](ReportObject& object) -> T* {
        Kind* content = as<Kind>(object);
        return content ? &(content->*member) : nullptr;
    };
}

QColor toQColor(Color color) {
    return QColor(color.red, color.green, color.blue);
}

// The alpha of the QColor is dropped, as Color is built from three channels. QColor reports these
// as 0 to 255, so the casts lose nothing.
Color fromQColor(const QColor& color) {
    return Color{static_cast<std::uint8_t>(color.red()), static_cast<std::uint8_t>(color.green()),
                 static_cast<std::uint8_t>(color.blue())};
}

// The button shows the colour as its background and its #rrggbb name as text. The text is black or
// white by the sum of the channels, which runs from 0 to 765: yellow gives 255 + 255 + 0 = 510,
// above 380, so black; pure blue gives 255, so white.
void showColor(QPushButton* button, Color color) {
    button->setText(toQColor(color).name());
    button->setStyleSheet(QStringLiteral("background-color: %1; color: %2;")
                              .arg(toQColor(color).name(),
                                   color.red + color.green + color.blue > 380 ? "black" : "white"));
}

} // namespace

// Adds one editor per property to the panel's form and binds it to the primary object.
class PropertyPanel::Builder {
public:
    // Finds a property inside an object. Null means that the property does not apply to it:
    // getValue() then gives a default T and setValue() leaves the object alone.
    template <typename T> using Access = std::function<T*(ReportObject&)>;

    // The builder is a local of rebuild(), while the handlers it connects live as long as their
    // editors. They must therefore capture doc_ by value, not the builder's this.
    explicit Builder(PropertyPanel& panel) : panel_(panel), doc_(&panel.document_) {}

    void section(const QString& title) {
        auto* label = new QLabel(QStringLiteral("<b>%1</b>").arg(title), panel_.body_);
        panel_.form_->addRow(label);
    }

    // Writes on every keystroke. textEdited is emitted for typing but not for setText(), which is
    // why the refresh below needs no signal blocker.
    void text(const std::string& name, const QString& label, Access<std::string> access) {
        auto* edit = new QLineEdit(panel_.body_);
        QObject::connect(edit, &QLineEdit::textEdited, edit,
                         [doc = doc_, name, access](const QString& value) {
                             setValue(*doc, name, access, value.toStdString());
                         });
        bind(name, label, edit, [doc = doc_, edit, access] {
            // The comparison matters while the user types: setting the same text again would move
            // the cursor to the end of the field.
            const QString value = QString::fromStdString(getValue(*doc, access));
            if (edit->text() != value)
                edit->setText(value);
        });
    }

    // Returns the editor, unlike the other builders, so that rebuild() can keep it in textEditor_.
    QPlainTextEdit* multiline(const std::string& name, const QString& label,
                              Access<std::string> access) {
        auto* edit = new QPlainTextEdit(panel_.body_);
        // Tab moves on to the next editor, as in the rest of the form, instead of being typed into
        // the text.
        edit->setTabChangesFocus(true);
        edit->setMinimumHeight(70);
        QObject::connect(edit, &QPlainTextEdit::textChanged, edit,
                         [doc = doc_, edit, name, access] {
                             setValue(*doc, name, access, edit->toPlainText().toStdString());
                         });
        bind(name, label, edit, [doc = doc_, edit, access] {
            const QString value = QString::fromStdString(getValue(*doc, access));
            if (edit->toPlainText() != value) {
                // textChanged also fires for setPlainText(), unlike textEdited of a line edit.
                // Without the blocker, showing another text would be written back as if the user
                // had typed it.
                const QSignalBlocker block(edit);
                edit->setPlainText(value);
            }
        });
        return edit;
    }

    // Range and decimals are set before valueChanged is connected, so a start value moved into the
    // range, such as 0 to 1 for a font size, does not reach the document.
    void number(const std::string& name, const QString& label, Access<double> access,
                double minimum, double maximum, int decimals, const QString& suffix) {
        auto* box = new QDoubleSpinBox(panel_.body_);
        box->setRange(minimum, maximum);
        box->setDecimals(decimals);
        box->setSuffix(suffix);
        // The value is reported when typing is finished, not per key. Otherwise typing 120 would
        // first set the property to 1 and then to 12.
        box->setKeyboardTracking(false);
        QObject::connect(
            box, &QDoubleSpinBox::valueChanged, box,
            [doc = doc_, name, access](double value) { setValue(*doc, name, access, value); });
        bind(name, label, box, [doc = doc_, box, access] {
            const double value = getValue(*doc, access);
            // The box rounds to its decimals, so a stored 12.34 shows as 12.3 with one decimal.
            // The difference stays above the tolerance and the box is set again at each refresh,
            // but with its signals blocked the document keeps 12.34.
            if (std::abs(box->value() - value) > 1e-9) {
                const QSignalBlocker block(box);
                box->setValue(value);
            }
        });
    }

    void flag(const std::string& name, const QString& label, Access<bool> access) {
        auto* box = new QCheckBox(panel_.body_);
        QObject::connect(box, &QCheckBox::toggled, box, [doc = doc_, name, access](bool value) {
            setValue(*doc, name, access, value);
        });
        bind(name, label, box, [doc = doc_, box, access] {
            const bool value = getValue(*doc, access);
            if (box->isChecked() != value) {
                const QSignalBlocker block(box);
                box->setChecked(value);
            }
        });
    }

    // The index in the list is the value of E, in both directions. The titles must follow the
    // order of the enumerators, which must count up from 0; a new enumerator needs its title at
    // the same place.
    template <typename E>
    void choice(const std::string& name, const QString& label, Access<E> access,
                std::initializer_list<const char*> titles) {
        auto* combo = new QComboBox(panel_.body_);
        for (const char* title : titles)
            combo->addItem(QString::fromUtf8(title));
        // activated is emitted when the user picks an entry, not when the program changes the
        // index.
        QObject::connect(combo, &QComboBox::activated, combo,
                         [doc = doc_, name, access](int index) {
                             setValue(*doc, name, access, static_cast<E>(index));
                         });
        bind(name, label, combo, [doc = doc_, combo, access] {
            const int value = static_cast<int>(getValue(*doc, access));
            if (combo->currentIndex() != value) {
                const QSignalBlocker block(combo);
                combo->setCurrentIndex(value);
            }
        });
    }

    // The button doubles as the display of the colour. It has neither text nor background until
    // the first refresh calls showColor().
    void color(const std::string& name, const QString& label, Access<Color> access) {
        auto* button = new QPushButton(panel_.body_);
        button->setAutoDefault(false); // Return in a text field must not open the colour dialog
        QObject::connect(button, &QPushButton::clicked, button, [doc = doc_, button, name, access] {
            const QColor chosen =
                QColorDialog::getColor(toQColor(getValue(*doc, access)), button->window(),
                                       QStringLiteral("Colour"), QColorDialog::DontUseNativeDialog);
            // A cancelled dialog returns an invalid colour, and the object then stays as it is.
            if (chosen.isValid())
                setValue(*doc, name, access, fromQColor(chosen));
        });
        bind(name, label, button,
             [doc = doc_, button, access] { showColor(button, getValue(*doc, access)); });
    }

    // A fill: a check box (filled or transparent) and the colour.
    // A "Fill" section with its one editor.
    void fillSection(Access<Fill> access) {
        section(QStringLiteral("Fill"));
        fill("fill", QStringLiteral("Fill"), std::move(access));
    }

    // Adds two editors: the check box under the given name and the colour under that name with
    // "Color" added. refresh() looks for the pair "fill" and "fillColor" by name, so a change of
    // the suffix must be made there too.
    void fill(const std::string& name, const QString& label, Access<Fill> access) {
        auto* box = new QCheckBox(panel_.body_);
        QObject::connect(box, &QCheckBox::toggled, box, [doc = doc_, access](bool filled) {
            // This does not go through setValue(), because the new fill depends on the old one,
            // which is at hand inside changeObject().
            const auto index = doc->primary();
            if (!index)
                return;
            doc->changeObject(*index, [&](ReportObject& object) {
                // Checking keeps a colour that is already there and otherwise starts with white.
                // Unchecking discards the colour, so a red fill switched off and on again comes
                // back white.
                if (Fill* value = access(object))
                    *value = filled ? Fill(value->value_or(kWhite)) : Fill();
            });
        });
        bind(name, label, box, [doc = doc_, box, access] {
            const bool filled = getValue(*doc, access).has_value();
            if (box->isChecked() != filled) {
                const QSignalBlocker block(box);
                box->setChecked(filled);
            }
        });
        // An unfilled object has no colour to point at, so the accessor gives null: the button
        // shows the default Color and a colour chosen for it would not be stored.
        color(name + "Color", label + QStringLiteral(" colour"), [access](ReportObject& object) {
            Fill* value = access(object);
            return value && value->has_value() ? &**value : nullptr;
        });
    }

    // The combo starts with a font of its own, and currentFontChanged also fires when the program
    // sets the font. The blocker in the refresh keeps that from overwriting the object's family.
    void fontFamily(const std::string& name, const QString& label, Access<std::string> access) {
        auto* combo = new QFontComboBox(panel_.body_);
        QObject::connect(combo, &QFontComboBox::currentFontChanged, combo,
                         [doc = doc_, name, access](const QFont& font) {
                             setValue(*doc, name, access, font.family().toStdString());
                         });
        bind(name, label, combo, [doc = doc_, combo, access] {
            const QString family = QString::fromStdString(getValue(*doc, access));
            if (combo->currentFont().family() != family) {
                const QSignalBlocker block(combo);
                combo->setCurrentFont(QFont(family));
            }
        });
    }

    void pictureLoader(const std::string& name, const QString& label) {
        auto* button = new QPushButton(QStringLiteral("Load..."), panel_.body_);
        button->setAutoDefault(false);
        QObject::connect(button, &QPushButton::clicked, button, [doc = doc_, button] {
            // The dialog has the button's window as owner. Cancelling gives no choice and ends the
            // command without a message.
            const auto choice =
                chooseOpenFile(ownerWidget(button->window()), "Load picture",
                               {{"Pictures", "*.png;*.jpg;*.jpeg"}, {"All files", "*"}});
            if (!choice)
                return;
            // The file is read and the PictureData built before the object is touched. If either
            // step throws, the message is shown and the object keeps its old picture. The
            // exception must be caught here, since it must not leave a slot and pass through Qt's
            // event loop.
            try {
                QFile file(QString::fromStdString(choice->path));
                if (!file.open(QIODevice::ReadOnly))
                    throw Error(ErrorKind::Io, "Cannot open " + choice->path + ": " +
                                                   file.errorString().toStdString());
                const QByteArray bytes = file.readAll();
                PictureData picture(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
                // The primary object is looked up after the dialog has closed, so the picture goes
                // to the object that is primary now.
                const auto index = doc->primary();
                if (!index)
                    return;
                doc->changeObject(*index, [&](ReportObject& object) {
                    if (auto* content = as<PictureObject>(object))
                        content->picture = picture;
                });
            } catch (const std::exception& error) {
                platform::dialogs::showError(error.what(), ownerWidget(button->window()));
            }
        });
        // The button shows nothing of the object, so its refresh is empty. It is still bound, so
        // that it gets its form row and can be found through editor() and propertyNames().
        bind(name, label, button, [] {});
    }

    // Groups shared by several kinds.
    void textStyle(Access<TextStyle> style) {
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

    void frame(Access<Frame> frame) {
        section(QStringLiteral("Frame"));
        // Turns a pointer to one of the four side members into an accessor. Both captures are
        // copies, as the accessor outlives this call inside the editor's handlers.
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

    // The prefix keeps the names apart from others in the form: "pen" gives "penWidth" and
    // "penColor", so the pen's width does not clash with the object's own "width".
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

    // Steps through two levels, for example from a TextStyle through its font to the font's size,
    // and gives null if the outer pointer is null.
    template <typename Outer, typename Inner, typename T>
    static T* member(Outer* outer, Inner Outer::*inner, T Inner::*field) {
        return outer ? &((outer->*inner).*field) : nullptr;
    }

private:
    // With no primary object, or a property that does not apply, the result is a default T. A
    // refresh thus has something to show in either case.
    template <typename T>
    static T getValue(const DesignerDocument& document, const Access<T>& access) {
        const ReportObject* primary = document.primaryObject();
        if (!primary)
            return T{};
        // Accessors only point into the object; none writes through the pointer here.
        const T* value = access(const_cast<ReportObject&>(*primary));
        return value ? *value : T{};
    }

    // The object is found anew at the time of the edit, and without a primary object the edit is
    // dropped. The value is written inside changeObject(), not straight through the pointer, so
    // that the document takes part in the change.
    template <typename T>
    static void setValue(DesignerDocument& document, const std::string& name,
                         const Access<T>& access, T value) {
        const auto index = document.primary();
        if (!index)
            return;
        // The key names page, object and property: the name "x" for object 3 on page 0 gives
        // "property:0:3:x". Successive edits of one property share a key, while an edit of another
        // property, object or page gets a different one.
        const std::string mergeKey = "property:" + std::to_string(document.pageIndex()) + ":" +
                                     std::to_string(*index) + ":" + name;
        document.changeObject(
            *index,
            [&](ReportObject& object) {
                if (T* target = access(object))
                    *target = value;
            },
            mergeKey);
    }

    // Adds the editor to the form and registers it under its name. Names must be unique within one
    // form, as editor() returns the first match. The refresh function holds a plain pointer to the
    // editor, so a binding must be gone before its editor is deleted.
    void bind(const std::string& name, const QString& label, QWidget* editor,
              std::function<void()> refresh) {
        editor->setObjectName(QString::fromStdString(name));
        panel_.form_->addRow(label, editor);
        panel_.bindings_.push_back(Binding{name, editor, std::move(refresh)});
    }

    PropertyPanel& panel_;
    // Captured by the editors' handlers, which outlive the builder.
    DesignerDocument* doc_;
};

PropertyPanel::PropertyPanel(DesignerDocument& document, QWidget* parent)
    : QScrollArea(parent), document_(document) {
    setObjectName(QStringLiteral("propertyPanel"));
    setWidgetResizable(true);
    setMinimumWidth(260);
    // The three signals share one slot, which works out by itself whether a refresh is enough.
    connect(&document_, &DesignerDocument::selectionChanged, this,
            &PropertyPanel::selectionChanged);
    connect(&document_, &DesignerDocument::pageChanged, this, &PropertyPanel::selectionChanged);
    connect(&document_, &DesignerDocument::contentChanged, this, &PropertyPanel::selectionChanged);
    // No signal has come yet, so the first form is built here; it also covers an object that is
    // already selected.
    rebuild();
}

// Gives null for a property that the current form lacks. The pointer is good until the next
// rebuild(), which replaces the editors.
QWidget* PropertyPanel::editor(const std::string& property) const {
    for (const Binding& binding : bindings_) {
        if (binding.name == property)
            return binding.editor;
    }
    return nullptr;
}

// The names come in form order, because bind() adds the row and the binding together.
std::vector<std::string> PropertyPanel::propertyNames() const {
    std::vector<std::string> names;
    for (const Binding& binding : bindings_)
        names.push_back(binding.name);
    return names;
}

// Compares page, index and kind with those the form was built for. Going from object 1 to object 2
// rebuilds the form even if both are texts, while an edit of object 1 only refreshes it, which
// keeps the editors, the focus and the cursor. With nothing selected before and now, both sides
// are empty and the refresh has no bindings to run.
void PropertyPanel::selectionChanged() {
    std::optional<std::tuple<int, std::size_t, int>> now;
    if (const auto index = document_.primary())
        now = std::make_tuple(document_.pageIndex(), *index,
                              static_cast<int>(document_.primaryObject()->kind()));
    if (now != shown_)
        rebuild();
    else
        refresh();
}

// The bindings run first, so the check box already shows the object's state when it decides
// whether the colour button is enabled.
void PropertyPanel::refresh() {
    for (const Binding& binding : bindings_)
        binding.refresh();
    // A fill's colour only applies while the object is filled.
    if (QWidget* filled = editor("fill")) {
        // The cast relies on the name "fill" being used for the check box made by Builder::fill()
        // and for no other editor.
        if (QWidget* fillColor = editor("fillColor"))
            fillColor->setEnabled(static_cast<QCheckBox*>(filled)->isChecked());
    }
}

void PropertyPanel::showBody() {
    // The old editors may be inside one of their own signals (a change that led here), so they
    // are deleted once control is back in the event loop.
    if (QWidget* previous = takeWidget()) {
        previous->hide();
        previous->setParent(this); // deleted with the panel at the latest
        previous->deleteLater();
    }
    setWidget(body_);
}

// Replaces the whole form. The order counts: the old bindings go first, then the new body is
// filled, then showBody() swaps it in, and refresh() gives the new editors their values.
void PropertyPanel::rebuild() {
    bindings_.clear();
    // The old editor is about to be deleted. The pointer stays null unless the new object is a
    // text, rich text or rounded rectangle.
    textEditor_ = nullptr;
    // The body has no parent until showBody() passes it to the scroll area, which then owns it and
    // the editors inside.
    body_ = new QWidget;
    form_ = new QFormLayout(body_);
    form_->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    // Left empty when no object is selected, so that the next selection differs from it and leads
    // to a rebuild.
    shown_.reset();

    const ReportObject* primary = document_.primaryObject();
    if (!primary) {
        form_->addRow(new QLabel(QStringLiteral("No object selected."), body_));
        showBody();
        return;
    }
    // The fields must stay in the order used in selectionChanged(), which compares the two tuples.
    shown_ = std::make_tuple(document_.pageIndex(), *document_.primary(),
                             static_cast<int>(primary->kind()));

    Builder add(*this);
    add.section(QString::fromUtf8(objectKindTitle(primary->kind())));
    add.text("name", QStringLiteral("Name"), [](ReportObject& o) { return &o.name; });
    add.section(QStringLiteral("Position and size"));
    const auto mm = QStringLiteral(" mm");
    // Left and top may be negative, so an object can start left of or above the origin; width and
    // height below have a lower limit instead.
    add.number(
        "x", QStringLiteral("Left"), [](ReportObject& o) { return &o.rect.x; }, -kMaxLength,
        kMaxLength, 1, mm);
    add.number(
        "y", QStringLiteral("Top"), [](ReportObject& o) { return &o.rect.y; }, -kMaxLength,
        kMaxLength, 1, mm);
    // Taken from the object once, so the limit for width and height holds until the next rebuild.
    const double minimum = minimumSide(*primary);
    add.number(
        "width", QStringLiteral("Width"), [](ReportObject& o) { return &o.rect.width; }, minimum,
        kMaxLength, 1, mm);
    add.number(
        "height", QStringLiteral("Height"), [](ReportObject& o) { return &o.rect.height; }, minimum,
        kMaxLength, 1, mm);

    // Adds what is particular to the kind. Names may recur between kinds, such as "expression" for
    // check box and barcode, since one kind's form exists at a time. A new kind needs a case here,
    // or its form ends after position and size.
    switch (primary->kind()) {
    case ObjectKind::Text:
        add.section(QStringLiteral("Text"));
        textEditor_ = add.multiline("text", QStringLiteral("Text"), field(&TextObject::text));
        add.textStyle(field(&TextObject::style));
        add.frame(field(&TextObject::frame));
        add.fillSection(field(&TextObject::fill));
        break;
    case ObjectKind::Line:
        add.pen("pen", QStringLiteral("Line"), field(&LineObject::pen));
        break;
    case ObjectKind::Picture:
        add.section(QStringLiteral("Picture"));
        add.pictureLoader("picture", QStringLiteral("Picture"));
        // The titles stand for the enumerators by position: "Keep aspect" is entry 1 and is stored
        // as the PictureScaling with value 1.
        add.choice<PictureScaling>("scaling", QStringLiteral("Scaling"),
                                   field(&PictureObject::scaling),
                                   {"Stretch", "Keep aspect", "Center"});
        add.frame(field(&PictureObject::frame));
        add.fillSection(field(&PictureObject::fill));
        break;
    case ObjectKind::RichText:
        add.section(QStringLiteral("Rich text"));
        textEditor_ = add.multiline("html", QStringLiteral("HTML"), field(&RichTextObject::html));
        add.frame(field(&RichTextObject::frame));
        add.fillSection(field(&RichTextObject::fill));
        break;
    case ObjectKind::CheckBox:
        add.section(QStringLiteral("Check box"));
        add.text("expression", QStringLiteral("Checked when"), field(&CheckBoxObject::expression));
        add.choice<CheckMark>("mark", QStringLiteral("Mark"), field(&CheckBoxObject::mark),
                              {"Check", "Cross"});
        add.color("markColor", QStringLiteral("Mark colour"), field(&CheckBoxObject::markColor));
        add.frame(field(&CheckBoxObject::frame));
        add.fillSection(field(&CheckBoxObject::fill));
        break;
    case ObjectKind::Shape:
        add.section(QStringLiteral("Shape"));
        add.choice<ShapeKind>("shape", QStringLiteral("Shape"), field(&ShapeObject::shape),
                              {"Rectangle", "Ellipse", "Triangle", "Diamond"});
        add.pen("outline", QStringLiteral("Outline"), field(&ShapeObject::outline));
        add.fillSection(field(&ShapeObject::fill));
        break;
    case ObjectKind::Barcode:
        add.section(QStringLiteral("Barcode"));
        add.choice<BarcodeKind>("symbology", QStringLiteral("Symbology"),
                                field(&BarcodeObject::symbology),
                                {"Code 128", "Code 39", "EAN-8", "EAN-13", "QR Code"});
        add.text("expression", QStringLiteral("Value"), field(&BarcodeObject::expression));
        add.flag("showText", QStringLiteral("Show text"), field(&BarcodeObject::showText));
        add.color("barcodeColor", QStringLiteral("Colour"), field(&BarcodeObject::color));
        add.fillSection(field(&BarcodeObject::fill));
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
        add.frame(field(&ChartObject::frame));
        add.fillSection(field(&ChartObject::fill));
        break;
    case ObjectKind::RoundRect:
        add.section(QStringLiteral("Text"));
        textEditor_ = add.multiline("text", QStringLiteral("Text"), field(&RoundRectObject::text));
        add.number("cornerRadius", QStringLiteral("Corner radius"),
                   field(&RoundRectObject::cornerRadius), 0, 100, 1, mm);
        add.textStyle(field(&RoundRectObject::style));
        add.pen("outline", QStringLiteral("Outline"), field(&RoundRectObject::outline));
        add.fillSection(field(&RoundRectObject::fill));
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
        add.textStyle(field(&CrossTabObject::style));
        add.pen("grid", QStringLiteral("Grid lines"), field(&CrossTabObject::grid));
        add.fillSection(field(&CrossTabObject::fill));
        break;
    }
    showBody();
    // Runs after the bindings are complete, as the editors still show their own defaults, and also
    // sets whether the fill's colour button is enabled.
    refresh();
}

} // namespace engine::ui
