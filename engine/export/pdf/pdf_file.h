// The object layer of our PDF writer: numbered objects appended to a staged file as they are
// made (a page's objects are written when the page is done, so memory does not grow with the
// page count), compressed streams, and the cross-reference table at the end. On request, small
// objects are packed into compressed object streams and the table becomes a stream as well
// (PDF 1.5), which a tagged file with its many structure elements needs to stay small.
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
    // With `objectStreams`, objects written by writeObject go into compressed object streams of
    // up to a few hundred objects each (one is held in memory at a time), and the file ends in
    // a cross-reference stream; without it, every object is written as it is, then a classic
    // cross-reference table.
    explicit PdfFile(StagedFile& file, bool digest = false, bool objectStreams = false);
    ~PdfFile();
    PdfFile(const PdfFile&) = delete;
    PdfFile& operator=(const PdfFile&) = delete;

    // A new object number; its object is written later with writeObject or writeStream.
    int reserve();
    // Writes "n 0 obj <body> endobj", or adds the body to the current object stream.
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
    // Writes the object stream being filled, if any.
    void flushObjectStream();
    // Appends the cross-reference table and the trailer.
    void appendTable(int root, int info);
    void appendCrossReferenceStream(int root, int info);
    // The trailer's entries: /Size, /Root, /Info and, with the digest, /ID.
    std::string trailerEntries(int root, int info) const;
    // The SHA-256 of the bytes written so far (the digest goes on).
    std::string digestSoFar() const;

    StagedFile& file_;
    std::uint64_t offset_ = 0;
    // By object number (0 is the free head): the byte offset of the object, or for an object
    // in an object stream kInStream | stream number << 16 | index in the stream.
    std::vector<std::uint64_t> offsets_{0};
    static constexpr std::uint64_t kInStream = std::uint64_t{1} << 63;
    bool objectStreams_ = false;
    int streamNumber_ = 0;      // the object stream being filled; 0: none
    std::string streamIndex_;   // its "number offset" pairs
    std::string streamObjects_; // its objects' bodies
    std::string streamData_;    // scratch: index and bodies together
    int streamCount_ = 0;
    Deflater deflater_;
    std::string scratch_;
    evp_md_ctx_st* digest_ = nullptr;
    // While the end of a signed file is composed, its bytes go here instead of the file.
    std::string* held_ = nullptr;
};

} // namespace engine::export_detail
