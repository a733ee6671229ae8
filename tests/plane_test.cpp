// The perspective scrolling plane: its bookkeeping as plain functions and module state, and
// the pixels it draws on real memory bitmaps.
#include "fx/scene.h"
#include "fx/plane_internal.h"
#include "support.h"

#include <cstdint>
#include <vector>


namespace {

const int BACKDROP = 0x123456;

// A w x h picture whose pixel (x, y) has red x and green y (modulo 256), so each pixel
// names its source.
BITMAP *numbered_picture(int w, int h)
{
    BITMAP *b = create_bitmap(w, h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) putpixel(b, x, y, makecol(x % 256, y % 256, 200));
    return b;
}

// Frees the plane's own bitmaps and the test's (those passed to keep) at the end of each test,
// so leak detection sees only real leaks.
struct livscrollTest : testing::Test {
    kept_bitmaps keep;
    void TearDown() override { plane::reset_plane(); }
};

}  // namespace

// ---- bookkeeping --------------------------------------------------------------------------

TEST_F(livscrollTest, Immy1CyclesThroughMinusHToZeroBothWays)
{
    // ystep -1 at h = 100: -1, ..., -100, then -101 turns into 0 on the same call.
    std::vector<int> down, up;
    for (int v = -1; v >= -100; v--) down.push_back(v);
    down.insert(down.end(), {0, -1});
    // ystep +1: 0 jumps to -100 at once, climbs back to 0 and jumps again.
    for (int v = -100; v <= 0; v++) up.push_back(v);
    up.push_back(-100);
    struct { int ystep; std::vector<int> expected; } cases[] = {{-1, down}, {+1, up}};

    for (auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "ystep " << c.ystep);
        int v = 0;
        for (size_t i = 0; i < c.expected.size(); i++) {
            v = plane::scroll_immy1(v, c.ystep, 100);
            ASSERT_EQ(v, c.expected[i]) << "step " << i + 1;
        }
    }
}

TEST_F(livscrollTest, EveryCallMovesImmy1AndEveryRowWindow)
{
    BITMAP *image = keep(numbered_picture(160, 100)), *target = keep(filled_bitmap(320, 200, BACKDROP));
    std::vector<int> immy, windows;
    for (int i = 0; i < 3; i++) {
        livscroll(image, target, 320, 100, 5, -1, 0, 0, 0);
        immy.push_back(plane::immy1);
        for (int w : plane::scorrimentox) ASSERT_EQ(w, plane::scorrimentox[0]) << "rows move alike";
        windows.push_back(plane::scorrimentox[0]);
    }
    EXPECT_EQ(immy, (std::vector<int>{-1, -2, -3}));
    EXPECT_EQ(windows, (std::vector<int>{325, 330, 335}));
}

TEST_F(livscrollTest, WindowRunsAndJumpsBackToTwiceTheViewWidth)
{
    // w = 320, view 160 wide: windows start at 320 and stay strictly inside 0..640.
    struct { int xstep; int steps; int last; int then; } cases[] = {
        {+1, 319, 639, 320},  // 320, 321, ..., 639, then 320 again
        {-1, 319, 1, 320},    // 320, 319, ..., 1, then 320 again
        {0, 1000, 320, 320},  // never moves
        {+100, 3, 620, 320},  // 420, 520, 620, then 720 is past the range
    };
    for (auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "xstep " << c.xstep);
        int f = 320;
        for (int i = 0; i < c.steps; i++) {
            int before = f;
            f = plane::move_window(f, c.xstep, 160, 320);
            ASSERT_EQ(f, before + c.xstep) << "step " << i + 1;
        }
        EXPECT_EQ(f, c.last);
        EXPECT_EQ(plane::move_window(f, c.xstep, 160, 320), c.then);
    }
}

TEST_F(livscrollTest, RowGeometryWidensDownward)
{
    // h = 100, view 160 wide: inc[a] = 2a + 3.
    struct { int h, view_w, a; int64_t dx, dw; } cases[] = {
        {100, 160, 0, -150, 460},
        {100, 160, 1, -250, 660},
        {100, 160, 98, -9950, 20060},
        {101, 160, 0, -150, 463},  // odd h: the middle falls (2a + 3)/2 right of the centre
        // Beyond a float's whole numbers: 2 + 10000 * 19999 and 19999 * 5000.
        {10000, 2, 9998, -99995000, 199990002},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "h " << c.h << " row " << c.a);
        plane::row_span r = plane::place_row(2.0f * c.a + 3.0f, c.h, c.view_w);
        EXPECT_EQ(r.dx, c.dx);
        EXPECT_EQ(r.dw, c.dw);
    }
}

TEST_F(livscrollTest, FirstCallBuildsOnceAndLaterCallsReuse)
{
    BITMAP *image = keep(numbered_picture(160, 100)), *target = keep(filled_bitmap(640, 480, BACKDROP));
    livscroll(image, target, 320, 100, 0, 0, 0, 0, 0);
    ASSERT_EQ(plane::array, 0);
    EXPECT_EQ(plane::schermox, 160);
    EXPECT_EQ(plane::schermoy, 100);
    EXPECT_EQ(plane::bmp2->w, 160);
    EXPECT_EQ(plane::bmp2->h, 199);
    EXPECT_EQ(plane::bmp3->w, 160);
    EXPECT_EQ(plane::bmp3->h, 99);
    ASSERT_EQ(plane::inc.size(), 101u);
    ASSERT_EQ(plane::scorrimentox.size(), 101u);
    for (int a = 0; a <= 100; a++) EXPECT_EQ(plane::inc[a], 2.0f * a + 3.0f) << "row " << a;

    BITMAP *strip = plane::bmp2, *view = plane::bmp3;
    // Another w, a shorter h and a taller h than the tables: same bitmaps, same tables,
    // nothing written past them (AddressSanitizer watches the vectors).
    livscroll(image, target, 640, 50, 1, 1, 0, 0, 0);
    livscroll(image, target, 200, 300, 1, 1, 0, 0, 0);
    EXPECT_EQ(plane::bmp2, strip);
    EXPECT_EQ(plane::bmp3, view);
    EXPECT_EQ(plane::schermox, 160);
    EXPECT_EQ(plane::inc.size(), 101u);
    EXPECT_EQ(plane::inc[100], 203.0f);
}

TEST_F(livscrollTest, TablesFollowTheFirstCallsHeightPastTenThousand)
{
    BITMAP *image = keep(numbered_picture(8, 12000)), *target = keep(filled_bitmap(16, 16, BACKDROP));
    livscroll(image, target, 4, 12000, 1, -1, 0, 0, 0);
    ASSERT_EQ(plane::inc.size(), 12001u);
    EXPECT_EQ(plane::inc[12000], 24003.0f);
    EXPECT_EQ(plane::bmp2->h, 23999);
    EXPECT_EQ(plane::bmp3->h, 11999);
    // The bottom visible row of a 2-pixel view still samples the strip's centre.
    EXPECT_EQ(getr(getpixel(plane::bmp3, 0, 11998)), 0);
    EXPECT_EQ(getr(getpixel(plane::bmp3, 1, 11998)), 1);
    EXPECT_EQ(getg(getpixel(plane::bmp3, 1, 11998)), 11998 % 256);
}

TEST_F(livscrollTest, GuardsLeaveEverythingUntouched)
{
    BITMAP *image = keep(numbered_picture(160, 100)), *target = keep(filled_bitmap(64, 64, BACKDROP));
    livscroll(nullptr, target, 320, 100, 0, 0, 0, 0, 0);
    livscroll(image, nullptr, 320, 100, 0, 0, 0, 0, 0);
    livscroll(image, target, 1, 100, 0, 0, 0, 0, 0);
    livscroll(image, target, 320, 1, 0, 0, 0, 0, 0);
    EXPECT_EQ(plane::array, 2);
    EXPECT_EQ(count_other_pixels(target, 0, 0, 64, 64, BACKDROP), 0);
}

// ---- pixels -------------------------------------------------------------------------------

TEST_F(livscrollTest, RowStretcherSamplesLikeStretchBlit)
{
    // Windows inside the strip need no wrap, so Allegro's own stretch_blit is the reference.
    BITMAP *src = keep(numbered_picture(160, 4));
    struct { int window, sw; int64_t dx, dw; } cases[] = {
        {0, 160, -150, 460}, {0, 160, -250, 660}, {0, 160, -9950, 20060}, {0, 160, 0, 160},
        {0, 160, 7, 101},    {0, 160, -3, 97},    {20, 100, -13, 333},    {0, 160, 30, 1000},
        {5, 150, -40, 151},  {0, 159, -1, 160},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "dx " << c.dx << " dw " << c.dw << " from " << c.window);
        BITMAP *expected = keep(filled_bitmap(160, 1, BACKDROP)), *seen = keep(filled_bitmap(160, 1, BACKDROP));
        stretch_blit(src, expected, c.window, 2, c.sw, 1, (int)c.dx, 0, (int)c.dw, 1);
        plane::stretch_row(src, 2, c.window, c.sw, seen, 0, c.dx, c.dw);
        EXPECT_EQ(first_difference(expected, seen), "");
    }
}

TEST_F(livscrollTest, RowsMagnifyAboutTheCentreAndTheBottomTwoAreCut)
{
    // w = 320, h = 100: the view is 160 x 99 at (10, 20). Every window starts at 320, two
    // strip widths to the right, so the wrap shows the strip as if the window were at 0.
    BITMAP *image = keep(numbered_picture(160, 100)), *target = keep(filled_bitmap(200, 140, BACKDROP));
    livscroll(image, target, 320, 100, 0, 0, 10, 20, 0);

    // Column 80 spans 3 pixels of row 0 (460/160) and 5 of row 1 (660/160), from x = 80.
    struct { int row, x, column; } edges[] = {
        {0, 79, 79}, {0, 80, 80}, {0, 82, 80}, {0, 83, 81}, {0, 0, 52}, {0, 159, 107},
        {1, 79, 79}, {1, 80, 80}, {1, 84, 80}, {1, 85, 81}, {1, 0, 60}, {1, 159, 99},
        {98, 0, 79}, {98, 79, 79}, {98, 80, 80}, {98, 159, 80},
    };
    for (auto &c : edges) {
        int p = getpixel(target, 10 + c.x, 20 + c.row);
        EXPECT_EQ(getr(p), c.column) << "row " << c.row << " x " << c.x;
        EXPECT_EQ(getg(p), c.row) << "row " << c.row << " x " << c.x;
    }
    // Every visible row follows the stretch from -(2a + 3) * 50 with width 160 + (2a + 3) * 100.
    for (int a = 0; a < 99; a++)
        for (int x = 0; x < 160; x++) {
            int64_t dx = -(2 * a + 3) * 50, dw = 160 + (2 * a + 3) * 100;
            int p = getpixel(target, 10 + x, 20 + a);
            ASSERT_EQ(getr(p), (int)((x - dx) * 160 / dw)) << "row " << a << " x " << x;
        }
    // Rows 99 and 100 fall below the view; nothing lands right of it or around it.
    EXPECT_EQ(count_other_pixels(target, 0, 20 + 99, 200, 140, BACKDROP), 0);
    EXPECT_EQ(count_other_pixels(target, 10 + 160, 0, 200, 140, BACKDROP), 0);
    EXPECT_EQ(count_other_pixels(target, 0, 0, 10, 140, BACKDROP), 0);
    EXPECT_EQ(count_other_pixels(target, 0, 0, 200, 20, BACKDROP), 0);
}

TEST_F(livscrollTest, AtAngleZeroTheTopLeftCornerLandsAtXY)
{
    // The corner pixel shows column 52 of row 0; at x = -5 the first one on the target, 53.
    struct { int x, y, column; } cases[] = {{0, 0, 52}, {10, 20, 52}, {37, 11, 52}, {-5, 3, 53}};
    BITMAP *image = keep(numbered_picture(160, 100));
    for (auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "at " << c.x << ", " << c.y);
        BITMAP *target = keep(filled_bitmap(240, 160, BACKDROP));
        livscroll(image, target, 320, 100, 0, 0, c.x, c.y, 0);
        int cx = c.x < 0 ? 0 : c.x;
        EXPECT_EQ(getr(getpixel(target, cx, c.y)), c.column);
        EXPECT_EQ(getg(getpixel(target, cx, c.y)), 0);
        if (c.x > 0) {
            EXPECT_EQ(getpixel(target, c.x - 1, c.y), BACKDROP);
        }
        if (c.y > 0) {
            EXPECT_EQ(getpixel(target, cx, c.y - 1), BACKDROP);
        }
        EXPECT_EQ(getg(getpixel(target, c.x + 159, c.y + 98)), 98);
        EXPECT_EQ(getpixel(target, c.x + 160, c.y + 98), BACKDROP);
        EXPECT_EQ(getpixel(target, c.x + 159, c.y + 99), BACKDROP);
    }
}

TEST_F(livscrollTest, WrapMovesThePictureSideways)
{
    // After n calls with xstep every window sits at 320 + (n - 1) * xstep, wrapped back to
    // 320 past the range; modulo 160 that shifts every column of the picture by the same amount.
    struct { int xstep, calls, shift; } cases[] = {
        {+7, 2, 7}, {-3, 2, 157}, {+100, 4, 140}, {+100, 5, 0}, {-1, 319, 2}, {-1, 320, 1}, {-1, 321, 0},
    };
    BITMAP *image = keep(numbered_picture(160, 100));
    for (auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "xstep " << c.xstep << ", " << c.calls << " calls");
        plane::reset_plane();
        BITMAP *still = keep(filled_bitmap(160, 99, BACKDROP)), *moved = keep(filled_bitmap(160, 99, BACKDROP));
        livscroll(image, still, 320, 100, 0, 0, 0, 0, 0);
        plane::reset_plane();
        for (int i = 0; i < c.calls; i++) livscroll(image, moved, 320, 100, c.xstep, 0, 0, 0, 0);
        for (int a = 0; a < 99; a++)
            for (int x = 0; x < 160; x++) {
                int f = getpixel(still, x, a), m = getpixel(moved, x, a);
                ASSERT_EQ(getr(m), (getr(f) + c.shift) % 160) << "row " << a << " x " << x;
                ASSERT_EQ(getg(m), a);
            }
    }
}

TEST_F(livscrollTest, ScrollingUpShowsTheNextImageRowAndWrapsAtTheBottom)
{
    // ystep -1: after one call the image sits one row higher, its first row at strip row 99.
    BITMAP *image = keep(numbered_picture(160, 100)), *target = keep(filled_bitmap(160, 99, BACKDROP));
    livscroll(image, target, 320, 100, 0, -1, 0, 0, 0);
    livscroll(image, target, 320, 100, 0, -1, 0, 0, 0);
    for (int a = 0; a < 99; a++) ASSERT_EQ(getg(getpixel(target, 80, a)), a + 1) << "row " << a;
    EXPECT_EQ(getg(getpixel(plane::bmp2, 0, 99)), 0);
    EXPECT_EQ(getg(getpixel(plane::bmp2, 0, 198)), 99);
}

TEST_F(livscrollTest, StripStartsBlackBehindTheImagesMaskPixels)
{
    // An image that is mask colour in its left half leaves the strip's cleared black there.
    BITMAP *image = keep(numbered_picture(160, 100)), *target = keep(filled_bitmap(160, 99, BACKDROP));
    rectfill(image, 0, 0, 79, 99, MASK);
    livscroll(image, target, 320, 100, 0, 0, 0, 0, 0);
    EXPECT_EQ(getpixel(target, 0, 0), 0);      // column 52: masked, so black
    EXPECT_EQ(getpixel(target, 79, 50), 0);    // column 79
    EXPECT_EQ(getr(getpixel(target, 80, 50)), 80);
}

TEST_F(livscrollTest, WorksAtSixteenBitsToo)
{
    set_color_depth(16);
    BITMAP *image = keep(create_bitmap(160, 100)), *target = keep(create_bitmap(160, 99));
    clear_to_color(target, makecol(1, 2, 3));
    for (int x = 0; x < 160; x++) vline(image, x, 0, 99, makecol(x < 80 ? 255 : 0, 0, x < 80 ? 0 : 255));
    livscroll(image, target, 320, 100, 0, 0, 0, 0, 0);
    set_color_depth(32);
    EXPECT_EQ(getpixel(target, 79, 0), makecol16(255, 0, 0));
    EXPECT_EQ(getpixel(target, 80, 0), makecol16(0, 0, 255));
    EXPECT_EQ(getpixel(target, 84, 1), makecol16(0, 0, 255));
    EXPECT_EQ(getpixel(target, 79, 1), makecol16(255, 0, 0));
}
