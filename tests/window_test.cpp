// The start-up and the frame call a game uses, on a private X server with a screen larger than
// the largest window: at each size the window shows the frame bitmap pixel for pixel, and the
// frame is left black for the next one.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "present/error.h"
#include "present/present.h"
#include "xserver.h"
#include "xshot.h"

#include <GL/glx.h>

namespace {

// Each pixel its own colour from its place, so that a pixel shown one place off is seen.
void paint_places(BITMAP *b)
{
    for (int y = 0; y < b->h; y++)
        for (int x = 0; x < b->w; x++) ((uint32_t *)b->line[y])[x] = (uint32_t)((x * 7 + y * 1031) & 0xFFFFFF);
}

// A 32-bit pixel of the current mode as 0xRRGGBB, as the X server gives it.
int as_rgb(int pixel) { return getr32(pixel) << 16 | getg32(pixel) << 8 | getb32(pixel); }

}  // namespace

TEST(show_frame, TheWindowShowsTheFramePixelForPixelAtEachSize)
{
    const struct { int w, h; } sizes[] = {{640, 480}, {1280, 720}, {1920, 1080}};
    for (auto s : sizes) {
        SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
        BITMAP *frame = open_window(s.w, s.h, 0, "window_tests");
        ASSERT_TRUE(frame) << toolkit_error;
        ASSERT_EQ(frame->w, s.w);
        BITMAP *expected = create_bitmap(s.w, s.h);
        paint_places(expected);
        std::vector<int> shown;
        // Frames shown before the window is mapped are lost: show until the server has it.
        for (int i = 0; i < 200 && shown.empty(); i++) {
            blit(expected, frame, 0, 0, 0, 0, s.w, s.h);
            show_frame(frame, 0, 0);
            XSync(glXGetCurrentDisplay(), False);  // the swap's image has reached the server
            shown = xshot(nullptr, "window_tests", s.w, s.h);
        }
        ASSERT_EQ(shown.size(), (size_t)s.w * s.h) << "no window of the size";
        blit(expected, frame, 0, 0, 0, 0, s.w, s.h);
        show_frame(frame, 0, 0);
        XSync(glXGetCurrentDisplay(), False);
        shown = xshot(nullptr, "window_tests", s.w, s.h);
        std::string first_wrong;
        for (int y = 0; y < s.h && first_wrong.empty(); y++)
            for (int x = 0; x < s.w && first_wrong.empty(); x++)
                if (shown[(size_t)y * s.w + x] != as_rgb(getpixel(expected, x, y)))
                    first_wrong = std::to_string(x) + "," + std::to_string(y) + ": shown " +
                                  std::to_string(shown[(size_t)y * s.w + x]) + ", drawn " +
                                  std::to_string(as_rgb(getpixel(expected, x, y)));
        EXPECT_EQ(first_wrong, "") << "first pixel that differs";
        int lit = 0;
        for (int y = 0; y < s.h; y++)
            for (int x = 0; x < s.w; x++) lit += getpixel(frame, x, y) != 0;
        EXPECT_EQ(lit, 0) << "the frame is left black";
        destroy_bitmap(expected);
        close_window();
    }
}

TEST(open_window, ASizeTheDisplayCannotHoldIsRefusedWithALine)
{
    const struct { int w, h; } sizes[] = {{100000, 100000}, {0, 480}, {640, -5}};
    for (auto s : sizes) {
        EXPECT_EQ(open_window(s.w, s.h, 0, "window_tests"), nullptr);
        EXPECT_EQ(std::string(toolkit_error).rfind("open_window: a refused size", 0), 0u) << toolkit_error;
        EXPECT_EQ(gfx_driver, nullptr);
    }
    BITMAP *frame = open_window(320, 200, 0, "window_tests");
    EXPECT_TRUE(frame) << "a good size after the refused ones: " << toolkit_error;
    close_window();
}

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    static server x(nullptr, "2048x1200x24");
    if (x.name.empty()) {
        std::fprintf(stderr, "window_tests: cannot start Xvfb\n");
        return 2;
    }
    setenv("DISPLAY", x.name.c_str(), 1);
    return RUN_ALL_TESTS();
}
