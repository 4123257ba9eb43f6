// SPDX-License-Identifier: MIT
#include "rowdeflate.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

namespace vopplet {

namespace {

constexpr std::uint32_t min_match = 3;
constexpr std::uint32_t max_match = 258;
constexpr std::uint32_t window = 32768;
constexpr std::uint32_t window_mask = window - 1;
constexpr int hash_bits = 15;
// Tuned on bootstrap-icons, Twitter emoji and Inkscape's examples: deeper chains or inserting the
// inside of longer matches bought under 1 % in size for a third more time.
constexpr int chain_depth = 8;
constexpr std::uint32_t insert_inside_below = 64;
// A match this long is taken without looking one byte further for a longer one.
constexpr std::uint32_t lazy_below = 32;
// Symbols per block: each block gets its own Huffman codes, fitted to its part of the image.
constexpr std::size_t block_symbols = std::size_t{1} << 15;
constexpr std::size_t stored_max = 65535;

// The deflate alphabet (RFC 1951, 3.2.5).
struct Alphabet {
    std::array<std::uint16_t, max_match + 1> length_symbol{};
    std::array<std::uint8_t, max_match + 1> length_extra{};
    std::array<std::uint16_t, 29> length_base{};
    std::array<std::uint8_t, 512> distance_code_near{};  // distance - 1 below 512
    std::array<std::uint8_t, 128> distance_code_far{};   // (distance - 1) >> 8 from 512 on
    std::array<std::uint16_t, 30> distance_base{};
    std::array<std::uint8_t, 30> distance_extra{};

    Alphabet()
    {
        static constexpr std::uint16_t lbase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
        static constexpr std::uint8_t lextra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                    2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
        for (int s = 0; s < 29; ++s) {
            length_base[s] = lbase[s];
            // 258 has a code of its own, though 227 + 31 would reach it.
            const int end = s == 28 ? 259 : s == 27 ? 258 : lbase[s + 1];
            for (int l = lbase[s]; l < end; ++l) {
                length_symbol[l] = static_cast<std::uint16_t>(257 + s);
                length_extra[l] = lextra[s];
            }
        }
        static constexpr std::uint16_t dbase[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,   25,
                                                    33,   49,   65,   97,   129,  193,   257,   385,   513,  769,
                                                    1025, 1537, 2049, 3073, 4097, 6145,  8193,  12289, 16385, 24577};
        for (int c = 0; c < 30; ++c) {
            distance_base[c] = dbase[c];
            distance_extra[c] = static_cast<std::uint8_t>(c < 2 ? 0 : c / 2 - 1);
        }
        int c = 0;
        for (std::uint32_t d = 1; d <= window; ++d) {
            while (c < 29 && dbase[c + 1] <= d)
                ++c;
            if (d <= 512)
                distance_code_near[d - 1] = static_cast<std::uint8_t>(c);
            else
                distance_code_far[(d - 1) >> 8] = static_cast<std::uint8_t>(c);
        }
    }

    int distance_code(std::uint32_t d) const
    {
        return d <= 512 ? distance_code_near[d - 1] : distance_code_far[(d - 1) >> 8];
    }
};
const Alphabet alphabet;

// A literal (distance 0) or a match of `value` bytes `distance` back.
struct Symbol {
    std::uint16_t value;
    std::uint16_t distance;
};

inline std::uint32_t load32(const std::uint8_t* p)
{
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline std::uint64_t load64(const std::uint8_t* p)
{
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// How far a and b agree, from `length` (known to agree) up to `max`.
inline std::uint32_t extend(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t length, std::uint32_t max)
{
    if constexpr (std::endian::native == std::endian::little) {
        while (length + 8 <= max) {
            const std::uint64_t differ = load64(a + length) ^ load64(b + length);
            if (differ)
                return length + (static_cast<std::uint32_t>(std::countr_zero(differ)) >> 3);
            length += 8;
        }
    }
    while (length < max && a[length] == b[length])
        ++length;
    return length;
}

inline std::uint32_t hash(std::uint32_t four_bytes)
{
    return (four_bytes * 2654435761u) >> (32 - hash_bits);
}

// Bits go out least significant first, as deflate packs them. The caller sizes `out` so that it
// can never be overrun (row_deflate_bound).
class BitWriter {
public:
    explicit BitWriter(std::uint8_t* out) : begin_(out), at_(out) {}

    // At most 16 bits at a time.
    void put(std::uint32_t bits, int count)
    {
        buffer_ |= static_cast<std::uint64_t>(bits) << filled_;
        filled_ += count;
        if (filled_ >= 32) {
            const auto low = static_cast<std::uint32_t>(buffer_);
            for (int i = 0; i < 4; ++i)
                *at_++ = static_cast<std::uint8_t>(low >> (8 * i));
            buffer_ >>= 32;
            filled_ -= 32;
        }
    }

    // Pads to a whole byte and writes out what is buffered.
    void align()
    {
        while (filled_ > 0) {
            *at_++ = static_cast<std::uint8_t>(buffer_);
            buffer_ >>= 8;
            filled_ = std::max(filled_ - 8, 0);
        }
        buffer_ = 0;
    }

    void bytes(const std::uint8_t* data, std::size_t count)
    {
        // An empty input may come as a null pointer, which memcpy may not be given even for nothing.
        if (count == 0)
            return;
        std::memcpy(at_, data, count);
        at_ += count;
    }

    std::size_t written() const { return static_cast<std::size_t>(at_ - begin_); }

private:
    std::uint8_t* begin_;
    std::uint8_t* at_;
    std::uint64_t buffer_ = 0;
    int filled_ = 0;
};

// Lengths of a Huffman code for these frequencies, none longer than max_bits. At least two
// symbols get a code, so that every code is complete, as some decoders insist.
void code_lengths(const std::uint32_t* frequency, int symbols, int max_bits, std::uint8_t* lengths)
{
    struct Entry {
        std::uint32_t key;
        std::uint16_t symbol;
    };
    std::array<Entry, 286> entries;
    int used = 0;
    for (int s = 0; s < symbols; ++s)
        if (frequency[s])
            entries[used++] = {frequency[s], static_cast<std::uint16_t>(s)};
    for (int s = 0; used < 2; ++s)
        if (!frequency[s])
            entries[used++] = {1, static_cast<std::uint16_t>(s)};
    std::memset(lengths, 0, static_cast<std::size_t>(symbols));
    Entry* a = entries.data();
    std::sort(a, a + used, [](const Entry& x, const Entry& y) { return x.key < y.key || (x.key == y.key && x.symbol < y.symbol); });

    // Minimum-redundancy lengths in place (Moffat and Katajainen, "In-place calculation of
    // minimum-redundancy codes", 1995): the keys become parent links, then depths.
    const int n = used;
    int root = 0, leaf = 2;
    a[0].key += a[1].key;
    for (int next = 1; next < n - 1; ++next) {
        if (leaf >= n || a[root].key < a[leaf].key) {
            a[next].key = a[root].key;
            a[root++].key = static_cast<std::uint32_t>(next);
        } else {
            a[next].key = a[leaf++].key;
        }
        if (leaf >= n || (root < next && a[root].key < a[leaf].key)) {
            a[next].key += a[root].key;
            a[root++].key = static_cast<std::uint32_t>(next);
        } else {
            a[next].key += a[leaf++].key;
        }
    }
    a[n - 2].key = 0;
    for (int next = n - 3; next >= 0; --next)
        a[next].key = a[a[next].key].key + 1;
    int available = 1, assigned = 0, depth = 0, next = n - 1;
    root = n - 2;
    while (available > 0) {
        while (root >= 0 && static_cast<int>(a[root].key) == depth) {
            ++assigned;
            --root;
        }
        while (available > assigned) {
            a[next--].key = static_cast<std::uint32_t>(depth);
            --available;
        }
        available = 2 * assigned;
        ++depth;
        assigned = 0;
    }

    // Too long codes are shortened, and others lengthened until the code is complete again.
    std::array<std::uint32_t, 33> count{};
    for (int i = 0; i < n; ++i)
        ++count[std::min<std::uint32_t>(a[i].key, 32)];
    for (int len = max_bits + 1; len <= 32; ++len) {
        count[max_bits] += count[len];
        count[len] = 0;
    }
    std::uint32_t kraft = 0;
    for (int len = max_bits; len > 0; --len)
        kraft += count[len] << (max_bits - len);
    while (kraft != (1u << max_bits)) {
        --count[max_bits];
        for (int len = max_bits - 1; len > 0; --len)
            if (count[len]) {
                --count[len];
                count[len + 1] += 2;
                break;
            }
        --kraft;
    }
    // The most frequent symbols, at the end of the sorted list, get the shortest codes.
    int j = n;
    for (int len = 1; len <= max_bits; ++len)
        for (std::uint32_t k = count[len]; k > 0; --k)
            lengths[a[--j].symbol] = static_cast<std::uint8_t>(len);
}

// Canonical codes (RFC 1951, 3.2.2), bit-reversed for writing least significant bit first.
void canonical_codes(const std::uint8_t* lengths, int symbols, std::uint16_t* codes)
{
    std::array<std::uint16_t, 16> count{}, next{};
    for (int s = 0; s < symbols; ++s)
        ++count[lengths[s]];
    count[0] = 0;
    std::uint16_t code = 0;
    for (int bits = 1; bits < 16; ++bits) {
        code = static_cast<std::uint16_t>((code + count[bits - 1]) << 1);
        next[bits] = code;
    }
    for (int s = 0; s < symbols; ++s) {
        const int len = lengths[s];
        std::uint16_t c = len ? next[len]++ : 0, reversed = 0;
        for (int i = 0; i < len; ++i) {
            reversed = static_cast<std::uint16_t>(reversed << 1 | (c & 1));
            c >>= 1;
        }
        codes[s] = reversed;
    }
}

void write_stored(BitWriter& bits, const std::uint8_t* data, std::size_t size, bool last)
{
    do {
        const std::size_t part = std::min(size, stored_max);
        size -= part;
        bits.put(last && size == 0 ? 1 : 0, 1);
        bits.put(0, 2);
        bits.align();
        const std::uint8_t header[4] = {static_cast<std::uint8_t>(part), static_cast<std::uint8_t>(part >> 8),
                                        static_cast<std::uint8_t>(~part), static_cast<std::uint8_t>(~part >> 8)};
        bits.bytes(header, 4);
        bits.bytes(data, part);
        data += part;
    } while (size > 0);
}

// One block of symbols covering `data` (`size` bytes): with its own Huffman codes, or stored when
// that would be smaller, so that nothing grows by more than the stored blocks' headers.
void write_block(BitWriter& bits, const Symbol* symbols, std::size_t count, const std::uint8_t* data,
                 std::size_t size, bool last)
{
    std::array<std::uint32_t, 286> lfreq{};
    std::array<std::uint32_t, 30> dfreq{};
    std::uint64_t extra_bits = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const Symbol s = symbols[i];
        if (s.distance == 0) {
            ++lfreq[s.value];
            continue;
        }
        ++lfreq[alphabet.length_symbol[s.value]];
        const int dc = alphabet.distance_code(s.distance);
        ++dfreq[dc];
        extra_bits += alphabet.length_extra[s.value] + alphabet.distance_extra[dc];
    }
    lfreq[256] = 1;  // the end of the block

    std::array<std::uint8_t, 286 + 30> lengths;
    code_lengths(lfreq.data(), 286, 15, lengths.data());
    code_lengths(dfreq.data(), 30, 15, lengths.data() + 286);
    int hlit = 286;
    while (hlit > 257 && !lengths[hlit - 1])
        --hlit;
    int hdist = 30;
    while (hdist > 1 && !lengths[286 + hdist - 1])
        --hdist;

    // The code lengths themselves, run-length coded (RFC 1951, 3.2.7).
    std::array<std::uint8_t, 286 + 30> all;
    std::memcpy(all.data(), lengths.data(), static_cast<std::size_t>(hlit));
    std::memcpy(all.data() + hlit, lengths.data() + 286, static_cast<std::size_t>(hdist));
    const int total = hlit + hdist;
    struct Run {
        std::uint8_t symbol, extra;
    };
    std::array<Run, 286 + 30> runs;
    int run_count = 0;
    std::array<std::uint32_t, 19> cfreq{};
    for (int i = 0; i < total;) {
        const std::uint8_t v = all[i];
        int run = 1;
        while (i + run < total && all[i + run] == v)
            ++run;
        i += run;
        if (v == 0) {
            for (; run >= 11; run -= std::min(run, 138))
                runs[run_count++] = {18, static_cast<std::uint8_t>(std::min(run, 138) - 11)};
            if (run >= 3) {
                runs[run_count++] = {17, static_cast<std::uint8_t>(run - 3)};
                run = 0;
            }
        } else {
            runs[run_count++] = {v, 0};
            for (--run; run >= 3; run -= std::min(run, 6))
                runs[run_count++] = {16, static_cast<std::uint8_t>(std::min(run, 6) - 3)};
        }
        for (; run > 0; --run)
            runs[run_count++] = {v, 0};
    }
    for (int i = 0; i < run_count; ++i)
        ++cfreq[runs[i].symbol];
    std::array<std::uint8_t, 19> clengths;
    code_lengths(cfreq.data(), 19, 7, clengths.data());
    static constexpr std::uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    int hclen = 19;
    while (hclen > 4 && !clengths[order[hclen - 1]])
        --hclen;

    std::uint64_t cost = 3 + 5 + 5 + 4 + 3 * static_cast<std::uint64_t>(hclen) + extra_bits;
    for (int i = 0; i < run_count; ++i)
        cost += clengths[runs[i].symbol] + (runs[i].symbol == 16 ? 2 : runs[i].symbol == 17 ? 3 : runs[i].symbol == 18 ? 7 : 0);
    for (int s = 0; s < 286; ++s)
        cost += static_cast<std::uint64_t>(lfreq[s]) * lengths[s];
    for (int s = 0; s < 30; ++s)
        cost += static_cast<std::uint64_t>(dfreq[s]) * lengths[286 + s];
    const std::uint64_t stored_cost = 8 * (static_cast<std::uint64_t>(size) + 5 * (size / stored_max + 1)) + 8;
    if (stored_cost <= cost) {
        write_stored(bits, data, size, last);
        return;
    }

    std::array<std::uint16_t, 286> lcodes;
    std::array<std::uint16_t, 30> dcodes;
    std::array<std::uint16_t, 19> ccodes;
    canonical_codes(lengths.data(), 286, lcodes.data());
    canonical_codes(lengths.data() + 286, 30, dcodes.data());
    canonical_codes(clengths.data(), 19, ccodes.data());
    const std::uint8_t* dlengths = lengths.data() + 286;

    bits.put(last ? 1 : 0, 1);
    bits.put(2, 2);
    bits.put(static_cast<std::uint32_t>(hlit - 257), 5);
    bits.put(static_cast<std::uint32_t>(hdist - 1), 5);
    bits.put(static_cast<std::uint32_t>(hclen - 4), 4);
    for (int i = 0; i < hclen; ++i)
        bits.put(clengths[order[i]], 3);
    for (int i = 0; i < run_count; ++i) {
        const Run r = runs[i];
        bits.put(ccodes[r.symbol], clengths[r.symbol]);
        if (r.symbol >= 16)
            bits.put(r.extra, r.symbol == 16 ? 2 : r.symbol == 17 ? 3 : 7);
    }
    for (std::size_t i = 0; i < count; ++i) {
        const Symbol s = symbols[i];
        if (s.distance == 0) {
            bits.put(lcodes[s.value], lengths[s.value]);
            continue;
        }
        const int ls = alphabet.length_symbol[s.value];
        bits.put(lcodes[ls], lengths[ls]);
        if (alphabet.length_extra[s.value])
            bits.put(s.value - alphabet.length_base[ls - 257], alphabet.length_extra[s.value]);
        const int dc = alphabet.distance_code(s.distance);
        bits.put(dcodes[dc], dlengths[dc]);
        if (alphabet.distance_extra[dc])
            bits.put(s.distance - alphabet.distance_base[dc], alphabet.distance_extra[dc]);
    }
    bits.put(lcodes[256], lengths[256]);
}

// The match finder's tables, kept per thread: clearing 256 KB for each icon would cost as much as
// compressing it. Positions are stored offset by a count that grows with every call, so that what
// an earlier call left is told apart without clearing.
struct Finder {
    std::vector<std::uint32_t> head = std::vector<std::uint32_t>(std::size_t{1} << hash_bits, 0);
    std::vector<std::uint32_t> chain = std::vector<std::uint32_t>(window, 0);
    std::vector<Symbol> symbols = std::vector<Symbol>(block_symbols);
    std::uint64_t next_base = 1;

    std::uint32_t begin(std::size_t size)
    {
        if (next_base + size + 1 >= UINT32_MAX) {
            std::fill(head.begin(), head.end(), 0);
            std::fill(chain.begin(), chain.end(), 0);
            next_base = 1;
        }
        const auto base = static_cast<std::uint32_t>(next_base);
        next_base += size + 1;
        return base;
    }
};

class Parser {
public:
    Parser(Finder& finder, const std::uint8_t* in, std::size_t size, std::size_t row_bytes, std::size_t pixel_bytes)
        : f_(finder), in_(in), size_(size), base_(finder.begin(size))
    {
        for (std::size_t d : {std::size_t{1}, pixel_bytes, row_bytes, row_bytes - pixel_bytes, row_bytes + pixel_bytes}) {
            if (d == 0 || d > window)
                continue;
            if (std::find(fixed_, fixed_ + fixed_count_, d) == fixed_ + fixed_count_)
                fixed_[fixed_count_++] = static_cast<std::uint32_t>(d);
        }
    }

    // The longest match at p (0 if under min_match), its distance in `distance`; notes p in the
    // hash chains.
    std::uint32_t longest(std::size_t p, std::uint32_t& distance)
    {
        if (size_ - p < 4)
            return 0;
        const auto max = static_cast<std::uint32_t>(std::min<std::size_t>(max_match, size_ - p));
        const std::uint32_t here = load32(in_ + p);
        std::uint32_t best = 0;
        for (int k = 0; k < fixed_count_; ++k) {
            const std::uint32_t d = fixed_[k];
            if (d > p)
                continue;
            const std::uint8_t* there = in_ + p - d;
            if (load32(there) != here) {
                if (best < min_match && there[0] == in_[p] && there[1] == in_[p + 1] && there[2] == in_[p + 2]) {
                    best = min_match;
                    distance = d;
                }
                continue;
            }
            const std::uint32_t len = extend(in_ + p, in_ + p - d, 4, max);
            if (len > best) {
                best = len;
                distance = d;
                if (len == max)
                    break;
            }
        }
        const std::uint32_t h = hash(here);
        std::uint32_t stored = f_.head[h];
        const std::uint32_t self = base_ + static_cast<std::uint32_t>(p);
        f_.head[h] = self;
        f_.chain[p & window_mask] = stored;
        if (best == max)
            return best;
        // Entries are checked, not trusted: the chain is a ring, and positions inside long matches
        // are never noted, so a link may be stale. Only ever earlier, in the window, and agreeing.
        for (std::uint32_t last = self, depth = 0; depth < chain_depth && stored >= base_ && stored < last; ++depth) {
            const std::size_t c = stored - base_;
            if (p - c > window)
                break;
            if (load32(in_ + c) == here) {
                const std::uint32_t len = extend(in_ + p, in_ + c, 4, max);
                if (len > best) {
                    best = len;
                    distance = static_cast<std::uint32_t>(p - c);
                    if (len == max)
                        break;
                }
            }
            last = stored;
            stored = f_.chain[c & window_mask];
        }
        return best;
    }

    void note(std::size_t p)
    {
        if (size_ - p < 4)
            return;
        const std::uint32_t h = hash(load32(in_ + p));
        f_.chain[p & window_mask] = f_.head[h];
        f_.head[h] = base_ + static_cast<std::uint32_t>(p);
    }

private:
    Finder& f_;
    const std::uint8_t* in_;
    std::size_t size_;
    std::uint32_t base_;
    std::uint32_t fixed_[5] = {};
    int fixed_count_ = 0;
};

}  // namespace

std::size_t row_deflate_bound(std::size_t size)
{
    // The zlib header and checksum, stored blocks' headers at worst, and the bit writer's last word.
    return size + 5 * (size / stored_max + 2) + 6 * (size / block_symbols + 2) + 64;
}

std::size_t row_deflate(const std::uint8_t* in, std::size_t size, std::size_t row_bytes, std::size_t pixel_bytes,
                        std::uint8_t* out)
{
    thread_local Finder finder;
    Parser parser(finder, in, size, row_bytes, pixel_bytes);
    out[0] = 0x78;  // deflate, 32 KiB window
    out[1] = 0x5e;  // no preset dictionary; the header's check bits make 0x785e a multiple of 31
    BitWriter bits(out + 2);
    Symbol* symbols = finder.symbols.data();
    std::size_t count = 0, block_start = 0, i = 0;
    while (i < size) {
        std::uint32_t distance = 0;
        std::uint32_t length = parser.longest(i, distance);
        std::size_t noted_to = i + 1;
        if (length >= min_match && length < lazy_below && i + 1 < size) {
            std::uint32_t next_distance = 0;
            const std::uint32_t next = parser.longest(i + 1, next_distance);
            noted_to = i + 2;
            if (next > length) {
                symbols[count++] = {in[i], 0};
                ++i;
                length = next;
                distance = next_distance;
                if (count == block_symbols) {
                    write_block(bits, symbols, count, in + block_start, i - block_start, false);
                    count = 0;
                    block_start = i;
                }
            }
        }
        if (length >= min_match) {
            symbols[count++] = {static_cast<std::uint16_t>(length), static_cast<std::uint16_t>(distance)};
            if (length < insert_inside_below)
                for (std::size_t q = std::max(noted_to, i + 1); q < i + length; ++q)
                    parser.note(q);
            i += length;
        } else {
            symbols[count++] = {in[i], 0};
            ++i;
        }
        if (count == block_symbols) {
            write_block(bits, symbols, count, in + block_start, i - block_start, i == size);
            count = 0;
            block_start = i;
        }
    }
    if (count > 0 || size == 0 || block_start < size)
        write_block(bits, symbols, count, in + block_start, size - block_start, true);
    bits.align();
    std::size_t length = 2 + bits.written();
    const std::uint32_t adler = size == 0 ? 1 : libdeflate_adler32(1, in, size);
    for (int shift = 24; shift >= 0; shift -= 8)
        out[length++] = static_cast<std::uint8_t>(adler >> shift);
    return length;
}

}  // namespace vopplet
