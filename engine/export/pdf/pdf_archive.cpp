/*
 * Builds what the document catalog needs for archival output. The title is filtered and escaped,
 * set into a fixed XMP packet and written as a metadata stream; the colour profile follows as a
 * second stream, and an output intent object points to it. The caller gets back only catalog
 * entries, so the call has to come before the catalog is written and the file finished.
 */
#include "engine/core/expression.h"
#include "engine/export/pdf/pdf_archive_internal.h"
#include "engine/export/pdf/pdf_file.h"

#include <cstddef>

namespace engine::export_detail {

// Raw bytes with a separate length, since a binary profile can contain zero bytes.
extern const unsigned char kSrgbProfile[];
extern const std::size_t kSrgbProfileSize;

namespace {

// The title as XML text: control characters dropped (XML 1.0 allows none but tab, and a title
// never needs them), then the markup characters escaped.
std::string xmlEscaped(std::string_view text) {
    std::string printable;
    printable.reserve(text.size());
    for (char c : text) {
        // The cast keeps UTF-8 text intact: where char is signed, bytes from 0x80 up are negative
        // and would fail the comparison. A line break is dropped without a space, so "A\nB"
        // becomes "AB".
        if (static_cast<unsigned char>(c) >= 0x20 || c == '\t')
            printable += c;
    }
    return escapeHtml(printable);
}

} // namespace

std::string archiveMetadata(std::string_view title) {
    std::string xmp = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
                      "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
                      "<rdf:Description rdf:about=\"\"\n"
                      " xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\"\n"
                      " xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
                      " xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\"\n"
                      " xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">\n"
                      "<pdfaid:part>2</pdfaid:part>\n"
                      "<pdfaid:conformance>B</pdfaid:conformance>\n"
                      "<dc:format>application/pdf</dc:format>\n"
                      "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">";
    xmp += xmlEscaped(title);
    xmp += "</rdf:li></rdf:Alt></dc:title>\n<pdf:Producer>";
    // Both constants go in unescaped, here and in the /Info strings, so they must stay free of XML
    // markup characters and of unbalanced parentheses or backslashes.
    xmp += kPdfProducer;
    xmp += "</pdf:Producer>\n<xmp:CreatorTool>";
    xmp += kPdfCreator;
    xmp += "</xmp:CreatorTool>\n"
           "</rdf:Description>\n</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";
    return xmp;
}

std::string writeArchiveParts(PdfFile& file, std::string_view title) {
    // Metadata stays uncompressed, so that programs that look for XMP in any file find it.
    const int metadata = file.reserve();
    file.writeStream(metadata, "/Type/Metadata/Subtype/XML", archiveMetadata(title), false);
    const int profile = file.reserve();
    // /N is the number of colour components and must match the profile: 3 for RGB.
    file.writeStream(
        profile, "/N 3",
        std::string_view(reinterpret_cast<const char*>(kSrgbProfile), kSrgbProfileSize));
    const int intent = file.reserve();
    file.writeObject(intent, "<</Type/OutputIntent/S/GTS_PDFA1"
                             "/OutputConditionIdentifier(sRGB IEC61966-2.1)"
                             "/RegistryName(http://www.color.org)/Info(sRGB IEC61966-2.1)"
                             "/DestOutputProfile " +
                                 std::to_string(profile) + " 0 R>>");
    // With objects 7, 8 and 9 reserved above, this gives "/Metadata 7 0 R/OutputIntents[9 0 R]";
    // the profile, 8, is reached only through the intent.
    return "/Metadata " + std::to_string(metadata) + " 0 R/OutputIntents[" +
           std::to_string(intent) + " 0 R]";
}

} // namespace engine::export_detail
