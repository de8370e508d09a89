#include "engine/export/pdf/pdf_structure.h"

#include "engine/export/pdf/pdf_file.h"
#include "engine/render/object_text.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <variant>

namespace engine::export_detail {

namespace {

enum class Role { Artifact, Text, Figure };

// Lines and shapes only decorate; a text object without text draws at most a frame or a fill.
Role roleOf(const ReportObject& object) {
    return std::visit(
        [](const auto& content) {
            using Kind = std::decay_t<decltype(content)>;
            if constexpr (std::is_same_v<Kind, TextObject> || std::is_same_v<Kind, RoundRectObject>)
                return content.text.empty() ? Role::Artifact : Role::Text;
            else if constexpr (std::is_same_v<Kind, RichTextObject>)
                return Role::Text;
            else if constexpr (std::is_same_v<Kind, LineObject> ||
                               std::is_same_v<Kind, ShapeObject>)
                return Role::Artifact;
            else
                return Role::Figure;
        },
        object.content);
}

// What a screen reader says for a figure: a barcode its value, a picture its alternative text
// or else its name, a check box its state, a chart or cross-tab its texts.
std::string alternativeText(const ReportObject& object) {
    std::string alt;
    if (const auto* barcode = std::get_if<BarcodeObject>(&object.content)) {
        alt = barcode->value;
    } else if (const auto* picture = std::get_if<PictureObject>(&object.content)) {
        alt = picture->altText;
    } else if (const auto* check = std::get_if<CheckBoxObject>(&object.content)) {
        alt = check->checked ? "checked" : "not checked";
    } else {
        for (const std::string& text : objectTexts(object))
            alt += (alt.empty() ? "" : " ") + text;
    }
    return alt.empty() ? object.name : alt;
}

// Objects [first, end) in reading order: by line (tops within half a millimetre), then from
// the left.
std::vector<std::size_t> readingOrder(const std::vector<ReportObject>& objects, std::size_t first,
                                      std::size_t end) {
    std::vector<std::size_t> order(end - first);
    std::iota(order.begin(), order.end(), first);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const long lineA = std::lround(objects[a].rect.y * 2);
        const long lineB = std::lround(objects[b].rect.y * 2);
        if (lineA != lineB)
            return lineA < lineB;
        return objects[a].rect.x < objects[b].rect.x;
    });
    return order;
}

std::string reference(int number) {
    return std::to_string(number) + " 0 R";
}

void appendReference(std::string& out, int number) {
    appendInteger(out, number);
    out += " 0 R";
}

} // namespace

PdfStructure::PdfStructure(PdfFile& file) : file_(file) {
    root_ = file_.reserve();
    document_ = file_.reserve();
}

int PdfStructure::addElement(const char* type, int parent) {
    const int index = static_cast<int>(elements_.size());
    Element element;
    element.type = type;
    element.parent = parent;
    elements_.push_back(std::move(element));
    if (parent >= 0) {
        Element& up = elements_[static_cast<std::size_t>(parent)];
        if (up.lastChild < 0)
            up.firstChild = index;
        else
            elements_[static_cast<std::size_t>(up.lastChild)].nextSibling = index;
        up.lastChild = index;
    }
    return index;
}

void PdfStructure::tagObject(const ReportObject& object, std::size_t index, int parent,
                             const char* textType) {
    const Role role = roleOf(object);
    if (role == Role::Artifact)
        return;
    int element = 0;
    if (role == Role::Text) {
        element = addElement(textType, parent);
    } else {
        // A figure in a table cell sits inside the cell.
        if (std::string_view(textType) == "TD" || std::string_view(textType) == "TH")
            parent = addElement(textType, parent);
        element = addElement("Figure", parent);
        elements_[static_cast<std::size_t>(element)].alt = alternativeText(object);
    }
    const int mcid = static_cast<int>(mcidParents_.size());
    mcidParents_.push_back(element);
    elements_[static_cast<std::size_t>(element)].mcid = mcid;
    std::string& open = opens_[index];
    open += '/';
    open += elements_[static_cast<std::size_t>(element)].type;
    open += " <</MCID ";
    appendInteger(open, mcid);
    open += ">> BDC\n";
}

const std::vector<std::string>& PdfStructure::planPage(const PreparedPage& page) {
    const std::vector<ReportObject>& objects = page.objects;
    // Cleared, not replaced: the strings keep their room from page to page.
    opens_.resize(objects.size());
    for (std::string& open : opens_)
        open.clear();
    elements_.clear();
    mcidParents_.clear();

    // The page's own objects, outside every band, are free texts and figures.
    std::vector<bool> inBand(objects.size(), false);
    for (const PlacedBand& band : page.bands)
        for (std::size_t i = band.first; i < band.end && i < objects.size(); ++i)
            inBand[i] = true;
    for (std::size_t i : readingOrder(objects, 0, objects.size()))
        if (!inBand[i])
            tagObject(objects[i], i, -1, "P");

    int table = -1;
    for (const PlacedBand& band : page.bands) {
        const std::size_t end = std::min(band.end, objects.size());
        if (band.first >= end)
            continue;
        const std::vector<std::size_t> order = readingOrder(objects, band.first, end);
        switch (band.kind) {
        case BandKind::PageHeader:
        case BandKind::PageFooter:
            break; // repeated on every page: artifacts
        case BandKind::ReportTitle:
            for (std::size_t i : order)
                tagObject(objects[i], i, -1, "H1");
            break;
        case BandKind::GroupHeader:
            // A heading between tables: the rows after it start a table of their own.
            table = -1;
            for (std::size_t i : order)
                tagObject(objects[i], i, -1, "H2");
            break;
        default: {
            const bool any = std::any_of(order.begin(), order.end(), [&](std::size_t i) {
                return roleOf(objects[i]) != Role::Artifact;
            });
            if (!any)
                break;
            if (table < 0)
                table = addElement("Table", -1);
            const int row = addElement("TR", table);
            const char* cell = band.kind == BandKind::ColumnHeader ? "TH" : "TD";
            for (std::size_t i : order)
                tagObject(objects[i], i, row, cell);
        }
        }
    }
    return opens_;
}

std::string PdfStructure::finishPage(int pageObject) {
    if (elements_.empty())
        return {};
    const int section = file_.reserve();
    for (Element& element : elements_)
        element.number = file_.reserve();
    std::string& body = body_;
    for (const Element& element : elements_) {
        // /Type is optional for structure elements; left out, as a page has many of them.
        body.clear();
        body += "<</S/";
        body += element.type;
        body += "/P ";
        appendReference(body, element.parent < 0
                                  ? section
                                  : elements_[static_cast<std::size_t>(element.parent)].number);
        body += "/Pg ";
        appendReference(body, pageObject);
        if (!element.alt.empty()) {
            body += "/Alt";
            body += pdfTextString(element.alt);
        }
        body += "/K[";
        if (element.mcid >= 0) {
            appendInteger(body, element.mcid);
            body += ' ';
        }
        for (int kid = element.firstChild; kid >= 0;
             kid = elements_[static_cast<std::size_t>(kid)].nextSibling) {
            appendReference(body, elements_[static_cast<std::size_t>(kid)].number);
            body += ' ';
        }
        body += "]>>";
        file_.writeObject(element.number, body);
    }
    body = "<</Type/StructElem/S/Sect/P ";
    appendReference(body, document_);
    body += "/K[";
    for (const Element& element : elements_) {
        if (element.parent < 0) {
            appendReference(body, element.number);
            body += ' ';
        }
    }
    body += "]>>";
    file_.writeObject(section, body);
    sections_.push_back(section);

    if (mcidParents_.empty())
        return {};
    body = "[";
    for (int element : mcidParents_) {
        appendReference(body, elements_[static_cast<std::size_t>(element)].number);
        body += ' ';
    }
    body += "]";
    const int array = file_.reserve();
    file_.writeObject(array, body);
    parentArrays_.push_back(array);
    return "/StructParents " + std::to_string(parentArrays_.size() - 1);
}

std::string PdfStructure::addFormField(int annotation, int pageObject, const std::string& alt) {
    const int element = file_.reserve();
    file_.writeObject(element, "<</S/Form/P " + reference(document_) + "/Pg " +
                                   reference(pageObject) + "/Alt" + pdfTextString(alt) +
                                   "/K<</Type/OBJR/Obj " + reference(annotation) + "/Pg " +
                                   reference(pageObject) + ">>>>");
    fields_.push_back(element);
    parentArrays_.push_back(element);
    return "/StructParent " + std::to_string(parentArrays_.size() - 1);
}

std::string PdfStructure::finish(const std::string& language) {
    std::string kids;
    for (int section : sections_)
        kids += reference(section) + " ";
    for (int field : fields_)
        kids += reference(field) + " ";
    file_.writeObject(document_,
                      "<</Type/StructElem/S/Document/P " + reference(root_) + "/K[" + kids + "]>>");
    std::string nums;
    for (std::size_t key = 0; key < parentArrays_.size(); ++key)
        nums += std::to_string(key) + " " + reference(parentArrays_[key]) + " ";
    const int parentTree = file_.reserve();
    file_.writeObject(parentTree, "<</Nums[" + nums + "]>>");
    file_.writeObject(root_, "<</Type/StructTreeRoot/K " + reference(document_) + "/ParentTree " +
                                 reference(parentTree) + "/ParentTreeNextKey " +
                                 std::to_string(parentArrays_.size()) + ">>");
    return "/StructTreeRoot " + reference(root_) + "/MarkInfo<</Marked true>>/Lang" +
           pdfTextString(language) + "/ViewerPreferences<</DisplayDocTitle true>>";
}

} // namespace engine::export_detail
