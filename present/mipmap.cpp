// Mipmap level 1, the blend of levels 0 and 1, and the window image of a probed view, on the CPU.
#include "present/present_internal.h"

#include <algorithm>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace presentation {

// Byte-wise average of two pixels, rounding halves up.
static inline uint32_t average(uint32_t a, uint32_t b)
{
    // Equals (a + b + 1) / 2 in each byte: a | b is a & b plus a ^ b, and taking away half of a ^
    // b leaves a & b plus that half rounded up. For bytes 3 and 4: 7 - (7 >> 1) = 4. No byte
    // borrows from the next, and the 0xFE mask keeps each byte's low bit from shifting into the
    // byte below.
    return (a | b) - (((a ^ b) & 0xFEFEFEFEu) >> 1);
}

// The 2x2 block's level-1 texel.
static inline uint32_t block_texel(const uint32_t *r0, const uint32_t *r1, int x)
{
    // Rounds twice, along the row and then across the rows, so it can differ from the rounded mean
    // of four. For rows 0,1 and 0,0 it gives average(1, 0) = 1, where the mean is 0.25.
    return average(average(r0[2 * x], r0[2 * x + 1]), average(r1[2 * x], r1[2 * x + 1]));
}

// a blended toward b by weight/256, byte by byte.
static inline uint32_t blend(uint32_t a, uint32_t b, uint32_t weight)
{
    uint32_t out = 0;
    for (int s = 0; s < 32; s += 8) {
        uint32_t x = (a >> s) & 255, y = (b >> s) & 255;
        // Weight 0 gives a and 256 gives b. For 100 toward 200 at weight 128: (12800 + 25600 +
        // 128) >> 8 = 150. The sum is at most 255 * 256 + 128, so it never reaches the next byte.
        out |= ((x * (256 - weight) + y * weight + 128) >> 8) << s;
    }
    return out;
}

void make_level1(const uint32_t *src, int w, int h, std::vector<uint32_t> &out)
{
    // An odd last column or row has no block and is dropped, and a side below 2 gives an empty
    // level.
    int w1 = w / 2, h1 = h / 2;
    out.resize((size_t)w1 * h1);
    for (int y = 0; y < h1; y++) {
        const uint32_t *r0 = src + (size_t)(2 * y) * w, *r1 = r0 + w;
        uint32_t *d = &out[(size_t)y * w1];
        for (int x = 0; x < w1; x++) d[x] = block_texel(r0, r1, x);
    }
}

#ifdef __SSE2__
__attribute__((always_inline)) static inline __m128i average4(__m128i a, __m128i b)
{
    // The shift is per 32-bit lane, but the 0xFE mask clears each byte's low bit first, so no bit
    // crosses into the byte below, exactly as in average.
    __m128i low = _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8((char)0xFE));
    return _mm_sub_epi8(_mm_or_si128(a, b), _mm_srli_epi32(low, 1));
}

// Four pixels' bytes blended toward b's: (a * (256 - weight) + b * weight + 128) >> 8 in 16 bits.
__attribute__((always_inline)) static inline __m128i blend4(__m128i a, __m128i b, __m128i pa, __m128i pb)
{
    __m128i zero = _mm_setzero_si128(), half = _mm_set1_epi16(128);
    __m128i lo = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(a, zero), pa),
                                             _mm_mullo_epi16(_mm_unpacklo_epi8(b, zero), pb)), half);
    __m128i hi = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(a, zero), pa),
                                             _mm_mullo_epi16(_mm_unpackhi_epi8(b, zero), pb)), half);
    // Each 16-bit sum is at most 65408, so mullo and the logical shift lose nothing, and packus
    // never saturates a result of at most 255. Weight 256 gives pa 0 and pb 256, which a short
    // holds.
    return _mm_packus_epi16(_mm_srli_epi16(lo, 8), _mm_srli_epi16(hi, 8));
}
#endif

// The AVX2 form only in optimised builds: unoptimised, every 32-byte value goes through memory,
// which AddressSanitizer checks the slow way.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && defined(__OPTIMIZE__)
#include <immintrin.h>
// Tested by blend_row_pair to choose whether the eight-pixel pass runs first.
#define HAVE_AVX2_FORM 1

// The same as blend4, eight pixels at a time.
__attribute__((target("avx2"), always_inline)) static inline __m256i blend8(__m256i a, __m256i b, __m256i pa, __m256i pb)
{
    __m256i zero = _mm256_setzero_si256(), half = _mm256_set1_epi16(128);
    __m256i lo = _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(a, zero), pa),
                                                   _mm256_mullo_epi16(_mm256_unpacklo_epi8(b, zero), pb)), half);
    __m256i hi = _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(a, zero), pa),
                                                   _mm256_mullo_epi16(_mm256_unpackhi_epi8(b, zero), pb)), half);
    return _mm256_packus_epi16(_mm256_srli_epi16(lo, 8), _mm256_srli_epi16(hi, 8));
}

__attribute__((target("avx2"), always_inline)) static inline __m256i average8(__m256i a, __m256i b)
{
    __m256i low = _mm256_and_si256(_mm256_xor_si256(a, b), _mm256_set1_epi8((char)0xFE));
    return _mm256_sub_epi8(_mm256_or_si256(a, b), _mm256_srli_epi32(low, 1));
}

// Blends the first texels of a row pair eight at a time; returns how many it did.
__attribute__((target("avx2"))) static int blend_row_pair_avx2(const uint32_t *r0, const uint32_t *r1, int w,
                                                                int weight, uint32_t keep_bits, uint32_t set_bits,
                                                                uint32_t *d0, uint32_t *d1)
{
    __m256i pa = _mm256_set1_epi16((short)(256 - weight)), pb = _mm256_set1_epi16((short)weight);
    __m256i keep = _mm256_set1_epi32((int)keep_bits), bits = _mm256_set1_epi32((int)set_bits);
    int x = 0;
    for (; x + 8 <= w; x += 8) {  // four blocks at a time
        __m256i p = _mm256_loadu_si256((const __m256i *)(r0 + x));
        __m256i q = _mm256_loadu_si256((const __m256i *)(r1 + x));
        // The shuffles act within each 128-bit half, so each half holds two blocks. Pairing
        // p0,p0,p2,p2 with p1,p1,p3,p3 gives each block's row average in both of its pixels;
        // averaging hp with hq then gives the block texel beside each pixel.
        __m256i hp = average8(_mm256_shuffle_epi32(p, _MM_SHUFFLE(2, 2, 0, 0)), _mm256_shuffle_epi32(p, _MM_SHUFFLE(3, 3, 1, 1)));
        __m256i hq = average8(_mm256_shuffle_epi32(q, _MM_SHUFFLE(2, 2, 0, 0)), _mm256_shuffle_epi32(q, _MM_SHUFFLE(3, 3, 1, 1)));
        __m256i b = average8(hp, hq);
        _mm256_storeu_si256((__m256i *)(d0 + x), _mm256_or_si256(_mm256_and_si256(blend8(p, b, pa, pb), keep), bits));
        _mm256_storeu_si256((__m256i *)(d1 + x), _mm256_or_si256(_mm256_and_si256(blend8(q, b, pa, pb), keep), bits));
    }
    // A multiple of 8, so the narrower passes that go on from it start on a block boundary.
    return x;
}

// Asked once, as statics are initialised, rather than on every row pair.
static const bool cpu_has_avx2 = __builtin_cpu_supports("avx2");
#endif

void blend_row_pair(const uint32_t *r0, const uint32_t *r1, int w, int weight, uint32_t keep_bits, uint32_t set_bits,
                    uint32_t *d0, uint32_t *d1)
{
    // x carries over from the AVX2 pass to the SSE pass to the scalar one. Each pass takes what
    // the last left, and with an odd w the last pixel of each row is never written.
    int x = 0;
#ifdef HAVE_AVX2_FORM
    if (cpu_has_avx2) x = blend_row_pair_avx2(r0, r1, w, weight, keep_bits, set_bits, d0, d1);
#endif
#ifdef __SSE2__
    __m128i pa = _mm_set1_epi16((short)(256 - weight)), pb = _mm_set1_epi16((short)weight);
    __m128i keep = _mm_set1_epi32((int)keep_bits), bits = _mm_set1_epi32((int)set_bits);
    for (; x + 4 <= w; x += 4) {  // two blocks at a time
        __m128i p = _mm_loadu_si128((const __m128i *)(r0 + x));
        __m128i q = _mm_loadu_si128((const __m128i *)(r1 + x));
        // Each pixel paired with its block neighbour, so the averages come out broadcast.
        __m128i hp = average4(_mm_shuffle_epi32(p, _MM_SHUFFLE(2, 2, 0, 0)), _mm_shuffle_epi32(p, _MM_SHUFFLE(3, 3, 1, 1)));
        __m128i hq = average4(_mm_shuffle_epi32(q, _MM_SHUFFLE(2, 2, 0, 0)), _mm_shuffle_epi32(q, _MM_SHUFFLE(3, 3, 1, 1)));
        __m128i b = average4(hp, hq);
        _mm_storeu_si128((__m128i *)(d0 + x), _mm_or_si128(_mm_and_si128(blend4(p, b, pa, pb), keep), bits));
        _mm_storeu_si128((__m128i *)(d1 + x), _mm_or_si128(_mm_and_si128(blend4(q, b, pa, pb), keep), bits));
    }
#endif
    for (; x + 2 <= w; x += 2) {
        // x is even here, so x / 2 is the block's index.
        uint32_t b = block_texel(r0, r1, x / 2);
        d0[x] = (blend(r0[x], b, weight) & keep_bits) | set_bits;
        d0[x + 1] = (blend(r0[x + 1], b, weight) & keep_bits) | set_bits;
        d1[x] = (blend(r1[x], b, weight) & keep_bits) | set_bits;
        d1[x + 1] = (blend(r1[x + 1], b, weight) & keep_bits) | set_bits;
    }
}

void blend_levels(const uint32_t *src, int w, int h, int weight, std::vector<uint32_t> &out)
{
    // With an odd h the last row is not written, nor with an odd w the last column. These keep
    // what out held before, or zero where resize grew it.
    out.resize((size_t)w * h);
    for (int y = 0; y + 1 < h; y += 2) {
        const uint32_t *r0 = src + (size_t)y * w;
        // No mask and no bits set, so alpha is blended like the colour bytes.
        blend_row_pair(r0, r0 + w, w, weight, ~0u, 0, &out[(size_t)y * w], &out[(size_t)(y + 1) * w]);
    }
}

// Returns the least weight from 0 to 256 at which each drawn pixel's colour equals its texel
// blended toward its level-1 texel, or -1. With no pixel drawn, weight 0 already fits.
int weight_explaining(const probe &p, const uint32_t *picture, const uint32_t *level1, int W, int H)
{
    size_t n = p.texel_names.size();
    if (p.shown.size() != n || W < 2 || H < 2) return -1;
    // The pixels drawn, each with its texel and the level-1 texel above it.
    std::vector<uint32_t> a, b, shown;
    for (size_t k = 0; k < n; k++) {
        uint32_t name = p.texel_names[k] & 0xFFFFFF;
        if (name == 0) continue;
        // A name is 1 plus the texel's column in the low 12 bits and its row in the next 12; 0
        // means no texel was drawn there. Name 0x2005 gives i = 4 and j = 2.
        int i = (int)((name - 1) & 0xFFF), j = (int)((name - 1) >> 12);
        if (i >= W || j >= H) return -1;
        a.push_back(picture[(size_t)j * W + i]);
        b.push_back(level1[(size_t)(j / 2) * (W / 2) + i / 2]);
        shown.push_back(p.shown[k]);
    }
    for (int weight = 0; weight <= 256; weight++) {
        bool all = true;
        for (size_t k = 0; k < a.size() && all; k++)
            all = ((blend(a[k], b[k], (uint32_t)weight) ^ shown[k]) & 0xFFFFFF) == 0;
        if (all) return weight;
    }
    return -1;
}

bool map_from_probe(const probe &p, int W, int H, pixel_map &out)
{
    if (p.fw < 1 || p.fh < 1 || p.texel_names.size() != (size_t)p.fw * p.fh) return false;
    const std::vector<uint32_t> &names = p.texel_names;
    auto drawn = [&](int x, int y) { return (names[(size_t)y * p.fw + x] & 0xFFFFFF) != 0; };
    // Starts past every index, so x1 still -1 afterwards means no pixel was drawn.
    int x0 = p.fw, y0 = p.fh, x1 = -1, y1 = -1;
    for (int y = 0; y < p.fh; y++)
        for (int x = 0; x < p.fw; x++)
            if (drawn(x, y)) {
                x0 = std::min(x0, x); x1 = std::max(x1, x);
                y0 = std::min(y0, y); y1 = std::max(y1, y);
            }
    if (x1 < 0) return false;
    pixel_map m;
    m.x0 = x0; m.y0 = y0; m.w = x1 - x0 + 1; m.h = y1 - y0 + 1;
    m.column.resize(m.w);
    m.row.resize(m.h);
    // Taken from the rectangle's top row and left column. The loop below requires every pixel to
    // agree with them.
    for (int x = 0; x < m.w; x++) m.column[x] = (int)(((names[(size_t)y0 * p.fw + x0 + x] & 0xFFFFFF) - 1) & 0xFFF);
    for (int y = 0; y < m.h; y++) m.row[y] = (int)(((names[(size_t)(y0 + y) * p.fw + x0] & 0xFFFFFF) - 1) >> 12);
    // Every pixel of the rectangle drawn, and from its column's and its row's texel.
    for (int y = 0; y < m.h; y++) {
        if (m.row[y] < 0 || m.row[y] >= H) return false;
        for (int x = 0; x < m.w; x++) {
            uint32_t name = names[(size_t)(y0 + y) * p.fw + x0 + x] & 0xFFFFFF;
            if (name != ((uint32_t)(m.column[x] | m.row[y] << 12) + 1) || m.column[x] >= W) return false;
        }
    }
    // out is written only when the whole map checks.
    out = std::move(m);
    return true;
}

void compose(const pixel_map &m, const uint32_t *const *texel_rows, int W, int H, int weight, uint32_t alpha,
             uint32_t *out, int first_row, int end_row)
{
    // Runs of window columns that show consecutive texel columns: each a copy.
    struct run { int x, i, n; };
    std::vector<run> runs;
    // Columns 5, 6, 7, 9 at window x 0..3 give the runs {0, 5, 3} and {3, 9, 1}.
    for (int x = 0; x < m.w; x++) {
        if (!runs.empty() && m.column[x] == runs.back().i + runs.back().n && x == runs.back().x + runs.back().n)
            runs.back().n++;
        else
            runs.push_back({x, m.column[x], 1});
    }
    std::vector<uint32_t> pair((size_t)2 * W);
    // Blocks pair texel rows 2k and 2k + 1, so one blend serves both rows. Window rows that show
    // texels of the same pair reuse it without blending again.
    int blended = -1;  // the texel row pair now in pair
    uint32_t top = alpha << 24;
    for (int y = first_row; y < end_row; y++) {
        int j = m.row[y];
        if ((j & ~1) != blended) {
            blended = j & ~1;
            // With an odd H the last even row has no partner and stands in for itself.
            const uint32_t *r0 = texel_rows[blended], *r1 = texel_rows[blended + 1 < H ? blended + 1 : blended];
            // The blended alpha is masked off and replaced by the caller's alpha in the top byte.
            blend_row_pair(r0, r1, W, weight, 0x00FFFFFFu, top, pair.data(), pair.data() + W);
        }
        const uint32_t *from = pair.data() + (size_t)(j & 1) * W;
        uint32_t *to = out + (size_t)y * m.w;
        // Output rows are m.w pixels wide, and each run is one copy of n 4-byte pixels.
        for (const run &r : runs) std::memcpy(to + r.x, from + r.i, (size_t)r.n * 4);
    }
}

}  // namespace presentation
