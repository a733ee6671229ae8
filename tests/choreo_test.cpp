// The fly-by choreography, pass by pass over two whole cycles.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "app/choreo.h"

namespace {

// Records the state after every pass, passes counted from 1 (index 0 is the start).
std::vector<volo> vola(int passes)
{
    std::vector<volo> seen{volo_inizio()};
    volo v = seen[0];
    for (int i = 0; i < passes; i++) {
        coreografia(&v);
        seen.push_back(v);
    }
    return seen;
}

const int CICLO = 1457;

}  // namespace

TEST(Choreography, StatesBeginInTheirPassesEveryCycle)
{
    const auto seen = vola(3 * CICLO);
    struct { int state, pass; } entries[] = {
        {1, 531}, {2, 831}, {4, 879}, {5, 927}, {6, 1027}, {8, 1075}, {9, 1123}, {10, 1323},
    };
    for (int cycle = 0; cycle < 3; cycle++) {
        for (auto e : entries) {
            int p = e.pass + cycle * CICLO;
            EXPECT_EQ(seen[p].cont, e.state) << "cycle " << cycle << " pass " << p;
            EXPECT_LT(seen[p - 1].cont, e.state) << "cycle " << cycle << " pass " << p - 1;
        }
    }
    // States 3 and 7 are passed through in the frame they are entered.
    for (const auto &v : seen) {
        EXPECT_NE(v.cont, 3);
        EXPECT_NE(v.cont, 7);
    }
}

TEST(Choreography, StateZeroRisesFrom679To150)
{
    const auto seen = vola(531);
    EXPECT_EQ(seen[1].y, 679);
    EXPECT_EQ(seen[530].y, 150);
    EXPECT_EQ(seen[530].cont, 0);
    for (int p = 1; p <= 530; p++) EXPECT_EQ(seen[p].y, 680 - p);
}

TEST(Choreography, ResetPassRestoresTheStartValuesWithoutMoving)
{
    const auto seen = vola(2 * CICLO + 1);
    for (int cycle = 1; cycle <= 2; cycle++) {
        const volo &last = seen[cycle * CICLO - 1];
        EXPECT_EQ(last.y, 552);
        EXPECT_EQ(last.z1, 202);
        EXPECT_EQ(last.z2, cycle == 1 ? 132 : 131);
        EXPECT_EQ(last.r, 256);
        EXPECT_EQ(last.cont, 10);

        const volo &reset = seen[cycle * CICLO];
        EXPECT_EQ(reset.cont, 0);
        EXPECT_EQ(reset.x, 150);
        EXPECT_EQ(reset.y, 680);
        EXPECT_EQ(reset.z1, 200);
        EXPECT_EQ(reset.z2, 280);
        EXPECT_EQ(reset.r, 0);
        EXPECT_EQ(seen[cycle * CICLO + 1].y, 679) << "the next cycle rises again at once";
    }
}

TEST(Choreography, HeightShrinksBy19ThenBy20InStateOne)
{
    const auto seen = vola(2 * CICLO + 900);
    EXPECT_EQ(seen[830].z2, 280 - 299);  // state 1 ends in the first cycle with z2 = -19
    EXPECT_EQ(seen[830].cont, 1);
    EXPECT_EQ(seen[CICLO + 830].z2, -20);
    EXPECT_EQ(seen[2 * CICLO + 830].z2, -20);
}

TEST(Choreography, StateNineSpinsAFullTurnTwoUnitsAPass)
{
    const auto seen = vola(CICLO);
    EXPECT_EQ(seen[1122].r, 0);
    for (int p = 1123; p < 1123 + 128; p++) EXPECT_EQ(seen[p].r, 2 * (p - 1122)) << "pass " << p;
    for (int p = 1123 + 128; p < CICLO; p++) EXPECT_EQ(seen[p].r, 256) << "pass " << p;
}

TEST(Choreography, RangesOverACycle)
{
    struct { int from, to, z1lo, z1hi, z2lo, z2hi; } cycles[] = {
        {1, CICLO - 1, -200, 202, -69, 280},
        {CICLO + 1, 2 * CICLO - 1, -200, 202, -70, 280},
    };
    const auto seen = vola(2 * CICLO);
    for (auto c : cycles) {
        auto lo = [&](auto f) { int m = f(seen[c.from]); for (int p = c.from; p <= c.to; p++) m = std::min(m, f(seen[p])); return m; };
        auto hi = [&](auto f) { int m = f(seen[c.from]); for (int p = c.from; p <= c.to; p++) m = std::max(m, f(seen[p])); return m; };
        EXPECT_EQ(lo([](const volo &v) { return v.z1; }), c.z1lo);
        EXPECT_EQ(hi([](const volo &v) { return v.z1; }), c.z1hi);
        EXPECT_EQ(lo([](const volo &v) { return v.z2; }), c.z2lo);
        EXPECT_EQ(hi([](const volo &v) { return v.z2; }), c.z2hi);
        EXPECT_EQ(lo([](const volo &v) { return v.x; }), 150);
        EXPECT_EQ(hi([](const volo &v) { return v.x; }), 294);
        EXPECT_EQ(lo([](const volo &v) { return v.y; }), 150);
        EXPECT_LE(hi([](const volo &v) { return v.y; }), 680);
        EXPECT_EQ(lo([](const volo &v) { return v.r; }), -16);
        EXPECT_EQ(hi([](const volo &v) { return v.r; }), 256);
    }
}
