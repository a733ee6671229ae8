// The fly-by choreography, pass by pass over two whole cycles.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "app/choreo.h"

namespace {

// Records the state after every pass, passes counted from 1 (index 0 is the start).
std::vector<flight> fly(int passes)
{
    // seen[0] holds the start state, so seen[p] is the state after p passes and the tests index by
    // pass number directly.
    std::vector<flight> seen{flight_start()};
    flight v = seen[0];
    for (int i = 0; i < passes; i++) {
        // v is stepped in place, and each push_back stores a copy of it, so entries already
        // recorded keep their values.
        choreography_step(&v);
        seen.push_back(v);
    }
    return seen;
}

// The reset test below expects pass CYCLE to restore the start values, so pass p and pass p +
// CYCLE are expected to hold the same state.
const int CYCLE = 1457;

}  // namespace

TEST(choreography_step, StatesBeginInTheirPassesEveryCycle)
{
    const auto seen = fly(3 * CYCLE);
    // Each entry pairs a state with the first pass that holds it; states 3 and 7 are missing
    // because no pass ever shows them.
    struct { int state, pass; } entries[] = {
        {1, 531}, {2, 831}, {4, 879}, {5, 927}, {6, 1027}, {8, 1075}, {9, 1123}, {10, 1323},
    };
    for (int cycle = 0; cycle < 3; cycle++) {
        for (auto e : entries) {
            // For example, state 4 in cycle 2 is expected first at pass 879 + 2 * 1457 = 3793.
            int p = e.pass + cycle * CYCLE;
            EXPECT_EQ(seen[p].cont, e.state) << "cycle " << cycle << " pass " << p;
            // Requiring a lower state on the pass before pins the entry to exactly pass p rather
            // than some earlier pass.
            EXPECT_LT(seen[p - 1].cont, e.state) << "cycle " << cycle << " pass " << p - 1;
        }
    }
    // States 3 and 7 are passed through in the frame they are entered.
    for (const auto &v : seen) {
        EXPECT_NE(v.cont, 3);
        EXPECT_NE(v.cont, 7);
    }
}

TEST(choreography_step, StateZeroRisesFrom679To150)
{
    const auto seen = fly(531);
    EXPECT_EQ(seen[1].y, 679);
    EXPECT_EQ(seen[530].y, 150);
    EXPECT_EQ(seen[530].cont, 0);
    // Pass 1 gives 680 - 1 = 679 and pass 530 gives 150, so y drops by exactly one each pass.
    for (int p = 1; p <= 530; p++) EXPECT_EQ(seen[p].y, 680 - p);
}

TEST(choreography_step, ResetPassRestoresTheStartValuesWithoutMoving)
{
    const auto seen = fly(2 * CYCLE + 1);
    for (int cycle = 1; cycle <= 2; cycle++) {
        const flight &last = seen[cycle * CYCLE - 1];
        EXPECT_EQ(last.y, 552);
        EXPECT_EQ(last.z1, 202);
        // The first cycle ends with z2 at 132 and later cycles with 131; the state-one test below
        // also finds a one-unit difference between cycles.
        EXPECT_EQ(last.z2, cycle == 1 ? 132 : 131);
        EXPECT_EQ(last.r, 256);
        EXPECT_EQ(last.cont, 10);

        const flight &reset = seen[cycle * CYCLE];
        EXPECT_EQ(reset.cont, 0);
        EXPECT_EQ(reset.x, 150);
        EXPECT_EQ(reset.y, 680);
        EXPECT_EQ(reset.z1, 200);
        EXPECT_EQ(reset.z2, 280);
        EXPECT_EQ(reset.r, 0);
        // Pass 1 of a new cycle already shows y at 679, as pass 1 of the first cycle does.
        EXPECT_EQ(seen[cycle * CYCLE + 1].y, 679) << "the next cycle rises again at once";
    }
}

TEST(choreography_step, HeightShrinksBy19ThenBy20InStateOne)
{
    const auto seen = fly(2 * CYCLE + 900);
    // The value is written as its difference from the start z2 of 280.
    EXPECT_EQ(seen[830].z2, 280 - 299);  // state 1 ends in the first cycle with z2 = -19
    EXPECT_EQ(seen[830].cont, 1);
    EXPECT_EQ(seen[CYCLE + 830].z2, -20);
    EXPECT_EQ(seen[2 * CYCLE + 830].z2, -20);
}

TEST(choreography_step, StateNineSpinsAFullTurnTwoUnitsAPass)
{
    const auto seen = fly(CYCLE);
    EXPECT_EQ(seen[1122].r, 0);
    // Pass 1123 gives r = 2, and pass 1250, the 128th spinning pass, gives 256.
    for (int p = 1123; p < 1123 + 128; p++) EXPECT_EQ(seen[p].r, 2 * (p - 1122)) << "pass " << p;
    for (int p = 1123 + 128; p < CYCLE; p++) EXPECT_EQ(seen[p].r, 256) << "pass " << p;
}

TEST(choreography_step, RangesOverACycle)
{
    struct { int from, to, z1lo, z1hi, z2lo, z2hi; } cycles[] = {
        {1, CYCLE - 1, -200, 202, -69, 280},
        {CYCLE + 1, 2 * CYCLE - 1, -200, 202, -70, 280},
    };
    const auto seen = fly(2 * CYCLE);
    for (auto c : cycles) {
        // lo and hi start from seen[c.from] and fold min or max over passes from..to inclusive, so
        // the start and reset passes at each cycle boundary are left out.
        auto lo = [&](auto f) { int m = f(seen[c.from]); for (int p = c.from; p <= c.to; p++) m = std::min(m, f(seen[p])); return m; };
        auto hi = [&](auto f) { int m = f(seen[c.from]); for (int p = c.from; p <= c.to; p++) m = std::max(m, f(seen[p])); return m; };
        EXPECT_EQ(lo([](const flight &v) { return v.z1; }), c.z1lo);
        EXPECT_EQ(hi([](const flight &v) { return v.z1; }), c.z1hi);
        // z2 bottoms out at -69 in the first cycle and -70 in the second, one lower, as its
        // state-one end value is.
        EXPECT_EQ(lo([](const flight &v) { return v.z2; }), c.z2lo);
        EXPECT_EQ(hi([](const flight &v) { return v.z2; }), c.z2hi);
        EXPECT_EQ(lo([](const flight &v) { return v.x; }), 150);
        EXPECT_EQ(hi([](const flight &v) { return v.x; }), 294);
        EXPECT_EQ(lo([](const flight &v) { return v.y; }), 150);
        EXPECT_LE(hi([](const flight &v) { return v.y; }), 680);
        EXPECT_EQ(lo([](const flight &v) { return v.r; }), -16);
        EXPECT_EQ(hi([](const flight &v) { return v.r; }), 256);
    }
}
