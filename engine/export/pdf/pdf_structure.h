// The logical structure of a tagged PDF, built page by page as the pages stream: each page's
// objects become structure elements in reading order (a band's texts a table row of cells,
// column headers header cells, group headers and the report title headings, free texts
// paragraphs, pictures and barcodes figures with alternative text) or artifacts (lines, shapes,
// page headers and footers). A page's elements are written with the page; what stays in memory
// is one reference per page, as for the page tree.
#pragma once

#include "engine/core/prepared.h"

#include <string>
#include <vector>

namespace engine::export_detail {

class PdfFile;

class PdfStructure {
public:
    explicit PdfStructure(PdfFile& file);

    // How to draw each object of `page`: its marked-content opening ("/P <</MCID 0>> BDC\n")
    // when it is tagged, empty when it is an artifact. Call once per page, then finishPage.
    const std::vector<std::string>& planPage(const PreparedPage& page);
    // Writes the planned page's structure elements; `pageObject` is the page's object number.
    // Returns the page dictionary's entry "/StructParents n".
    std::string finishPage(int pageObject);
    // Tags the widget annotation `annotation` on page `pageObject` as a Form element with the
    // alternative text `alt`, after the pages' sections. Returns the annotation's entry
    // "/StructParent n". Call after the last page, before finish.
    std::string addFormField(int annotation, int pageObject, const std::string& alt);
    // Writes the structure tree's root and parent tree; returns the catalog's entries.
    std::string finish(const std::string& language);

private:
    struct Element {
        const char* type = ""; // structure type: P, H1, Table, TR, TD, Figure ...
        std::string alt;       // alternative text of a figure
        int parent = -1;       // index into elements_, -1: the page's section
        int mcid = -1;         // the marked content it holds, -1: only elements
        int firstChild = -1, lastChild = -1, nextSibling = -1; // indexes into elements_
        int number = 0;                                        // object number, once reserved
    };
    int addElement(const char* type, int parent);
    void tagObject(const ReportObject& object, std::size_t index, int parent, const char* textType);

    PdfFile& file_;
    int root_ = 0, document_ = 0;
    std::vector<int> sections_;     // one per page, the document's kids
    std::vector<int> parentArrays_; // by parent tree key: a page's MCID array or an element
    std::vector<int> fields_;       // Form elements, the document's kids after the sections
    // The page being planned.
    std::vector<std::string> opens_;
    std::vector<Element> elements_;
    std::vector<int> mcidParents_; // by MCID: index into elements_
    std::string body_;             // scratch for the objects being written
};

} // namespace engine::export_detail
