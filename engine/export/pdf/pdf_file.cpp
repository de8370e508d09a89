#include "engine/export/pdf/pdf_file.h"

#include "engine/core/error.h"
#include "engine/core/utf8.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <libdeflate.h>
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
    char buffer[24];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, error == std::errc() ? end : buffer);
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

// Objects per object stream: enough for deflate to find the repetition in structure elements,
// few enough that the stream being filled stays small.
constexpr int kObjectsPerStream = 200;

} // namespace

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
    offsets_.push_back(0);
    return static_cast<int>(offsets_.size() - 1);
}

void PdfFile::append(std::string_view bytes) {
    if (held_ != nullptr) {
        held_->append(bytes);
    } else {
        file_.write(bytes);
        if (digest_ != nullptr && EVP_DigestUpdate(digest_, bytes.data(), bytes.size()) != 1)
            throw Error(ErrorKind::Io, "cannot compute the PDF file's digest");
    }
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
    if (objectStreams_) {
        std::uint64_t& entry = offsets_.at(static_cast<std::size_t>(number));
        if (streamNumber_ == 0)
            streamNumber_ = reserve();
        entry = kInStream | static_cast<std::uint64_t>(streamNumber_) << 16 |
                static_cast<std::uint64_t>(streamCount_);
        appendInteger(streamIndex_, number);
        streamIndex_ += ' ';
        appendInteger(streamIndex_, static_cast<long long>(streamObjects_.size()));
        streamIndex_ += ' ';
        streamObjects_ += body;
        streamObjects_ += '\n';
        if (++streamCount_ == kObjectsPerStream)
            flushObjectStream();
        return;
    }
    offsets_.at(static_cast<std::size_t>(number)) = offset_;
    scratch_.clear();
    appendInteger(scratch_, number);
    scratch_ += " 0 obj\n";
    scratch_ += body;
    scratch_ += "\nendobj\n";
    append(scratch_);
}

void PdfFile::writeStream(int number, std::string_view dictionary, std::string_view data,
                          bool compress) {
    if (compress)
        data = deflater_.compress(data);
    offsets_.at(static_cast<std::size_t>(number)) = offset_;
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
    streamData_ = streamIndex_;
    streamData_ += streamObjects_;
    const int number = streamNumber_;
    streamNumber_ = 0;
    streamCount_ = 0;
    streamIndex_.clear();
    streamObjects_.clear();
    writeStream(number, dictionary, streamData_);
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
    appendInteger(entries, static_cast<long long>(offsets_.size()));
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

void PdfFile::appendCrossReferenceStream(int root, int info) {
    flushObjectStream();
    const int number = reserve();
    const std::uint64_t xref = offset_;
    offsets_.back() = xref;
    // Entries of 1 + width + 2 bytes: the type (0 free, 1 at an offset, 2 in an object
    // stream), the offset or the stream's number, the generation or the index in the stream.
    int width = 1;
    while (width < 8 && (xref >> (8 * width)) != 0)
        ++width;
    const std::size_t entrySize = 3 + static_cast<std::size_t>(width);
    std::string head = std::to_string(number) + " 0 obj\n<</Type/XRef" +
                       trailerEntries(root, info) + "/W[1 " + std::to_string(width) +
                       " 2]/Length " + std::to_string(offsets_.size() * entrySize) + ">>\nstream\n";
    append(head);
    // Written uncompressed and in pieces: the table never has to be whole in memory.
    std::string table;
    for (std::size_t i = 0; i < offsets_.size(); ++i) {
        const std::uint64_t entry = offsets_[i];
        std::uint64_t field = entry, second = 0;
        char type = 1;
        if (i == 0) {
            type = 0;
            field = 0;
            second = 0xFFFF;
        } else if ((entry & kInStream) != 0) {
            type = 2;
            field = (entry & ~kInStream) >> 16;
            second = entry & 0xFFFF;
        }
        table += type;
        for (int shift = 8 * (width - 1); shift >= 0; shift -= 8)
            table += static_cast<char>((field >> shift) & 0xFF);
        table += static_cast<char>(second >> 8);
        table += static_cast<char>(second & 0xFF);
        if (table.size() > (1u << 16)) {
            append(table);
            table.clear();
        }
    }
    table += "\nendstream\nendobj\nstartxref\n";
    appendInteger(table, static_cast<long long>(xref));
    table += "\n%%EOF\n";
    append(table);
}

void PdfFile::appendTable(int root, int info) {
    if (objectStreams_) {
        appendCrossReferenceStream(root, info);
        return;
    }
    const std::uint64_t xref = offset_;
    std::string table = "xref\n0 ";
    appendInteger(table, static_cast<long long>(offsets_.size()));
    table += "\n0000000000 65535 f \n";
    char entry[24];
    for (std::size_t i = 1; i < offsets_.size(); ++i) {
        std::snprintf(entry, sizeof entry, "%010llu 00000 n \n",
                      static_cast<unsigned long long>(offsets_[i]));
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
    if (digest_ == nullptr)
        throw Error(ErrorKind::Io, "a signed PDF needs the file's digest");
    // The signature dictionary is written as it is: its /Contents is found by byte offset.
    flushObjectStream();
    offsets_.at(static_cast<std::size_t>(signature)) = offset_;
    scratch_.clear();
    appendInteger(scratch_, signature);
    scratch_ += " 0 obj\n<<";
    scratch_ += dictionary;
    scratch_ += "/Contents";
    append(scratch_);
    // The hexadecimal string <...> is the one part the signature does not cover.
    const std::uint64_t contentsStart = offset_;
    const std::uint64_t contentsEnd = contentsStart + 2 + 2 * contentsSize;

    std::string tail;
    held_ = &tail;
    offset_ = contentsEnd;
    std::string range = "/ByteRange[0 ";
    appendInteger(range, static_cast<long long>(contentsStart));
    range += ' ';
    appendInteger(range, static_cast<long long>(contentsEnd));
    range += ' ';
    const std::size_t lengthAt = range.size();
    range += std::string(20, ' ') + "]>>\nendobj\n"; // room for the last length
    append(range);
    appendTable(root, info);
    held_ = nullptr;
    const std::string length = std::to_string(tail.size());
    tail.replace(lengthAt, length.size(), length);

    if (EVP_DigestUpdate(digest_, tail.data(), tail.size()) != 1)
        throw Error(ErrorKind::Io, "cannot compute the PDF file's digest");
    const std::string cms = sign(digestSoFar());
    if (cms.size() > contentsSize)
        throw Error(ErrorKind::Io, "the signature (" + std::to_string(cms.size()) +
                                       " bytes) does not fit the room reserved for it (" +
                                       std::to_string(contentsSize) + " bytes)");
    std::string contents = "<" + hexBytes(cms);
    contents.resize(1 + 2 * contentsSize, '0');
    contents += '>';
    file_.write(contents);
    file_.write(tail);
}

} // namespace engine::export_detail
