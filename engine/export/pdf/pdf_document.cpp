#include "engine/export/pdf/pdf_document.h"

#include "engine/core/text_measure.h"
#include "engine/export/pdf/pdf_archive_internal.h"
#include "engine/export/pdf/pdf_text_layout.h"

#include <algorithm>
#include <cctype>

namespace engine::export_detail {

namespace {

constexpr double kPointsPerMm = 72 / 25.4;
// Parts shorter than this are cheaper written again than referred to.
constexpr std::size_t kSmallestSharedPart = 48;
// A bound on shared parts, so that parts repeated only on a few pages cannot add up.
constexpr std::size_t kMostSharedParts = 256;
// The marked-content opening of a tagged object's content before it has its structure tag.
constexpr std::string_view kContentMark = "/Span BMC\n";
constexpr std::string_view kArtifactMark = "/Artifact BMC\n";

// The object of a template that marks where a signed file shows its signature: the one named
// "signature" (in any case).
bool isSignatureObject(const ReportObject& object) {
    static constexpr std::string_view kName = "signature";
    return object.name.size() == kName.size() &&
           std::equal(kName.begin(), kName.end(), object.name.begin(), [](char a, char b) {
               return a == std::tolower(static_cast<unsigned char>(b));
           });
}

// The signature field's text: small, centred in the box.
TextStyle signatureStyle() {
    TextStyle style;
    style.font.size = 8;
    style.hAlign = HAlign::Center;
    style.vAlign = VAlign::Center;
    return style;
}

// Tagged, archived and signed files pack their small objects into object streams; the plain
// file keeps the classic layout that every reader, however old, takes.
bool usesObjectStreams(const PdfOptions& options) {
    return options.tags() || options.signs();
}

// The transformation that lets a content stream draw in millimetres from the top-left corner,
// y downwards, on a page or box `heightPt` points high.
void appendMillimetresFromTopLeft(std::string& content, double heightPt) {
    appendNumber(content, kPointsPerMm, 6);
    content += " 0 0 ";
    appendNumber(content, -kPointsPerMm, 6);
    content += " 0 ";
    appendNumber(content, heightPt);
    content += " cm\n";
}

} // namespace

PdfDocument::PdfDocument(const std::string& path, std::string title, const PdfOptions& options)
    : options_(options),
      signer_(options.signs()
                  ? std::make_unique<PdfSigner>(options.signingKeyPath, options.signingPassword)
                  : nullptr),
      file_(path), pdf_(file_, options.archive || options.signs(), usesObjectStreams(options)),
      painter_(pdf_, fonts_, options.archive), title_(std::move(title)) {
    catalog_ = pdf_.reserve();
    pageTree_ = pdf_.reserve();
    resources_ = pdf_.reserve();
    if (options_.tags())
        structure_ = std::make_unique<PdfStructure>(pdf_);
}

const std::string* PdfDocument::sharedPart(const std::string& run) {
    auto found = shared_.find(run);
    if (found == shared_.end() && run.size() >= kSmallestSharedPart &&
        shared_.size() < kMostSharedParts) {
        const std::string name = "S" + std::to_string(shared_.size());
        const int number = pdf_.reserve();
        pdf_.writeStream(number,
                         "/Type/XObject/Subtype/Form/BBox[-100000 -100000 100000 100000]"
                         "/Resources " +
                             std::to_string(resources_) + " 0 R",
                         run);
        sharedEntries_ += "/" + name + " " + std::to_string(number) + " 0 R";
        found = shared_.emplace(run, name).first;
    }
    return found == shared_.end() ? nullptr : &found->second;
}

void PdfDocument::appendDirect(std::size_t index, std::string& content) const {
    const std::string& part = current_[index];
    std::size_t at = std::string::npos;
    if (tags_ && (*tags_)[index].tagged())
        at = part.find(kContentMark); // mostly at 0: a text's fill is all drawn before it
    if (at == std::string::npos) {
        content += part;
        return;
    }
    // The object's own marked content gets its structure tag.
    content.append(part, 0, at);
    content += structure_->opening((*tags_)[index]);
    content.append(part, at + kContentMark.size());
}

void PdfDocument::writeSharedParts(const std::vector<std::string>& parts, std::string& content) {
    currentRuns_.clear();
    // Runs are made in the order of their objects, here as on the page before: the run that
    // starts at an object is found by going along the previous page's runs once.
    std::size_t previousRun = 0;
    // A run of objects drawn as on the page before, objects [first, end), drawn through a
    // shared part inside the marked content of `tag`, or else (tagged output) as an artifact.
    auto flush = [&](std::size_t first, std::size_t end, const ContentTag* tag) {
        if (first == end)
            return;
        // The same run on the page before had the same content: its part serves again.
        const std::string* name = nullptr;
        while (previousRun < previousRuns_.size() && previousRuns_[previousRun].first < first)
            ++previousRun;
        if (previousRun < previousRuns_.size() && previousRuns_[previousRun].first == first &&
            previousRuns_[previousRun].end == end)
            name = previousRuns_[previousRun].name;
        if (name == nullptr) {
            std::string run;
            for (std::size_t i = first; i < end; ++i)
                run += parts[i];
            name = sharedPart(run);
            if (name == nullptr) {
                for (std::size_t i = first; i < end; ++i)
                    appendDirect(i, content);
                return;
            }
        }
        currentRuns_.push_back({first, end, name});
        if (tag != nullptr)
            content += structure_->opening(*tag);
        else if (structure_)
            content += kArtifactMark;
        content += '/';
        content += *name;
        content += " Do\n";
        if (structure_)
            content += "EMC\n";
    };
    std::size_t runStart = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const bool repeated = i < previous_.size() && previous_[i] == parts[i];
        // A tagged object is shared on its own, inside its page's own structure tag.
        const bool tagged = tags_ && (*tags_)[i].tagged();
        if (!repeated || tagged) {
            flush(runStart, i, nullptr);
            if (repeated)
                flush(i, i + 1, &(*tags_)[i]);
            else
                appendDirect(i, content);
            runStart = i + 1;
        }
    }
    flush(runStart, parts.size(), nullptr);
    std::swap(previousRuns_, currentRuns_);
}

void PdfDocument::addPage(const PreparedPage& page) {
    current_.resize(page.objects.size());
    tags_ = structure_ ? &structure_->planPage(page) : nullptr;
    for (std::size_t i = 0; i < page.objects.size(); ++i) {
        current_[i].clear();
        if (!tags_) {
            painter_.drawObject(page.objects[i], current_[i]);
        } else if (!(*tags_)[i].tagged()) {
            current_[i] += kArtifactMark;
            painter_.drawObject(page.objects[i], current_[i]);
            current_[i] += "EMC\n";
        } else {
            // Drawn with a mark of no particular tag, so that the same object on the next page
            // draws the same and can be shared; the page's tag replaces the mark.
            static const std::string mark(kContentMark);
            painter_.drawObject(page.objects[i], current_[i], mark);
        }
    }
    const double width = page.setup.pageWidth() * kPointsPerMm;
    const double height = page.setup.pageHeight() * kPointsPerMm;
    std::string& content = content_;
    content.clear();
    appendMillimetresFromTopLeft(content, height);
    writeSharedParts(current_, content);
    std::swap(previous_, current_);

    const int contents = pdf_.reserve();
    pdf_.writeStream(contents, "", content);
    const int number = pdf_.reserve();
    std::string dictionary =
        "<</Type/Page/Parent " + std::to_string(pageTree_) + " 0 R/MediaBox[0 0 ";
    appendNumber(dictionary, width, 2);
    dictionary += ' ';
    appendNumber(dictionary, height, 2);
    dictionary += "]/Resources " + std::to_string(resources_) + " 0 R/Contents " +
                  std::to_string(contents) + " 0 R";
    if (structure_)
        structure_->finishPage(number, dictionary);
    if (signer_)
        dictionary += signatureAnnotations(page, number, height);
    dictionary += ">>";
    pdf_.writeObject(number, dictionary);
    pages_.push_back(number);
}

std::string PdfDocument::signatureAnnotations(const PreparedPage& page, int pageObject,
                                              double height) {
    std::string annotations;
    if (fieldPage_ == 0) {
        for (const ReportObject& object : page.objects) {
            if (isSignatureObject(object)) {
                signatureField_ = pdf_.reserve();
                fieldPage_ = pageObject;
                fieldBox_ = object.rect;
                fieldPageHeight_ = height;
                annotations = "/Annots[" + std::to_string(signatureField_) + " 0 R]";
                break;
            }
        }
    }
    if (pages_.empty() && annotations.empty()) {
        // A later page may hold the signature object; if none does, the field is invisible
        // here. The array is written at the end, when that is known.
        firstPageAnnotations_ = pdf_.reserve();
        annotations = "/Annots " + std::to_string(firstPageAnnotations_) + " 0 R";
    }
    if (!annotations.empty() && structure_)
        annotations += "/Tabs/S"; // annotations in the order of the structure
    return annotations;
}

std::string PdfDocument::writeSignatureField(int signature) {
    const bool visible = fieldPage_ != 0;
    if (!visible) {
        signatureField_ = pdf_.reserve();
        fieldPage_ = pages_.front();
    }
    if (firstPageAnnotations_ != 0)
        pdf_.writeObject(firstPageAnnotations_,
                         visible ? "[]" : "[" + std::to_string(signatureField_) + " 0 R]");
    const std::string label = signer_->subject() + "\nDigitally signed";
    std::string widget = "<</Type/Annot/Subtype/Widget/FT/Sig/F 132/T" +
                         pdfTextString("Signature") + "/TU" + pdfTextString(label) + "/V " +
                         std::to_string(signature) + " 0 R/P " + std::to_string(fieldPage_) +
                         " 0 R/Rect[";
    if (visible) {
        // The object's box in the page's points, y upwards; the appearance draws in mm from
        // its top-left corner as the page does.
        const double width = fieldBox_.width * kPointsPerMm;
        const double height = fieldBox_.height * kPointsPerMm;
        const double left = fieldBox_.x * kPointsPerMm;
        const double bottom = fieldPageHeight_ - (fieldBox_.y + fieldBox_.height) * kPointsPerMm;
        for (double value : {left, bottom, left + width, bottom + height}) {
            appendNumber(widget, value, 2);
            widget += ' ';
        }
        std::string content;
        appendMillimetresFromTopLeft(content, height);
        appendTextOperators(layOutText(label, signatureStyle(),
                                       Rect{0, 0, fieldBox_.width, fieldBox_.height},
                                       kTextBoxPaddingMm, fonts_),
                            content);
        const int appearance = pdf_.reserve();
        std::string dictionary = "/Type/XObject/Subtype/Form/BBox[0 0 ";
        appendNumber(dictionary, width, 2);
        dictionary += ' ';
        appendNumber(dictionary, height, 2);
        dictionary += "]/Resources " + std::to_string(resources_) + " 0 R";
        pdf_.writeStream(appearance, dictionary, content);
        widget += "]/AP<</N " + std::to_string(appearance) + " 0 R>>";
        if (structure_)
            widget += structure_->addFormField(signatureField_, fieldPage_, label);
    } else {
        widget += "0 0 0 0]";
    }
    pdf_.writeObject(signatureField_, widget + ">>");
    return "/AcroForm<</Fields[" + std::to_string(signatureField_) + " 0 R]/SigFlags 3>>";
}

void PdfDocument::finish() {
    if (pages_.empty())
        addPage(PreparedPage{});
    // The signature field's appearance uses the fonts: it comes before them.
    const int signature = signer_ ? pdf_.reserve() : 0;
    const std::string acroForm = signer_ ? writeSignatureField(signature) : std::string();
    const std::string fonts = fonts_.writeFonts(pdf_);
    pdf_.writeObject(resources_, "<</Font<<" + fonts + ">>/XObject<<" + painter_.imageEntries() +
                                     sharedEntries_ +
                                     ">>/ProcSet[/PDF/Text/ImageB/ImageC/ImageI]>>");
    std::string tree = "<</Type/Pages/Count " + std::to_string(pages_.size()) + "/Kids[";
    for (int page : pages_) {
        appendInteger(tree, page);
        tree += " 0 R ";
    }
    tree += "]>>";
    pdf_.writeObject(pageTree_, tree);
    std::string catalog = "<</Type/Catalog/Pages " + std::to_string(pageTree_) + " 0 R";
    if (options_.archive)
        catalog += writeArchiveParts(pdf_, title_);
    if (structure_)
        catalog += structure_->finish(
            options_.language.empty() ? std::string(kDefaultReportLanguage) : options_.language);
    catalog += acroForm;
    pdf_.writeObject(catalog_, catalog + ">>");
    const int info = pdf_.reserve();
    pdf_.writeObject(info, "<</Title" + pdfTextString(title_) + "/Creator(" +
                               std::string(kPdfCreator) + ")/Producer(" +
                               std::string(kPdfProducer) + ")>>");
    if (signer_) {
        pdf_.finishSigned(catalog_, info, signature,
                          "/Type/Sig/Filter/Adobe.PPKLite/SubFilter/ETSI.CAdES.detached/Name" +
                              pdfTextString(signer_->subject()),
                          signer_->largestSignature(),
                          [&](std::string_view digest) { return signer_->sign(digest); });
    } else {
        pdf_.finish(catalog_, info);
    }
    file_.commit();
}

} // namespace engine::export_detail
