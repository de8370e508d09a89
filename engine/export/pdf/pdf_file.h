// The object layer of our PDF writer: numbered objects appended to a staged file as they are
// made (a page's objects are written when the page is done, so memory does not grow with the
// page count), compressed streams, and the cross-reference table at the end.
#pragma once

#include "engine/export/staged_file.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct libdeflate_compressor;

namespace engine::export_detail {

// Appends numbers and names to content and dictionary text the way PDF wants them: reals with
// at most `decimals` decimals, no exponent, no trailing zeros.
void appendNumber(std::string& out, double value, int decimals = 3);
void appendInteger(std::string& out, long long value);
// A text string as <FEFF...> (UTF-16BE with its byte order mark) from UTF-8.
std::string pdfTextString(std::string_view utf8);

// Deflate with zlib's header (/FlateDecode) through libdeflate; one compressor for every stream.
class Deflater {
public:
    Deflater();
    ~Deflater();
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
    // The compressed bytes, valid until the next call.
    std::string_view compress(std::string_view bytes);

private:
    libdeflate_compressor* compressor_ = nullptr;
    std::string out_;
};

class PdfFile {
public:
    explicit PdfFile(StagedFile& file);

    // A new object number; its object is written later with writeObject or writeStream.
    int reserve();
    // Writes "n 0 obj <body> endobj".
    void writeObject(int number, std::string_view body);
    // Writes a stream object; `dictionary` holds the entries besides /Length and /Filter.
    // `compress` deflates `data` first.
    void writeStream(int number, std::string_view dictionary, std::string_view data,
                     bool compress = true);
    // The cross-reference table and trailer; `root` is the catalog, `info` the document info.
    void finish(int root, int info);

private:
    void append(std::string_view bytes);

    StagedFile& file_;
    std::uint64_t offset_ = 0;
    std::vector<std::uint64_t> offsets_{0}; // by object number; 0 is the free head
    Deflater deflater_;
    std::string scratch_;
};

} // namespace engine::export_detail
