// The start-up and the frame call a game uses, on a private X server with a screen larger than
// the largest window: at each size the window shows the frame bitmap pixel for pixel, and the
// frame is left black for the next one; each way of showing only what changed keeps the window
// exact, read back from the X server; and which rectangles a changed frame gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "fx/pacer.h"
#include "fx/pacer_internal.h"
#include "base/error.h"
#include "present/present.h"
#include "present/present_internal.h"
#include "window/window.h"
#include "window/window_internal.h"
#include "xserver.h"
#include "xshot.h"

#include <GL/glx.h>

using namespace presentation;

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

// The first pixel where the window differs from expected, as "x,y: shown ..., drawn ...", or "".
std::string first_difference(const std::vector<int> &shown, BITMAP *expected)
{
    if (shown.size() != (size_t)expected->w * expected->h) return "no window of the size";
    for (int y = 0; y < expected->h; y++)
        for (int x = 0; x < expected->w; x++)
            if (shown[(size_t)y * expected->w + x] != as_rgb(getpixel(expected, x, y)))
                return std::to_string(x) + "," + std::to_string(y) + ": shown " +
                       std::to_string(shown[(size_t)y * expected->w + x]) + ", drawn " +
                       std::to_string(as_rgb(getpixel(expected, x, y)));
    return "";
}

// What the X server shows in the window now, once everything sent to it has arrived.
std::vector<int> window_now(int w, int h)
{
    XSync(glXGetCurrentDisplay(), False);
    return xshot(nullptr, "window_tests", w, h);
}

long long frozen_clock(void) { return 1000000000LL; }

// Each way of keeping the window (the best this driver offers, or whole frames only) and of
// drawing onto it (texture and quads, pixel transfer, or measured over the first frames), on one
// window through a table of frames: after each, the window read back from the X server is the
// frame exactly, and the frame drawn whole, in part or not at all as it should be.
TEST(show_frame, EachWayKeepsTheWindowExactWhileShowingOnlyWhatChanged)
{
    const int W = 320, H = 240;
    enum drawn { whole, in_part, not_at_all };
    struct step {
        const char *what;
        std::function<void(BITMAP *, BITMAP *)> change;  // (expected, the picture behind it)
        drawn kind;
        bool stamp = false;
        bool expose = false;
        bool render_gl = false;  // renderGL draws another picture onto the window first
    };
    auto pixel = [](int x, int y) { return [x, y](BITMAP *e, BITMAP *) { putpixel(e, x, y, makecol(255, 255, 0)); }; };
    auto box_at = [](int x, int y) {
        return [x, y](BITMAP *e, BITMAP *behind) {
            blit(behind, e, 0, 0, 0, 0, W, H);
            rectfill(e, x, y, x + 31, y + 23, makecol(200, 30, 60));
        };
    };
    const step steps[] = {
        {"the first frame", [](BITMAP *, BITMAP *) {}, whole},
        {"nothing changed", [](BITMAP *, BITMAP *) {}, not_at_all},
        {"a pixel at the top left", pixel(0, 0), in_part},
        {"a pixel at the top right", pixel(W - 1, 0), in_part},
        {"a pixel at the bottom left", pixel(0, H - 1), in_part},
        {"a pixel at the bottom right", pixel(W - 1, H - 1), in_part},
        {"a pixel at a block's edge", pixel(CHANGE_BLOCK, CHANGE_BLOCK - 1), in_part},
        {"a pixel past a block's edge", pixel(CHANGE_BLOCK - 1, CHANGE_BLOCK), in_part},
        {"a sprite-sized box", box_at(100, 100), in_part},
        {"the box moved", box_at(107, 93), in_part},
        {"the box moved across blocks", box_at(150, 60), in_part},
        {"everything changed", [](BITMAP *e, BITMAP *) {
             for (int y = 0; y < H; y++)
                 for (int x = 0; x < W; x++) ((uint32_t *)e->line[y])[x] = (uint32_t)((x * 13 + y * 517 + 99) & 0xFFFFFF);
         }, in_part},
        {"after an Expose", [](BITMAP *, BITMAP *) {}, whole, false, true},
        {"after renderGL drew in the same mode", [](BITMAP *, BITMAP *) {}, whole, false, false, true},
        {"the FPS stamp", [](BITMAP *, BITMAP *) {}, in_part, true},
        {"nothing changed once more", [](BITMAP *, BITMAP *) {}, not_at_all, true},
    };
    struct way {
        const char *name;
        window_way drawing;
        bool whole_only;
    };
    const way ways[] = {
        {"texture and quads", window_way::quad, false},
        {"pixel transfer", window_way::transfer, false},
        {"measured", window_way::measured, false},
        {"whole frames, texture and quads", window_way::quad, true},
        {"whole frames, pixel transfer", window_way::transfer, true},
    };
    long long (*clock_before)(void) = pacer::monotonic_clock;
    pacer::monotonic_clock = frozen_clock;  // the measured rate, and so the stamp, stays as it is
    for (const way &w : ways) {
        SCOPED_TRACE(w.name);
        way_for_windows = w.drawing;
        only_whole_frames = w.whole_only;
        BITMAP *frame = open_window(W, H, 0, "window_tests");
        ASSERT_TRUE(frame) << toolkit_error;
        window_state &s = shown_window;
        BITMAP *behind = create_bitmap(W, H), *picture = create_bitmap(W, H), *expected = create_bitmap(W, H);
        paint_places(behind);
        blit(behind, picture, 0, 0, 0, 0, W, H);
        ASSERT_TRUE(wait_for_window(nullptr, "window_tests", W, H, std::chrono::seconds(60))) << "no window";
        if (w.drawing == window_way::measured) {  // the first frames, drawn whole, choose the way
            for (int i = 0; i < 2 * TRIALS_EACH_WAY; i++) show_frame(frame, 0, 0);
            EXPECT_EQ(s.trials, 2 * TRIALS_EACH_WAY);
            EXPECT_GT(s.quad_us, 0);
            EXPECT_GT(s.transfer_us, 0);
            EXPECT_EQ(s.whole, 2 * TRIALS_EACH_WAY);
        }
        Display *other = XOpenDisplay(nullptr);
        ASSERT_TRUE(other);
        for (const step &st : steps) {
            SCOPED_TRACE(st.what);
            st.change(picture, behind);
            blit(picture, expected, 0, 0, 0, 0, W, H);
            if (st.stamp) stamp_measured_fps(expected);
            if (st.expose) {  // from another client: the window cleared to green, and told to draw again
                XSetWindowBackground(other, s.window, 0x00FF00);
                XClearArea(other, s.window, 0, 0, 0, 0, True);
                XSync(other, False);
                std::vector<int> cleared = xshot(nullptr, "window_tests", W, H);
                ASSERT_FALSE(cleared.empty());
                EXPECT_EQ(cleared[(size_t)(H / 2) * W + W / 2], 0x00FF00) << "the window was cleared";
            }
            if (st.render_gl) {
                BITMAP *other_picture = create_bitmap(W, H);
                clear_to_color(other_picture, makecol(0, 0, 255));
                renderGL(W, H, 0, 0, -0.01f, 0, 0, 0, other_picture);
                destroy_bitmap(other_picture);
                EXPECT_NE(first_difference(window_now(W, H), expected), "") << "renderGL showed its picture";
            }
            long long whole_before = s.whole, part_before = s.partial, idle_before = s.idle;
            blit(picture, frame, 0, 0, 0, 0, W, H);
            show_frame(frame, 0, st.stamp ? 1 : 0);
            EXPECT_EQ(first_difference(window_now(W, H), expected), "") << "first pixel that differs";
            drawn kind = s.whole > whole_before ? whole : s.partial > part_before ? in_part : not_at_all;
            EXPECT_EQ(s.idle - idle_before + s.partial - part_before + s.whole - whole_before, 1);
            drawn wanted = w.whole_only && st.kind == in_part ? whole : st.kind;
            if (w.drawing == window_way::measured && &st == steps) wanted = in_part;  // the trials came first
            EXPECT_EQ(kind, wanted) << "0: whole, 1: in part, 2: not at all";
            int lit = 0;
            for (int y = 0; y < H; y++)
                for (int x = 0; x < W; x++) lit += getpixel(frame, x, y) != 0;
            EXPECT_EQ(lit, 0) << "the frame is left black";
        }
        EXPECT_TRUE(w.whole_only ? s.keep == keeping::whole_frames : s.keep != keeping::whole_frames)
            << "this display offers GLX_MESA_copy_sub_buffer";
        XCloseDisplay(other);
        destroy_bitmap(behind);
        destroy_bitmap(picture);
        destroy_bitmap(expected);
        close_window();
    }
    way_for_windows = window_way::measured;
    only_whole_frames = false;
    pacer::monotonic_clock = clock_before;
}

// Where a 320x240 frame should land in a window, as a table: the picture's corner and size.
struct scaled_case {
    const char *what;
    int window_w, window_h, scaling;
    int x, y, w, h;  // the picture, window pixels, row 0 at the top
};

// "" when the window shows frame (W x H) on the picture area of c with black around it: at a whole
// factor every window pixel is its frame pixel; else the middle of each frame pixel's footprint
// is that pixel's colour exactly (nearest step then linear, so that the middle is unblended).
std::string scaled_difference(const std::vector<int> &shown, BITMAP *frame, const scaled_case &c)
{
    const int W = frame->w, H = frame->h, ww = c.window_w, wh = c.window_h;
    if (shown.size() != (size_t)ww * wh) return "no window of the size";
    auto at = [&](int x, int y) { return shown[(size_t)y * ww + x]; };
    auto where = [](int x, int y) { return std::to_string(x) + "," + std::to_string(y); };
    for (int y = 0; y < wh; y++)
        for (int x = 0; x < ww; x++)
            if ((x < c.x || y < c.y || x >= c.x + c.w || y >= c.y + c.h) && at(x, y) != 0)
                return "bar pixel " + where(x, y) + " is " + std::to_string(at(x, y));
    bool whole = c.w % W == 0 && c.h % H == 0 && c.w / W == c.h / H;
    if (whole) {
        const int k = c.w / W;
        for (int y = c.y; y < c.y + c.h; y++)
            for (int x = c.x; x < c.x + c.w; x++)
                if (at(x, y) != as_rgb(getpixel(frame, (x - c.x) / k, (y - c.y) / k)))
                    return "window pixel " + where(x, y) + " is " + std::to_string(at(x, y)) + ", frame pixel " +
                           where((x - c.x) / k, (y - c.y) / k) + " " + std::to_string(as_rgb(getpixel(frame, (x - c.x) / k, (y - c.y) / k)));
        return "";
    }
    for (int j = 0; j < H; j++)
        for (int i = 0; i < W; i++) {
            int x = c.x + (int)((i + 0.5) * c.w / W), y = c.y + (int)((j + 0.5) * c.h / H);
            if (at(x, y) != as_rgb(getpixel(frame, i, j)))
                return "frame pixel " + where(i, j) + " at window " + where(x, y) + ": shown " +
                       std::to_string(at(x, y)) + ", drawn " + std::to_string(as_rgb(getpixel(frame, i, j)));
        }
    return "";
}

// The window's X id, for xdotool.
std::string window_id(void) { return std::to_string((unsigned long)shown_window.window); }

// Runs xdotool with these arguments; its exit status.
int xdotool(const std::vector<std::string> &args)
{
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char *> argv{(char *)"xdotool"};
        for (const std::string &a : args) argv.push_back((char *)a.c_str());
        argv.push_back(nullptr);
        execvp("xdotool", argv.data());
        _exit(127);
    }
    int status = -1;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Shows picture frame after frame until show_frame has seen the window at w x h (the signal a
// resize has been taken), at most a minute; true when it did.
bool show_until_window_is(BITMAP *frame, BITMAP *picture, int w, int h)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        blit(picture, frame, 0, 0, 0, 0, picture->w, picture->h);
        show_frame(frame, 0, 0);
        int seen_w = 0, seen_h = 0;
        present_window_size(&seen_w, &seen_h);
        if (seen_w == w && seen_h == h) return true;
        if (std::chrono::steady_clock::now() > until) return false;
    }
}

// What the window shows after one more frame of picture, read back from the X server.
std::vector<int> shown_after_frame(BITMAP *frame, BITMAP *picture, int w, int h)
{
    blit(picture, frame, 0, 0, 0, 0, picture->w, picture->h);
    show_frame(frame, 0, 0);
    return window_now(w, h);
}

// A 320x240 frame in windows of three sizes by each scaling: every frame pixel lands where it
// should and the bars are black, read back from the X server.
TEST(show_frame, AScaledFrameLandsOnTheWindowPixelsItShould)
{
    const scaled_case cases[] = {
        {"640x480, whole number", 640, 480, SCALE_WHOLE_NUMBER, 0, 0, 640, 480},
        {"1000x700, whole number", 1000, 700, SCALE_WHOLE_NUMBER, 180, 110, 640, 480},
        {"1920x1080, whole number", 1920, 1080, SCALE_WHOLE_NUMBER, 320, 60, 1280, 960},
        {"640x480, sharp fit", 640, 480, SCALE_SHARP_FIT, 0, 0, 640, 480},
        {"1000x700, sharp fit", 1000, 700, SCALE_SHARP_FIT, 33, 0, 933, 700},
        {"1920x1080, sharp fit", 1920, 1080, SCALE_SHARP_FIT, 240, 0, 1440, 1080},
        {"640x480, stretched", 640, 480, SCALE_STRETCH, 0, 0, 640, 480},
        {"1000x700, stretched", 1000, 700, SCALE_STRETCH, 0, 0, 1000, 700},
        {"1920x1080, stretched", 1920, 1080, SCALE_STRETCH, 0, 0, 1920, 1080},
    };
    const int W = 320, H = 240;
    const struct { const char *name; window_way way; } ways[] = {{"texture and quads", window_way::quad},
                                                                   {"pixel transfer", window_way::transfer}};
    for (auto way : ways)
        for (const scaled_case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", " + way.name);
            way_for_windows = way.way;
            BITMAP *frame = open_window_scaled(W, H, c.window_w, c.window_h, 0, "window_tests", c.scaling);
            ASSERT_TRUE(frame) << toolkit_error;
            ASSERT_EQ(frame->w, W);
            ASSERT_TRUE(wait_for_window(nullptr, "window_tests", c.window_w, c.window_h, std::chrono::seconds(60)));
            BITMAP *picture = create_bitmap(W, H);
            paint_places(picture);
            EXPECT_EQ(scaled_difference(shown_after_frame(frame, picture, c.window_w, c.window_h), picture, c), "");
            int x, y, w, h;
            present_frame_area(&x, &y, &w, &h);
            EXPECT_EQ(x, c.x);
            EXPECT_EQ(y, c.y);
            EXPECT_EQ(w, c.w);
            EXPECT_EQ(h, c.h);
            // A few pixels changed: exact again, through the changed parts alone.
            window_state &s = shown_window;
            long long partial = s.partial;
            rectfill(picture, 100, 100, 131, 123, makecol(200, 30, 60));
            putpixel(picture, W - 1, H - 1, makecol(255, 255, 0));
            EXPECT_EQ(scaled_difference(shown_after_frame(frame, picture, c.window_w, c.window_h), picture, c), "");
            EXPECT_EQ(s.partial, partial + 1) << "drawn in part";
            // ...and the very pixels a whole frame shows, blended ones included.
            std::vector<int> in_part = window_now(c.window_w, c.window_h);
            drawn_elsewhere = true;
            std::vector<int> drawn_whole = shown_after_frame(frame, picture, c.window_w, c.window_h);
            size_t differ = 0;
            for (size_t i = 0; i < in_part.size() && i < drawn_whole.size(); i++) differ += in_part[i] != drawn_whole[i];
            EXPECT_EQ(differ, 0u) << "window pixels unlike the whole frame's";
            destroy_bitmap(picture);
            close_window();
        }
    way_for_windows = window_way::measured;
}

// window_to_frame on a table of points, in a whole-number window with bars on all sides and in
// a sharp-fit one with bars left and right.
TEST(window_to_frame, MapsWindowPixelsToTheFramePixelShownThere)
{
    struct point {
        int x, y, inside, fx, fy;
    };
    struct a_case {
        const char *what;
        int window_w, window_h, scaling;
        std::vector<point> points;
    };
    const a_case cases[] = {
        {"1000x700, whole number (640x480 at 180,110)", 1000, 700, SCALE_WHOLE_NUMBER,
         {{180, 110, 1, 0, 0}, {181, 111, 1, 0, 0}, {182, 112, 1, 1, 1}, {500, 350, 1, 160, 120},
          {819, 589, 1, 319, 239}, {820, 589, 0, -1, -1}, {819, 590, 0, -1, -1}, {179, 300, 0, -1, -1},
          {0, 0, 0, -1, -1}, {-5, -5, 0, -1, -1}, {5000, 300, 0, -1, -1}}},
        {"1920x1080, sharp fit (1440x1080 at 240,0)", 1920, 1080, SCALE_SHARP_FIT,
         {{240, 0, 1, 0, 0}, {244, 4, 1, 0, 0}, {245, 5, 1, 1, 1}, {960, 540, 1, 160, 120},
          {1679, 1079, 1, 319, 239}, {1680, 0, 0, -1, -1}, {239, 500, 0, -1, -1}}},
    };
    for (const a_case &c : cases) {
        SCOPED_TRACE(c.what);
        BITMAP *frame = open_window_scaled(320, 240, c.window_w, c.window_h, 0, "window_tests", c.scaling);
        ASSERT_TRUE(frame) << toolkit_error;
        int fx = 7, fy = 7;
        EXPECT_EQ(window_to_frame(500, 350, &fx, &fy), 0) << "before the first frame";
        EXPECT_EQ(fx, -1);
        show_frame(frame, 0, 0);
        for (const point &p : c.points) {
            SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
            EXPECT_EQ(window_to_frame(p.x, p.y, &fx, &fy), p.inside);
            EXPECT_EQ(fx, p.fx);
            EXPECT_EQ(fy, p.fy);
        }
        close_window();
    }
}

// The window resized from outside (xdotool), then full screen by the call, back, and by Alt+Enter:
// each time, once show_frame has seen the new size, the window shows the frame exactly at it.
TEST(show_frame, FollowsTheWindowResizedAndFullScreen)
{
    const int W = 320, H = 240;
    BITMAP *frame = open_window_scaled(W, H, 640, 480, 0, "window_tests", SCALE_WHOLE_NUMBER);
    ASSERT_TRUE(frame) << toolkit_error;
    ASSERT_TRUE(wait_for_window(nullptr, "window_tests", 640, 480, std::chrono::seconds(60)));
    BITMAP *picture = create_bitmap(W, H);
    paint_places(picture);
    const scaled_case at_640{"640x480", 640, 480, SCALE_WHOLE_NUMBER, 0, 0, 640, 480};
    const scaled_case at_1000{"1000x700", 1000, 700, SCALE_WHOLE_NUMBER, 180, 110, 640, 480};
    const scaled_case full{"full screen 2048x1200", 2048, 1200, SCALE_WHOLE_NUMBER, 224, 0, 1600, 1200};
    EXPECT_EQ(scaled_difference(shown_after_frame(frame, picture, 640, 480), picture, at_640), "");

    ASSERT_EQ(xdotool({"windowsize", window_id(), "1000", "700"}), 0);
    ASSERT_TRUE(show_until_window_is(frame, picture, 1000, 700));
    EXPECT_EQ(scaled_difference(shown_after_frame(frame, picture, 1000, 700), picture, at_1000), "") << "resized";
    EXPECT_EQ(SCREEN_W, 640) << "the mode keeps its size";

    EXPECT_EQ(set_full_screen(1), 1);
    ASSERT_TRUE(show_until_window_is(frame, picture, 2048, 1200));
    EXPECT_EQ(scaled_difference(shown_after_frame(frame, picture, 2048, 1200), picture, full), "") << "full screen";

    EXPECT_EQ(set_full_screen(0), 0);
    ASSERT_TRUE(show_until_window_is(frame, picture, 1000, 700));
    EXPECT_EQ(scaled_difference(shown_after_frame(frame, picture, 1000, 700), picture, at_1000), "") << "back";

    // Alt+Enter, held from outside until show_frame has switched.
    ASSERT_EQ(xdotool({"mousemove", "--window", window_id(), "10", "10"}), 0);
    ASSERT_EQ(xdotool({"keydown", "alt+Return"}), 0);
    bool switched = show_until_window_is(frame, picture, 2048, 1200);
    ASSERT_EQ(xdotool({"keyup", "alt+Return"}), 0);
    ASSERT_TRUE(switched) << "Alt+Enter";
    EXPECT_EQ(scaled_difference(shown_after_frame(frame, picture, 2048, 1200), picture, full), "") << "Alt+Enter";
    destroy_bitmap(picture);
    close_window();
}

// The rectangles one frame's changes give, on memory bitmaps of a size that is no multiple of
// the block: each covers the blocks that changed, and the shown copy is the frame afterwards.
TEST(changed_rectangles, GivesTheChangedBlocksMergedIntoFew)
{
    const int W = 200, H = 150, B = 32;
    if (!system_driver) {
        ASSERT_EQ(start_allegro_on_x("window_tests"), 0);
    }
    struct a_case {
        const char *what;
        std::function<void(BITMAP *)> change;
        std::vector<rectangle> wanted;
    };
    auto dot = [](int x, int y) { return [x, y](BITMAP *b) { putpixel(b, x, y, 0x123456); }; };
    auto box = [](int x0, int y0, int x1, int y1) { return [=](BITMAP *b) { rectfill(b, x0, y0, x1, y1, 0xABCDEF); }; };
    const a_case cases[] = {
        {"no change", [](BITMAP *) {}, {}},
        {"a pixel at the top left", dot(0, 0), {{0, 0, B, B}}},
        {"a pixel at the right edge", dot(W - 1, 40), {{192, 32, 8, B}}},
        {"a pixel at the bottom edge", dot(70, H - 1), {{64, 128, B, 22}}},
        {"a pixel at the bottom right", dot(W - 1, H - 1), {{192, 128, 8, 22}}},
        {"a pixel either side of a block's corner", [](BITMAP *b) { putpixel(b, 31, 31, 1); putpixel(b, 32, 32, 1); },
         {{0, 0, B, B}, {B, B, B, B}}},
        {"a pixel in each block of a column", [](BITMAP *b) { for (int y = 0; y < H; y += B) putpixel(b, 40, y, 1); },
         {{B, 0, B, H}}},
        {"a box over four blocks", box(20, 20, 40, 40), {{0, 0, 64, 64}}},
        {"two far boxes", [](BITMAP *b) { rectfill(b, 2, 2, 10, 10, 5); rectfill(b, 180, 130, 190, 140, 5); },
         {{0, 0, B, B}, {160, 128, B, 22}}},
        {"everything", box(0, 0, W - 1, H - 1), {{0, 0, W, H}}},
    };
    for (const a_case &c : cases) {
        SCOPED_TRACE(c.what);
        BITMAP *frame = create_bitmap_ex(32, W, H), *shown = create_bitmap_ex(32, W, H);
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) ((uint32_t *)frame->line[y])[x] = (uint32_t)(x * 3 + y * 1001);
        blit(frame, shown, 0, 0, 0, 0, W, H);
        c.change(frame);
        std::vector<rectangle> out;
        changed_rectangles(frame, shown, B, MOST_RECTANGLES, out);
        EXPECT_EQ(out.size(), c.wanted.size());
        for (const rectangle &r : c.wanted)
            EXPECT_NE(std::find(out.begin(), out.end(), r), out.end())
                << "missing " << r.x << "," << r.y << " " << r.w << "x" << r.h;
        int differ = 0;
        for (int y = 0; y < H; y++) differ += std::memcmp(frame->line[y], shown->line[y], (size_t)W * 4) != 0;
        EXPECT_EQ(differ, 0) << "rows of the shown copy left unlike the frame";
        destroy_bitmap(frame);
        destroy_bitmap(shown);
    }
}

// More changed places than rectangles allowed: merged into that many, still covering every one.
TEST(merge_rectangles, ManyScatteredChangesBecomeAtMostTheMostAllowed)
{
    std::vector<rectangle> r;
    for (int i = 0; i < 100; i++) r.push_back({(i * 97) % 600, (i * 53) % 440, 32, 32});
    const std::vector<rectangle> before = r;
    merge_rectangles(r, MOST_RECTANGLES);
    EXPECT_LE(r.size(), (size_t)MOST_RECTANGLES);
    for (const rectangle &b : before) {
        bool covered = false;
        for (const rectangle &m : r)
            covered = covered || (b.x >= m.x && b.y >= m.y && b.x + b.w <= m.x + m.w && b.y + b.h <= m.y + m.h);
        EXPECT_TRUE(covered) << b.x << "," << b.y;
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

// Each misuse of the scaled window's calls is refused with one line naming the call and what is wrong.
TEST(open_window_scaled, MisusesAreRefusedWithALine)
{
    struct a_case {
        const char *what;
        std::function<void(void)> call;
        const char *line_starts;
    };
    const a_case before_a_window[] = {
        {"a scaling not of the three", [] { EXPECT_EQ(open_window_scaled(320, 240, 640, 480, 0, "window_tests", 3), nullptr); },
         "open_window: a refused scaling: scaling 3"},
        {"a window side of 0", [] { EXPECT_EQ(open_window_scaled(320, 240, 0, 480, 0, "window_tests", 0), nullptr); },
         "open_window: a refused size"},
        {"a frame beyond 512 MiB", [] { EXPECT_EQ(open_window_scaled(16384, 16384, 640, 480, 0, "window_tests", 0), nullptr); },
         "open_window: a refused size: a 16384x16384 frame in a 640x480 window"},
        {"full screen with no window", [] { EXPECT_EQ(set_full_screen(1), -1); }, "set_full_screen: no window is open"},
        {"present_frame with no mode", [] { present_frame(nullptr, 0); }, "present_frame: no frame, or no OpenGL mode"},
    };
    for (const a_case &c : before_a_window) {
        SCOPED_TRACE(c.what);
        toolkit_error[0] = 0;
        c.call();
        EXPECT_EQ(std::string(toolkit_error).rfind(c.line_starts, 0), 0u) << toolkit_error;
        EXPECT_EQ(std::strchr(toolkit_error, '\n'), nullptr);
    }
    BITMAP *frame = open_window_scaled(320, 240, 640, 480, 0, "window_tests", SCALE_SHARP_FIT);
    ASSERT_TRUE(frame) << toolkit_error;
    BITMAP *eight_bit = create_bitmap_ex(8, 32, 32);
    const a_case with_a_window[] = {
        {"set_frame_scaling(7)", [] { set_frame_scaling(7); }, "set_frame_scaling: 7 is none of"},
        {"an 8-bit frame", [eight_bit] { present_frame(eight_bit, 0); }, "present_frame: the frame must be a 32-bit memory bitmap, not 8-bit"},
        {"a scaling not of the three", [frame] { present_frame(frame, -1); }, "present_frame: scaling -1 is none of"},
        {"another frame", [eight_bit] { show_frame(eight_bit, 0, 0); }, "show_frame: the frame is not the one open_window gave"},
    };
    for (const a_case &c : with_a_window) {
        SCOPED_TRACE(c.what);
        toolkit_error[0] = 0;
        c.call();
        EXPECT_EQ(std::string(toolkit_error).rfind(c.line_starts, 0), 0u) << toolkit_error;
    }
    EXPECT_EQ(game_window::open_game.scaling, SCALE_SHARP_FIT) << "the refused scaling left the one set";
    close_window();
    destroy_bitmap(eight_bit);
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
