// The three transitions on memory bitmaps: what display and work show call by call.
#include "fx/transitions.h"
#include "fx/transitions_internal.h"
#include "fx/pacer_internal.h"
#include "support.h"
#include "base/error.h"
#include "tests/reference/reference.h"

#include <cstring>

#include <climits>
#include <ostream>
#include <cstdlib>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TRANS_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TRANS_ASAN 1
#endif
#ifdef TRANS_ASAN
#include <sanitizer/allocator_interface.h>
#else
#include <malloc.h>
#endif

namespace {

const int SENTINEL = 0x0A0B0C;  // what display and work hold before a transition touches them
const int TO_COLOUR = 0x123456;     // fallback colour of a missing picture to reach
const int FROM_COLOUR = 0x654321;   // fallback colour of a missing picture to leave

// Bytes the allocator holds for the program right now (ASan's count under the sanitizer).
size_t live_bytes()
{
#ifdef TRANS_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
#endif
}

// A pixel value unique to (x, y) for x, y below 4096, never black nor the mask colour here.
int pattern_at(int x, int y) { return ((y & 0xFFF) << 12 | (x & 0xFFF)) ^ 0x800000; }

// A w x h bitmap drawn with pattern_at, xor'ed with salt so two pictures differ everywhere.
BITMAP *patterned(int w, int h, int salt)
{
    BITMAP *b = create_bitmap(w, h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) putpixel(b, x, y, pattern_at(x, y) ^ salt);
    return b;
}

// The next n values of rand() after srand(seed), leaving rand() seeded as before.
std::vector<int> next_rand_values(unsigned seed, int n)
{
    srand(seed);
    std::vector<int> r(n);
    for (int &v : r) v = rand();
    srand(seed);
    return r;
}

// Bitmaps every test draws with: display and work start as SENTINEL, w x h pictures.
struct Screens : testing::Test {
    std::vector<BITMAP *> all_bitmaps;
    BITMAP *keep(BITMAP *b) { all_bitmaps.push_back(b); return b; }
    void TearDown() override { for (BITMAP *b : all_bitmaps) destroy_bitmap(b); }
};

// ---------------------------------------------------------------- cross-fade

using dissolvenzaTest = Screens;

// One channel of a packed colour (byte i from the low end).
int channel(int c, int i) { return (c >> (8 * i)) & 0xFF; }

TEST_F(dissolvenzaTest, EndsHoldOnePictureAndTheDisplayLagsOneCall)
{
    BITMAP *work = keep(filled_bitmap(32, 16, SENTINEL));
    BITMAP *display = keep(filled_bitmap(32, 16, SENTINEL));
    BITMAP *from = keep(patterned(32, 16, 0));
    BITMAP *to = keep(patterned(32, 16, 0x404040));
    putpixel(from, 3, 3, MASK);  // mask pixels are skipped: black under from, from's blend under to
    putpixel(to, 5, 5, MASK);

    dissolvenza(work, display, from, 0, to, 0, 32, 16, 0);
    EXPECT_EQ(0, count_other_pixels(display, 0, 0, 32, 16, SENTINEL)) << "the first call shows what work held";
    EXPECT_EQ(0, getpixel(work, 3, 3));
    putpixel(from, 3, 3, 0);
    EXPECT_EQ("", first_difference(work, from)) << "alpha 0 leaves only the picture to leave";
    BITMAP *before = keep(create_bitmap(32, 16));
    blit(work, before, 0, 0, 0, 0, 32, 16);

    dissolvenza(work, display, from, 0, to, 0, 32, 16, 255);
    EXPECT_EQ("", first_difference(display, before)) << "the display shows the previous call's blend";
    EXPECT_EQ(0, getpixel(work, 5, 5)) << "from at opacity 0 over black, to skipped";
    putpixel(to, 5, 5, 0);
    EXPECT_EQ("", first_difference(work, to)) << "alpha 255 leaves only the picture to reach";
}

TEST_F(dissolvenzaTest, MiddleDipsAndTheBlenderStaysSet)
{
    BITMAP *work = keep(filled_bitmap(8, 8, 0));
    BITMAP *display = keep(filled_bitmap(8, 8, 0));
    BITMAP *from = keep(filled_bitmap(8, 8, makecol(200, 200, 200)));
    BITMAP *to = keep(filled_bitmap(8, 8, makecol(100, 100, 100)));
    dissolvenza(work, display, from, 0, to, 0, 8, 8, 128);
    double t = 128 / 255.0;
    int expected = (int)(200 * (1 - t) * (1 - t) + 100 * t);  // about 100: a quarter of from, half of to
    for (int i = 0; i < 3; i++) EXPECT_NEAR(expected, channel(getpixel(work, 4, 4), i), 3);

    // Later translucent drawing by others blends at the last alpha passed.
    dissolvenza(work, display, from, 0, to, 0, 8, 8, 64);
    BITMAP *a = keep(filled_bitmap(1, 1, 0));
    BITMAP *b = keep(filled_bitmap(1, 1, 0));
    BITMAP *white = keep(filled_bitmap(1, 1, makecol(255, 255, 255)));
    draw_trans_sprite(a, white, 0, 0);
    set_trans_blender(0, 0, 0, 64);
    draw_trans_sprite(b, white, 0, 0);
    EXPECT_EQ(getpixel(b, 0, 0), getpixel(a, 0, 0));
}

TEST_F(dissolvenzaTest, BothPicturesMissingFadesBetweenTheColours)
{
    BITMAP *work = keep(filled_bitmap(20, 10, SENTINEL));
    BITMAP *display = keep(filled_bitmap(20, 10, SENTINEL));
    int da = makecol(250, 10, 60), a = makecol(0, 200, 100);
    dissolvenza(work, display, nullptr, da, nullptr, a, 12, 6, 0);
    EXPECT_EQ(0, count_other_pixels(work, 0, 0, 12, 6, da));
    EXPECT_EQ(0, count_other_pixels(work, 12, 0, 20, 10, 0)) << "outside w x h work is only cleared";
    EXPECT_EQ(0, count_other_pixels(work, 0, 6, 12, 10, 0));
    dissolvenza(work, display, nullptr, da, nullptr, a, 12, 6, 255);
    EXPECT_EQ(0, count_other_pixels(display, 0, 0, 12, 6, da));
    EXPECT_EQ(0, count_other_pixels(display, 12, 0, 20, 10, SENTINEL)) << "only w x h is shown";
    EXPECT_EQ(0, count_other_pixels(work, 0, 0, 12, 6, a));
    dissolvenza(work, display, nullptr, a, nullptr, da, 12, 6, 255);  // new colours, same size
    EXPECT_EQ(0, count_other_pixels(work, 0, 0, 12, 6, da));
    dissolvenza(work, display, nullptr, a, nullptr, da, 0, -3, 255);  // empty area: work only cleared
    EXPECT_EQ(0, count_other_pixels(work, 0, 0, 20, 10, 0));
}

// ---------------------------------------------------------------- random-block dissolve

struct BlockCase {
    int w, h, block;
    int total;      // steps of a run
    bool missing;   // null pictures, plain colours in their place
};

void PrintTo(const BlockCase &c, std::ostream *os)
{
    *os << c.w << "x" << c.h << " block " << c.block << (c.missing ? " plain colours" : "");
}

class dissolvcasRun : public Screens, public testing::WithParamInterface<BlockCase> {};

// Runs one whole run and the first call of the next, checking display and work against
// a copy painted square by square from the same rand() values.
TEST_P(dissolvcasRun, RunShowsSquaresThenThePictureThenEnds)
{
    const BlockCase c = GetParam();
    BITMAP *work = keep(filled_bitmap(c.w, c.h, SENTINEL));
    BITMAP *display = keep(filled_bitmap(c.w, c.h, SENTINEL));
    BITMAP *from = c.missing ? nullptr : keep(patterned(c.w, c.h, 0));
    BITMAP *to = c.missing ? nullptr : keep(patterned(c.w, c.h, 0x404040));
    BITMAP *da = from ? from : keep(filled_bitmap(c.w, c.h, FROM_COLOUR));
    BITMAP *a = to ? to : keep(filled_bitmap(c.w, c.h, TO_COLOUR));
    BITMAP *expected = keep(create_bitmap(c.w, c.h));
    blit(da, expected, 0, 0, 0, 0, c.w, c.h);
    std::vector<int> r = next_rand_values(77, 2 * (c.total + 2) + 1);

    for (int k = 1; k <= c.total; k++) {
        int rx = r[2 * k - 2] % c.w - c.block, ry = r[2 * k - 1] % c.h - c.block;
        if (k < c.total)
            blit(a, expected, rx, ry, rx, ry, c.block, c.block);
        else
            blit(a, expected, 0, 0, 0, 0, c.w, c.h);
        ASSERT_EQ(0, dissolvcas(work, display, from, FROM_COLOUR, to, TO_COLOUR, c.w, c.h, c.block)) << "call " << k;
        ASSERT_EQ("", first_difference(display, expected)) << "call " << k;
        ASSERT_EQ("", first_difference(work, expected)) << "call " << k;
        if (k < c.total) {  // no square reaches the last column or row before the full copy
            for (int y = 0; y < c.h; y++) ASSERT_EQ(getpixel(da, c.w - 1, y), getpixel(display, c.w - 1, y));
            for (int x = 0; x < c.w; x++) ASSERT_EQ(getpixel(da, x, c.h - 1), getpixel(display, x, c.h - 1));
        }
    }
    // The call after the last step shows nothing; work holds the completed picture
    // (the picture to leave when there was no step).
    clear_to_color(display, SENTINEL);
    EXPECT_EQ(1, dissolvcas(work, display, from, FROM_COLOUR, to, TO_COLOUR, c.w, c.h, c.block));
    EXPECT_EQ(0, count_other_pixels(display, 0, 0, c.w, c.h, SENTINEL)) << "the ending call shows nothing";
    EXPECT_EQ("", first_difference(work, c.total ? a : da));

    // The next call starts a new run from the picture to leave.
    int k = c.total + 2;
    int rx = r[2 * k - 2] % c.w - c.block, ry = r[2 * k - 1] % c.h - c.block;
    blit(da, expected, 0, 0, 0, 0, c.w, c.h);
    if (c.total > 1) blit(a, expected, rx, ry, rx, ry, c.block, c.block);
    if (c.total == 1) blit(a, expected, 0, 0, 0, 0, c.w, c.h);
    EXPECT_EQ(c.total == 0 ? 1 : 0, dissolvcas(work, display, from, FROM_COLOUR, to, TO_COLOUR, c.w, c.h, c.block));
    EXPECT_EQ("", first_difference(work, expected));
    EXPECT_EQ(r[2 * k], rand()) << "each call takes exactly two rand() values";
}

INSTANTIATE_TEST_SUITE_P(Cases, dissolvcasRun, testing::Values(
    BlockCase{8, 8, 4, 8, false},      // calls 1-7 squares (a corner at -4 copies nothing), 8 all, 9 ends
    BlockCase{100, 10, 20, 4, false},  // no whole square fits the height, yet total 4
    BlockCase{100, 10, 20, 4, true},
    BlockCase{8, 8, 9, 0, false},      // block larger than the picture: the first call ends the run
    BlockCase{8, 8, 1, 128, true}));

// Arguments with no square to copy end each run on its call, read no pixel outside
// the bitmaps and still take two rand() values.
using dissolvcasTest = Screens;

// The run arithmetic both run-based transitions are built on, at the edges of its ranges.
TEST(dissolvcas_dissolvworm_steps, CornersStepsStartSpeedsAndDrops)
{
    using namespace transitions;
    struct { int r, size, block, corner; } corners[] = {
        {0, 8, 4, -4}, {7, 8, 4, 3}, {13, 8, 4, 1}, {5, 0, 4, 0}, {5, 8, 0, 0}, {2147483647, 640, 16, 111},
    };
    for (auto &c : corners) EXPECT_EQ(square_corner(c.r, c.size, c.block), c.corner) << c.r << " % " << c.size;
    struct { int w, h, block; long long steps; } runs[] = {
        {8, 8, 4, 8}, {100, 10, 20, 4}, {3, 3, 4, 0}, {640, 480, 1, 614400}, {0, 8, 4, 0},
        {46341, 46341, 1, 2LL * 46341 * 46341},  // past a 32-bit int: no overflow
    };
    for (auto &c : runs) EXPECT_EQ(block_run_steps(c.w, c.h, c.block), c.steps) << c.w << "x" << c.h << " by " << c.block;
    struct { int r, h, speed; } speeds[] = {{0, 480, 2}, {23, 480, 23}, {24, 480, 2}, {47, 480, 23}, {1, 100, 1}, {5, 100, 1}, {7, 19, 0}};  // at least 1 once h / 20 is
    for (auto &c : speeds) EXPECT_EQ(column_start_speed(c.r, c.h), c.speed) << c.r << " at h " << c.h;
    struct { float fallen; int h, drop; } drops[] = {{0.0f, 480, 0}, {23.9f, 480, 23}, {-0.5f, 480, 0}, {1e9f, 480, 480}, {-1e9f, 480, -480}};
    for (auto &c : drops) EXPECT_EQ(column_drop(c.fallen, c.h), c.drop) << c.fallen;
}

TEST_F(dissolvcasTest, RandomBlockImpossibleArgumentsEndAtOnce)
{
    BITMAP *work = keep(filled_bitmap(8, 8, SENTINEL));
    BITMAP *display = keep(filled_bitmap(8, 8, SENTINEL));
    BITMAP *from = keep(patterned(8, 8, 0));
    BITMAP *to = keep(patterned(8, 8, 0x404040));
    const int cases[][3] = {{0, 8, 4}, {8, 0, 4}, {-5, -5, 1}, {8, 8, 0}, {8, 8, -3}, {8, 8, INT_MIN},
                           {INT_MAX, INT_MAX, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c[0] << "x" << c[1] << " block " << c[2]);
        clear_to_color(work, SENTINEL);
        std::vector<int> r = next_rand_values(5, 3);
        EXPECT_EQ(1, dissolvcas(work, display, from, 0, to, 0, c[0], c[1], c[2]));
        EXPECT_EQ(r[2], rand());
        EXPECT_EQ(0, count_other_pixels(display, 0, 0, 8, 8, SENTINEL));
        if (c[0] == 8 && c[1] == 8) {
            EXPECT_EQ("", first_difference(work, from)) << "work holds the picture to leave";
        }
    }
}

// ---------------------------------------------------------------- column melt

struct MeltCase {
    int w, h, vel, step;
    unsigned seed;
    bool missing;
};

void PrintTo(const MeltCase &c, std::ostream *os)
{
    *os << c.w << "x" << c.h << " vel " << c.vel << " step " << c.step << (c.missing ? " plain colours" : "");
}

class dissolvwormRun : public Screens, public testing::WithParamInterface<MeltCase> {};

// A whole run and the first call of the next, every call's display and result against the
// straightforward melt run from the same rand() values.
TEST_P(dissolvwormRun, RunMatchesTheStraightforwardMeltCallByCall)
{
    const MeltCase m = GetParam();
    BITMAP *work = keep(filled_bitmap(4, 4, SENTINEL));
    BITMAP *display = keep(filled_bitmap(m.w, m.h, SENTINEL));
    BITMAP *from = m.missing ? nullptr : keep(patterned(m.w, m.h, 0));
    BITMAP *to = m.missing ? nullptr : keep(patterned(m.w, m.h, 0x404040));

    // The reference's run first: each call's picture and result.
    std::vector<BITMAP *> shown;
    std::vector<int> ended;
    srand(m.seed);
    do {
        BITMAP *b = keep(filled_bitmap(m.w, m.h, SENTINEL));
        ended.push_back(ref::dissolvworm(work, b, from, FROM_COLOUR, to, TO_COLOUR, m.w, m.h, m.vel, m.step));
        shown.push_back(b);
        ASSERT_LT(shown.size(), 5000u) << "the run does not end";
    } while (!ended.back());
    BITMAP *next = keep(filled_bitmap(m.w, m.h, SENTINEL));  // and the first call of the next run
    ended.push_back(ref::dissolvworm(work, next, from, FROM_COLOUR, to, TO_COLOUR, m.w, m.h, m.vel, m.step));
    shown.push_back(next);
    int after = rand();

    srand(m.seed);
    for (size_t k = 0; k < shown.size(); k++) {
        ASSERT_EQ(ended[k], dissolvworm(work, display, from, FROM_COLOUR, to, TO_COLOUR, m.w, m.h, m.vel, m.step))
            << "call " << k + 1;
        ASSERT_EQ("", first_difference(display, shown[k])) << "call " << k + 1;
    }
    EXPECT_EQ(after, rand()) << "one rand() value per column, the column at x = w included";
    EXPECT_EQ(0, count_other_pixels(work, 0, 0, 4, 4, SENTINEL)) << "the melt does not draw into work";
    transitions::end_melt_run();
    ref::dissolvworm(work, display, from, 0, to, 0, m.w, m.h, 0, m.step);  // vel 0 ends the reference's run too
}

INSTANTIATE_TEST_SUITE_P(Cases, dissolvwormRun, testing::Values(
    MeltCase{64, 480, 8, 8, 1, false},      // w a multiple of step: a column at x = w
    MeltCase{60, 480, 53, 7, 2, true},
    MeltCase{30, 240, 20, 1, 3, false},
    MeltCase{16, 10, 8, 8, 4, false},       // h below 20: start speed 0, then vel
    MeltCase{10000, 240, 100, 10000, 5, true},  // w and step past 10000
    MeltCase{40, 100, 5, 8, 6, false},          // h below 240: start speeds of 0 raised to 1
    MeltCase{32, 200, 8, 40, 7, true}));         // step past w: the one column ends the run

// Finds a seed whose first draw gives the column at x = step speed 23 and another column 2.
unsigned slow_seed(int columns)
{
    for (unsigned seed = 1;; seed++) {
        std::vector<int> r = next_rand_values(seed, columns);
        int s1 = r[1] % 24;
        bool slow = false;
        for (int k = 0; k < columns; k++) slow |= k != 1 && r[k] % 24 <= 2;
        if (s1 == 23 && slow) return seed;
    }
}

using dissolvwormTest = Screens;

TEST_F(dissolvwormTest, MeltAtHeight480StartsSlowSwitchesAndCanEndEarly)
{
    const int w = 64, h = 480, step = 8;
    BITMAP *work = keep(filled_bitmap(4, 4, SENTINEL));
    BITMAP *display = keep(filled_bitmap(w, h, SENTINEL));
    BITMAP *from = keep(patterned(w, h, 0));
    BITMAP *to = keep(patterned(w, h, 0x404040));

    // Start speeds over many runs lie within 2-23, both ends reached.
    int smallest = 100, largest = 0;
    for (unsigned seed = 1; seed <= 40; seed++) {
        srand(seed);
        dissolvworm(work, display, from, 0, to, 0, w, h, 8, step);
        for (int x = 0; x < w; x += step) {
            int d = 0;
            while (d < h && getpixel(display, x, d) == getpixel(to, x, d)) d++;
            ASSERT_EQ(getpixel(from, x, 0), getpixel(display, x, d)) << "column " << x << " moved " << d;
            smallest = std::min(smallest, d);
            largest = std::max(largest, d);
        }
        int calls = 0;  // column step passes 1008 on its first call at the new speed, within 13
        while (!dissolvworm(work, display, from, 0, to, 0, w, h, 100000, step)) ASSERT_LT(++calls, 13);
    }
    EXPECT_EQ(2, smallest);
    EXPECT_EQ(23, largest);

    // vel 1000, column step starting at 23 and a slow one at 2: 23, 46, 1046 ends the third call.
    unsigned seed = slow_seed(w / step + 1);
    std::vector<int> r = next_rand_values(seed, w / step + 1);
    int slow_column = 0;
    for (int k = 0; k <= w / step; k++)
        if (k != 1 && r[k] % 24 <= 2) slow_column = k;
    EXPECT_EQ(0, dissolvworm(work, display, from, 0, to, 0, w, h, 1000, step));
    EXPECT_EQ(getpixel(from, step, 0), getpixel(display, step, 23));
    EXPECT_EQ(0, dissolvworm(work, display, from, 0, to, 0, w, h, 1000, step));
    EXPECT_EQ(getpixel(from, step, 0), getpixel(display, step, 46)) << "the new speed applies from the next call";
    EXPECT_EQ(1, dissolvworm(work, display, from, 0, to, 0, w, h, 1000, step));
    int x = slow_column * step;
    EXPECT_EQ(getpixel(to, x, 5), getpixel(display, x, 5));
    EXPECT_EQ(getpixel(from, x, 0), getpixel(display, x, 6)) << "the slow column is still near the top";
    EXPECT_EQ(0, count_other_pixels(display, step, 0, 2 * step, h, 0) - count_other_pixels(to, step, 0, 2 * step, h, 0))
        << "column step has fallen off the picture";
}

// Runs that could never end: with vel below 1 or no column the first call ends the run, draws
// nothing and takes no rand() value; with step past w the only column falls and ends it.
TEST_F(dissolvwormTest, RunsThatCouldNeverEndAreEnded)
{
    const int w = 32, h = 480;
    BITMAP *work = keep(filled_bitmap(4, 4, SENTINEL));
    BITMAP *display = keep(filled_bitmap(w, h, SENTINEL));
    BITMAP *from = keep(patterned(w, h, 0));
    BITMAP *to = keep(patterned(w, h, 0x404040));
    const int refused[][4] = {{w, h, 0, 8},  {w, h, -1, 8},  {w, h, INT_MIN, 8}, {0, h, 8, 8},           {w, 0, 8, 8},
                              {-4, -4, 8, 8}, {w, h, 8, 0}, {w, h, 8, -8},      {INT_MAX, INT_MAX, 0, 1}};
    for (const auto &c : refused) {
        SCOPED_TRACE(testing::Message() << c[0] << "x" << c[1] << " vel " << c[2] << " step " << c[3]);
        std::vector<int> r = next_rand_values(3, 1);
        toolkit_error[0] = 0;
        EXPECT_EQ(1, dissolvworm(work, display, from, 0, to, 0, c[0], c[1], c[2], c[3]));
        EXPECT_EQ(r[0], rand());
        EXPECT_EQ(0, count_other_pixels(display, 0, 0, w, h, SENTINEL));
        EXPECT_NE(nullptr, strstr(toolkit_error, "dissolvworm")) << toolkit_error;
    }
    // vel falling below 1 during a run ends it on that call.
    EXPECT_EQ(0, dissolvworm(work, display, from, 0, to, 0, w, h, 8, 8));
    EXPECT_EQ(1, dissolvworm(work, display, from, 0, to, 0, w, h, 0, 8));
    EXPECT_EQ(0, transitions::diswormflag);

    for (int step : {40, INT_MAX}) {
        int calls = 1;
        while (!dissolvworm(work, display, from, 0, to, 0, w, h, 8, step)) ASSERT_LT(++calls, 1000) << "step " << step;
        EXPECT_EQ("", first_difference(display, to)) << "step " << step << ": the one column has fallen off";
    }
}

// ---------------------------------------------------------------- by duration

// The pacer's clock, driven by the tests: reads return now_ns.
long long now_ns = 0;
long long fake_clock(void) { return now_ns; }

// Timed runs on the fake clock, from a pattern to another at depth bits, w x h; the frame starts as SENTINEL.
struct TimedRun : Screens {
    long long (*real_clock)(void) = pacer::monotonic_clock;
    const long long ms = 1000000;
    BITMAP *from = nullptr, *to = nullptr, *frame = nullptr;
    void SetUp() override
    {
        pacer::monotonic_clock = fake_clock;
        now_ns = 5000 * ms;
    }
    void TearDown() override
    {
        stop_transition();
        pacer::monotonic_clock = real_clock;
        Screens::TearDown();
    }
    // Pictures that differ at every pixel, with a mask-colour pixel in each, and the frame.
    void pictures(int w, int h, int depth = 32)
    {
        from = keep(create_bitmap_ex(depth, w, h));
        to = keep(create_bitmap_ex(depth, w, h));
        frame = keep(create_bitmap_ex(depth, w, h));
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                int c = pattern_at(x, y);
                putpixel(from, x, y, makecol_depth(depth, c >> 16 & 255, c >> 8 & 255, c & 255));
                putpixel(to, x, y, makecol_depth(depth, 255 - (c >> 16 & 255), (c & 255) ^ 0x40, 40 + (y & 127)));
            }
        putpixel(from, 1, 1, bitmap_mask_color(from));
        putpixel(to, 2, 1, bitmap_mask_color(to));
        clear_to_color(frame, makecol_depth(depth, 10, 11, 12));
    }
    // A copy of frame, kept to the end of the test.
    BITMAP *shot()
    {
        BITMAP *b = keep(create_bitmap_ex(bitmap_color_depth(frame), frame->w, frame->h));
        blit(frame, b, 0, 0, 0, 0, frame->w, frame->h);
        return b;
    }
    // Pixels of frame that are neither from's nor to's; how many are each in *from_n and *to_n.
    int neither(int *from_n, int *to_n)
    {
        int n = 0;
        *from_n = *to_n = 0;
        for (int y = 0; y < frame->h; y++)
            for (int x = 0; x < frame->w; x++) {
                int c = getpixel(frame, x, y);
                if (c == getpixel(to, x, y)) ++*to_n;
                else if (c == getpixel(from, x, y)) ++*from_n;
                else n++;
            }
        return n;
    }
    // Whether every column of frame shows to above some row d and from moved down by d below it,
    // as a melt does; the least and largest d in *least and *most.
    bool melted(int *least, int *most)
    {
        *least = frame->h, *most = 0;
        for (int x = 0; x < frame->w; x++) {
            int d = 0;
            while (d < frame->h && getpixel(frame, x, d) == getpixel(to, x, d)) d++;
            auto fits = [&](int d) {
                for (int y = d; y < frame->h; y++)
                    if (getpixel(frame, x, y) != getpixel(from, x, y - d)) return false;
                return true;
            };
            while (d >= 0 && !fits(d)) d--;  // to's and moved from's pixels may agree at a row or two
            if (d < 0) return false;
            *least = std::min(*least, d);
            *most = std::max(*most, d);
        }
        return true;
    }
};

struct TimedCase {
    int kind;
    int w, h, depth;
    const char *name;
};

void PrintTo(const TimedCase &c, std::ostream *os) { *os << c.name << " " << c.w << "x" << c.h << " " << c.depth << "-bit"; }

class timedKinds : public TimedRun, public testing::WithParamInterface<TimedCase> {};

// A 300 ms run drawn every 10 ms: the first frame is the picture to leave, the one at 300 ms the
// picture to reach, each exactly; in between the run moves on and shows the pictures' pixels (a
// blend for the cross-fade); then no run is under way.
TEST_P(timedKinds, FirstFrameIsFromLastIsToAndTheRunEndsOnTime)
{
    const TimedCase c = GetParam();
    pictures(c.w, c.h, c.depth);
    srand(3);
    ASSERT_EQ(0, start_transition(c.kind, from, to, 300)) << toolkit_error;
    now_ns += 40 * ms;  // the clock starts at the first frame, not at the start
    ASSERT_EQ(1, run_transition(frame));
    EXPECT_EQ("", first_difference(frame, from)) << "the first frame";
    BITMAP *before = shot();
    int changed = 0;
    for (int t = 10; t < 300; t += 10) {
        now_ns += 10 * ms;
        ASSERT_EQ(1, run_transition(frame)) << "at " << t << " ms";
        changed += first_difference(frame, before) != "";
        blit(frame, before, 0, 0, 0, 0, c.w, c.h);
        int from_n, to_n, others = neither(&from_n, &to_n);
        if (c.kind == TRANSITION_CROSS_FADE) {
            EXPECT_GT(others, c.w * c.h / 2) << "at " << t << " ms: a blend of both";
        } else if (c.kind == TRANSITION_BLOCKS) {
            ASSERT_EQ(0, others) << "at " << t << " ms: every pixel one picture's or the other's";
            if (t == 150) {
                EXPECT_TRUE(from_n > 0 && to_n > 0) << "halfway: " << from_n << " from, " << to_n << " to";
            }
        } else {
            int least, most;
            ASSERT_TRUE(melted(&least, &most)) << "at " << t << " ms: columns of from moved down over to";
            if (t == 150) {
                EXPECT_TRUE(least < c.h && most > 0) << "halfway: columns moved from " << least << " to " << most;
            }
        }
    }
    EXPECT_GT(changed, 10) << "frames moved on";
    now_ns += 10 * ms;
    EXPECT_EQ(0, run_transition(frame)) << "at 300 ms the run ends";
    EXPECT_EQ("", first_difference(frame, to)) << "the last frame";
    clear_bitmap(frame);
    EXPECT_EQ(0, run_transition(frame)) << "no run under way";
    EXPECT_EQ(0, count_other_pixels(frame, 0, 0, c.w, c.h, 0)) << "nothing drawn after the end";
}

// A late frame shows what frames on time would have shown by then: the run follows the clock,
// not the count of frames.
TEST_P(timedKinds, ALateFrameJumpsAhead)
{
    const TimedCase c = GetParam();
    pictures(c.w, c.h, c.depth);
    for (long long late : {120, 290}) {
        SCOPED_TRACE(testing::Message() << "a frame " << late << " ms after the first");
        srand(9);
        ASSERT_EQ(0, start_transition(c.kind, from, to, 300));
        ASSERT_EQ(1, run_transition(frame));
        for (int t = 10; t <= late; t += 10) {
            now_ns += 10 * ms;
            ASSERT_EQ(1, run_transition(frame));
        }
        BITMAP *on_time = shot();
        srand(9);
        ASSERT_EQ(0, start_transition(c.kind, from, to, 300));
        ASSERT_EQ(1, run_transition(frame));
        now_ns += late * ms;
        ASSERT_EQ(1, run_transition(frame));
        EXPECT_EQ("", first_difference(frame, on_time));
        now_ns += 10 * ms;
    }
    now_ns += 1000 * ms;  // a stall past the end: the next frame is the last
    EXPECT_EQ(0, run_transition(frame));
    EXPECT_EQ("", first_difference(frame, to));
}

INSTANTIATE_TEST_SUITE_P(Cases, timedKinds, testing::Values(
    TimedCase{TRANSITION_CROSS_FADE, 64, 48, 32, "cross-fade"},
    TimedCase{TRANSITION_BLOCKS, 64, 48, 32, "random blocks"},
    TimedCase{TRANSITION_MELT, 64, 48, 32, "column melt"},
    TimedCase{TRANSITION_CROSS_FADE, 40, 30, 16, "cross-fade"},  // pictures of a depth other than the one set
    TimedCase{TRANSITION_BLOCKS, 40, 30, 16, "random blocks"},
    TimedCase{TRANSITION_MELT, 200, 480, 24, "column melt"}));

using timedTest = TimedRun;

// Halfway through a second's cross-fade the frame is dissolvenza's blend at alpha 127; a run of 0 ms
// is its two frames.
TEST_F(timedTest, CrossFadeHalfwayIsDissolvenzasBlend)
{
    pictures(32, 24);
    BITMAP *work = keep(filled_bitmap(32, 24, SENTINEL)), *display = keep(filled_bitmap(32, 24, SENTINEL));
    dissolvenza(work, display, from, 0, to, 0, 32, 24, 127);
    ASSERT_EQ(0, start_transition(TRANSITION_CROSS_FADE, from, to, 1000));
    ASSERT_EQ(1, run_transition(frame));
    now_ns += 500 * ms;
    ASSERT_EQ(1, run_transition(frame));
    EXPECT_EQ("", first_difference(frame, work));

    ASSERT_EQ(0, start_transition(TRANSITION_CROSS_FADE, from, to, 0));
    EXPECT_EQ(1, run_transition(frame));
    EXPECT_EQ("", first_difference(frame, from));
    EXPECT_EQ(0, run_transition(frame));
    EXPECT_EQ("", first_difference(frame, to));
}

// Refused starts and frames: -1 or 0, nothing drawn, one line naming the routine and the fault,
// and no run left under way.
TEST_F(timedTest, RefusedStartsAndFramesEndTheRun)
{
    pictures(32, 24);
    BITMAP *small = keep(create_bitmap(16, 24)), *shallow = keep(create_bitmap_ex(16, 32, 24));
    BITMAP *eight = keep(create_bitmap_ex(8, 32, 24)), *eight_too = keep(create_bitmap_ex(8, 32, 24));
    struct {
        int kind;
        BITMAP *from, *to;
        int ms;
        const char *says;
    } starts[] = {
        {3, from, to, 100, "kind 3"},
        {-1, from, to, 100, "kind -1"},
        {TRANSITION_BLOCKS, nullptr, to, 100, "no picture to leave"},
        {TRANSITION_MELT, from, nullptr, 100, "no picture to reach"},
        {TRANSITION_CROSS_FADE, from, to, -1, "milliseconds is -1"},
        {TRANSITION_CROSS_FADE, from, small, 100, "to is 16x24, the pictures 32x24"},
        {TRANSITION_BLOCKS, from, shallow, 100, "to is 16-bit, the pictures 32-bit"},
        {TRANSITION_MELT, eight, eight_too, 100, "8-bit"},
    };
    for (auto &c : starts) {
        SCOPED_TRACE(c.says);
        ASSERT_EQ(0, start_transition(TRANSITION_CROSS_FADE, from, to, 100));  // a run under way is ended too
        ASSERT_EQ(1, run_transition(frame));
        toolkit_error[0] = 0;
        EXPECT_EQ(-1, start_transition(c.kind, c.from, c.to, c.ms));
        EXPECT_NE(nullptr, strstr(toolkit_error, "start_transition: ")) << toolkit_error;
        EXPECT_NE(nullptr, strstr(toolkit_error, c.says)) << toolkit_error;
        clear_to_color(frame, SENTINEL);
        EXPECT_EQ(0, run_transition(frame));
        EXPECT_EQ(0, count_other_pixels(frame, 0, 0, 32, 24, SENTINEL));
    }
    BITMAP *narrow = keep(filled_bitmap(16, 24, SENTINEL)), *frame16 = keep(create_bitmap_ex(16, 32, 24));
    clear_to_color(frame16, makecol16(1, 2, 3));
    struct {
        BITMAP *frame;
        const char *says;
    } frames[] = {
        {nullptr, "no frame bitmap"},
        {narrow, "the frame is 16x24, the pictures 32x24"},
        {frame16, "the frame is 16-bit, the pictures 32-bit"},
        {from, "the frame is one of the pictures"},
    };
    for (auto &c : frames) {
        SCOPED_TRACE(c.says);
        for (int kind : {TRANSITION_CROSS_FADE, TRANSITION_BLOCKS, TRANSITION_MELT}) {
            ASSERT_EQ(0, start_transition(kind, from, to, 100));
            ASSERT_EQ(1, run_transition(frame));
            now_ns += 50 * ms;
            BITMAP *before = nullptr;
            if (c.frame) {
                before = keep(create_bitmap_ex(bitmap_color_depth(c.frame), c.frame->w, c.frame->h));
                blit(c.frame, before, 0, 0, 0, 0, c.frame->w, c.frame->h);
            }
            EXPECT_EQ(0, run_transition(c.frame));
            EXPECT_NE(nullptr, strstr(toolkit_error, "run_transition: ")) << toolkit_error;
            EXPECT_NE(nullptr, strstr(toolkit_error, c.says)) << toolkit_error;
            if (c.frame) {
                EXPECT_EQ("", first_difference(c.frame, before)) << "nothing drawn";
            }
            EXPECT_EQ(0, run_transition(frame)) << "the run was ended";
        }
    }
    // A run stopped draws nothing more; the design's block run it used starts afresh.
    ASSERT_EQ(0, start_transition(TRANSITION_BLOCKS, from, to, 100));
    ASSERT_EQ(1, run_transition(frame));
    now_ns += 50 * ms;
    ASSERT_EQ(1, run_transition(frame));
    stop_transition();
    EXPECT_EQ(0, transitions::dispixflag);
    clear_to_color(frame, SENTINEL);
    EXPECT_EQ(0, run_transition(frame));
    EXPECT_EQ(0, count_other_pixels(frame, 0, 0, 32, 24, SENTINEL));
}

// ---------------------------------------------------------------- memory

// Live memory after many runs stays within one bitmap of where it was after the first.
using dissolvenza_dissolvcas_dissolvworm = Screens;

TEST_F(dissolvenza_dissolvcas_dissolvworm, RunsAndFadesHoldNoMoreBitmaps)
{
    const int w = 64, h = 240;
    const size_t bitmap = (size_t)w * h * 4;
    BITMAP *work = keep(filled_bitmap(w, h, 0));
    BITMAP *display = keep(filled_bitmap(w, h, 0));
    BITMAP *from = keep(patterned(w, h, 0));
    BITMAP *to = keep(patterned(w, h, 0x404040));
    srand(11);
    auto blocks = [&](int n) {
        for (int k = 0; k < n; k++) {
            BITMAP *da = k % 2 ? from : nullptr, *a = k % 3 ? to : nullptr;
            while (!dissolvcas(work, display, da, FROM_COLOUR, a, TO_COLOUR, w, h, 16)) {}
        }
    };
    auto melt = [&](int n) {
        for (int k = 0; k < n; k++) {
            BITMAP *da = k % 2 ? from : nullptr, *a = k % 3 ? to : nullptr;
            int calls = 0;
            while (!dissolvworm(work, display, da, FROM_COLOUR, a, TO_COLOUR, w, h, 100, 8)) ASSERT_LT(++calls, 1000);
        }
    };
    auto fade = [&](int n) {
        for (int k = 0; k < n; k++)  // plain colours that change, at two sizes
            dissolvenza(work, display, k % 4 ? nullptr : from, k, nullptr, 3 * k, k % 2 ? w : w / 2, h, k & 255);
    };
    blocks(1);
    melt(1);
    fade(4);
    size_t before = live_bytes();
    blocks(200);
    melt(200);
    fade(1000);
    size_t after = live_bytes();
    EXPECT_LT(after, before + bitmap) << "grew by " << (after - before) << " bytes, about "
                                    << (after - before) / bitmap << " bitmaps of " << w << "x" << h;
}

}  // namespace
