// collisione on small real sprites: opaque pixels, mask colour, the scanned
// rectangle's bounds, the play area's edges and play areas that change between calls.
#include <allegro.h>
#include <gtest/gtest.h>

#include "fx/scene.h"
#include "support.h"

namespace {

// Three 8x8 sprites: solid red, solid black, and opaque only in its left half (x 0..3).
struct collisioneTest : testing::Test {
    BITMAP *solid = nullptr;
    BITMAP *black = nullptr;
    BITMAP *half = nullptr;

    void SetUp() override
    {
        solid = filled_bitmap(8, 8, makecol(200, 30, 30));
        black = filled_bitmap(8, 8, makecol(0, 0, 0));
        half = filled_bitmap(8, 8, MASK);
        rectfill(half, 0, 0, 3, 7, makecol(30, 200, 30));
    }
    void TearDown() override
    {
        destroy_bitmap(solid);
        destroy_bitmap(black);
        destroy_bitmap(half);
    }
};

struct Case {
    const char *what;
    int cw, ch;
    int first;  // 0 solid, 1 black, 2 half
    int aw, ah, x1, y1;
    int second;
    int x2, y2;
    int expected;
};

}  // namespace

TEST_F(collisioneTest, TableOfCases)
{
    BITMAP *s[] = {solid, black, half};
    const Case cases[] = {
        {"opaque overlap", 64, 64, 0, 7, 7, 10, 10, 0, 14, 14, 1},
        {"black is opaque too", 64, 64, 1, 7, 7, 10, 10, 1, 14, 14, 1},
        {"boxes meet only on the first's mask half", 64, 64, 2, 7, 7, 10, 10, 0, 14, 10, 0},
        {"one column into the first's opaque half", 64, 64, 2, 7, 7, 10, 10, 0, 13, 10, 1},
        {"boxes meet only on the second's mask half", 64, 64, 0, 7, 7, 14, 10, 2, 10, 10, 0},
        {"hit on the last column and row", 64, 64, 0, 7, 7, 10, 10, 0, 17, 17, 1},
        {"last row left out of the scan", 64, 64, 0, 7, 6, 10, 10, 0, 17, 17, 0},
        {"last column left out of the scan", 64, 64, 0, 6, 7, 10, 10, 0, 17, 17, 0},
        {"second beyond a 4x4 scan is never examined", 64, 64, 0, 3, 3, 10, 10, 0, 14, 14, 0},
        {"a 5x5 scan reaches it", 64, 64, 0, 4, 4, 10, 10, 0, 14, 14, 1},
        {"overlap only left of and above the canvas", 64, 64, 0, 7, 7, -4, -4, 0, -8, -8, 0},
        {"overlap reaching (0, 0)", 64, 64, 0, 7, 7, -4, -4, 0, -7, -7, 1},
        {"overlap only right of and below the canvas", 32, 32, 0, 7, 7, 28, 28, 0, 32, 32, 0},
        {"overlap reaching (31, 31)", 32, 32, 0, 7, 7, 28, 28, 0, 31, 31, 1},
        {"far apart", 64, 64, 0, 7, 7, 0, 0, 0, 40, 40, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(collisione(c.cw, c.ch, s[c.first], c.aw, c.ah, c.x1, c.y1, s[c.second], c.x2, c.y2),
                  c.expected)
            << c.what;
    }
}

// Calls on a smaller play area than an earlier one: nothing drawn earlier beyond it can count.
TEST_F(collisioneTest, SmallerPlayAreaSeesNoStalePixels)
{
    // Leaves the second sprite at (33..40, 33..40) on a 64x64 canvas.
    ASSERT_EQ(collisione(64, 64, solid, 7, 7, 0, 0, solid, 33, 33), 0);
    // On 32x32 the first sprite reaches to 35, over where the old second sprite was.
    EXPECT_EQ(collisione(32, 32, solid, 7, 7, 28, 28, solid, 0, 0), 0) << "stale pixel counted";
    EXPECT_EQ(collisione(32, 32, solid, 7, 7, 28, 28, solid, 33, 33), 0) << "beyond the play area";
    EXPECT_EQ(collisione(32, 32, solid, 7, 7, 28, 28, solid, 31, 31), 1);
}

// Calls on a larger play area than the first: the sprites are not cut at the old size.
TEST_F(collisioneTest, LargerPlayAreaIsNotCut)
{
    ASSERT_EQ(collisione(32, 32, solid, 7, 7, 0, 0, solid, 20, 20), 0);
    EXPECT_EQ(collisione(128, 128, solid, 7, 7, 80, 80, solid, 84, 84), 1);
    // Wider in one direction, narrower in the other.
    EXPECT_EQ(collisione(64, 200, solid, 7, 7, 20, 150, solid, 24, 154), 1);
    EXPECT_EQ(collisione(64, 200, solid, 7, 7, 100, 20, solid, 104, 24), 0) << "beyond cw";
    EXPECT_EQ(collisione(128, 128, solid, 7, 7, 100, 20, solid, 104, 24), 1);
}
