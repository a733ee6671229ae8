// The presentation, read back from the real OpenGL framebuffer after the swap.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "present/present.h"
#include "support.h"

#include "screen.h"

namespace {

// Each test's start: buf and gl made and black, the window mapped, one frame shown.
void start_showing()
{
    buf = create_bitmap(640, 480);
    gl = create_bitmap(640, 480);
    clear_bitmap(buf);
    clear_bitmap(gl);
    // Frames drawn before the window is mapped are lost: wait until it can be seen.
    ASSERT_TRUE(wait_for_window(nullptr, window_name(), 640, 480, std::chrono::seconds(60))) << "the window is never mapped";
    // Nothing clears the depth buffer before the first frame, so the first quad may fail
    // the depth test: one frame first, whose present ends with the clear.
    doublebuffering();
}

// Top half red, bottom half blue, a green square in the top-left quarter.
void paint_halves(BITMAP *b)
{
    rectfill(b, 0, 0, 639, 239, makecol(255, 0, 0));
    rectfill(b, 0, 240, 639, 479, makecol(0, 0, 255));
    rectfill(b, 100, 60, 199, 159, makecol(0, 255, 0));
}

}  // namespace

TEST(doublebuffering, ACleanBufferShowsBlackAndStaysBlack)
{
    start_showing();
    paint_halves(buf);
    doublebuffering();
    doublebuffering();
    shown_frame s = window_picture();
    int lit = 0;
    for (int y = 0; y < 480; y++)
        for (int x = 0; x < 640; x++) lit += s.at(x, y) != 0;
    EXPECT_EQ(lit, 0);
    EXPECT_EQ(count_other_pixels(buf, 0, 0, 640, 480, 0), 0);
}

TEST(doublebuffering, PictureIsUprightWithItsColoursUnchanged)
{
    start_showing();
    paint_halves(buf);
    doublebuffering();
    shown_frame s = window_picture();
    struct { int x, y, rgb; const char *what; } points[] = {
        {320, 20, 0xFF0000, "top half red"},
        {320, 460, 0x0000FF, "bottom half blue"},
        {150, 110, 0x00FF00, "green square top left"},
        {500, 110, 0xFF0000, "right of the square"},
        {150, 370, 0x0000FF, "no square at the bottom"},
    };
    for (auto p : points) EXPECT_EQ(s.at(p.x, p.y), p.rgb) << p.what << " at " << p.x << "," << p.y;
    EXPECT_EQ(count_other_pixels(buf, 0, 0, 640, 480, 0), 0) << "buf is cleared after the present";
}

TEST(doublebuffering, BorderOfClearColourAroundTheQuad)
{
    start_showing();
    for (int frame = 0; frame < 2; frame++) {  // the second frame follows the clear after the first swap
        clear_to_color(buf, makecol(255, 255, 255));
        doublebuffering();
    }
    shown_frame s = window_picture();
    for (int y = 10; y < 470; y += 23) {
        for (int x : {0, 1, 2, 637, 638, 639}) EXPECT_EQ(s.at(x, y), 0) << x << "," << y;
        for (int x : {4, 635}) EXPECT_NE(s.at(x, y), 0) << x << "," << y;
    }
    for (int x = 10; x < 630; x += 37) {
        for (int y : {0, 1, 478, 479}) EXPECT_EQ(s.at(x, y), 0) << x << "," << y;
        for (int y : {3, 476}) EXPECT_NE(s.at(x, y), 0) << x << "," << y;
    }
}

TEST(renderGL, LaterSmallerCallDrawsIntoTheFirstCallsBitmap)
{
    start_showing();
    BITMAP *red = filled_bitmap(640, 480, makecol(255, 0, 0));
    BITMAP *green = filled_bitmap(640, 480, makecol(0, 255, 0));
    renderGL(640, 480, 0, 0, -0.01f, 0, 0, 0, red);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    renderGL(320, 240, 0, 0, -0.01f, 0, 0, 0, green);  // scaled to 320x240 at the top-left corner
    shown_frame s;
    EXPECT_EQ(s.at(160, 120), 0x00FF00) << "the new picture in the top-left quarter";
    EXPECT_EQ(s.at(480, 120), 0xFF0000) << "the rest keeps what the first call left";
    EXPECT_EQ(s.at(160, 360), 0xFF0000);
    EXPECT_EQ(s.at(480, 360), 0xFF0000);
    destroy_bitmap(red);
    destroy_bitmap(green);
}
