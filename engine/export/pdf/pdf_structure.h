// The logical structure of a tagged PDF, built page by page as the pages stream: each page's
// objects become structure elements in reading order (a band's texts a table row of cells,
// column headers header cells, group headers and the report title headings, free texts
// paragraphs, pictures and barcodes figures with alternative text) or artifacts (lines, shapes,
// page headers and footers). A page's elements are written with the page, and so is the parent
// tree, a leaf of pages at a time; what stays in memory is one number per page, for the
// document's list of page sections.
#pragma once

#include "engine/core/prepared.h"

#include <string>
#include <vector>

namespace engine::export_detail {

class PdfFile;

// How an object of a page is drawn in tagged output: inside marked content of its structure
// type with its marked-content id, or (no type) as an artifact.
struct ContentTag {
    const char* type = nullptr; // P, H1, TD, Figure ...; nullptr: an artifact
    int mcid = -1;

    bool tagged() const { return type != nullptr; }
};

class PdfStructure {
public:
    explicit PdfStructure(PdfFile& file);

    // How to draw each object of `page`, by its index. Call once per page, then finishPage.
    const std::vector<ContentTag>& planPage(const PreparedPage& page);
    // The marked-content opening of a tagged object ("/P <</MCID 0>> BDC\n"); the reference
    // stays valid while the structure lives.
    const std::string& opening(const ContentTag& tag);
    // Writes the planned page's structure elements; `pageObject` is the page's object number.
    // Appends the page dictionary's entry "/StructParents n" to `pageEntries` when the page
    // has tagged content.
    void finishPage(int pageObject, std::string& pageEntries);
    // Tags the widget annotation `annotation` on page `pageObject` as a Form element with the
    // alternative text `alt`, after the pages' sections. Returns the annotation's entry
    // "/StructParent n". Call after the last page, before finish.
    std::string addFormField(int annotation, int pageObject, const std::string& alt);
    // Writes the structure tree's root, the document element and the rest of the parent tree;
    // returns the catalog's entries.
    std::string finish(const std::string& language);

private:
    struct Element {
        const char* type = ""; // structure type: P, H1, Table, TR, TD, Figure ...
        int parent = -1;       // index into elements_, -1: the page's section
        int mcid = -1;         // the marked content it holds, -1: only elements
        int firstChild = -1, lastChild = -1, nextSibling = -1; // indexes into elements_
        int alt = -1;                                          // index into alts_, -1: none
    };
    // An object of the page with its place in reading order.
    struct Placed {
        long line = 0; // its top in half millimetres
        double x = 0;
        std::size_t index = 0;
    };
    int addElement(const char* type, int parent);
    void tagObject(const ReportObject& object, std::size_t index, int parent, const char* textType);
    // Objects [first, end) of the page in reading order, into order_.
    void sortInReadingOrder(const std::vector<ReportObject>& objects, std::size_t first,
                            std::size_t end);
    // Adds the parent tree entry `value` ("[...]" or "n 0 R") under the next key; returns the
    // key. Writes a leaf when it is full.
    int addParentTreeEntry(std::string_view value);
    void writeParentTreeLeaf();

    PdfFile& file_;
    int root_ = 0, document_ = 0;
    std::vector<int> sections_; // one per page, the document's kids
    std::vector<int> fields_;   // Form elements, the document's kids after the sections
    // The parent tree: its leaves so far, and the leaf being filled (its entries and keys).
    std::vector<int> parentTreeLeaves_;
    std::string leafEntries_;
    int leafFirstKey_ = 0, nextKey_ = 0;
    // The page being planned.
    std::vector<ContentTag> tags_;
    std::vector<Element> elements_;
    std::vector<std::string> alts_; // alternative texts of the page's figures
    std::vector<int> mcidParents_;  // by MCID: index into elements_
    std::vector<char> inBand_;
    std::vector<Placed> order_;
    std::string scratch_;
    // Marked-content openings made so far, by structure type and MCID: pages repeat them.
    std::vector<std::pair<const char*, std::vector<std::string>>> openings_;
};

} // namespace engine::export_detail
