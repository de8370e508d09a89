/*
 * Computes SHA-256 over data that arrives in pieces and returns it as lowercase hex.
 * Sha256Stream::add counts the bytes, completes a partly filled block in pending_, compresses
 * whole blocks straight from the input and stores the rest for the next call. compress sends
 * blocks either to the SHA instructions or to the portable code, a choice fixed at construction.
 * hexDigest pads through add, so it changes the state and must be the last call on a stream.
 * Sha256OfFile drives one stream over a file's contents.
 */
#include "updater/file_digest.h"

#include "platform/files/unique_fd.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <utility>
#include <vector>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace kelvane {
namespace {

constexpr std::array<uint32_t, 8> kInitialState = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// The alignment is required by _mm_load_si128 in fourRounds, which may fault on an address that is
// not a multiple of 16. Each group takes four constants, 16 bytes, so every group's offset stays
// aligned.
alignas(16) constexpr uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr uint32_t rotateRight(uint32_t value, int bits) {
    // bits must be from 1 to 31, because 0 would shift left by 32, which is undefined. The calls
    // here use 2 to 25.
    return (value >> bits) | (value << (32 - bits));
}

// The portable compression function: FIPS 180-4, section 6.2.2, for `count` 64-byte blocks.
void compressPortable(uint32_t state[8], const unsigned char* blocks, size_t count) {
    for (; count > 0; --count, blocks += 64) {
        uint32_t w[64];
        // Words are big-endian whatever the host's order: bytes 01 02 03 04 become 0x01020304.
        // Widening to uint32_t first keeps a byte of 0x80 or more from being shifted into the sign
        // bit of an int.
        for (int i = 0; i < 16; ++i)
            w[i] = (uint32_t{blocks[4 * i]} << 24) | (uint32_t{blocks[4 * i + 1]} << 16) |
                   (uint32_t{blocks[4 * i + 2]} << 8) | uint32_t{blocks[4 * i + 3]};
        for (int i = 16; i < 64; ++i) {
            const uint32_t s0 =
                rotateRight(w[i - 15], 7) ^ rotateRight(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const uint32_t s1 =
                rotateRight(w[i - 2], 17) ^ rotateRight(w[i - 2], 19) ^ (w[i - 2] >> 10);
            // The first new word, w[16], is made from w[0], w[1], w[9] and w[14]. Sums wrap modulo
            // 2^32, as the algorithm requires.
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
#pragma GCC unroll 64
        for (int i = 0; i < 64; ++i) {
            const uint32_t s1 = rotateRight(e, 6) ^ rotateRight(e, 11) ^ rotateRight(e, 25);
            const uint32_t choice = (e & f) ^ (~e & g);
            const uint32_t t1 = h + s1 + choice + kRoundConstants[i] + w[i];
            const uint32_t s0 = rotateRight(a, 2) ^ rotateRight(a, 13) ^ rotateRight(a, 22);
            const uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
            const uint32_t t2 = s0 + majority;
            // The order of these assignments matters: each variable is copied onward before it is
            // overwritten, and e takes d + t1 before d receives c.
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        // Adding the result to the state from before the block, instead of replacing it, is what
        // chains one block to the next.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

#if defined(__x86_64__)
// Enables the instructions for the marked functions alone, so the rest can still run on a
// processor without them. The features listed here must match those tested in
// detectShaInstructions.
#define KELVANE_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))

// Four rounds (4g .. 4g+3) with the SHA instructions, and the message schedule they feed:
// w[g % 4] holds the words of these rounds; the words of later rounds are made two and three
// groups ahead (sha256msg1, then the addition and sha256msg2).
template <int g>
KELVANE_SHA_TARGET inline void fourRounds(__m128i& abef, __m128i& cdgh, __m128i (&w)[4],
                                          const unsigned char* block) {
    // Only the first four groups read the block, 16 bytes each; the shuffle reverses the bytes
    // within each 32-bit word to get big-endian values.
    if constexpr (g < 4) {
        const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
        w[g] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * g)),
                                byteSwap);
    }
    __m128i message = _mm_add_epi32(
        w[g % 4], _mm_load_si128(reinterpret_cast<const __m128i*>(kRoundConstants + 4 * g)));
    // Each instruction does two rounds, after which the old A B E F are the new C D G H. So cdgh
    // now holds the new A B E F and abef the rest; the second call below swaps the roles back.
    cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
    if constexpr (g >= 3 && g <= 14) {
        // For g = 3 this completes words 16 to 19 in w[0]: the alignr picks words 9 to 12, the "7
        // back" terms, and sha256msg2 adds the part that depends on words 14 onwards. It must run
        // before the sha256msg1 step below, which overwrites w[(g + 3) % 4].
        w[(g + 1) % 4] =
            _mm_add_epi32(w[(g + 1) % 4], _mm_alignr_epi8(w[g % 4], w[(g + 3) % 4], 4));
        w[(g + 1) % 4] = _mm_sha256msg2_epu32(w[(g + 1) % 4], w[g % 4]);
    }
    // Moves the upper two words to the lower half, where the instruction reads its two round
    // inputs.
    message = _mm_shuffle_epi32(message, 0x0e);
    abef = _mm_sha256rnds2_epu32(abef, cdgh, message);
    if constexpr (g >= 1 && g <= 12)
        w[(g + 3) % 4] = _mm_sha256msg1_epu32(w[(g + 3) % 4], w[g % 4]);
}

// The comma fold runs the groups strictly from left to right, 16 groups of 4 making the 64 rounds.
// The schedule depends on that order, since each group uses words left in w by earlier ones.
template <int... g>
KELVANE_SHA_TARGET inline void allRounds(__m128i& abef, __m128i& cdgh, __m128i (&w)[4],
                                         const unsigned char* block,
                                         std::integer_sequence<int, g...> /*rounds*/) {
    (fourRounds<g>(abef, cdgh, w, block), ...);
}

// The compression function with the SHA instructions, which keep the state as the words
// A B E F and C D G H.
KELVANE_SHA_TARGET void compressWithInstructions(uint32_t state[8], const unsigned char* blocks,
                                                 size_t count) {
    // The vector names list words from the highest lane to the lowest, so loading state[0] to
    // state[3] gives d c b a. The shuffles below regroup the two halves into a b e f and c d g h.
    __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
    __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
    const __m128i cdab = _mm_shuffle_epi32(dcba, 0xb1);
    const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1b);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xf0);
    for (; count > 0; --count, blocks += 64) {
        const __m128i abefBefore = abef;
        const __m128i cdghBefore = cdgh;
        __m128i w[4];
        allRounds(abef, cdgh, w, blocks, std::make_integer_sequence<int, 16>());
        abef = _mm_add_epi32(abef, abefBefore);
        cdgh = _mm_add_epi32(cdgh, cdghBefore);
    }
    // Undoes the regrouping, so that state_ has the same layout after either engine.
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1b);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xb1);
    dcba = _mm_blend_epi16(feba, dchg, 0xf0);
    hgfe = _mm_alignr_epi8(dchg, feba, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), dcba);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), hgfe);
}

bool detectShaInstructions() {
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0)
        return false;
    // Both flags are taken from ecx before the second query overwrites it. The SHA flag alone
    // would not do, as the code also uses SSSE3 byte shuffles and an SSE4.1 blend.
    const bool ssse3 = (ecx & bit_SSSE3) != 0;
    const bool sse41 = (ecx & bit_SSE4_1) != 0;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0)
        return false;
    return ssse3 && sse41 && (ebx & bit_SHA) != 0;
}
#else
bool detectShaInstructions() {
    return false;
}
#endif

} // namespace

bool Sha256Stream::ProcessorHasShaInstructions() {
    // A static local is initialised once, even with several threads, so the processor is queried a
    // single time.
    static const bool has = detectShaInstructions();
    return has;
}

// Fastest falls back to the portable code when the processor lacks the instructions; any other
// engine value forces the portable code.
Sha256Stream::Sha256Stream(Sha256Engine engine)
    : instructions_(engine == Sha256Engine::Fastest && ProcessorHasShaInstructions()) {
    std::copy(kInitialState.begin(), kInitialState.end(), state_);
}

void Sha256Stream::compress(const unsigned char* blocks, size_t count) {
    if (count == 0)
        return;
#if defined(__x86_64__)
    if (instructions_) {
        compressWithInstructions(state_, blocks, count);
        return;
    }
#endif
    compressPortable(state_, blocks, count);
}

void Sha256Stream::add(std::string_view bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t size = bytes.size();
    // An empty view may hold a null pointer, which must not reach memcpy.
    if (size == 0)
        return;
    totalBytes_ += size;
    if (pendingBytes_ > 0) {
        // With 60 bytes pending and 10 added, 4 complete the block, which is compressed, and 6 are
        // left pending. Between calls pendingBytes_ stays below 64.
        const size_t taken = std::min(size, sizeof pending_ - pendingBytes_);
        std::memcpy(pending_ + pendingBytes_, data, taken);
        pendingBytes_ += taken;
        data += taken;
        size -= taken;
        if (pendingBytes_ < sizeof pending_)
            return;
        compress(pending_, 1);
        pendingBytes_ = 0;
    }
    compress(data, size / 64);
    pendingBytes_ = size % 64;
    std::memcpy(pending_, data + size - pendingBytes_, pendingBytes_);
}

std::string Sha256Stream::hexDigest() {
    // The padding: a 1 bit, zeros up to 8 bytes before a block's end, the length in bits.
    const uint64_t bits = totalBytes_ * 8;
    unsigned char tail[128] = {0x80};
    // With 3 bytes pending, padding is 53 and 3 + 53 + 8 = 64, one block. With 60 pending there is
    // no room for the length, so padding is 60 and 60 + 60 + 8 = 128, two blocks. Either way
    // nothing stays pending and state_ is final.
    const size_t padding = (pendingBytes_ < 56 ? 56 : 120) - pendingBytes_;
    // The length is stored with its highest byte first. It was taken before add below, which
    // counts the padding into totalBytes_ as well.
    for (int i = 0; i < 8; ++i)
        tail[padding + i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    add(std::string_view(reinterpret_cast<const char*>(tail), padding + 8));
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (const uint32_t word : state_) {
        for (int shift = 28; shift >= 0; shift -= 4)
            hex += kHex[(word >> shift) & 0xf];
    }
    return hex;
}

std::optional<std::string> Sha256OfFile(const std::filesystem::path& path) {
    platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid())
        return std::nullopt;
    Sha256Stream hash;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
        if (got == 0)
            return hash.hexDigest();
        // A read interrupted by a signal is tried again; any other error gives nothing rather than
        // the digest of a part of the file.
        if (got < 0 && errno != EINTR)
            return std::nullopt;
        if (got > 0)
            hash.add(std::string_view(buffer.data(), static_cast<size_t>(got)));
    }
}

bool IsSha256Hex(std::string_view text) {
    // Uppercase digits are refused, so accepted text has the same form as hexDigest's result and
    // can be compared with it directly.
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

} // namespace kelvane
