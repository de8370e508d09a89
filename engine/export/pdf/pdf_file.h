// The object layer of our PDF writer: numbered objects appended to a staged file as they are
// made (a page's objects are written when the page is done, so memory does not grow with the
// page count), compressed streams, and the cross-reference table at the end.
#pragma once

#include "engine/export/staged_file.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct libdeflate_compressor;
struct evp_md_ctx_st;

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
    // With `digest`, a SHA-256 of the bytes is kept as they are written: the trailer then gets
    // a document /ID made from the content (the same content, the same /ID), and the file can
    // be signed.
    explicit PdfFile(StagedFile& file, bool digest = false);
    ~PdfFile();
    PdfFile(const PdfFile&) = delete;
    PdfFile& operator=(const PdfFile&) = delete;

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

    // Makes the CMS signature (DER) of the file from the SHA-256 of its signed bytes.
    using Signer = std::function<std::string(std::string_view sha256)>;
    // Ends the file with the signature dictionary `signature` (reserved earlier; `dictionary`
    // holds its entries besides /Contents and /ByteRange), the cross-reference table and the
    // trailer. The signature covers every byte but its own /Contents, which has room for
    // `contentsSize` bytes. Nothing after the dictionary's start is written until the signature
    // is made, so the file is written once, front to back. Needs the digest.
    void finishSigned(int root, int info, int signature, std::string_view dictionary,
                      std::size_t contentsSize, const Signer& sign);

private:
    void append(std::string_view bytes);
    // Appends the cross-reference table and the trailer.
    void appendTable(int root, int info);
    // The SHA-256 of the bytes written so far (the digest goes on).
    std::string digestSoFar() const;

    StagedFile& file_;
    std::uint64_t offset_ = 0;
    std::vector<std::uint64_t> offsets_{0}; // by object number; 0 is the free head
    Deflater deflater_;
    std::string scratch_;
    evp_md_ctx_st* digest_ = nullptr;
    // While the end of a signed file is composed, its bytes go here instead of the file.
    std::string* held_ = nullptr;
};

} // namespace engine::export_detail
