#include "engine/export/pdf/pdf_file.h"

#include "engine/core/error.h"
#include "engine/core/utf8.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <libdeflate.h>
#include <limits>
#include <openssl/evp.h>

namespace engine::export_detail {

void appendNumber(std::string& out, double value, int decimals) {
    static constexpr long long kPowers[] = {1, 10, 100, 1000, 10000, 100000, 1000000};
    decimals = std::clamp(decimals, 0, 6);
    const double scaled = std::round(value * static_cast<double>(kPowers[decimals]));
    // Whole numbers of the scale in a 64-bit integer: exact, and much faster than formatting
    // a double. Values too large for that (never met on a page) are written as 0.
    if (!(std::fabs(scaled) < 9e15)) {
        out += '0';
        return;
    }
    long long units = static_cast<long long>(scaled);
    if (units < 0) {
        out += '-';
        units = -units;
    }
    const long long whole = units / kPowers[decimals];
    long long fraction = units % kPowers[decimals];
    appendInteger(out, whole);
    if (fraction != 0) {
        // Drop trailing zeros: "12.500" is "12.5".
        int digits = decimals;
        while (fraction % 10 == 0) {
            fraction /= 10;
            --digits;
        }
        out += '.';
        char buffer[8];
        for (int i = digits - 1; i >= 0; --i) {
            buffer[i] = static_cast<char>('0' + fraction % 10);
            fraction /= 10;
        }
        out.append(buffer, static_cast<std::size_t>(digits));
    }
}

void appendInteger(std::string& out, long long value) {
    char buffer[20];
    out.append(buffer, static_cast<std::size_t>(writeInteger(buffer, value) - buffer));
}

char* writeInteger(char* at, long long value) {
    // Two digits at a time from the end, as std::to_chars does, with the length found by
    // comparisons: the numbers of a page (object numbers, places) are short, and many.
    static constexpr char kPairs[] = "00010203040506070809101112131415161718192021222324"
                                     "25262728293031323334353637383940414243444546474849"
                                     "50515253545556575859606162636465666768697071727374"
                                     "75767778798081828384858687888990919293949596979899";
    unsigned long long rest = static_cast<unsigned long long>(value);
    if (value < 0) {
        *at++ = '-';
        rest = 0 - rest;
    }
    static constexpr std::array<unsigned long long, 20> kPowers = [] {
        std::array<unsigned long long, 20> powers{};
        unsigned long long power = 1;
        for (unsigned long long& entry : powers) {
            entry = power;
            power *= 10; // past the last entry it wraps, unused
        }
        return powers;
    }();
    // About log10 from the bit width (1233 / 4096 is about log10(2)), then exact.
    const int estimate = (std::bit_width(rest | 1) * 1233) >> 12;
    const int digits =
        estimate + 1 - ((rest | 1) < kPowers[static_cast<std::size_t>(estimate)] ? 1 : 0);
    char* const end = at + digits;
    char* out = end;
    while (rest >= 100) {
        const std::size_t pair = static_cast<std::size_t>(rest % 100) * 2;
        rest /= 100;
        *--out = kPairs[pair + 1];
        *--out = kPairs[pair];
    }
    if (rest >= 10) {
        *--out = kPairs[rest * 2 + 1];
        *--out = kPairs[rest * 2];
    } else {
        *--out = static_cast<char>('0' + rest);
    }
    return end;
}

std::string pdfTextString(std::string_view utf8) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out = "<FEFF";
    auto appendUnit = [&](unsigned unit) {
        for (int shift = 12; shift >= 0; shift -= 4)
            out += kHex[(unit >> shift) & 0xF];
    };
    for (char32_t code : decodeUtf8(utf8)) {
        if (code >= 0x10000) {
            code -= 0x10000;
            appendUnit(0xD800 + (code >> 10));
            appendUnit(0xDC00 + (code & 0x3FF));
        } else {
            appendUnit(code);
        }
    }
    out += '>';
    return out;
}

void appendTextString(std::string& out, std::string_view utf8) {
    const bool printable = std::all_of(utf8.begin(), utf8.end(), [](char c) {
        return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F;
    });
    if (!printable) {
        out += pdfTextString(utf8);
        return;
    }
    out += '(';
    for (char c : utf8) {
        if (c == '(' || c == ')' || c == '\\')
            out += '\\';
        out += c;
    }
    out += ')';
}

Deflater::Deflater() {
    // libdeflate at its fastest level: several times faster than zlib on a page's 2 KB of
    // content (zlib was the largest share of the writer's time), and the output still shrinks
    // to about a third.
    compressor_ = libdeflate_alloc_compressor(1);
    if (compressor_ == nullptr)
        throw Error(ErrorKind::Io, "cannot start the PDF compressor");
}

Deflater::~Deflater() {
    libdeflate_free_compressor(compressor_);
}

std::string_view Deflater::compress(std::string_view bytes) {
    out_.resize(libdeflate_zlib_compress_bound(compressor_, bytes.size()));
    const std::size_t size =
        libdeflate_zlib_compress(compressor_, bytes.data(), bytes.size(), out_.data(), out_.size());
    if (size == 0)
        throw Error(ErrorKind::Io, "cannot compress a PDF stream");
    return std::string_view(out_.data(), size);
}

namespace {

// Objects per object stream: enough for deflate to find the repetition in structure elements
// (and to start afresh seldom), few enough that the stream being filled stays small.
constexpr unsigned kObjectsPerStream = 1000;
static_assert(kObjectsPerStream - 1 <= ObjectPlaces::kLargestIndex);
// Room kept in front of an object stream's objects for its index, which is put there when the
// stream is written, so that the two need not be copied together: an entry ("number offset ")
// takes at most 22 characters.
constexpr std::size_t kIndexRoom = kObjectsPerStream * 22;

// An entry of ObjectPlaces: 0 for an object not written; below 2^31 its byte offset (never 0:
// the header comes first); with the top bit, either (kFar) an index into the far offsets or
// the object stream's ordinal above the index in the stream.
constexpr std::uint32_t kInStream = 1u << 31;
constexpr std::uint32_t kFar = 1u << 30;
constexpr unsigned kIndexBits = 10;
constexpr std::uint32_t kMostStreams = kFar >> kIndexBits;
constexpr std::size_t kBlockBits = 16;
constexpr std::size_t kBlockSize = std::size_t{1} << kBlockBits;

// Offsets up to here fit an entry directly.
constexpr std::uint64_t kNearOffsets = kInStream;

} // namespace

int ObjectPlaces::add() {
    if (size_ == 0)
        size_ = 1; // the free head
    if (size_ == static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw Error(ErrorKind::Io, "too many objects for one PDF file");
    if ((size_ >> kBlockBits) == blocks_.size())
        blocks_.push_back(std::make_unique<std::uint32_t[]>(kBlockSize));
    return static_cast<int>(size_++);
}

std::uint32_t& ObjectPlaces::entry(std::size_t number) {
    if (number == 0 || number >= size_)
        throw Error(ErrorKind::Io, "PDF object " + std::to_string(number) + " was not reserved");
    return blocks_[number >> kBlockBits][number & (kBlockSize - 1)];
}

std::uint32_t ObjectPlaces::entry(std::size_t number) const {
    return blocks_[number >> kBlockBits][number & (kBlockSize - 1)];
}

void ObjectPlaces::setOffset(int number, std::uint64_t offset) {
    std::uint32_t& place = entry(static_cast<std::size_t>(number));
    if (offset < kNearOffsets) {
        place = static_cast<std::uint32_t>(offset);
    } else {
        if (farOffsets_.size() >= kFar)
            throw Error(ErrorKind::Io, "too many objects for one PDF file");
        place = kInStream | kFar | static_cast<std::uint32_t>(farOffsets_.size());
        farOffsets_.push_back(offset);
    }
}

unsigned ObjectPlaces::addStream(int number) {
    if (streams_.size() >= kMostStreams)
        throw Error(ErrorKind::Io, "too many object streams for one PDF file");
    streams_.push_back(number);
    return static_cast<unsigned>(streams_.size() - 1);
}

void ObjectPlaces::setInStream(int number, unsigned stream, unsigned index) {
    entry(static_cast<std::size_t>(number)) =
        kInStream | static_cast<std::uint32_t>(stream) << kIndexBits | index;
}

ObjectPlaces::Place ObjectPlaces::at(std::size_t number) const {
    const std::uint32_t place = entry(number);
    if ((place & kInStream) == 0)
        return {1, place, 0};
    if ((place & kFar) != 0)
        return {1, farOffsets_[place & (kFar - 1)], 0};
    return {2, static_cast<std::uint64_t>(streams_[(place & (kFar - 1)) >> kIndexBits]),
            place & ObjectPlaces::kLargestIndex};
}

PdfFile::PdfFile(StagedFile& file, bool digest, bool objectStreams)
    : file_(file), objectStreams_(objectStreams) {
    if (digest) {
        digest_ = EVP_MD_CTX_new();
        if (digest_ == nullptr || EVP_DigestInit_ex(digest_, EVP_sha256(), nullptr) != 1) {
            EVP_MD_CTX_free(digest_);
            throw Error(ErrorKind::Io, "cannot start the PDF file's digest");
        }
    }
    // The binary comment tells transfer programs that the file is not text.
    append("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n");
}

PdfFile::~PdfFile() {
    EVP_MD_CTX_free(digest_);
}

int PdfFile::reserve() {
    return places_.add();
}

int PdfFile::reserve(int count) {
    const int first = places_.add();
    for (int i = 1; i < count; ++i)
        places_.add();
    return first;
}

void PdfFile::digest(std::string_view bytes) {
    if (EVP_DigestUpdate(digest_, bytes.data(), bytes.size()) != 1)
        throw Error(ErrorKind::Io, "cannot compute the PDF file's digest");
}

void PdfFile::append(std::string_view bytes) {
    file_.write(bytes);
    if (digest_ != nullptr)
        digest(bytes);
    offset_ += bytes.size();
}

std::string PdfFile::digestSoFar() const {
    EVP_MD_CTX* copy = EVP_MD_CTX_new();
    unsigned char bytes[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    const bool done = copy != nullptr && EVP_MD_CTX_copy_ex(copy, digest_) == 1 &&
                      EVP_DigestFinal_ex(copy, bytes, &size) == 1;
    EVP_MD_CTX_free(copy);
    if (!done)
        throw Error(ErrorKind::Io, "cannot compute the PDF file's digest");
    return std::string(reinterpret_cast<const char*>(bytes), size);
}

void PdfFile::writeObject(int number, std::string_view body) {
    beginObject(number) += body;
    endObject();
}

std::string& PdfFile::beginObject(int number) {
    if (objectStreams_) {
        if (streamNumber_ == 0) {
            streamNumber_ = reserve();
            streamOrdinal_ = places_.addStream(streamNumber_);
            streamObjects_.resize(kIndexRoom);
        }
        places_.setInStream(number, streamOrdinal_, streamCount_);
        char entry[48];
        char* end = writeInteger(entry, number);
        *end++ = ' ';
        end = writeInteger(end, static_cast<long long>(streamObjects_.size() - kIndexRoom));
        *end++ = ' ';
        streamIndex_.append(entry, static_cast<std::size_t>(end - entry));
        return streamObjects_;
    }
    places_.setOffset(number, offset_);
    scratch_.clear();
    appendInteger(scratch_, number);
    scratch_ += " 0 obj\n";
    return scratch_;
}

void PdfFile::endObject() {
    if (objectStreams_) {
        streamObjects_ += '\n';
        if (++streamCount_ == kObjectsPerStream)
            flushObjectStream();
        return;
    }
    scratch_ += "\nendobj\n";
    append(scratch_);
}

void PdfFile::startObjectInParts(int number) {
    places_.setOffset(number, offset_);
    scratch_.clear();
    appendInteger(scratch_, number);
    scratch_ += " 0 obj\n";
    append(scratch_);
}

void PdfFile::appendObjectPart(std::string_view part) {
    append(part);
}

void PdfFile::endObjectInParts() {
    append("\nendobj\n");
}

void PdfFile::writeStream(int number, std::string_view dictionary, std::string_view data,
                          bool compress) {
    if (compress)
        data = deflater_.compress(data);
    places_.setOffset(number, offset_);
    scratch_.clear();
    appendInteger(scratch_, number);
    scratch_ += " 0 obj\n<<";
    scratch_ += dictionary;
    scratch_ += compress ? "/Filter/FlateDecode/Length " : "/Length ";
    appendInteger(scratch_, static_cast<long long>(data.size()));
    scratch_ += ">>\nstream\n";
    append(scratch_);
    append(data);
    append("\nendstream\nendobj\n");
}

void PdfFile::flushObjectStream() {
    if (streamNumber_ == 0)
        return;
    std::string dictionary = "/Type/ObjStm/N ";
    appendInteger(dictionary, streamCount_);
    dictionary += "/First ";
    appendInteger(dictionary, static_cast<long long>(streamIndex_.size()));
    // The index goes right before the objects, in the room kept for it.
    const std::size_t unused = kIndexRoom - streamIndex_.size();
    std::copy(streamIndex_.begin(), streamIndex_.end(),
              streamObjects_.begin() + static_cast<std::ptrdiff_t>(unused));
    const std::string_view data(streamObjects_.data() + unused, streamObjects_.size() - unused);
    const int number = streamNumber_;
    streamNumber_ = 0;
    streamCount_ = 0;
    streamIndex_.clear();
    writeStream(number, dictionary, data);
    streamObjects_.resize(kIndexRoom); // no objects; the room keeps its bytes
}

namespace {

std::string hexBytes(std::string_view bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char byte : bytes) {
        out += kHex[byte >> 4];
        out += kHex[byte & 0xF];
    }
    return out;
}

} // namespace

std::string PdfFile::trailerEntries(int root, int info) const {
    std::string entries = "/Size ";
    appendInteger(entries, static_cast<long long>(places_.size()));
    entries += "/Root ";
    appendInteger(entries, root);
    entries += " 0 R/Info ";
    appendInteger(entries, info);
    entries += " 0 R";
    if (digest_ != nullptr) {
        // The first 16 bytes of the content's digest, as both the permanent and the changing
        // identifier: the same content gives the same file.
        const std::string id = "<" + hexBytes(digestSoFar().substr(0, 16)) + ">";
        entries += "/ID[" + id + id + "]";
    }
    return entries;
}

PdfFile::CrossReferenceStream PdfFile::crossReferenceStream(int root, int info,
                                                            std::uint64_t offset) {
    const int number = reserve();
    places_.setOffset(number, offset);
    CrossReferenceStream xref;
    // Entries of 1 + width + 2 bytes: the type (0 free, 1 at an offset, 2 in an object
    // stream), the offset or the stream's number, the generation or the index in the stream.
    while (xref.width < 8 && (offset >> (8 * xref.width)) != 0)
        ++xref.width;
    xref.tableSize = places_.size() * (3 + static_cast<std::uint64_t>(xref.width));
    xref.head = std::to_string(number) + " 0 obj\n<</Type/XRef" + trailerEntries(root, info) +
                "/W[1 " + std::to_string(xref.width) + " 2]/Length " +
                std::to_string(xref.tableSize) + ">>\nstream\n";
    xref.end = "\nendstream\nendobj\nstartxref\n";
    appendInteger(xref.end, static_cast<long long>(offset));
    xref.end += "\n%%EOF\n";
    return xref;
}

template <typename Sink>
void PdfFile::forTableOf(const CrossReferenceStream& xref, Sink sink) const {
    // Uncompressed and in pieces: the table never has to be whole in memory.
    constexpr std::size_t kPiece = 1 << 16;
    const std::size_t entrySize = 3 + static_cast<std::size_t>(xref.width);
    std::string buffer(kPiece, '\0');
    char* const piece = buffer.data();
    std::size_t used = 0;
    for (std::size_t i = 0; i < places_.size(); ++i) {
        if (used + entrySize > kPiece) {
            sink(std::string_view(piece, used));
            used = 0;
        }
        ObjectPlaces::Place place{0, 0, 0xFFFF};
        if (i != 0)
            place = places_.at(i);
        char* out = piece + used;
        *out++ = static_cast<char>(place.type);
        for (int shift = 8 * (xref.width - 1); shift >= 0; shift -= 8)
            *out++ = static_cast<char>((place.field >> shift) & 0xFF);
        *out++ = static_cast<char>(place.index >> 8);
        *out++ = static_cast<char>(place.index & 0xFF);
        used += entrySize;
    }
    sink(std::string_view(piece, used));
}

void PdfFile::appendTable(int root, int info) {
    if (objectStreams_) {
        flushObjectStream();
        const CrossReferenceStream xref = crossReferenceStream(root, info, offset_);
        append(xref.head);
        forTableOf(xref, [&](std::string_view piece) { append(piece); });
        append(xref.end);
        return;
    }
    const std::uint64_t xref = offset_;
    std::string table = "xref\n0 ";
    appendInteger(table, static_cast<long long>(places_.size()));
    table += "\n0000000000 65535 f \n";
    char entry[24];
    for (std::size_t i = 1; i < places_.size(); ++i) {
        std::snprintf(entry, sizeof entry, "%010llu 00000 n \n",
                      static_cast<unsigned long long>(places_.at(i).field));
        table += entry;
        if (table.size() > (1u << 16)) {
            append(table);
            table.clear();
        }
    }
    table += "trailer\n<<";
    table += trailerEntries(root, info);
    table += ">>\nstartxref\n";
    appendInteger(table, static_cast<long long>(xref));
    table += "\n%%EOF\n";
    append(table);
}

void PdfFile::finish(int root, int info) {
    appendTable(root, info);
}

void PdfFile::finishSigned(int root, int info, int signature, std::string_view dictionary,
                           std::size_t contentsSize, const Signer& sign) {
    if (digest_ == nullptr || !objectStreams_)
        throw Error(ErrorKind::Io, "a signed PDF needs the file's digest and object streams");
    // The signature dictionary is written as it is: its /Contents is found by byte offset.
    flushObjectStream();
    places_.setOffset(signature, offset_);
    scratch_.clear();
    appendInteger(scratch_, signature);
    scratch_ += " 0 obj\n<<";
    scratch_ += dictionary;
    scratch_ += "/Contents";
    append(scratch_);
    // The hexadecimal string <...> is the one part the signature does not cover.
    const std::uint64_t contentsStart = offset_;
    const std::uint64_t contentsEnd = contentsStart + 2 + 2 * contentsSize;

    // What follows /Contents: the rest of the dictionary, whose byte range ends with the length
    // of all this, the cross-reference stream and the trailer.
    std::string range = "/ByteRange[0 ";
    appendInteger(range, static_cast<long long>(contentsStart));
    range += ' ';
    appendInteger(range, static_cast<long long>(contentsEnd));
    range += ' ';
    const std::size_t lengthAt = range.size();
    range += std::string(20, ' ') + "]>>\nendobj\n"; // room for the last length
    const CrossReferenceStream xref = crossReferenceStream(root, info, contentsEnd + range.size());
    const std::string length =
        std::to_string(range.size() + xref.head.size() + xref.tableSize + xref.end.size());
    range.replace(lengthAt, length.size(), length);

    digest(range);
    digest(xref.head);
    forTableOf(xref, [&](std::string_view piece) { digest(piece); });
    digest(xref.end);
    const std::string cms = sign(digestSoFar());
    if (cms.size() > contentsSize)
        throw Error(ErrorKind::Io, "the signature (" + std::to_string(cms.size()) +
                                       " bytes) does not fit the room reserved for it (" +
                                       std::to_string(contentsSize) + " bytes)");
    std::string contents = "<" + hexBytes(cms);
    contents.resize(1 + 2 * contentsSize, '0');
    contents += '>';
    file_.write(contents);
    file_.write(range);
    file_.write(xref.head);
    forTableOf(xref, [&](std::string_view piece) { file_.write(piece); });
    file_.write(xref.end);
}

} // namespace engine::export_detail
