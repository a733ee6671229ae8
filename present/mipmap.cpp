// Mipmap level 1 and the blend of levels 0 and 1, on the CPU.
#include "present/mipmap.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

// Byte-wise average of two pixels, rounding halves up.
static inline uint32_t media(uint32_t a, uint32_t b)
{
    return (a | b) - (((a ^ b) & 0xFEFEFEFEu) >> 1);
}

// The 2x2 block's level-1 texel.
static inline uint32_t blocco(const uint32_t *r0, const uint32_t *r1, int x)
{
    return media(media(r0[2 * x], r0[2 * x + 1]), media(r1[2 * x], r1[2 * x + 1]));
}

// One byte of a blended toward b by peso/256.
static inline uint32_t fondi(uint32_t a, uint32_t b, uint32_t peso)
{
    uint32_t out = 0;
    for (int s = 0; s < 32; s += 8) {
        uint32_t x = (a >> s) & 255, y = (b >> s) & 255;
        out |= ((x * (256 - peso) + y * peso + 128) >> 8) << s;
    }
    return out;
}

void fai_livello1(const uint32_t *src, int w, int h, std::vector<uint32_t> &out)
{
    int w1 = w / 2, h1 = h / 2;
    out.resize((size_t)w1 * h1);
    for (int y = 0; y < h1; y++) {
        const uint32_t *r0 = src + (size_t)(2 * y) * w, *r1 = r0 + w;
        uint32_t *d = &out[(size_t)y * w1];
        for (int x = 0; x < w1; x++) d[x] = blocco(r0, r1, x);
    }
}

#ifdef __SSE2__
static inline __m128i media4(__m128i a, __m128i b)
{
    __m128i low = _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8((char)0xFE));
    return _mm_sub_epi8(_mm_or_si128(a, b), _mm_srli_epi32(low, 1));
}

// Four pixels' bytes blended toward b's: (a * (256 - peso) + b * peso + 128) >> 8 in 16 bits.
static inline __m128i fondi4(__m128i a, __m128i b, __m128i pa, __m128i pb)
{
    __m128i zero = _mm_setzero_si128(), half = _mm_set1_epi16(128);
    __m128i lo = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(a, zero), pa),
                                             _mm_mullo_epi16(_mm_unpacklo_epi8(b, zero), pb)), half);
    __m128i hi = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(a, zero), pa),
                                             _mm_mullo_epi16(_mm_unpackhi_epi8(b, zero), pb)), half);
    return _mm_packus_epi16(_mm_srli_epi16(lo, 8), _mm_srli_epi16(hi, 8));
}
#endif

void fondi_livelli(const uint32_t *src, int w, int h, int peso, std::vector<uint32_t> &out)
{
    out.resize((size_t)w * h);
    for (int y = 0; y + 1 < h; y += 2) {
        const uint32_t *r0 = src + (size_t)y * w, *r1 = r0 + w;
        uint32_t *d0 = &out[(size_t)y * w], *d1 = d0 + w;
        int x = 0;
#ifdef __SSE2__
        __m128i pa = _mm_set1_epi16((short)(256 - peso)), pb = _mm_set1_epi16((short)peso);
        for (; x + 4 <= w; x += 4) {  // two blocks at a time
            __m128i p = _mm_loadu_si128((const __m128i *)(r0 + x));
            __m128i q = _mm_loadu_si128((const __m128i *)(r1 + x));
            // Each pixel paired with its block neighbour, so the averages come out broadcast.
            __m128i hp = media4(_mm_shuffle_epi32(p, _MM_SHUFFLE(2, 2, 0, 0)), _mm_shuffle_epi32(p, _MM_SHUFFLE(3, 3, 1, 1)));
            __m128i hq = media4(_mm_shuffle_epi32(q, _MM_SHUFFLE(2, 2, 0, 0)), _mm_shuffle_epi32(q, _MM_SHUFFLE(3, 3, 1, 1)));
            __m128i b = media4(hp, hq);
            _mm_storeu_si128((__m128i *)(d0 + x), fondi4(p, b, pa, pb));
            _mm_storeu_si128((__m128i *)(d1 + x), fondi4(q, b, pa, pb));
        }
#endif
        for (; x + 2 <= w; x += 2) {
            uint32_t b = blocco(r0, r1, x / 2);
            d0[x] = fondi(r0[x], b, peso);
            d0[x + 1] = fondi(r0[x + 1], b, peso);
            d1[x] = fondi(r1[x], b, peso);
            d1[x + 1] = fondi(r1[x + 1], b, peso);
        }
    }
}
