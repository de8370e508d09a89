// Our PDF writer for prepared reports: pages are added one at a time and written at once, so a
// report of any length is written with the memory of one page. Parts drawn identically on
// consecutive pages (a voucher's labels, rules and frames) are written once as a form XObject
// that later pages refer to.
#pragma once

#include "engine/export/pdf/pdf_file.h"
#include "engine/export/pdf/pdf_fonts.h"
#include "engine/export/pdf/pdf_options.h"
#include "engine/export/pdf/pdf_painter.h"
#include "engine/export/pdf/pdf_signature.h"
#include "engine/export/pdf/pdf_structure.h"
#include "engine/export/staged_file.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace engine::export_detail {

class PdfDocument {
public:
    // Starts the file (staged beside `path`); `title` goes into the document information.
    PdfDocument(const std::string& path, std::string title, const PdfOptions& options = {});

    void addPage(const PreparedPage& page);
    // Writes fonts, resources and the page tree, and puts the file in place. Without pages the
    // document gets one blank A4 page.
    void finish();

private:
    void writeSharedParts(const std::vector<std::string>& parts, std::string& content);
    // Appends the content of object `index` drawn directly, with its structure tag.
    void appendDirect(std::size_t index, std::string& content) const;
    // Signed output: the page's /Annots entry (and /Tabs) for the signature field, placed on
    // the first page that has the template's signature object, else invisible on the first.
    std::string signatureAnnotations(const PreparedPage& page, int pageObject, double height);
    // Writes the signature field's widget (and its appearance, when visible); returns the
    // catalog's /AcroForm entry. `signature` is the signature dictionary's number.
    std::string writeSignatureField(int signature);
    // The name of the form XObject drawing `run`, made now if worth it; nullptr when not.
    const std::string* sharedPart(const std::string& run);

    PdfOptions options_;
    // Loaded before the file is started: a key that cannot sign leaves no file behind.
    std::unique_ptr<PdfSigner> signer_;
    StagedFile file_;
    PdfFile pdf_;
    PdfFonts fonts_;
    PdfPainter painter_;
    std::unique_ptr<PdfStructure> structure_; // tagged output only
    std::string title_;
    int catalog_ = 0, pageTree_ = 0, resources_ = 0;
    int signatureField_ = 0; // the widget of the signature
    // A visible field: its page, the object's box (mm) and the page's height (pt).
    int fieldPage_ = 0;
    Rect fieldBox_;
    double fieldPageHeight_ = 0;
    int firstPageAnnotations_ = 0; // the first page's /Annots array, written at the end

    std::vector<int> pages_;
    // The previous page's object contents, and the shared parts by their content.
    std::vector<std::string> previous_;
    std::vector<std::string> current_;
    std::string content_; // the page's content, its room kept from page to page
    // Tagged output: the structure tags of the page's objects. A shared part cannot carry one
    // page's marked-content ids, so a tagged object's part is shared on its own and drawn
    // inside its tag on each page.
    const std::vector<ContentTag>* tags_ = nullptr;
    std::unordered_map<std::string, std::string> shared_;
    struct SharedRun {
        std::size_t first = 0, end = 0;    // the objects it draws
        const std::string* name = nullptr; // in shared_
    };
    std::vector<SharedRun> previousRuns_, currentRuns_;
    std::string sharedEntries_;
};

} // namespace engine::export_detail
