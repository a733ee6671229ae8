// The pacer's controller on a fake wall clock, and the FPS overlay on memory bitmaps.
#include <allegro.h>
#include <gtest/gtest.h>

#include <vector>

#include "fx/pacer.h"
#include "support.h"

using namespace pacer;

namespace {

time_t ora = 0;  // the second the fake clock shows
time_t finto(void) { return ora; }

struct Pacer : testing::Test {
    time_t (*vero)(void) = nullptr;
    void SetUp() override
    {
        vero = orologio;
        orologio = finto;
        azzerapacer();
    }
    void TearDown() override { orologio = vero; }
};

// n controller steps in second t.
void passi(int target, time_t t, int n)
{
    ora = t;
    for (int i = 0; i < n; i++) misurafps(target, 0, 2);
}

// Runs whole windows with the given frame counts from second 100; each closes two seconds after it opened.
void finestre(int target, const std::vector<int> &counts)
{
    time_t t = 100;
    int contati = 0;  // the closing call counts as the first frame of the next window
    for (int c : counts) {
        passi(target, t, c - contati);
        passi(target, t + 2, 1);
        t += 3;
        contati = 1;
    }
}

}  // namespace

TEST_F(Pacer, WindowOpensClosesAndReopens)
{
    struct { time_t second; time_t tempo1; int fps, fps1; } passo[] = {
        {100, 100, 1, 0}, {100, 100, 2, 0}, {101, 100, 3, 0}, {101, 100, 4, 0},
        {102, 0, 1, 4},     // closes with 4, counts as frame 1 of the next window
        {102, 102, 2, 4},   // opens the next window at its own second
        {103, 102, 3, 4},
        {104, 0, 1, 3},
    };
    for (auto &p : passo) {
        ora = p.second;
        misurafps(4, 0, 2);
        EXPECT_EQ(tempo1, p.tempo1) << "second " << p.second;
        EXPECT_EQ(fps, p.fps) << "second " << p.second;
        EXPECT_EQ(fps1, p.fps1) << "second " << p.second;
    }
}

TEST_F(Pacer, DelayAndWaitsPerMode)
{
    passi(30, 100, 300);
    ora = 102;
    EXPECT_EQ(misurafps(30, 0, 0), 6);  // closes: seeded (300 / 30) / 2 = 5, above target so 6
    EXPECT_EQ(rallentatore, 6);
    EXPECT_EQ(misuratore, 1);
    EXPECT_EQ(fps3, 300);
    EXPECT_EQ(misurafps(30, 0, 1), 1800);  // 6 x 300 x 1
    EXPECT_EQ(frame, 300);
    EXPECT_EQ(misurafps(30, 0, 2), 0);
    EXPECT_EQ(frame, 300) << "other modes keep the multiplier";
    EXPECT_EQ(misurafps(30, 0, 0), 6);
    EXPECT_EQ(frame, 1);

    // The four calls above opened a second window at 102; fill it to 300. No re-seed now,
    // one more unit, and mode 1 grows with misuratore.
    passi(30, 102, 300 - 4);
    ora = 104;
    EXPECT_EQ(misurafps(30, 0, 0), 7);
    EXPECT_EQ(misuratore, 2);
    EXPECT_EQ(misurafps(30, 0, 1), 7 * 300 * 2);
}

TEST_F(Pacer, WindowsAgainstTarget)
{
    struct {
        const char *what;
        int target;
        std::vector<int> counts;
        int misuratore, rallentatore, fps3;
        int waits0, waits1;  // wait units of the next frame in mode 0 and mode 1
    } casi[] = {
        {"on target, 2 under", 30, {300, 28}, 1, 6, 300, 6, 1800},
        {"on target", 30, {300, 30}, 1, 6, 300, 6, 1800},
        {"on target, 2 over", 30, {300, 32}, 1, 6, 300, 6, 1800},
        {"3 under", 30, {300, 27}, 2, 5, 27, 5, 5 * 27 * 2},
        {"3 over", 30, {300, 33}, 2, 7, 33, 7, 7 * 33 * 2},
        {"target 1, twice on target re-seeds to 1", 1, {2}, 0, 1, 0, 1, 0},
        {"target 1, count 3", 1, {3}, 0, 1, 0, 1, 0},
        {"target 2, count 4", 2, {4}, 0, 1, 0, 1, 0},
        {"target 2, count 3", 2, {3}, 0, 0, 0, 0, 0},
        {"target 2, re-seeds until off target", 2, {4, 8}, 1, 3, 8, 3, 24},
        {"on target 30 seeds 0", 30, {30}, 0, 0, 0, 0, 0},
        {"three times the target", 30, {90}, 1, 2, 90, 2, 180},
        {"under target: negative delay waits none", 30, {10}, 1, -1, 10, 0, 0},
        {"target 0 is 32767: on target", 0, {32765}, 0, 0, 0, 0, 0},
        {"target 0 is 32767: off target", 0, {32764}, 1, -1, 32764, 0, 0},
        {"target 32767 itself", 32767, {32764}, 1, -1, 32764, 0, 0},
    };
    for (auto &c : casi) {
        azzerapacer();
        finestre(c.target, c.counts);
        EXPECT_EQ(fps1, c.counts.back()) << c.what;
        EXPECT_EQ(misuratore, c.misuratore) << c.what;
        EXPECT_EQ(rallentatore, c.rallentatore) << c.what;
        EXPECT_EQ(fps3, c.fps3) << c.what;
        EXPECT_EQ(misurafps(c.target, 0, 0), c.waits0) << c.what;
        EXPECT_EQ(misurafps(c.target, 0, 1), c.waits1) << c.what;
    }
}

TEST_F(Pacer, ResetComesBeforeTheWindowCloses)
{
    passi(30, 100, 10);
    ora = 102;
    EXPECT_EQ(misurafps(30, 1, 0), 0);
    EXPECT_EQ(fps1, 0) << "the window closed with the count reset to 0";
    EXPECT_EQ(misuratore, 1);
    EXPECT_EQ(fps3, 0);
    EXPECT_EQ(rallentatore, -1);
    EXPECT_EQ(fps, 1);
    EXPECT_EQ(tempo1, 0);
}

TEST_F(Pacer, ResetKeepsWindowAndShownCount)
{
    finestre(30, {300});
    passi(30, 103, 4);
    ASSERT_EQ(rallentatore, 6);
    EXPECT_EQ(misurafps(30, 1, 0), 0);
    EXPECT_EQ(misuratore, 0);
    EXPECT_EQ(rallentatore, 0);
    EXPECT_EQ(fps3, 0);
    EXPECT_EQ(fps, 1);
    EXPECT_EQ(tempo1, 103);
    EXPECT_EQ(fps1, 300);
}

// The overlay on a coloured back buffer must equal the text drawn there directly, transparently.
TEST_F(Pacer, OverlayShowsLastWindowInWhite)
{
    const int fondo = makecol(20, 60, 160);
    BITMAP *back = create_bitmap(200, 60);
    BITMAP *atteso = create_bitmap(200, 60);
    struct { int fps1; const char *text; } casi[] = {{0, "FPS: 0 "}, {888, "FPS: 888 "}, {1, "FPS: 1 "}};
    for (auto &c : casi) {
        fps1 = c.fps1;
        clear_to_color(back, fondo);
        clear_to_color(atteso, fondo);
        textout_ex(atteso, font, c.text, 10, 10, makecol(255, 255, 255), -1);
        stampafps(back);
        EXPECT_STREQ(score, c.text);
        EXPECT_GT(count_other_pixels(atteso, 10, 10, 138, 26, fondo), 0) << "the text draws nothing?";
        EXPECT_EQ(first_difference(back, atteso), "") << c.text;
    }
    destroy_bitmap(back);
    destroy_bitmap(atteso);
}

TEST_F(Pacer, OverlayBeforeAndAfterTheFirstWindow)
{
    BITMAP *back = create_bitmap(160, 40);
    clear_to_color(back, 0);
    stampafps(back);
    EXPECT_STREQ(score, "FPS: 0 ");
    finestre(5, {7});
    stampafps(back);
    EXPECT_STREQ(score, "FPS: 7 ");
    destroy_bitmap(back);
}

// Without a graphics mode SCREEN_W is 0, so nothing reaches front; back is still cleared.
TEST_F(Pacer, BackIsClearedWithoutAScreen)
{
    BITMAP *back = filled_bitmap(64, 32, makecol(1, 2, 3));
    BITMAP *front = filled_bitmap(64, 32, makecol(9, 9, 9));
    ora = 100;
    doppiobuffering(30, back, front, 1, 0, 2);
    EXPECT_EQ(count_other_pixels(back, 0, 0, 64, 32, 0), 0);
    EXPECT_EQ(count_other_pixels(front, 0, 0, 64, 32, makecol(9, 9, 9)), 0);
    EXPECT_EQ(fps, 1);
    destroy_bitmap(back);
    destroy_bitmap(front);
}
