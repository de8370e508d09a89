// The parts of a PDF/A-2b file that a plain file does without: the XMP metadata stream that
// names the conformance level and repeats the document information, and the sRGB output
// intent that gives the device colours a meaning.
#pragma once

#include <string>
#include <string_view>

namespace engine::export_detail {

class PdfFile;

// The document information that both the /Info dictionary and the XMP metadata carry; PDF/A
// wants the two to agree.
inline constexpr std::string_view kPdfCreator = "Dorvik report engine";
inline constexpr std::string_view kPdfProducer = "Dorvik";

// The XMP packet of a PDF/A-2b file titled `title` (UTF-8).
std::string archiveMetadata(std::string_view title);

// Writes the metadata stream and the sRGB profile; returns the catalog entries that refer to
// them ("/Metadata n 0 R/OutputIntents[...]").
std::string writeArchiveParts(PdfFile& file, std::string_view title);

} // namespace engine::export_detail
