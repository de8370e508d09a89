// The object layer of our PDF writer: numbered objects appended to a staged file as they are
// made (a page's objects are written when the page is done; what stays in memory is four bytes
// an object for the cross-reference table), compressed streams, and the table at the end. On
// request, small objects are packed into compressed object streams and the table becomes a stream
// as well (PDF 1.5), which a tagged file with its many structure elements needs to stay small.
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
// Writes `value` in decimal at `at`, which has room for 20 characters; returns the end.
char* writeInteger(char* at, long long value);
// A text string as <FEFF...> (UTF-16BE with its byte order mark) from UTF-8.
std::string pdfTextString(std::string_view utf8);
// Appends a text string: printable ASCII as a literal string (half the size or less), other
// texts as pdfTextString does.
void appendTextString(std::string& out, std::string_view utf8);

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

// Where each numbered object of a file is: its byte offset, or its object stream and its index
// there. Four bytes an object, in blocks that never move: a tagged file of 100,000 pages has
// two million objects, and the table grows a block at a time, without copies.
class ObjectPlaces {
public:
    // What the cross-reference table says of an object: type 1 (at byte offset `field`) or 2 (in
    // the object stream numbered `field`, at index `index`). An object never written is at 0.
    struct Place {
        int type = 1;
        std::uint64_t field = 0;
        unsigned index = 0;
    };

    // A new object number (from 1; 0 is the free head), its place not yet known. Throws
    // engine::Error past the largest int.
    int add();
    // One more than the largest number given: the table's /Size.
    std::size_t size() const { return size_; }
    // Object `number` is at byte `offset`, or (setInStream) at `index` (at most kLargestIndex)
    // in object stream `stream`, a number from addStream. Throw engine::Error for a number not
    // given by add.
    void setOffset(int number, std::uint64_t offset);
    void setInStream(int number, unsigned stream, unsigned index);
    // Registers the object stream numbered `number`; returns the number setInStream takes.
    // Throws engine::Error past a million streams.
    unsigned addStream(int number);
    // The place of object `number`, from 1 to size() - 1.
    Place at(std::size_t number) const;

    // The largest index in an object stream that an entry holds.
    static constexpr unsigned kLargestIndex = (1u << 10) - 1;

private:
    std::uint32_t& entry(std::size_t number);
    std::uint32_t entry(std::size_t number) const;

    std::vector<std::unique_ptr<std::uint32_t[]>> blocks_;
    std::size_t size_ = 0;
    std::vector<std::uint64_t> farOffsets_; // offsets from 2 GiB on
    std::vector<int> streams_;              // the object streams' numbers
};

class PdfFile {
public:
    // With `digest`, a SHA-256 of the bytes is kept as they are written: the trailer then gets
    // a document /ID made from the content (the same content, the same /ID), and the file can
    // be signed.
    // With `objectStreams`, objects written by writeObject go into compressed object streams of
    // up to a thousand objects each (one is held in memory at a time), and the file ends in
    // a cross-reference stream; without it, every object is written as it is, then a classic
    // cross-reference table.
    explicit PdfFile(StagedFile& file, bool digest = false, bool objectStreams = false);
    ~PdfFile();
    PdfFile(const PdfFile&) = delete;
    PdfFile& operator=(const PdfFile&) = delete;

    // A new object number; its object is written later with writeObject or writeStream.
    int reserve();
    // `count` new object numbers in a row; returns the first.
    int reserve(int count);
    // Writes "n 0 obj <body> endobj", or adds the body to the current object stream.
    void writeObject(int number, std::string_view body);
    // The same in two steps, for a body made of many small parts: beginObject returns the
    // string to append the body of object `number` to (it is written in place, not copied),
    // endObject ends it. Nothing else may be written in between.
    std::string& beginObject(int number);
    void endObject();
    // Writes object `number` straight to the file, outside any object stream, its body given in
    // parts: for a body that grows with the document, which is then never held whole. Nothing
    // else may be written between the start and the end.
    void startObjectInParts(int number);
    void appendObjectPart(std::string_view part);
    void endObjectInParts();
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
    // `contentsSize` bytes. The file is written once, front to back: what follows /Contents is
    // made twice, once for the digest that is signed and once to be written after the
    // signature, so it is never held whole in memory. Needs the digest.
    void finishSigned(int root, int info, int signature, std::string_view dictionary,
                      std::size_t contentsSize, const Signer& sign);

private:
    // The cross-reference stream that ends a file with object streams, made in pieces.
    struct CrossReferenceStream {
        std::string head; // from "n 0 obj" to "stream\n"
        int width = 1;    // bytes of an entry's second field
        std::uint64_t tableSize = 0;
        std::string end; // from "endstream" to "%%EOF"
    };

    void append(std::string_view bytes);
    // Writes the object stream being filled, if any.
    void flushObjectStream();
    // Appends the cross-reference table and the trailer.
    void appendTable(int root, int info);
    // The cross-reference stream, numbered and placed at `offset` (after the last object stream).
    CrossReferenceStream crossReferenceStream(int root, int info, std::uint64_t offset);
    // Passes the entries of the cross-reference stream's table to `sink` (a callable taking a
    // std::string_view), a piece at a time.
    template <typename Sink> void forTableOf(const CrossReferenceStream& xref, Sink sink) const;
    // The trailer's entries: /Size, /Root, /Info and, with the digest, /ID.
    std::string trailerEntries(int root, int info) const;
    // The SHA-256 of the bytes written so far (the digest goes on).
    std::string digestSoFar() const;
    void digest(std::string_view bytes);

    StagedFile& file_;
    std::uint64_t offset_ = 0;
    ObjectPlaces places_;
    bool objectStreams_ = false;
    int streamNumber_ = 0;       // the object stream being filled; 0: none
    unsigned streamOrdinal_ = 0; // its number for places_
    std::string streamIndex_;    // its "number offset" pairs
    std::string streamObjects_;  // room for the index, then its objects' bodies
    unsigned streamCount_ = 0;
    Deflater deflater_;
    std::string scratch_;
    evp_md_ctx_st* digest_ = nullptr;
};

} // namespace engine::export_detail
