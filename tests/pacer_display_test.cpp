// doppiobuffering with the OpenGL display open: the SCREEN_W x SCREEN_H copy to front,
// the overlay as it lands there, and the waits of each mode, counted and seen in OpenGL.
#include <allegro.h>
#include <GL/gl.h>
#include <gtest/gtest.h>

#include "fx/pacer.h"
#include "support.h"

using namespace pacer;

namespace {

time_t ora = 0;  // the second the fake clock shows
time_t finto(void) { return ora; }

struct PacerSchermo : testing::Test {
    time_t (*vero)(void) = nullptr;
    BITMAP *back = nullptr;
    BITMAP *front = nullptr;
    BITMAP *atteso = nullptr;

    void SetUp() override
    {
        ASSERT_EQ(SCREEN_W, 640);
        ASSERT_EQ(SCREEN_H, 480);
        vero = orologio;
        orologio = finto;
        azzerapacer();
        back = create_bitmap(640, 480);
        front = create_bitmap(640, 480);
        atteso = create_bitmap(640, 480);
    }
    void TearDown() override
    {
        orologio = vero;
        destroy_bitmap(back);
        destroy_bitmap(front);
        destroy_bitmap(atteso);
    }
};

// Diagonal stripes of several colours, so a shifted or partial copy shows.
void motivo(BITMAP *b)
{
    const int colori[] = {makecol(250, 10, 10), makecol(10, 250, 10), makecol(10, 10, 250),
                          makecol(0, 0, 0), makecol(255, 255, 255), makecol(90, 40, 200)};
    for (int y = 0; y < b->h; y++)
        for (int x = 0; x < b->w; x++) putpixel(b, x, y, colori[((x + 2 * y) / 7) % 6]);
}

// The colour and depth OpenGL holds at (x, y) of its back buffer.
void leggigl(int x, int y, unsigned char rgb[3], float *depth)
{
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    unsigned char rgba[4];
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    glReadPixels(x, y, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, depth);
    rgb[0] = rgba[0], rgb[1] = rgba[1], rgb[2] = rgba[2];
}

}  // namespace

TEST_F(PacerSchermo, CopiesBackToFrontAndClearsBack)
{
    BITMAP *largo = filled_bitmap(700, 520, makecol(77, 77, 77));
    motivo(back);
    motivo(atteso);
    ora = 100;
    doppiobuffering(30, back, largo, 0, 0, 2);
    BITMAP *copia = create_sub_bitmap(largo, 0, 0, 640, 480);
    EXPECT_EQ(first_difference(copia, atteso), "");
    EXPECT_EQ(count_other_pixels(largo, 640, 0, 700, 520, makecol(77, 77, 77)), 0) << "beyond SCREEN_W";
    EXPECT_EQ(count_other_pixels(largo, 0, 480, 640, 520, makecol(77, 77, 77)), 0) << "beyond SCREEN_H";
    EXPECT_EQ(count_other_pixels(back, 0, 0, 640, 480, 0), 0) << "back not cleared";
    destroy_bitmap(copia);
    destroy_bitmap(largo);
}

// Frame by frame through a window: front shows the picture with the previous window's count.
TEST_F(PacerSchermo, OverlayLandsOnFront)
{
    struct { time_t second; const char *text; } passo[] = {
        {100, "FPS: 0 "}, {100, "FPS: 0 "}, {101, "FPS: 0 "}, {101, "FPS: 0 "},
        {102, "FPS: 4 "}, {102, "FPS: 4 "},
    };
    for (auto &p : passo) {
        ora = p.second;
        motivo(back);
        motivo(atteso);
        textout_ex(atteso, font, p.text, 10, 10, makecol(255, 255, 255), -1);
        doppiobuffering(4, back, front, 1, 0, 2);
        EXPECT_EQ(first_difference(front, atteso), "") << p.second << " " << p.text;
    }
    motivo(back);
    motivo(atteso);
    doppiobuffering(4, back, front, 0, 0, 2);
    EXPECT_EQ(first_difference(front, atteso), "") << "show 0 stamps nothing";
}

// After one measuring window, the next frame's waits: counted, and in mode 1 seen as
// OpenGL colour and depth clears (or their absence).
TEST_F(PacerSchermo, WaitsPerFrame)
{
    struct {
        const char *what;
        int target, count, mode;
        long waits;
    } casi[] = {
        {"300 at target 30, vsync", 30, 300, 0, 6},
        {"300 at target 30, clears", 30, 300, 1, 1800},
        {"300 at target 30, no wait", 30, 300, 2, 0},
        {"10 at target 30 (delay -1), vsync", 30, 10, 0, 0},
        {"10 at target 30 (delay -1), clears", 30, 10, 1, 0},
        {"3 at target 1, vsync", 1, 3, 0, 1},
        {"3 at target 1, never off target: no clears", 1, 3, 1, 0},
    };
    for (auto &c : casi) {
        azzerapacer();
        ora = 100;
        for (int i = 0; i < c.count; i++) doppiobuffering(c.target, back, front, 0, 0, 2);
        ora = 102;
        doppiobuffering(c.target, back, front, 0, 0, 2);  // closes the window
        ASSERT_EQ(attese, 0) << c.what;

        glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
        glClearDepth(0.25);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
        glClearDepth(0.75);
        doppiobuffering(c.target, back, front, 0, 0, c.mode);
        EXPECT_EQ(attese, c.waits) << c.what;

        unsigned char rgb[3];
        float depth = -1;
        leggigl(320, 240, rgb, &depth);
        bool cleared = c.mode == 1 && c.waits > 0;
        EXPECT_EQ(rgb[0], cleared ? 255 : 0) << c.what;
        EXPECT_EQ(rgb[2], cleared ? 0 : 255) << c.what;
        EXPECT_NEAR(depth, cleared ? 0.75f : 0.25f, 0.01f) << c.what;
    }
}
