#include "engine/export/pdf/pdf_structure.h"

#include "engine/export/pdf/pdf_file.h"
#include "engine/render/object_text.h"

#include <algorithm>
#include <cmath>
#include <string_view>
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

std::string reference(int number) {
    return std::to_string(number) + " 0 R";
}

// Copies `text` to `at`; returns the end. For the short fixed texts of structure elements, put
// together in a buffer and appended at once.
char* put(char* at, std::string_view text) {
    return std::copy(text.begin(), text.end(), at);
}

// "n 0 R" at `at`; returns the end.
char* putReference(char* at, int number) {
    return put(writeInteger(at, number), " 0 R");
}

void appendReference(std::string& out, int number) {
    char reference[32];
    out.append(reference, static_cast<std::size_t>(putReference(reference, number) - reference));
}

// "n 0 R " : an entry of an array of references.
void appendReferenceEntry(std::string& out, int number) {
    char reference[32];
    char* end = putReference(reference, number);
    *end++ = ' ';
    out.append(reference, static_cast<std::size_t>(end - reference));
}

// Objects that are sorted into reading order by insertion; more by std::sort.
constexpr std::size_t kFewObjects = 64;

// Keys of the parent tree in one leaf: pages, each with its array of MCID parents.
constexpr int kKeysPerLeaf = 8;

} // namespace

const std::string& PdfStructure::opening(const ContentTag& tag) {
    auto known = std::find_if(openings_.begin(), openings_.end(),
                              [&](const auto& entry) { return entry.first == tag.type; });
    if (known == openings_.end())
        known = openings_.insert(openings_.end(), {tag.type, {}});
    std::vector<std::string>& byMcid = known->second;
    const auto mcid = static_cast<std::size_t>(tag.mcid);
    if (mcid >= byMcid.size())
        byMcid.resize(mcid + 1);
    std::string& text = byMcid[mcid];
    if (text.empty()) {
        text = '/';
        text += tag.type;
        text += " <</MCID ";
        appendInteger(text, tag.mcid);
        text += ">> BDC\n";
    }
    return text;
}

PdfStructure::PdfStructure(PdfFile& file) : file_(file) {
    root_ = file_.reserve();
    document_ = file_.reserve();
}

int PdfStructure::addElement(const char* type, int parent) {
    const int index = static_cast<int>(elements_.size());
    Element& element = elements_.emplace_back();
    element.type = type;
    element.parent = parent;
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
        elements_[static_cast<std::size_t>(element)].alt = static_cast<int>(alts_.size());
        alts_.push_back(alternativeText(object));
    }
    const int mcid = static_cast<int>(mcidParents_.size());
    mcidParents_.push_back(element);
    elements_[static_cast<std::size_t>(element)].mcid = mcid;
    tags_[index] = {elements_[static_cast<std::size_t>(element)].type, mcid};
}

void PdfStructure::sortInReadingOrder(const std::vector<ReportObject>& objects, std::size_t first,
                                      std::size_t end) {
    // By line (tops within half a millimetre), then from the left; objects on the same spot in
    // the order they were given.
    order_.clear();
    for (std::size_t i = first; i < end; ++i)
        order_.push_back({std::lround(objects[i].rect.y * 2), objects[i].rect.x, i});
    const auto before = [](const Placed& a, const Placed& b) {
        if (a.line != b.line)
            return a.line < b.line;
        if (a.x != b.x)
            return a.x < b.x;
        return a.index < b.index;
    };
    if (order_.size() > kFewObjects) {
        std::sort(order_.begin(), order_.end(), before);
        return;
    }
    // A page's objects come mostly in reading order already: inserted one by one, few move.
    for (std::size_t i = 1; i < order_.size(); ++i) {
        const Placed moving = order_[i];
        std::size_t at = i;
        for (; at > 0 && before(moving, order_[at - 1]); --at)
            order_[at] = order_[at - 1];
        order_[at] = moving;
    }
}

const std::vector<ContentTag>& PdfStructure::planPage(const PreparedPage& page) {
    const std::vector<ReportObject>& objects = page.objects;
    tags_.assign(objects.size(), ContentTag{});
    elements_.clear();
    alts_.clear();
    mcidParents_.clear();

    // The page's own objects, outside every band, are free texts and figures.
    inBand_.assign(objects.size(), 0);
    for (const PlacedBand& band : page.bands)
        for (std::size_t i = band.first; i < band.end && i < objects.size(); ++i)
            inBand_[i] = 1;
    sortInReadingOrder(objects, 0, objects.size());
    for (const Placed& placed : order_)
        if (!inBand_[placed.index])
            tagObject(objects[placed.index], placed.index, -1, "P");

    int table = -1;
    for (const PlacedBand& band : page.bands) {
        const std::size_t end = std::min(band.end, objects.size());
        if (band.first >= end)
            continue;
        switch (band.kind) {
        case BandKind::PageHeader:
        case BandKind::PageFooter:
            break; // repeated on every page: artifacts
        case BandKind::ReportTitle:
            sortInReadingOrder(objects, band.first, end);
            for (const Placed& placed : order_)
                tagObject(objects[placed.index], placed.index, -1, "H1");
            break;
        case BandKind::GroupHeader:
            // A heading between tables: the rows after it start a table of their own.
            table = -1;
            sortInReadingOrder(objects, band.first, end);
            for (const Placed& placed : order_)
                tagObject(objects[placed.index], placed.index, -1, "H2");
            break;
        default: {
            const bool any = std::any_of(
                objects.begin() + static_cast<std::ptrdiff_t>(band.first),
                objects.begin() + static_cast<std::ptrdiff_t>(end),
                [](const ReportObject& object) { return roleOf(object) != Role::Artifact; });
            if (!any)
                break;
            if (table < 0)
                table = addElement("Table", -1);
            const int row = addElement("TR", table);
            const char* cell = band.kind == BandKind::ColumnHeader ? "TH" : "TD";
            sortInReadingOrder(objects, band.first, end);
            for (const Placed& placed : order_)
                tagObject(objects[placed.index], placed.index, row, cell);
        }
        }
    }
    return tags_;
}

void PdfStructure::finishPage(int pageObject, std::string& pageEntries) {
    if (elements_.empty())
        return;
    // The section and its elements have consecutive numbers: element i is first + i.
    const int section = file_.reserve(1 + static_cast<int>(elements_.size()));
    const int first = section + 1;
    // Each element is put together in `line` and appended at once: a page has many of them.
    // Structure types are short names; the alternative text of a figure is appended on its own.
    // The page, and the parent most elements share, are written once for all of them.
    char pageEntry[32];
    const std::string_view page(
        pageEntry,
        static_cast<std::size_t>(putReference(put(pageEntry, "/Pg "), pageObject) - pageEntry));
    char parentEntry[32];
    std::string_view parent;
    int parentIndex = -2;
    char line[128];
    for (std::size_t i = 0; i < elements_.size(); ++i) {
        const Element& element = elements_[i];
        if (element.parent != parentIndex) {
            parentIndex = element.parent;
            const int number = parentIndex < 0 ? section : first + parentIndex;
            parent = std::string_view(
                parentEntry, static_cast<std::size_t>(
                                 putReference(put(parentEntry, "/P "), number) - parentEntry));
        }
        // /Type is optional for structure elements; left out, as a page has many of them.
        char* end = put(line, "<</S/");
        end = put(end, element.type);
        end = put(end, parent);
        // The page only where marked content is, whose MCIDs are the page's.
        if (element.mcid >= 0)
            end = put(end, page);
        std::string& body = file_.beginObject(first + static_cast<int>(i));
        if (element.alt >= 0) {
            end = put(end, "/Alt");
            body.append(line, static_cast<std::size_t>(end - line));
            appendTextString(body, alts_[static_cast<std::size_t>(element.alt)]);
            end = line;
        }
        end = put(end, "/K");
        if (element.firstChild < 0 && element.mcid >= 0) {
            *end++ = ' ';
            end = writeInteger(end, element.mcid);
            end = put(end, ">>");
            body.append(line, static_cast<std::size_t>(end - line));
        } else {
            *end++ = '[';
            if (element.mcid >= 0) {
                end = writeInteger(end, element.mcid);
                *end++ = ' ';
            }
            body.append(line, static_cast<std::size_t>(end - line));
            for (int kid = element.firstChild; kid >= 0;
                 kid = elements_[static_cast<std::size_t>(kid)].nextSibling) {
                appendReferenceEntry(body, first + kid);
            }
            body += "]>>";
        }
        file_.endObject();
    }
    std::string& body = file_.beginObject(section);
    body += "<</S/Sect/P ";
    appendReference(body, document_);
    body += "/K[";
    for (std::size_t i = 0; i < elements_.size(); ++i) {
        if (elements_[i].parent < 0) {
            appendReferenceEntry(body, first + static_cast<int>(i));
        }
    }
    body += "]>>";
    file_.endObject();
    sections_.push_back(section);

    if (mcidParents_.empty())
        return;
    std::string& parents = scratch_;
    parents = "[";
    for (int element : mcidParents_) {
        appendReferenceEntry(parents, first + element);
    }
    parents += ']';
    pageEntries += "/StructParents ";
    appendInteger(pageEntries, addParentTreeEntry(parents));
}

int PdfStructure::addParentTreeEntry(std::string_view value) {
    if (nextKey_ == leafFirstKey_ + kKeysPerLeaf)
        writeParentTreeLeaf();
    const int key = nextKey_++;
    appendInteger(leafEntries_, key);
    leafEntries_ += ' ';
    leafEntries_ += value;
    leafEntries_ += ' ';
    return key;
}

void PdfStructure::writeParentTreeLeaf() {
    const int leaf = file_.reserve();
    std::string& body = file_.beginObject(leaf);
    body += "<</Limits[";
    appendInteger(body, leafFirstKey_);
    body += ' ';
    appendInteger(body, nextKey_ - 1);
    body += "]/Nums[";
    body += leafEntries_;
    body += "]>>";
    file_.endObject();
    parentTreeLeaves_.push_back(leaf);
    leafEntries_.clear();
    leafFirstKey_ = nextKey_;
}

std::string PdfStructure::addFormField(int annotation, int pageObject, const std::string& alt) {
    const int element = file_.reserve();
    file_.writeObject(element, "<</S/Form/P " + reference(document_) + "/Pg " +
                                   reference(pageObject) + "/Alt" + pdfTextString(alt) +
                                   "/K<</Type/OBJR/Obj " + reference(annotation) + "/Pg " +
                                   reference(pageObject) + ">>>>");
    fields_.push_back(element);
    return "/StructParent " + std::to_string(addParentTreeEntry(reference(element)));
}

std::string PdfStructure::finish(const std::string& language) {
    // The document's kids, a section per page: written straight to the file in parts.
    file_.startObjectInParts(document_);
    std::string& part = scratch_;
    part = "<</Type/StructElem/S/Document/P " + reference(root_) + "/K[";
    for (const std::vector<int>* kids : {&sections_, &fields_}) {
        for (int kid : *kids) {
            appendReferenceEntry(part, kid);
            if (part.size() >= (1u << 16)) {
                file_.appendObjectPart(part);
                part.clear();
            }
        }
    }
    part += "]>>";
    file_.appendObjectPart(part);
    file_.endObjectInParts();

    // A parent tree of one leaf is its root; a longer one has its leaves as kids.
    const int parentTree = file_.reserve();
    if (parentTreeLeaves_.empty()) {
        file_.writeObject(parentTree, "<</Nums[" + leafEntries_ + "]>>");
    } else {
        if (nextKey_ > leafFirstKey_)
            writeParentTreeLeaf();
        std::string& body = file_.beginObject(parentTree);
        body += "<</Kids[";
        for (int leaf : parentTreeLeaves_) {
            appendReferenceEntry(body, leaf);
        }
        body += "]>>";
        file_.endObject();
    }
    file_.writeObject(root_, "<</Type/StructTreeRoot/K " + reference(document_) + "/ParentTree " +
                                 reference(parentTree) + "/ParentTreeNextKey " +
                                 std::to_string(nextKey_) + ">>");
    return "/StructTreeRoot " + reference(root_) + "/MarkInfo<</Marked true>>/Lang" +
           pdfTextString(language) + "/ViewerPreferences<</DisplayDocTitle true>>";
}

} // namespace engine::export_detail
