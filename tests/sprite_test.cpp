// The scaled and rotated sprite on real bitmaps, with a 640x480 mode set (a 1920x1440 scratch bitmap).
#include <gtest/gtest.h>

#include "fx/scene.h"
#include "support.h"

namespace {

const int SKY = 0x102030;

// An image in four coloured quarters, with a magenta hole in its middle.
BITMAP *four_quarters(int w, int h)
{
    BITMAP *b = create_bitmap(w, h);
    rectfill(b, 0, 0, w / 2 - 1, h / 2 - 1, makecol(255, 0, 0));
    rectfill(b, w / 2, 0, w - 1, h / 2 - 1, makecol(0, 255, 0));
    rectfill(b, 0, h / 2, w / 2 - 1, h - 1, makecol(0, 0, 255));
    rectfill(b, w / 2, h / 2, w - 1, h - 1, makecol(255, 255, 0));
    rectfill(b, w / 2 - 2, h / 2 - 2, w / 2 + 1, h / 2 + 1, makecol(255, 0, 255));
    return b;
}

}  // namespace

TEST(sprite, AngleZeroPlacesTheStretchedImageAndNothingElse)
{
    struct { int w, h, x, y, dw, dh; } cases[] = {
        {40, 20, 100, 50, 0, 0},
        {40, 20, 100, 50, 10, 4},    // grows evenly about the base box
        {40, 20, 100, 50, -20, -8},  // shrinks
        {330, 105, 150, 200, 200, 280},
    };
    BITMAP *img = four_quarters(20, 10);
    for (auto c : cases) {
        BITMAP *t = filled_bitmap(640, 640, SKY);
        sprite(t, img, c.w, c.h, c.x, c.y, 0, c.dw, c.dh);
        int left = c.x - c.dw / 2, top = c.y - c.dh / 2, W = c.w + c.dw, H = c.h + c.dh;
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " grown by " << c.dw << "," << c.dh);
        EXPECT_EQ(getpixel(t, left, top), makecol(255, 0, 0)) << "top-left corner";
        EXPECT_EQ(getpixel(t, left + W - 1, top), makecol(0, 255, 0));
        EXPECT_EQ(getpixel(t, left, top + H - 1), makecol(0, 0, 255));
        EXPECT_EQ(getpixel(t, left + W - 1, top + H - 1), makecol(255, 255, 0));
        EXPECT_EQ(getpixel(t, left + W / 2, top + H / 2), SKY) << "the mask-colour hole stays transparent";
        // Only the sprite's box is touched: the rest of the scratch bitmap draws nothing.
        EXPECT_EQ(count_other_pixels(t, 0, 0, 640, top, SKY), 0) << "above";
        EXPECT_EQ(count_other_pixels(t, 0, top + H, 640, 640, SKY), 0) << "below";
        EXPECT_EQ(count_other_pixels(t, 0, 0, left, 640, SKY), 0) << "left";
        EXPECT_EQ(count_other_pixels(t, left + W, 0, 640, 640, SKY), 0) << "right";
        destroy_bitmap(t);
    }
    destroy_bitmap(img);
}

TEST(sprite, QuarterTurnAboutThePivot)
{
    // Base box 40x20 at (100, 100), no growth: the scratch point (20, 10) lands on (120, 110),
    // and a quarter turn clockwise lays the 40x20 image into the 20x40 box (110..129, 90..129).
    BITMAP *img = four_quarters(40, 20);
    BITMAP *t = filled_bitmap(640, 480, SKY);
    sprite(t, img, 40, 20, 100, 100, 64, 0, 0);
    struct { int x, y, colour; const char *what; } points[] = {
        {126, 93, makecol(255, 0, 0), "image top-left quarter now at the top right"},
        {126, 126, makecol(0, 255, 0), "top-right quarter now at the bottom right"},
        {113, 93, makecol(0, 0, 255), "bottom-left quarter now at the top left"},
        {113, 126, makecol(255, 255, 0), "bottom-right quarter now at the bottom left"},
        {105, 110, SKY, "left of the turned box"},
        {120, 85, SKY, "above the turned box"},
        {135, 110, SKY, "right of the turned box"},
    };
    for (auto p : points) EXPECT_EQ(getpixel(t, p.x, p.y), p.colour) << p.what;
    EXPECT_EQ(count_other_pixels(t, 0, 0, 640, 480, SKY), count_other_pixels(t, 108, 88, 132, 132, SKY)) << "nothing outside the box";
    destroy_bitmap(t);
    destroy_bitmap(img);
}

TEST(sprite, ASpriteWiderThanTheScratchBitmapIsCut)
{
    BITMAP *img = filled_bitmap(10, 10, makecol(200, 200, 200));
    BITMAP *t = filled_bitmap(2600, 40, SKY);
    sprite(t, img, 2500, 20, 0, 0, 0, 0, 0);  // 2500 wide against a 1920-wide scratch bitmap
    EXPECT_EQ(count_other_pixels(t, 0, 0, 1920, 20, makecol(200, 200, 200)), 0);
    EXPECT_EQ(count_other_pixels(t, 1920, 0, 2600, 40, SKY), 0) << "cut at the scratch bitmap's right edge";
    destroy_bitmap(t);
    destroy_bitmap(img);
}

TEST(sprite, LaterCallsStartFromAClearScratchBitmap)
{
    BITMAP *img = four_quarters(20, 10);
    BITMAP *t = filled_bitmap(640, 480, SKY);
    sprite(t, img, 200, 100, 0, 0, 0, 0, 0);
    clear_to_color(t, SKY);
    sprite(t, img, 20, 10, 300, 300, 0, 0, 0);  // a smaller sprite: nothing of the first remains
    EXPECT_EQ(count_other_pixels(t, 0, 0, 640, 480, SKY), count_other_pixels(t, 300, 300, 320, 310, SKY));
    destroy_bitmap(t);
    destroy_bitmap(img);
}
