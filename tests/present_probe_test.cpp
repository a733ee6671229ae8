// renderGL's pure steps, on pixels in memory: which blend weight explains what a probe shows,
// which texel each window pixel shows, and the window image made from that map.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "present/present_internal.h"

using namespace presentation;

namespace {

// One byte of a blended toward b, as a filter sampling two mipmap levels does.
uint32_t blended(uint32_t a, uint32_t b, int weight)
{
    uint32_t out = 0;
    for (int s = 0; s < 32; s += 8) {
        uint32_t x = a >> s & 255, y = b >> s & 255;
        out |= ((x * (256 - weight) + y * weight + 128) >> 8) << s;
    }
    return out;
}

std::vector<uint32_t> random_texels(int n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<uint32_t> v(n);
    for (uint32_t &p : v) p = rng();
    return v;
}

// A probe of a W x H texture drawn shrunk into a fw x fh frame with a border: texel names as
// nearest sampling would give them, and the picture shown with the given blend weight.
probe shrunk_probe(const std::vector<uint32_t> &picture, const std::vector<uint32_t> &level1, int W, int H, int fw,
                   int fh, int border_x, int border_y, int weight)
{
    probe p;
    p.fw = fw;
    p.fh = fh;
    p.texel_names.assign((size_t)fw * fh, 0);
    p.shown.assign((size_t)fw * fh, 0);
    int w = fw - 2 * border_x, h = fh - 2 * border_y;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            int i = (int)((x + 0.5) * W / w), j = (int)((y + 0.5) * H / h);
            size_t k = (size_t)(y + border_y) * fw + x + border_x;
            p.texel_names[k] = (uint32_t)(i | j << 12) + 1;
            p.shown[k] = blended(picture[(size_t)j * W + i], level1[(size_t)(j / 2) * (W / 2) + i / 2], weight);
        }
    return p;
}

}  // namespace

TEST(renderGL, ProbeWeightIsTheOneThatExplainsEveryPixel)
{
    const int W = 64, H = 48;
    std::vector<uint32_t> picture = random_texels(W * H, 1), level1;
    make_level1(picture.data(), W, H, level1);
    for (int weight : {0, 1, 2, 77, 128, 200, 256}) {
        probe p = shrunk_probe(picture, level1, W, H, 70, 50, 4, 3, weight);
        EXPECT_EQ(weight_explaining(p, picture.data(), level1.data(), W, H), weight) << "weight " << weight;
    }
    // One pixel no weight explains, a texel name outside the texture, a probe of the wrong size.
    probe p = shrunk_probe(picture, level1, W, H, 70, 50, 4, 3, 2);
    probe off = p;
    off.shown[(size_t)25 * 70 + 30] ^= 0x80;
    EXPECT_EQ(weight_explaining(off, picture.data(), level1.data(), W, H), -1);
    probe outside = p;
    outside.texel_names[(size_t)25 * 70 + 30] = (uint32_t)(W | 0 << 12) + 1;
    EXPECT_EQ(weight_explaining(outside, picture.data(), level1.data(), W, H), -1);
    probe cut = p;
    cut.shown.pop_back();
    EXPECT_EQ(weight_explaining(cut, picture.data(), level1.data(), W, H), -1);
}

TEST(renderGL, ProbeMapGivesTheRectangleAndEachColumnsAndRowsTexel)
{
    const int W = 64, H = 48;
    std::vector<uint32_t> picture = random_texels(W * H, 2), level1;
    make_level1(picture.data(), W, H, level1);
    probe p = shrunk_probe(picture, level1, W, H, 70, 50, 4, 3, 0);
    pixel_map m;
    ASSERT_TRUE(map_from_probe(p, W, H, m));
    EXPECT_EQ(m.x0, 4);
    EXPECT_EQ(m.y0, 3);
    EXPECT_EQ(m.w, 62);
    EXPECT_EQ(m.h, 44);
    for (int x = 0; x < m.w; x++) EXPECT_EQ(m.column[x], (int)((x + 0.5) * W / 62)) << "column " << x;
    for (int y = 0; y < m.h; y++) EXPECT_EQ(m.row[y], (int)((y + 0.5) * H / 44)) << "row " << y;

    struct { const char *what; size_t k; uint32_t name; } broken[] = {
        {"a pixel not drawn inside the rectangle", (size_t)20 * 70 + 20, 0},
        {"a pixel from another column's texel", (size_t)20 * 70 + 20, (uint32_t)(5 | 18 << 12) + 1},
        {"a pixel from a texel outside the texture", (size_t)3 * 70 + 4, (uint32_t)(W | 0 << 12) + 1},
    };
    for (const auto &b : broken) {
        probe q = p;
        q.texel_names[b.k] = b.name;
        pixel_map unused;
        EXPECT_FALSE(map_from_probe(q, W, H, unused)) << b.what;
    }
    probe empty = p;
    empty.texel_names.assign(empty.texel_names.size(), 0);
    pixel_map unused;
    EXPECT_FALSE(map_from_probe(empty, W, H, unused)) << "nothing drawn";
}

// The window image against the straightforward form: every texel blended by blend_levels, then
// each pixel looked up through the map. Widths that are no multiple of the vector sizes too.
TEST(renderGL, ComposedWindowImageIsTheBlendedTexelOfEachPixel)
{
    struct { int W, H, fw, fh, bx, by, weight; uint32_t alpha; } cases[] = {
        {640, 480, 640, 480, 3, 2, 2, 255},
        {38, 22, 41, 30, 1, 2, 130, 0},
        {14, 6, 20, 9, 2, 1, 256, 17},
        {8, 2, 30, 12, 0, 0, 0, 255},  // magnified: texels repeat along rows and columns
    };
    for (const auto &c : cases) {
        std::vector<uint32_t> picture = random_texels(c.W * c.H, (unsigned)c.W), level1, all_blended;
        make_level1(picture.data(), c.W, c.H, level1);
        probe p = shrunk_probe(picture, level1, c.W, c.H, c.fw, c.fh, c.bx, c.by, c.weight);
        pixel_map m;
        ASSERT_TRUE(map_from_probe(p, c.W, c.H, m)) << c.W << "x" << c.H;
        blend_levels(picture.data(), c.W, c.H, c.weight, all_blended);
        std::vector<const uint32_t *> rows(c.H);
        for (int j = 0; j < c.H; j++) rows[j] = picture.data() + (size_t)j * c.W;
        std::vector<uint32_t> whole((size_t)m.w * m.h), halves((size_t)m.w * m.h);
        compose(m, rows.data(), c.W, c.H, c.weight, c.alpha, whole.data(), 0, m.h);
        compose(m, rows.data(), c.W, c.H, c.weight, c.alpha, halves.data(), 0, m.h / 2);
        compose(m, rows.data(), c.W, c.H, c.weight, c.alpha, halves.data(), m.h / 2, m.h);
        int wrong = 0;
        for (int y = 0; y < m.h; y++)
            for (int x = 0; x < m.w; x++) {
                uint32_t texel = all_blended[(size_t)m.row[y] * c.W + m.column[x]];
                uint32_t want = (texel & 0x00FFFFFFu) | c.alpha << 24;
                // What the probe showed, too, in colour.
                uint32_t shown = p.shown[(size_t)(y + m.y0) * c.fw + x + m.x0];
                wrong += whole[(size_t)y * m.w + x] != want || (want & 0xFFFFFF) != (shown & 0xFFFFFF);
            }
        EXPECT_EQ(wrong, 0) << c.W << "x" << c.H << " weight " << c.weight;
        EXPECT_EQ(halves, whole) << "made in two parts";
    }
}
