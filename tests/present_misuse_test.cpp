// The presentation routines called as a program might get them wrong: sources of other depths,
// sizes no bitmap or texture can hold, bitmaps not made yet. Each call returns; a refusal leaves
// a line naming the routine in toolkit_error and the next good call shows its picture.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "fx/pacer.h"
#include "base/error.h"
#include "present/present.h"
#include "support.h"

#include "screen.h"

namespace {

// Top half red, bottom half blue, a green square in the top-left quarter: colours every depth holds exactly.
void paint_halves(BITMAP *b)
{
    rectfill(b, 0, 0, b->w - 1, b->h / 2 - 1, makecol_depth(bitmap_color_depth(b), 255, 0, 0));
    rectfill(b, 0, b->h / 2, b->w - 1, b->h - 1, makecol_depth(bitmap_color_depth(b), 0, 0, 255));
    rectfill(b, b->w / 6, b->h / 8, b->w / 3, b->h / 3, makecol_depth(bitmap_color_depth(b), 0, 255, 0));
}

// An 8-bit palette whose entries match makecol_depth(8, ...) for the three colours above.
void set_halves_palette()
{
    PALETTE p;
    for (int i = 0; i < 256; i++) p[i].r = p[i].g = p[i].b = 0;
    p[1].r = 63;
    p[2].b = 63;
    p[3].g = 63;
    set_palette(p);
}

// A 640x480 bitmap of the given depth with the halves picture.
BITMAP *halves_at_depth(int depth)
{
    BITMAP *b = create_bitmap_ex(depth, 640, 480);
    if (depth == 8) {
        clear_to_color(b, 1);
        rectfill(b, 0, 240, 639, 479, 2);
        rectfill(b, 106, 60, 213, 160, 3);
    } else {
        paint_halves(b);
    }
    return b;
}

// The frame renderGL shows for source in the demo's view, on a cleared frame.
shown_frame shown_by_renderGL(BITMAP *source)
{
    clear_gl_frame();
    renderGL(640, 480, 0.0f, 0.0f, -0.01f, 0.0f, 0.0f, 0.0f, source);
    return shown_frame();
}

// Where two shown frames differ first, or "" when they agree.
std::string first_difference(const shown_frame &a, const shown_frame &b)
{
    for (int i = 0; i < 640 * 480; i++)
        if (a.rgb[i] != b.rgb[i]) return std::to_string(i % 640) + "," + std::to_string(i / 640);
    return "";
}

}  // namespace

// A source at 8, 15, 16 or 24 bits is shown as its 32-bit conversion is, through renderGL and
// through doublebuffering with buf and gl at that depth.
TEST(renderGL, SourcesOfEveryDepthShowAsTheir32BitConversion)
{
    set_halves_palette();
    ASSERT_TRUE(wait_for_window(nullptr, window_name(), 640, 480, std::chrono::seconds(60))) << "the window is never mapped";
    BITMAP *truth = halves_at_depth(32);
    shown_frame expected = shown_by_renderGL(truth);
    ASSERT_EQ(expected.at(320, 400), 0x0000FF) << "the 32-bit picture is shown";
    for (int depth : {8, 15, 16, 24}) {
        BITMAP *source = halves_at_depth(depth);
        EXPECT_EQ(first_difference(shown_by_renderGL(source), expected), "") << depth << "-bit source";
        buf = create_bitmap_ex(depth, 640, 480);
        gl = create_bitmap_ex(depth, 640, 480);
        blit(source, buf, 0, 0, 0, 0, 640, 480);
        clear_gl_frame();
        doublebuffering();
        EXPECT_EQ(first_difference(window_picture(), expected), "") << depth << "-bit buf and gl, as the window shows them";
        EXPECT_EQ(count_other_pixels(buf, 0, 0, 640, 480, 0), 0) << depth << "-bit buf cleared by doublebuffering";
        destroy_bitmap(buf);
        destroy_bitmap(gl);
        buf = gl = nullptr;
        destroy_bitmap(source);
    }
    destroy_bitmap(truth);
}

// Calls that cannot be done return at once with a line naming the routine; the next good call
// still shows its picture.
TEST(presentation, MisuseCallsAreRefusedWithALine)
{
    BITMAP *picture = halves_at_depth(32);
    BITMAP *tiny = create_bitmap(1, 1);
    struct misuse {
        const char *what;
        void (*call)(BITMAP *);
        const char *routine;
    } calls[] = {
        {"renderGL 32768x32769 (its bytes wrap an int)", [](BITMAP *s) { renderGL(32768, 32769, 0, 0, -0.01f, 0, 0, 0, s); }, "renderGL"},
        {"renderGL 100000x100000", [](BITMAP *s) { renderGL(100000, 100000, 0, 0, -0.01f, 0, 0, 0, s); }, "renderGL"},
        {"renderGL INT_MAX x 1", [](BITMAP *s) { renderGL(INT_MAX, 1, 0, 0, -0.01f, 0, 0, 0, s); }, "renderGL"},
        {"renderGL 0x480", [](BITMAP *s) { renderGL(0, 480, 0, 0, -0.01f, 0, 0, 0, s); }, "renderGL"},
        {"renderGL -640x-480", [](BITMAP *s) { renderGL(-640, -480, 0, 0, -0.01f, 0, 0, 0, s); }, "renderGL"},
        {"renderGL with no source", [](BITMAP *) { renderGL(640, 480, 0, 0, -0.01f, 0, 0, 0, nullptr); }, "renderGL"},
        {"doublebuffering before buf and gl", [](BITMAP *) { buf = gl = nullptr; doublebuffering(); }, "doublebuffering"},
        {"doublebuffering with buf only", [](BITMAP *s) { buf = s; gl = nullptr; doublebuffering(); buf = nullptr; }, "doublebuffering"},
        {"doublebuffering with gl only", [](BITMAP *s) { buf = nullptr; gl = s; doublebuffering(); gl = nullptr; }, "doublebuffering"},
        // 6 GiB of frames and buffers: refused before anything is made, the mode kept.
        {"open_window 16384x16384", [](BITMAP *) { EXPECT_EQ(open_window(16384, 16384, 0, nullptr), nullptr); }, "open_window"},
    };
    for (const misuse &m : calls) {
        toolkit_error[0] = 0;
        m.call(tiny);
        EXPECT_EQ(std::string(toolkit_error).rfind(m.routine, 0), 0u) << m.what << ": " << toolkit_error;
        EXPECT_EQ(shown_by_renderGL(picture).at(320, 400), 0x0000FF) << "shown after " << m.what;
    }
    destroy_bitmap(tiny);
    destroy_bitmap(picture);
}

// A mode no framebuffer can hold is refused before any is set: gfx_driver is null and the line
// says why; renderGL then refuses too, and a good mode afterwards shows pictures again.
TEST(gfxGL, SizesNoFramebufferHoldsAreRefused)
{
    BITMAP *picture = halves_at_depth(32);
    const struct { int w, h; } sizes[] = {{100000, 100000}, {16385, 16}, {16384, 16384}, {0, 480}, {640, -1}, {INT_MIN, INT_MIN}};
    for (auto s : sizes) {
        toolkit_error[0] = 0;
        gfxGL(s.w, s.h, 0, 32);
        EXPECT_EQ(gfx_driver, nullptr) << s.w << "x" << s.h;
        EXPECT_EQ(std::string(toolkit_error).rfind("gfxGL: ", 0), 0u) << s.w << "x" << s.h << ": " << toolkit_error;
    }
    toolkit_error[0] = 0;
    renderGL(640, 480, 0, 0, -0.01f, 0, 0, 0, picture);
    EXPECT_EQ(std::string(toolkit_error).rfind("renderGL: no OpenGL mode", 0), 0u) << toolkit_error;
    gfxGL(640, 480, 1, 32);
    ASSERT_TRUE(gfx_driver) << allegro_error;
    EXPECT_EQ(shown_by_renderGL(picture).at(320, 400), 0x0000FF);
    destroy_bitmap(picture);
}

namespace {

// What the calls print on stderr while f runs.
std::string stderr_of(const std::function<void()> &f)
{
    char path[] = "/tmp/nuvolagl-stderr-XXXXXX";
    int file = mkstemp(path);
    int saved = dup(2);
    fflush(stderr);
    dup2(file, 2);
    f();
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string text;
    char chunk[512];
    lseek(file, 0, SEEK_SET);
    for (ssize_t n; (n = read(file, chunk, sizeof chunk)) > 0;) text.append(chunk, (size_t)n);
    close(file);
    unlink(path);
    return text;
}

// How many times text occurs in s.
int occurrences(const std::string &s, const std::string &text)
{
    int n = 0;
    for (size_t at = s.find(text); at != std::string::npos; at = s.find(text, at + 1)) n++;
    return n;
}

}  // namespace

// The three ways a program can show a black window each say why, once, on stderr; what is
// shown stays as before.
TEST(presentation, TheBlackWindowCasesSayWhyOnce)
{
    BITMAP *picture = halves_at_depth(32);
    std::string near = stderr_of([&] {
        for (int i = 0; i < 3; i++) renderGL(640, 480, 0, 0, 0, 0, 0, 0, picture);
    });
    EXPECT_EQ(occurrences(near, "renderGL: nothing is shown: the quad lies at or before the near plane"), 1) << near;
    std::string hidden = stderr_of([&] {
        clear_gl_frame();
        // Never cleared between frames; each count is read on a later call, once OpenGL has it.
        for (int i = 0; i < 30; i++) renderGL(640, 480, 0, 0, -0.01f, 0, 0, 0, picture);
    });
    EXPECT_EQ(occurrences(hidden, "renderGL: the quad showed no pixel: the depth buffer was not cleared"), 1) << hidden;
    buf = create_bitmap(640, 480);
    gl = create_bitmap(640, 480);
    std::string paced = stderr_of([&] {
        for (int i = 0; i < 3; i++) {
            blit(picture, buf, 0, 0, 0, 0, 640, 480);
            pace_frame(0, buf, gl, 1);  // copies buf into gl and clears buf
            doublebuffering();
        }
    });
    EXPECT_EQ(occurrences(paced, "doublebuffering: buf is black and gl was written since the last frame"), 1) << paced;
    EXPECT_EQ(count_other_pixels(gl, 0, 0, 640, 480, 0), 0) << "doublebuffering still shows buf as it is";
    destroy_bitmap(buf);
    destroy_bitmap(gl);
    buf = gl = nullptr;
    destroy_bitmap(picture);
}
