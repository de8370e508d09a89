/*
 * Builds and runs the panel that edits the designer's selected band or selected objects. A rebuild
 * makes a fresh form body, wraps the document in a PropertySource that reads live objects and
 * sends edits back through changeBand or changeSelected, and adds rows chosen by the band's kind
 * or the primary object's kind. The rows' bindings gather in bindings_, which refresh runs through
 * when values may have changed. The document's selection, page and content signals all arrive at
 * selectionChanged, which compares the current state with shown_ and either rebuilds or refreshes.
 * Object accessors give null for an object that lacks the member, which lets one table of rows
 * serve a mixed selection.
 */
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
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextDocument>
#include <QToolButton>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace engine::ui {

namespace {

// Null when the object's content currently holds another kind, so callers must test the result.
// The pointer aims into the variant and goes stale once the content is replaced.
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
            // The test works because the getters below spell out their return type with decltype:
            // for a kind without the member, the call drops out as a failed requirement. A getter
            // with a deduced return type would have its body compiled for that kind and break the
            // build instead.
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
    // The double parentheses make decltype yield a reference. With single ones the getter would
    // return a copy, and sharedMember could not take the address of the member inside the object.
    return sharedMember<TextStyle>(object, [](auto& c) -> decltype((c.style)) { return c.style; });
}

Frame* frameOf(ReportObject& object) {
    return sharedMember<Frame>(object, [](auto& c) -> decltype((c.frame)) { return c.frame; });
}

Fill* fillOf(ReportObject& object) {
    return sharedMember<Fill>(object, [](auto& c) -> decltype((c.fill)) { return c.fill; });
}

// The rows of groups that several kinds share, and the picture's loader: parts of the object
// table below.
using ObjectForm = PropertyForm<ReportObject>;

template <typename Outer, typename Inner, typename T>
T* member(Outer* outer, Inner Outer::*inner, T Inner::*field) {
    // Follows two member pointers in one step, for example from a TextStyle to its font and on to
    // the font's size. A null outer, meaning an object without a text style, passes through as
    // null.
    return outer ? &((outer->*inner).*field) : nullptr;
}

void textStyleRows(ObjectForm& form) {
    // The accessor is copied into each row's lambda below, because those lambdas outlive this
    // call.
    const ObjectForm::Access<TextStyle> style = styleOf;
    form.section(QStringLiteral("Font"));
    form.fontFamily("fontFamily", QStringLiteral("Font"), [style](ReportObject& o) {
        return member(style(o), &TextStyle::font, &Font::family);
    });
    form.number(
        "fontSize", QStringLiteral("Size"),
        [style](ReportObject& o) { return member(style(o), &TextStyle::font, &Font::size); }, 1,
        400, 1, QStringLiteral(" pt"));
    form.flag("bold", QStringLiteral("Bold"),
              [style](ReportObject& o) { return member(style(o), &TextStyle::font, &Font::bold); });
    form.flag("italic", QStringLiteral("Italic"), [style](ReportObject& o) {
        return member(style(o), &TextStyle::font, &Font::italic);
    });
    form.flag("underline", QStringLiteral("Underline"), [style](ReportObject& o) {
        return member(style(o), &TextStyle::font, &Font::underline);
    });
    form.color("textColor", QStringLiteral("Colour"), [style](ReportObject& o) {
        TextStyle* s = style(o);
        return s ? &s->color : nullptr;
    });
    form.section(QStringLiteral("Alignment"));
    form.choice<HAlign>("hAlign", QStringLiteral("Horizontal"),
                        [style](ReportObject& o) {
                            TextStyle* s = style(o);
                            return s ? &s->hAlign : nullptr;
                        },
                        {"Left", "Center", "Right", "Justify"});
    form.choice<VAlign>("vAlign", QStringLiteral("Vertical"),
                        [style](ReportObject& o) {
                            TextStyle* s = style(o);
                            return s ? &s->vAlign : nullptr;
                        },
                        {"Top", "Center", "Bottom"});
    form.flag("wordWrap", QStringLiteral("Word wrap"), [style](ReportObject& o) {
        TextStyle* s = style(o);
        return s ? &s->wordWrap : nullptr;
    });
}

void frameRows(ObjectForm& form) {
    const ObjectForm::Access<Frame> frame = frameOf;
    form.section(QStringLiteral("Frame"));
    // Makes the accessor of one side's flag from a pointer to that flag, so the four rows below
    // share one null check. Both captures are by value since the returned accessor is kept by the
    // form after frameRows returns.
    const auto side = [frame](bool Frame::*which) {
        return [frame, which](ReportObject& o) -> bool* {
            Frame* f = frame(o);
            return f ? &(f->*which) : nullptr;
        };
    };
    form.flag("frameLeft", QStringLiteral("Left"), side(&Frame::left));
    form.flag("frameTop", QStringLiteral("Top"), side(&Frame::top));
    form.flag("frameRight", QStringLiteral("Right"), side(&Frame::right));
    form.flag("frameBottom", QStringLiteral("Bottom"), side(&Frame::bottom));
    form.number(
        "frameWidth", QStringLiteral("Width"),
        [frame](ReportObject& o) {
            Frame* f = frame(o);
            return f ? &f->width : nullptr;
        },
        0.1, 20, 1, QStringLiteral(" pt"));
    form.color("frameColor", QStringLiteral("Colour"), [frame](ReportObject& o) {
        Frame* f = frame(o);
        return f ? &f->color : nullptr;
    });
}

// The prefix keeps property names distinct for each use: "pen" gives penWidth and penColor,
// "outline" gives outlineWidth and outlineColor. Code that looks up an editor by name depends on
// these strings.
void penRows(ObjectForm& form, const std::string& prefix, const QString& title,
             ObjectForm::Access<Pen> pen) {
    form.section(title);
    form.number(
        prefix + "Width", QStringLiteral("Width"),
        [pen](ReportObject& o) {
            Pen* p = pen(o);
            return p ? &p->width : nullptr;
        },
        0.1, 20, 1, QStringLiteral(" pt"));
    form.color(prefix + "Color", QStringLiteral("Colour"), [pen](ReportObject& o) {
        Pen* p = pen(o);
        return p ? &p->color : nullptr;
    });
}

// Load... reads a picture file into the selected pictures; Clear empties them, offered while
// some selected picture has one.
void pictureRow(ObjectForm& form, const std::string& name, const QString& label) {
    const ObjectForm::Access<PictureData> access = field(&PictureObject::picture);
    // Leaves before any widget is made, so a selection that does not share a picture gets no
    // orphaned row in the form body.
    if (!form.shared(access))
        return;
    auto* row = new QWidget(form.body());
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* button = new QPushButton(QStringLiteral("Load..."), row);
    // Inside a dialog a push button is auto-default, and Enter pressed in a neighbouring field
    // could then trigger it.
    button->setAutoDefault(false);
    auto* clear = new QPushButton(QStringLiteral("Clear"), row);
    clear->setObjectName(QStringLiteral("pictureClear"));
    clear->setAutoDefault(false);
    layout->addWidget(button);
    layout->addWidget(clear);
    layout->addStretch(1);
    // A copy, because the form is a local of rebuild and is gone by the time a button is clicked.
    // The slots must capture this and the accessor by value, never the form itself.
    const PropertySource<ReportObject> source = form.source();
    // The button is also the connection's context object, so the connection ends when the button
    // is deleted with its row.
    QObject::connect(clear, &QPushButton::clicked, clear, [source, access] {
        ObjectForm::setValue(source, "picture", access, PictureData());
    });
    QObject::connect(button, &QPushButton::clicked, button, [source, button, access] {
        const auto choice =
            chooseOpenFile(ownerWidget(button->window()), "Load picture",
                           {{"Pictures", "*.png;*.jpg;*.jpeg"}, {"All files", "*"}});
        // A cancelled dialog leaves the pictures as they are and adds no change to the document.
        if (!choice)
            return;
        // setValue comes last, so a file that cannot be opened leaves the selected pictures
        // untouched. The exception is turned into a message here because it must not travel out of
        // a slot into Qt's event loop.
        try {
            QFile file(QString::fromStdString(choice->path));
            if (!file.open(QIODevice::ReadOnly))
                throw Error(ErrorKind::Io, "Cannot open " + choice->path + ": " +
                                               file.errorString().toStdString());
            const QByteArray bytes = file.readAll();
            PictureData picture(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
            ObjectForm::setValue(source, "picture", access, picture);
        } catch (const std::exception& error) {
            platform::dialogs::showError(error.what(), ownerWidget(button->window()));
        }
    });
    form.custom(name, label, row, button, [source, clear, access] {
        const auto value = ObjectForm::valueOf(source, access);
        // Without one value to judge by, Clear stays enabled. With one, it is enabled when that
        // picture is not empty.
        clear->setEnabled(!value || !value->empty());
    });
}

} // namespace

namespace {

// The page, the selection and the kinds of the selected objects, the selected band and its
// kind: what the panel's rows follow.
std::tuple<int, std::vector<std::size_t>, std::vector<int>, std::optional<std::size_t>, int>
shownState(const DesignerDocument& document) {
    // Kinds are recorded beside the indices because the same index can come to hold an object of
    // another kind, which needs different rows although the selection looks unchanged. Names and
    // other values are left out on purpose: a change in them needs a refresh, not new widgets.
    std::vector<int> kinds;
    for (std::size_t index : document.selection())
        kinds.push_back(static_cast<int>(document.objects().at(index).kind()));
    const auto band = document.selectedBand();
    // With no band selected, -1 fills the slot so that the tuple always has a comparable value.
    // The band index is checked by at(), so a stale one throws rather than reading past the end.
    const int bandKind = band ? static_cast<int>(document.page().bands.at(*band).kind) : -1;
    return {document.pageIndex(), document.selection(), kinds, band, bandKind};
}

// The data sets a band can run over: the given ones, then those the template names, the rows of
// detail bands' queries included.
QStringList dataSetChoices(const Template& report, const std::vector<std::string>& known) {
    QStringList names;
    // Drops empty names and repeats, and the first occurrence fixes the position. With "orders"
    // known, a master band over "orders" and a detail band "Lines" that also runs over "orders"
    // and has a query, the list is orders, Lines.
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

// Expects at least one selected object; rebuild handles the empty selection itself. Names are
// escaped because the result is shown as rich text, where a name such as "a<b" would otherwise be
// read as markup.
QString selectionSummary(const DesignerDocument& document) {
    const auto& selection = document.selection();
    const auto& objects = document.objects();
    if (selection.size() == 1) {
        const ReportObject& object = objects.at(selection.front());
        // Both values go into one arg call, which replaces the markers in a single pass. Chained
        // calls would let a name inserted first and containing "%2" swallow the next value.
        return QStringLiteral("<b>%1</b>: %2")
            .arg(QString::fromUtf8(objectKindTitle(object.kind())),
                 QString::fromStdString(object.name).toHtmlEscaped());
    }
    QStringList names;
    for (std::size_t index : selection)
        names << QString::fromStdString(objects.at(index).name).toHtmlEscaped();
    // The count goes in first and the names last, so a percent marker inside a name is not
    // substituted. Three objects A, B and C read "3 objects: A, B, C".
    return QStringLiteral("<b>%1 objects</b>: %2").arg(selection.size()).arg(names.join(", "));
}

} // namespace

PropertyPanel::PropertyPanel(DesignerDocument& document, QWidget* parent)
    : QScrollArea(parent), document_(document) {
    setObjectName(QStringLiteral("propertyPanel"));
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setMinimumWidth(260);
    // All three signals lead to the same slot, since each of them can alter either the set of rows
    // or just their values; selectionChanged works out which.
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

// A refresh is enough here. The rows reach the columns through a pointer to columns_ and the
// expression editor through a lambda that reads editExpression_ when called, so rows built earlier
// pick up both replacements.
void PropertyPanel::setExpressionSupport(std::vector<std::string> columns, ExpressionEditing edit) {
    columns_ = std::move(columns);
    editExpression_ = std::move(edit);
    refresh();
}

// Gives null for a property the current rows do not include. The pointer is good until the next
// rebuild, which hides the old editors and queues them for deletion, so callers should look it up
// again rather than keep it.
QWidget* PropertyPanel::editor(const std::string& property) const {
    for (const PropertyBinding& binding : bindings_) {
        if (binding.name == property)
            return binding.editor;
    }
    return nullptr;
}

std::vector<std::string> PropertyPanel::propertyNames() const {
    std::vector<std::string> names;
    for (const PropertyBinding& binding : bindings_)
        names.push_back(binding.name);
    return names;
}

void PropertyPanel::guardWheel(QWidget* editor) {
    // With WheelFocus, turning the wheel over an editor would itself give it the keyboard focus,
    // and the focus test in eventFilter would then let the value change. StrongFocus still allows
    // Tab and clicks; other policies are kept as they are.
    editor->setFocusPolicy(editor->focusPolicy() == Qt::WheelFocus ? Qt::StrongFocus
                                                                   : editor->focusPolicy());
    editor->installEventFilter(this);
    // Composite editors receive events in their inner widgets, for instance the line edit inside a
    // spin box, so the filter and the policy must cover these too. Children added after this call
    // are not covered.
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
    // Qt sends ShortcutOverride to the focused widget before it tries shortcuts. A widget that
    // accepts it gets the key as ordinary input, and the window's shortcut does not fire.
    if (event->type() != QEvent::ShortcutOverride)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (!key->matches(QKeySequence::Undo) && !key->matches(QKeySequence::Redo))
        return false;
    // The watched object may be the line edit inside the spin box, so the search starts at the
    // object itself and climbs through its parents.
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
    // Returning true keeps the event from the spin box, which would otherwise accept it and claim
    // the key for its own text undo.
    if (isHistoryShortcutInSpinBox(watched, event)) {
        event->ignore(); // not overridden: the window's shortcut runs
        return true;
    }
    if (event->type() != QEvent::Wheel || !watched->isWidgetType())
        return QScrollArea::eventFilter(watched, event);
    // The row of the form that the widget belongs to: an editor with its parts and buttons.
    auto* row = static_cast<QWidget*>(watched);
    // Climbs until the parent is the form body. From a spin box's inner line edit this stops at
    // the spin box; from the Load button it stops at the row widget holding both picture buttons,
    // so focus on either button counts for the whole row.
    while (row->parentWidget() && row->parentWidget() != widget())
        row = row->parentWidget();
    QWidget* focus = QApplication::focusWidget();
    // The user is working in this row, so the wheel acts on the editor as usual.
    if (focus && (focus == row || row->isAncestorOf(focus)))
        return QScrollArea::eventFilter(watched, event);
    // The scroll bar gets the event in the editor's place, and returning true stops the editor
    // from handling it as well.
    QApplication::sendEvent(verticalScrollBar(), event);
    return true;
}

// An empty shown_ compares unequal to any state, which is how setDataSets forces new rows. It also
// stays empty while nothing is selected, so in that state each signal rebuilds the panel.
void PropertyPanel::selectionChanged() {
    if (shownState(document_) != shown_)
        rebuild();
    else
        refresh();
}

// Keeps the existing widgets, and with them the keyboard focus and the scroll position. A
// binding's refresh must not lead to a rebuild: that would clear bindings_ while this loop is
// walking it.
void PropertyPanel::refresh() {
    for (const PropertyBinding& binding : bindings_)
        binding.refresh();
}

// Swaps the finished body_ into the scroll area. It must run after the rows are added, because the
// height measured here sets the scroll range. The old scroll position is read first, since taking
// the old widget out can reset the bar.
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
    // The new rows keep the place the user scrolled to: the body is laid out now, not later,
    // so that the scroll range is there to hold the position.
    body_->resize(viewport()->width(), body_->heightForWidth(viewport()->width()) > 0
                                           ? body_->heightForWidth(viewport()->width())
                                           : body_->sizeHint().height());
    // setValue clamps to the current range, so the range has to be set before it. With a body of
    // 900 and a viewport of 500 the range is 0 to 400, and an old position of 450 ends up at 400.
    verticalScrollBar()->setRange(0, std::max(0, body_->height() - viewport()->height()));
    verticalScrollBar()->setValue(scrolled);
}

// Copies body_ and form_ as they are now, so rebuild must create both before calling this. The
// bindings and columns are passed as pointers to members and stay valid as long as the panel does.
PropertyFormHost PropertyPanel::formHost() {
    PropertyFormHost host;
    host.body = body_;
    host.layout = form_;
    host.bindings = &bindings_;
    host.guardWheel = [this](QWidget* editor) { guardWheel(editor); };
    host.editExpression = [this](ExpressionForm form, const std::string& text) {
        // Without an expression editor set, the result is the same empty optional that stands for
        // no new text, so callers need no separate check.
        return editExpression_ ? editExpression_(form, text) : std::nullopt;
    };
    host.columns = &columns_;
    return host;
}

// Replaces all rows. The order matters: old bindings go first, then the new body, layout and
// summary are made, then the rows are added, and at the end showBody installs the body and refresh
// runs the new bindings. A selected band takes precedence over selected objects.
void PropertyPanel::rebuild() {
    // The old bindings hold raw pointers to editors that are about to be retired, so they must be
    // gone before anything can refresh.
    bindings_.clear();
    // Set again only for kinds with a main text: Text, RichText and RoundRect. For the others it
    // must not keep pointing at an editor from the previous rows.
    textEditor_ = nullptr;
    body_ = new QWidget;
    form_ = new QFormLayout(body_);
    // Labels right beside their fields (aligned on the column's right edge, so that a short
    // label does not sit far from its field), centred on the line of a one-line editor.
    form_->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form_->setRowWrapPolicy(QFormLayout::DontWrapRows);
    form_->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    form_->setFormAlignment(Qt::AlignLeft | Qt::AlignTop);
    form_->setVerticalSpacing(3);
    summary_ = new QLabel(body_);
    summary_->setObjectName(QStringLiteral("selectionSummary"));
    summary_->setTextFormat(Qt::RichText);
    // One line whatever the selection: a summary that wrapped would move every row below it.
    summary_->setWordWrap(false);
    summary_->setFixedHeight(summary_->fontMetrics().height() + 4);
    summary_->setMinimumWidth(0);
    summary_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    form_->addRow(summary_);
    shown_.reset();

    if (const auto band = document_.selectedBand()) {
        shown_ = shownState(document_);
        const Band& shown = document_.page().bands.at(*band);
        setSummary(QStringLiteral("<b>Band %1</b>: %2")
                       .arg(QString::fromStdString(bandKindName(shown.kind)),
                            QString::fromStdString(shown.name).toHtmlEscaped()));
        // The source's lambdas are kept by the rows after this function returns, so they capture
        // the document pointer and the index by value, not the local references.
        DesignerDocument* doc = &document_;
        const std::size_t index = *band;
        PropertySource<Band> source;
        // The band is looked up anew on each call instead of being held by pointer, as an edit may
        // move the bands in memory. The index stays right because a change of page or selected
        // band makes selectionChanged rebuild the rows.
        source.subjects = [doc, index] {
            // Only read through: changes go through changeBand.
            return std::vector<Band*>{const_cast<Band*>(&doc->page().bands.at(index))};
        };
        source.change = [doc, index](const std::function<void(Band&)>& edit,
                                     const std::string& mergeKey) {
            doc->changeBand(index, edit, mergeKey);
        };
        // For band 2 on page 0 this is "band:0:2". The prefix keeps it apart from the scope of an
        // object selection, which starts with the page number.
        source.scope = "band:" + std::to_string(doc->pageIndex()) + ":" + std::to_string(index);
        PropertyForm<Band> form(formHost(), std::move(source));
        buildBandProperties(form, shown.kind);
    } else if (document_.selection().empty()) {
        setSummary(QStringLiteral("No object selected. Click an object on the page, or pick one "
                                  "in the object list."));
    } else {
        shown_ = shownState(document_);
        setSummary(selectionSummary(document_));
        DesignerDocument* doc = &document_;
        PropertySource<ReportObject> source;
        // Reads the selection at call time and returns the objects in selection order, again
        // without holding pointers between calls.
        source.subjects = [doc] {
            // Accessors only point into the objects; changes go through changeSelected.
            std::vector<ReportObject*> objects;
            for (std::size_t index : doc->selection())
                objects.push_back(const_cast<ReportObject*>(&doc->objects().at(index)));
            return objects;
        };
        source.change = [doc](const std::function<void(ReportObject&)>& edit,
                              const std::string& mergeKey) { doc->changeSelected(edit, mergeKey); };
        // Page 0 with objects 1 and 4 selected gives "0:1:4", so another selection or another page
        // yields another scope.
        source.scope = std::to_string(doc->pageIndex());
        for (std::size_t index : doc->selection())
            source.scope += ":" + std::to_string(index);
        PropertyForm<ReportObject> form(formHost(), std::move(source));
        buildObjectProperties(form);
    }
    showBody();
    refresh();
}

// The summary in one line: cut short with "..." when it is wider than the panel, the whole
// text in its tooltip.
void PropertyPanel::setSummary(const QString& richText) {
    // The full text is kept because the label may show a shortened form; fitSummary needs the
    // original to restore it when the panel grows wider.
    summaryText_ = richText;
    summary_->setToolTip(richText);
    fitSummary();
}

void PropertyPanel::fitSummary() {
    // A resize can arrive before the first rebuild has made the label.
    if (!summary_)
        return;
    // Turns the markup into the characters the user sees, so that tags and escapes such as &lt; do
    // not count towards the width.
    QTextDocument whole;
    whole.setHtml(summaryText_);
    const QString plain = whole.toPlainText();
    QFont bold = summary_->font();
    bold.setBold(true);
    // The whole text is measured in bold although just part of it is shown so, which errs towards
    // shortening early rather than clipping. A viewport 260 wide leaves room for 244; the floor of
    // 40 keeps the room positive in a very narrow panel.
    const int room = std::max(40, viewport()->width() - 16);
    if (QFontMetrics(bold).horizontalAdvance(plain) <= room) {
        summary_->setText(summaryText_);
        return;
    }
    // The shortened text starts from the plain form, since cutting the markup could split a tag.
    // It loses its bold part and must be escaped again because the label reads rich text.
    summary_->setText(QFontMetrics(bold).elidedText(plain, Qt::ElideRight, room).toHtmlEscaped());
}

void PropertyPanel::resizeEvent(QResizeEvent* event) {
    // The base class runs first so that the viewport already has its new width when fitSummary
    // measures against it.
    QScrollArea::resizeEvent(event);
    fitSummary();
}

// The band table: name and height, the printing flags, when it is visible, and as its kind has
// them the data set, the detail query and the group condition.
void PropertyPanel::buildBandProperties(PropertyForm<Band>& add, BandKind kind) {
    // Turns a pointer to any Band member into an accessor. Unlike the object accessors it never
    // gives null, because all subjects here are bands and have the member.
    const auto of = [](auto Band::*member) {
        return [member](Band& band) { return &(band.*member); };
    };
    add.text("name", QStringLiteral("Name"), of(&Band::name));
    add.number("height", QStringLiteral("Height"), of(&Band::height), kMinBandHeight, kMaxLength, 1,
               QStringLiteral(" mm"));
    add.flag("stretch", QStringLiteral("Stretch"), of(&Band::stretch));
    add.flag("keepTogether", QStringLiteral("Keep together"), of(&Band::keepTogether));
    add.flag("startNewPage", QStringLiteral("Start new page"), of(&Band::startNewPage));
    // The rows from here on depend on the kind, which is part of shownState, so a band that
    // changes kind gets a new set of rows. A detail band, for example, gets both a data set and a
    // query, and a master band just the data set.
    if (kind == BandKind::PageHeader || kind == BandKind::PageFooter)
        add.flag("printOnFirstPage", QStringLiteral("On first page"), of(&Band::printOnFirstPage));
    if (kind == BandKind::GroupHeader)
        add.flag("repeatOnEveryPage", QStringLiteral("Repeat on each page"),
                 of(&Band::repeatOnEveryPage));
    add.text("visibleWhen", QStringLiteral("Visible when"), of(&Band::visibleWhen),
             ExpressionRow(ExpressionForm::Expression, true));
    if (kind == BandKind::MasterData || kind == BandKind::DetailData)
        add.textWithChoices("dataSet", QStringLiteral("Data set"), of(&Band::dataSet),
                            dataSetChoices(document_.content(), dataSets_));
    if (kind == BandKind::DetailData)
        add.multiline("query", QStringLiteral("Detail query"), of(&Band::query), std::nullopt, 60,
                      120, QStringLiteral("SELECT ... WHERE key = :master_field"));
    if (kind == BandKind::GroupHeader)
        add.text("condition", QStringLiteral("Group condition"), of(&Band::condition),
                 ExpressionRow(ExpressionForm::Expression, true));
}

// The object table: name, position and size, then the rows of the primary object's kind.
void PropertyPanel::buildObjectProperties(PropertyForm<ReportObject>& add) {
    // Dereferenced without a test, so this must run with at least one object selected; rebuild
    // guarantees it by handling the empty selection in an earlier branch.
    const ReportObject& primary = *document_.primaryObject();
    // An edit is applied to all selected objects, so a name row for several of them would give
    // them all the same name.
    if (document_.selection().size() == 1)
        add.text("name", QStringLiteral("Name"), [](ReportObject& o) { return &o.name; });
    add.section(QStringLiteral("Position and size"));
    const auto mm = QStringLiteral(" mm");
    // Left and top may be negative, down to -kMaxLength, while width and height below start from a
    // minimum side.
    add.number(
        "x", QStringLiteral("Left"), [](ReportObject& o) { return &o.rect.x; }, -kMaxLength,
        kMaxLength, 1, mm);
    add.number(
        "y", QStringLiteral("Top"), [](ReportObject& o) { return &o.rect.y; }, -kMaxLength,
        kMaxLength, 1, mm);
    // Taken from the primary object alone, though the width and height rows apply to the whole
    // selection.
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
        textStyleRows(add);
        frameRows(add);
        add.fillSection(fillOf);
        break;
    case ObjectKind::Line:
        // field gives null for anything but a line, so with a line as primary and a shape also
        // selected the pen is not a shared member, even though the shape has an outline of its
        // own.
        penRows(add, "pen", QStringLiteral("Line"), field(&LineObject::pen));
        break;
    case ObjectKind::Picture:
        add.section(QStringLiteral("Picture"));
        pictureRow(add, "picture", QStringLiteral("Picture"));
        add.choice<PictureScaling>("scaling", QStringLiteral("Scaling"),
                                   field(&PictureObject::scaling),
                                   {"Stretch", "Keep aspect", "Center"});
        frameRows(add);
        add.fillSection(fillOf);
        break;
    case ObjectKind::RichText:
        add.section(QStringLiteral("Rich text"));
        // Kept in textEditor_ like the plain text editor above, so whichever kind is shown, that
        // member refers to the main text.
        textEditor_ = add.multiline("html", QStringLiteral("HTML"), field(&RichTextObject::html),
                                    ExpressionForm::Text);
        frameRows(add);
        add.fillSection(fillOf);
        break;
    case ObjectKind::CheckBox:
        add.section(QStringLiteral("Check box"));
        add.text("expression", QStringLiteral("Checked when"), field(&CheckBoxObject::expression),
                 ExpressionForm::Expression);
        add.choice<CheckMark>("mark", QStringLiteral("Mark"), field(&CheckBoxObject::mark),
                              {"Check", "Cross"});
        add.color("markColor", QStringLiteral("Mark colour"), field(&CheckBoxObject::markColor));
        frameRows(add);
        add.fillSection(fillOf);
        break;
    case ObjectKind::Shape:
        add.section(QStringLiteral("Shape"));
        add.choice<ShapeKind>("shape", QStringLiteral("Shape"), field(&ShapeObject::shape),
                              {"Rectangle", "Ellipse", "Triangle", "Diamond"});
        // The accessor is tied to ShapeObject. A rounded rectangle's outline uses the same
        // property names but another accessor, so the two kinds share their fill rows and not
        // their outline rows.
        penRows(add, "outline", QStringLiteral("Outline"), field(&ShapeObject::outline));
        add.fillSection(fillOf);
        break;
    case ObjectKind::Barcode:
        add.section(QStringLiteral("Barcode"));
        add.choice<BarcodeKind>("symbology", QStringLiteral("Symbology"),
                                field(&BarcodeObject::symbology),
                                {"Code 128", "Code 39", "EAN-8", "EAN-13", "QR Code"});
        // The property name "expression" is used for check boxes too. The two cannot clash, as one
        // switch case runs per rebuild and bindings_ is cleared before it.
        add.text("expression", QStringLiteral("Value expression"),
                 field(&BarcodeObject::expression), ExpressionForm::Expression);
        add.flag("showText", QStringLiteral("Show text"), field(&BarcodeObject::showText));
        add.color("barcodeColor", QStringLiteral("Colour"), field(&BarcodeObject::color));
        add.fillSection(fillOf);
        break;
    case ObjectKind::Chart:
        add.section(QStringLiteral("Chart"));
        add.choice<ChartKind>("chart", QStringLiteral("Type"), field(&ChartObject::chart),
                              {"Bar", "Line", "Pie"});
        // A free text field, unlike the band's data set row, which offers the names collected by
        // dataSetChoices.
        add.text("dataSet", QStringLiteral("Data set"), field(&ChartObject::dataSet));
        add.text("categoryColumn", QStringLiteral("Categories"),
                 field(&ChartObject::categoryColumn));
        add.text("valueColumn", QStringLiteral("Values"), field(&ChartObject::valueColumn));
        add.text("title", QStringLiteral("Title"), field(&ChartObject::title));
        add.color("chartColor", QStringLiteral("Colour"), field(&ChartObject::color));
        frameRows(add);
        add.fillSection(fillOf);
        break;
    case ObjectKind::RoundRect:
        add.section(QStringLiteral("Text"));
        textEditor_ = add.multiline("text", QStringLiteral("Text"), field(&RoundRectObject::text),
                                    ExpressionForm::Text);
        add.number("cornerRadius", QStringLiteral("Corner radius"),
                   field(&RoundRectObject::cornerRadius), 0, 100, 1, mm);
        // These rows go through styleOf, so they also serve a selection that mixes rounded
        // rectangles with text objects, while the text row above is tied to RoundRectObject.
        textStyleRows(add);
        penRows(add, "outline", QStringLiteral("Outline"), field(&RoundRectObject::outline));
        add.fillSection(fillOf);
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
        textStyleRows(add);
        penRows(add, "grid", QStringLiteral("Grid lines"), field(&CrossTabObject::grid));
        add.fillSection(fillOf);
        break;
    }
}

} // namespace engine::ui
