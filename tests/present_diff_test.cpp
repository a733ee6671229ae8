// The presentation against its straightforward form, read back from the real OpenGL frame:
// random pictures, sizes and views, the demo's own frames over a whole choreography cycle,
// and doublebuffering as the X server shows it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>

#include "app/choreo.h"
#include "fx/scene.h"
#include "present/present.h"
#include "present/present_internal.h"
#include "support.h"
#include "tests/reference/reference.h"

#include "screen.h"

namespace {

// Random noise with a few solid bands, so that both fine detail and flat areas are shown.
void paint_noise(BITMAP *b, std::mt19937 &rng)
{
    for (int y = 0; y < b->h; y++)
        for (int x = 0; x < b->w; x++) ((uint32_t *)b->line[y])[x] = rng() & 0xFFFFFF;
    for (int i = 0; i < 4; i++) {
        int x = (int)(rng() % (unsigned)b->w), y = (int)(rng() % (unsigned)b->h);
        rectfill(b, x, y, x + (int)(rng() % 200), y + (int)(rng() % 100), (int)(rng() & 0xFFFFFF));
    }
}

struct view {
    int width, height;
    float tx, ty, tz, rx, ry, rz;
};

// Where the two frames differ first, or "" when every pixel agrees.
std::string first_difference(const shown_frame &a, const shown_frame &b)
{
    for (int i = 0; i < 640 * 480; i++)
        if (a.rgb[i] != b.rgb[i]) {
            char s[96];
            snprintf(s, sizeof s, "(%d, %d): %06x vs %06x", i % 640, i / 640, a.rgb[i], b.rgb[i]);
            return s;
        }
    return "";
}

// The frame just swapped, as the bytes glReadPixels gives (bottom row first).
std::vector<unsigned char> frame_bytes()
{
    std::vector<unsigned char> rgba(640 * 480 * 4);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, 640, 480, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    return rgba;
}

// Bytes from frame_bytes as 0xRRGGBB values with row 0 at the top, to say where frames differ.
shown_frame as_screen(const std::vector<unsigned char> &rgba)
{
    std::vector<int> rgb(640 * 480);
    for (int y = 0; y < 480; y++)
        for (int x = 0; x < 640; x++) {
            const unsigned char *p = &rgba[((479 - y) * 640 + x) * 4];
            rgb[y * 640 + x] = p[0] << 16 | p[1] << 8 | p[2];
        }
    return shown_frame(rgb);
}

// Shows source through both forms with the same view, each on a freshly cleared frame; then
// lets the checks the call asked for end, so that the next call draws by what they found.
std::string compare_forms(const view &v, BITMAP *source)
{
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    ref::renderGL(v.width, v.height, v.tx, v.ty, v.tz, v.rx, v.ry, v.rz, source);
    std::vector<unsigned char> a = frame_bytes();
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    renderGL(v.width, v.height, v.tx, v.ty, v.tz, v.rx, v.ry, v.rz, source);
    std::vector<unsigned char> b = frame_bytes();
    presentation::wait_for_checks();
    if (std::memcmp(a.data(), b.data(), a.size()) == 0) return "";
    return first_difference(as_screen(a), as_screen(b));
}

// A run of random views and pictures after a first call of first_w x first_h.
void random_series(int first_w, int first_h, unsigned seed, int cases)
{
    std::mt19937 rng(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto pick_float = [&](double lo, double hi) { return (float)std::uniform_real_distribution<double>(lo, hi)(rng); };
    const struct { int w, h; } sizes[] = {{640, 480}, {320, 240}, {800, 600}, {1, 1}, {37, 1000}, {333, 217}, {641, 479}};
    BITMAP *first = create_bitmap(first_w, first_h);
    paint_noise(first, rng);
    view v0{first_w, first_h, 0, 0, -0.01f, 0, 0, 0};
    EXPECT_EQ(compare_forms(v0, first), "") << "first call";
    destroy_bitmap(first);
    for (int i = 0; i < cases; i++) {
        auto s = sizes[pick(0, 6)];
        auto d = pick(0, 2) == 0 ? sizes[pick(0, 6)] : s;  // mostly presented at the picture's own size
        view v{d.w, d.h, 0, 0, -0.01f, 0, 0, 0};
        switch (pick(0, 3)) {
        case 0: break;  // the demo's view
        case 1: v.tz = pick_float(-30, 0.5); break;  // far away (deep mipmap levels) or cut by the near plane
        default:
            v.tx = pick_float(-1, 1); v.ty = pick_float(-1, 1); v.tz = pick_float(-8, 0);
            v.rx = pick_float(-180, 180); v.ry = pick_float(-180, 180); v.rz = pick_float(-360, 360);
        }
        BITMAP *src = create_bitmap(s.w, s.h);
        paint_noise(src, rng);
        std::string diff = compare_forms(v, src);
        destroy_bitmap(src);
        ASSERT_EQ(diff, "") << "case " << i << ": picture " << s.w << "x" << s.h << " shown at " << v.width << "x"
                            << v.height << ", moved " << v.tx << "," << v.ty << "," << v.tz << ", turned " << v.rx
                            << "," << v.ry << "," << v.rz;
    }
}

// Shows picture through both forms of doublebuffering, each from buf with draw_between (a
// program's own OpenGL drawing, or nothing) drawn first: the first difference between the
// windows as the X server shows them, or between gl and the picture or buf and black afterwards;
// "" when all agree. shown: the window after the toolkit's form. Lets the checks asked for end.
std::string compare_doublebuffering(BITMAP *picture, const std::function<void()> &draw_between,
                                    shown_frame *shown = nullptr)
{
    blit(picture, buf, 0, 0, 0, 0, 640, 480);
    if (draw_between) draw_between();
    ref::doublebuffering();
    shown_frame a = window_picture();
    blit(picture, buf, 0, 0, 0, 0, 640, 480);
    if (draw_between) draw_between();
    doublebuffering();
    shown_frame b = window_picture();
    presentation::wait_for_checks();  // as compare_forms
    std::string diff = first_difference(a, b);
    if (diff.empty() && !(diff = first_difference(gl, picture)).empty()) diff = "gl does not hold the frame shown: " + diff;
    if (diff.empty() && count_other_pixels(buf, 0, 0, 640, 480, 0) != 0) diff = "buf is not left cleared";
    if (shown) *shown = b;
    return diff;
}

// Sets the mode anew, its views taking the given way once checked; false when no mode was set.
bool new_mode_taking(presentation::drawing_way way)
{
    presentation::way_for_new_views = way;
    gfxGL(640, 480, 1, 32);
    return gfx_driver != nullptr;
}

}  // namespace

TEST(renderGL, RandomPicturesAndViewsAfterAFirstCallAtTheDemoSize) { random_series(640, 480, 1, 150); }

TEST(renderGL, RandomPicturesAndViewsAfterASmallOddFirstCall) { random_series(333, 217, 2, 80); }

// Every frame of one choreography cycle, composed and shown by both forms: the composed
// back buffers agree byte for byte and the OpenGL frames pixel for pixel.
TEST(renderGL, EveryFrameOfTheDemoCycle)
{
    set_color_depth(32);
    DATAFILE *dat = load_datafile(ASSET_DIR "/nuvola.dat");
    BITMAP *cielo = load_bitmap(ASSET_DIR "/cielo.bmp", nullptr);
    ASSERT_TRUE(dat && cielo) << "the assets are made in " ASSET_DIR;
    BITMAP *nuvola = (BITMAP *)dat[0].dat;
    BITMAP *reference_frame = create_bitmap(640, 480);
    buf = create_bitmap(640, 480);
    gl = create_bitmap(640, 480);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    flight v = flight_start();
    for (int frame = 0; frame < 1457; frame++) {
        choreography_step(&v);
        draw_flight(&v, buf, cielo, nuvola, ref::sprite);
        blit(buf, reference_frame, 0, 0, 0, 0, 640, 480);
        draw_flight(&v, buf, cielo, nuvola);
        if (std::memcmp(reference_frame->dat, buf->dat, 640 * 480 * 4) != 0) {
            ASSERT_EQ(first_difference(reference_frame, buf), "") << "composed frame " << frame;
        }
        blit(buf, gl, 0, 0, 0, 0, 640, 480);
        std::string diff = compare_forms({640, 480, 0, 0, -0.01f, 0, 0, 0}, gl);
        ASSERT_EQ(diff, "") << "shown frame " << frame;
    }
    destroy_bitmap(reference_frame);
    destroy_bitmap(buf);
    destroy_bitmap(gl);
    destroy_bitmap(cielo);
    unload_datafile(dat);
}

// doublebuffering as the window shows it, with gl left holding the frame and buf cleared.
TEST(doublebuffering, ShowsWhatTheStraightforwardFormShows)
{
    std::mt19937 rng(3);
    buf = create_bitmap(640, 480);
    gl = create_bitmap(640, 480);
    BITMAP *picture = create_bitmap(640, 480);
    ASSERT_TRUE(wait_for_window(nullptr, window_name(), 640, 480, std::chrono::seconds(60))) << "the window is never mapped";
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    for (int frame = 0; frame < 12; frame++) {
        paint_noise(picture, rng);
        ASSERT_EQ(compare_doublebuffering(picture, nullptr), "") << "frame " << frame;
    }
    destroy_bitmap(picture);
    destroy_bitmap(buf);
    destroy_bitmap(gl);
}

// Setting the mode again makes a new OpenGL context; the texture kept from before is remade.
TEST(gfxGL, ANewModeStillShowsWhatTheStraightforwardFormShows)
{
    std::mt19937 rng(5);
    BITMAP *picture = create_bitmap(640, 480);
    paint_noise(picture, rng);
    EXPECT_EQ(compare_forms({640, 480, 0, 0, -0.01f, 0, 0, 0}, picture), "") << "before";
    gfxGL(640, 480, 1, 32);
    ASSERT_TRUE(gfx_driver) << allegro_error;
    paint_noise(picture, rng);
    EXPECT_EQ(compare_forms({640, 480, 0, 0, -0.01f, 0, 0, 0}, picture), "") << "after the new mode";
    destroy_bitmap(picture);
}

// Both ways of showing a view facing the viewer, whichever this OpenGL measures cheaper: the
// blended texture on the quad, and the window image made on the CPU put on with one transfer.
// Each is taken in a new mode, and shows what the straightforward forms show.
TEST(renderGL, EachWayShowsWhatTheStraightforwardFormShows)
{
    std::mt19937 rng(7);
    BITMAP *picture = create_bitmap(640, 480);
    buf = create_bitmap(640, 480);
    gl = create_bitmap(640, 480);
    for (presentation::drawing_way way : {presentation::drawing_way::transfer, presentation::drawing_way::quad}) {
        bool by_transfer = way == presentation::drawing_way::transfer;
        presentation::way_for_new_views = way;
        gfxGL(640, 480, 1, 32);
        ASSERT_TRUE(gfx_driver) << allegro_error;
        for (int i = 0; i < 6; i++) {
            paint_noise(picture, rng);
            ASSERT_EQ(compare_forms({640, 480, 0, 0, -0.01f, 0, 0, 0}, picture), "") << by_transfer << " picture " << i;
        }
        presentation::view_choice c = presentation::choice_for_view(0, 0, -0.01f);
        ASSERT_TRUE(c.checked);
        ASSERT_TRUE(c.transfer_identical) << "the probe proves the window image made on the CPU";
        EXPECT_EQ(c.transfer, by_transfer);
        // doublebuffering, read back before its clear: the composed frame as the quad shows it.
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        for (int frame = 0; frame < 4; frame++) {
            paint_noise(picture, rng);
            ASSERT_EQ(compare_doublebuffering(picture, nullptr), "") << by_transfer << " frame " << frame;
        }
    }
    presentation::way_for_new_views = presentation::drawing_way::measured;
    destroy_bitmap(picture);
    destroy_bitmap(buf);
    destroy_bitmap(gl);
}

// The checks made on the helper's own context find for each view what the same probes drawn on
// the window's context find: blend weight, which texel each pixel shows, alpha, and whether the
// window image made on the CPU is the same picture; and renderGL takes in what the helper found.
TEST(renderGL, HelperContextChecksFindWhatTheWindowsContextFinds)
{
    ASSERT_TRUE(new_mode_taking(presentation::drawing_way::measured)) << allegro_error;
    std::mt19937 rng(17);
    BITMAP *picture = create_bitmap(640, 480);
    paint_noise(picture, rng);
    const view views[] = {{640, 480, 0, 0, -0.01f, 0, 0, 0}, {640, 480, 0.05f, -0.1f, -0.4f, 0, 0, 0},
                          {640, 480, 0, 0, 0.2f, 0, 0, 0}};
    for (const view &v : views) {
        ASSERT_EQ(compare_forms(v, picture), "") << "tz " << v.tz;  // asks the helper and waits for it
        renderGL(v.width, v.height, v.tx, v.ty, v.tz, v.rx, v.ry, v.rz, picture);  // takes in what it found
        GLint vp[4];
        glGetIntegerv(GL_VIEWPORT, vp);
        const presentation::checked_view *taken = presentation::find_checked(v.tx, v.ty, v.tz, vp);
        ASSERT_TRUE(taken) << "tz " << v.tz;
        presentation::check_job job;
        job.kind = presentation::frame_texture_kind();
        job.check_a_view = true;
        job.view = *taken;
        ASSERT_TRUE(presentation::start_checks(job)) << "tz " << v.tz;
        presentation::wait_for_checks();
        presentation::check_outcome helper;
        ASSERT_TRUE(presentation::take_checks(&helper));
        ASSERT_TRUE(helper.helper_ran && helper.view_checked) << "tz " << v.tz << ": no helper context";
        presentation::checked_view here = *taken;
        presentation::check_view(here, presentation::frame_texture_kind());
        EXPECT_GE(here.weight, 0) << "tz " << v.tz << ": the view is drawn by its blend weight";
        for (const presentation::checked_view *found : {(const presentation::checked_view *)&helper.view, taken}) {
            EXPECT_EQ(found->weight, here.weight) << "tz " << v.tz;
            EXPECT_EQ(found->choice.transfer_identical, here.choice.transfer_identical) << "tz " << v.tz;
            EXPECT_EQ(found->alpha, here.alpha) << "tz " << v.tz;
            EXPECT_TRUE(found->map.x0 == here.map.x0 && found->map.y0 == here.map.y0 &&
                        found->map.column == here.map.column && found->map.row == here.map.row)
                << "tz " << v.tz;
        }
    }
    destroy_bitmap(picture);
}

// A mode ended while the helper checks (as close_window and allegro_exit end it, AllegroGL's
// calls emptied) leaves the helper to finish on its own context, and a new mode shows as before.
TEST(renderGL, AModeEndedWhileTheHelperChecksLeavesItToFinish)
{
    ASSERT_TRUE(new_mode_taking(presentation::drawing_way::measured)) << allegro_error;
    std::mt19937 rng(19);
    BITMAP *picture = create_bitmap(640, 480);
    paint_noise(picture, rng);
    renderGL(640, 480, 0, 0, -0.01f, 0, 0, 0, picture);  // the mode's first frame starts the helper
    set_gfx_mode(GFX_TEXT, 0, 0, 0, 0);
    remove_allegro_gl();
    presentation::wait_for_checks();
    presentation::check_outcome o;
    ASSERT_TRUE(presentation::take_checks(&o));
    EXPECT_TRUE(o.helper_ran && o.level1_checked && o.level1_same && o.view_checked && o.view.weight >= 0);
    ASSERT_TRUE(new_mode_taking(presentation::drawing_way::measured)) << allegro_error;
    EXPECT_EQ(compare_forms({640, 480, 0, 0, -0.01f, 0, 0, 0}, picture), "");
    destroy_bitmap(picture);
}

// allegro_exit while the helper checks (the demo ends so on Escape or a signal) waits for it first:
// the display's teardown frees what the driver's compiles on the helper's context still use.
TEST(renderGL, AllegroExitWaitsForTheHelperChecks)
{
    ASSERT_TRUE(new_mode_taking(presentation::drawing_way::measured)) << allegro_error;
    std::mt19937 rng(23);
    BITMAP *picture = create_bitmap(640, 480);
    paint_noise(picture, rng);
    renderGL(640, 480, 0, 0, -0.01f, 0, 0, 0, picture);  // the mode's first frame starts the helper
    destroy_bitmap(picture);
    allegro_exit();
    presentation::check_outcome o;
    EXPECT_TRUE(presentation::take_checks(&o)) << "the helper was still checking after allegro_exit";
}

// The window image kept between frames is made again only where the picture changed: bands of
// rows changed, changed back, and changed while another view (the quad) or a picture of
// another size showed the frame in between.
TEST(renderGL, KeptWindowImageFollowsChangedRowsBetweenViews)
{
    std::mt19937 rng(11);
    ASSERT_TRUE(new_mode_taking(presentation::drawing_way::transfer)) << allegro_error;
    BITMAP *picture = create_bitmap(640, 480), *first = create_bitmap(640, 480), *small = create_bitmap(320, 240);
    paint_noise(picture, rng);
    blit(picture, first, 0, 0, 0, 0, 640, 480);
    paint_noise(small, rng);
    const view facing{640, 480, 0, 0, -0.01f, 0, 0, 0}, turned{640, 480, 0.1f, 0, -1.5f, 10, 20, 30};
    struct step {
        const char *what;
        int y0, y1;  // rows painted anew (none when y1 < y0)
        const view &v;
        bool small_picture;
    } steps[] = {
        {"the mode's first frame, shown while the helper checks", 0, -1, facing, false},
        {"the first frame by the kept image", 0, -1, facing, false},
        {"nothing changed", 0, -1, facing, false},
        {"one row at the top", 0, 0, facing, false},
        {"a band in the middle", 200, 263, facing, false},
        {"one row at the bottom", 479, 479, facing, false},
        {"a band shown by the turned quad", 100, 140, turned, false},
        {"another band after the turned quad", 300, 310, facing, false},
        {"a smaller picture stretched", 0, -1, facing, true},
        {"the full picture again", 0, -1, facing, false},
        {"every row back to the first frame's", -1, -1, facing, false},
    };
    for (const step &s : steps) {
        if (s.y0 < 0) {
            blit(first, picture, 0, 0, 0, 0, 640, 480);
        } else {
            for (int y = s.y0; y <= s.y1; y++)
                for (int x = 0; x < 640; x++) ((uint32_t *)picture->line[y])[x] = rng() & 0xFFFFFF;
        }
        ASSERT_EQ(compare_forms(s.v, s.small_picture ? small : picture), "") << s.what;
    }
    presentation::view_choice c = presentation::choice_for_view(0, 0, -0.01f);
    EXPECT_TRUE(c.transfer) << "the facing frames went by the kept window image";
    presentation::way_for_new_views = presentation::drawing_way::measured;
    destroy_bitmap(picture);
    destroy_bitmap(first);
    destroy_bitmap(small);
}

// What a program draws with OpenGL between doublebuffering calls is kept where it lies in front
// of the quad and covered where it lies behind, as the straightforward form shows it.
TEST(doublebuffering, OpenGLDrawingBetweenCallsMeetsTheQuadByDepth)
{
    std::mt19937 rng(13);
    ASSERT_TRUE(new_mode_taking(presentation::drawing_way::transfer)) << allegro_error;  // by the kept window image
    buf = create_bitmap(640, 480);
    gl = create_bitmap(640, 480);
    BITMAP *picture = create_bitmap(640, 480);
    ASSERT_TRUE(wait_for_window(nullptr, window_name(), 640, 480, std::chrono::seconds(60))) << "the window is never mapped";
    std::vector<uint32_t> red(40 * 30, 0xFF0000FFu), green(40 * 30, 0xFF00FF00u);  // as GL_RGBA bytes
    // Patches at window depth 0 (in front of the quad) and 0.5 (behind it), as a program might.
    auto draw_patches = [&](int x) {
        glPushAttrib(GL_ENABLE_BIT | GL_CURRENT_BIT);
        glDisable(GL_TEXTURE_2D);
        glDisable(GL_LIGHTING);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glWindowPos3f((GLfloat)x, 100, 0.0f);
        glDrawPixels(40, 30, GL_RGBA, GL_UNSIGNED_BYTE, red.data());
        glWindowPos3f((GLfloat)x, 300, 0.5f);
        glDrawPixels(40, 30, GL_RGBA, GL_UNSIGNED_BYTE, green.data());
        glPopAttrib();
    };
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    for (int frame = 0; frame < 20; frame++) {
        paint_noise(picture, rng);
        int x = 50 + 20 * frame;
        shown_frame b;
        ASSERT_EQ(compare_doublebuffering(picture, [&] { draw_patches(x); }, &b), "") << "frame " << frame;
        EXPECT_EQ(b.at(x + 20, 480 - 1 - 115), 0xFF0000) << "the patch in front stays, frame " << frame;
    }
    EXPECT_TRUE(presentation::choice_for_view(0, 0, -0.01f).transfer);
    presentation::way_for_new_views = presentation::drawing_way::measured;
    destroy_bitmap(picture);
    destroy_bitmap(buf);
    destroy_bitmap(gl);
}
