// The pacers with the OpenGL display open: the SCREEN_W x SCREEN_H copy to front, the overlay
// as it lands there, and doppiobuffering's waits of each mode, counted and seen in OpenGL.
#include <allegro.h>
#include <GL/gl.h>
#include <gtest/gtest.h>

#include "fx/pacer.h"
#include "fx/pacer_internal.h"
#include "present/present.h"
#include "support.h"

using namespace pacer;

namespace {

time_t now_second = 0;  // the second the fake wall clock shows
time_t fake_wall_clock(void) { return now_second; }

// The fake monotonic clock for pace_frame: a read costs a microsecond, a sleep wakes on time.
long long now_ns = 0;
long long fake_monotonic_clock(void) { return now_ns += 1000; }
void fake_sleep_until(long long ns)
{
    if (ns > now_ns) now_ns = ns;
}

// The 640x480 display open, fake clocks in place, the pacers at their start, and three
// 640x480 memory bitmaps, for one test.
struct on_screen {
    time_t (*wall)(void) = wall_clock;
    long long (*monotonic)(void) = monotonic_clock;
    void (*sleep)(long long) = sleep_until;
    BITMAP *back = create_bitmap(640, 480);
    BITMAP *front = create_bitmap(640, 480);
    BITMAP *expected = create_bitmap(640, 480);

    on_screen()
    {
        EXPECT_EQ(SCREEN_W, 640);
        EXPECT_EQ(SCREEN_H, 480);
        set_doppiobuffering_wait(clear_gl_frame);  // as open_window sets it
        wall_clock = fake_wall_clock;
        monotonic_clock = fake_monotonic_clock;
        sleep_until = fake_sleep_until;
        now_ns = 1000000000000LL;
        reset_pacer();
    }
    ~on_screen()
    {
        wall_clock = wall;
        monotonic_clock = monotonic;
        sleep_until = sleep;
        destroy_bitmap(back);
        destroy_bitmap(front);
        destroy_bitmap(expected);
    }
};

// Diagonal stripes of several colours, so a shifted or partial copy shows.
void stripes(BITMAP *b)
{
    const int colours[] = {makecol(250, 10, 10), makecol(10, 250, 10), makecol(10, 10, 250),
                          makecol(0, 0, 0), makecol(255, 255, 255), makecol(90, 40, 200)};
    for (int y = 0; y < b->h; y++)
        for (int x = 0; x < b->w; x++) putpixel(b, x, y, colours[((x + 2 * y) / 7) % 6]);
}

// The colour and depth OpenGL holds at (x, y) of its back buffer.
void read_gl(int x, int y, unsigned char rgb[3], float *depth)
{
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    unsigned char rgba[4];
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    glReadPixels(x, y, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, depth);
    rgb[0] = rgba[0], rgb[1] = rgba[1], rgb[2] = rgba[2];
}

}  // namespace

TEST(doppiobuffering, CopiesBackToFrontAndClearsBack)
{
    on_screen s;
    BITMAP *back = s.back, *expected = s.expected;
    BITMAP *wide = filled_bitmap(700, 520, makecol(77, 77, 77));
    stripes(back);
    stripes(expected);
    now_second = 100;
    doppiobuffering(30, back, wide, 0, 0, 2);
    BITMAP *copied = create_sub_bitmap(wide, 0, 0, 640, 480);
    EXPECT_EQ(first_difference(copied, expected), "");
    EXPECT_EQ(count_other_pixels(wide, 640, 0, 700, 520, makecol(77, 77, 77)), 0) << "beyond SCREEN_W";
    EXPECT_EQ(count_other_pixels(wide, 0, 480, 640, 520, makecol(77, 77, 77)), 0) << "beyond SCREEN_H";
    EXPECT_EQ(count_other_pixels(back, 0, 0, 640, 480, 0), 0) << "back not cleared";
    destroy_bitmap(copied);
    destroy_bitmap(wide);
}

// Frame by frame through a window: front shows the picture with the previous window's count.
TEST(doppiobuffering, OverlayLandsOnFront)
{
    on_screen s;
    BITMAP *back = s.back, *front = s.front, *expected = s.expected;
    struct { time_t second; const char *text; } step[] = {
        {100, "FPS: 0 "}, {100, "FPS: 0 "}, {101, "FPS: 0 "}, {101, "FPS: 0 "},
        {102, "FPS: 4 "}, {102, "FPS: 4 "},
    };
    for (auto &p : step) {
        now_second = p.second;
        stripes(back);
        stripes(expected);
        textout_ex(expected, font, p.text, 10, 10, makecol(255, 255, 255), -1);
        doppiobuffering(4, back, front, 1, 0, 2);
        EXPECT_EQ(first_difference(front, expected), "") << p.second << " " << p.text;
    }
    stripes(back);
    stripes(expected);
    doppiobuffering(4, back, front, 0, 0, 2);
    EXPECT_EQ(first_difference(front, expected), "") << "show 0 stamps nothing";
}

// After one measuring window, the next frame's waits: counted, and in mode 1 seen as
// OpenGL colour and depth clears (or their absence).
TEST(doppiobuffering, WaitsPerFrame)
{
    on_screen s;
    BITMAP *back = s.back, *front = s.front;
    struct {
        const char *what;
        int target, count, mode;
        long waits;
    } cases[] = {
        {"300 at target 30, vsync", 30, 300, 0, 6},
        {"300 at target 30, clears", 30, 300, 1, 1800},
        {"300 at target 30, no wait", 30, 300, 2, 0},
        {"10 at target 30 (delay -1), vsync", 30, 10, 0, 0},
        {"10 at target 30 (delay -1), clears", 30, 10, 1, 0},
        {"3 at target 1, vsync", 1, 3, 0, 1},
        {"3 at target 1, never off target: no clears", 1, 3, 1, 0},
    };
    for (auto &c : cases) {
        reset_pacer();
        now_second = 100;
        for (int i = 0; i < c.count; i++) doppiobuffering(c.target, back, front, 0, 0, 2);
        now_second = 102;
        doppiobuffering(c.target, back, front, 0, 0, 2);  // closes the window
        ASSERT_EQ(wait_units, 0) << c.what;

        glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
        glClearDepth(0.25);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
        glClearDepth(0.75);
        doppiobuffering(c.target, back, front, 0, 0, c.mode);
        EXPECT_EQ(wait_units, c.waits) << c.what;

        unsigned char rgb[3];
        float depth = -1;
        read_gl(320, 240, rgb, &depth);
        bool cleared = c.mode == 1 && c.waits > 0;
        EXPECT_EQ(rgb[0], cleared ? 255 : 0) << c.what;
        EXPECT_EQ(rgb[2], cleared ? 0 : 255) << c.what;
        EXPECT_NEAR(depth, cleared ? 0.75f : 0.25f, 0.01f) << c.what;
    }
}

// pace_frame ends each frame as doppiobuffering does: front shows the picture with the measured
// rate stamped on it (0 until half a second is measured), SCREEN_W x SCREEN_H of it, and back is cleared.
TEST(pace_frame, OverlayOfTheMeasuredRateLandsOnFront)
{
    on_screen s;
    BITMAP *wide = filled_bitmap(700, 520, makecol(77, 77, 77));
    struct { int frames; const char *text; } cases[] = {{1, "FPS: 0 "}, {20, "FPS: 0 "}, {40, "FPS: 60 "}, {40, "FPS: 60 "}};
    for (auto &c : cases) {
        for (int i = 0; i < c.frames; i++) {
            now_ns += 4000000;  // a 4 ms frame
            stripes(s.back);
            pace_frame(60, s.back, wide, 1);
        }
        stripes(s.expected);
        textout_ex(s.expected, font, c.text, 10, 10, makecol(255, 255, 255), -1);
        BITMAP *copied = create_sub_bitmap(wide, 0, 0, 640, 480);
        EXPECT_EQ(first_difference(copied, s.expected), "") << c.text;
        destroy_bitmap(copied);
        EXPECT_EQ(count_other_pixels(wide, 640, 0, 700, 520, makecol(77, 77, 77)), 0) << "beyond SCREEN_W";
        EXPECT_EQ(count_other_pixels(wide, 0, 480, 640, 520, makecol(77, 77, 77)), 0) << "beyond SCREEN_H";
        EXPECT_EQ(count_other_pixels(s.back, 0, 0, 640, 480, 0), 0) << "back not cleared";
    }
    stripes(s.back);
    stripes(s.expected);
    pace_frame(60, s.back, wide, 0);
    BITMAP *copied = create_sub_bitmap(wide, 0, 0, 640, 480);
    EXPECT_EQ(first_difference(copied, s.expected), "") << "show 0 stamps nothing";
    destroy_bitmap(copied);
    destroy_bitmap(wide);
}
