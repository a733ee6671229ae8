// The example programs, started for real on a private X server: the frames they save with
// --shot show what each is about, bad command lines fail plainly, and Escape ends them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "picture.h"
#include "process.h"
#include "xserver.h"
#include "xshot.h"

namespace {

using namespace std::chrono_literals;

// A scratch directory, removed afterwards.
struct work_dir {
    std::string path;
    work_dir()
    {
        char tmpl[] = "/tmp/nuvolagl-examples-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~work_dir() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string operator/(const std::string &name) const { return path + "/" + name; }
};

// An example started on display with args, its output in a file of dir.
struct example : started_program {
    example(const work_dir &dir, const std::string &name, const char *display, const std::vector<std::string> &args)
        : started_program(std::string(EXAMPLES_DIR) + "/ex" + name, args, "", display, dir / (name + "-output.txt"))
    {
    }
};

// Runs the example with --shot at frame n (plus extra arguments) and reads the PNG back.
picture shoot(const server &x, const work_dir &dir, const std::string &name, int n,
              std::vector<std::string> extra = {})
{
    std::string png = dir / (name + "-" + std::to_string(n) + ".png");
    std::vector<std::string> args{"--shot", png, "--frame", std::to_string(n)};
    args.insert(args.end(), extra.begin(), extra.end());
    example e(dir, name, x.name.c_str(), args);
    EXPECT_EQ(e.wait_for_exit(60s), 0) << name << " frame " << n << ": " << e.output();
    return read_png(png);
}

int r(int c) { return c >> 16 & 255; }
int g(int c) { return c >> 8 & 255; }
int b(int c) { return c & 255; }
bool near_colour(int p, int q, int tol) { return std::abs(r(p) - r(q)) <= tol && std::abs(g(p) - g(q)) <= tol && std::abs(b(p) - b(q)) <= tol; }

const char *const ALL_EXAMPLES[] = {"collision", "plane", "transitions", "pacer", "music"};

}  // namespace

TEST(examples, EachSavesTheFrameAsked640x480AndNotBlank)
{
    server x;
    ASSERT_FALSE(x.name.empty()) << "Xvfb did not start";
    work_dir dir;
    for (const char *name : ALL_EXAMPLES) {
        SCOPED_TRACE(name);
        picture q = shoot(x, dir, name, 20);
        ASSERT_EQ(q.w, 640);
        ASSERT_EQ(q.h, 480);
        std::map<int, int> colours;
        for (int c : q.px) colours[c]++;
        EXPECT_GE(colours.size(), 3u) << "a picture, not a plain screen";
    }
}

TEST(examples, EscapeEndsEachWithStatusZero)
{
    server x;
    ASSERT_FALSE(x.name.empty()) << "Xvfb did not start";
    work_dir dir;
    for (const char *name : ALL_EXAMPLES) {
        SCOPED_TRACE(name);
        example e(dir, name, x.name.c_str(), {});
        ASSERT_TRUE(e.wait_for_output(std::string(name) + ": frame loop running", 60s)) << e.output();
        EXPECT_EQ(hold_escape_until_exit(e, x.name, name, 30s), 0) << e.output();
    }
}

TEST(examples, AFailureEndsAtOnceWithOneLine)
{
    server no_gl("GLX");
    ASSERT_FALSE(no_gl.name.empty()) << "Xvfb did not start";
    work_dir dir;
    struct {
        const char *what, *display, *message;
    } cases[] = {
        {"no display", nullptr, "open_window: no display: "},
        {"a display without OpenGL", no_gl.name.c_str(), "open_window: no GLX: "},
    };
    for (const char *name : ALL_EXAMPLES) {
        for (auto &c : cases) {
            SCOPED_TRACE(std::string(name) + ", " + c.what);
            example e(dir, name, c.display, {});
            int status = e.wait_for_exit(20s);
            std::chrono::duration<double> took = std::chrono::steady_clock::now() - e.started;
            std::string out = e.output();
            EXPECT_EQ(status, 1) << out;
            EXPECT_LT(took.count(), 15) << "it took its time to give up";
            EXPECT_NE(out.find(std::string(name) + ": " + c.message), std::string::npos) << out;
        }
    }
}

TEST(examples, BadCommandLinesGiveOneLineAndAFailureStatus)
{
    struct {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"--frame", "x", "--shot", "a.png"}, "--frame needs a frame number"},
        {{"--frame", "-3", "--shot", "a.png"}, "--frame needs a frame number"},
        {{"--shot"}, "--shot needs a file name"},
        {{"--frame", "3"}, "--frame goes with --shot"},
        {{"--loud"}, "unexpected argument '--loud'"},
        {{"song.mp3"}, "unexpected argument 'song.mp3'"},
    };
    server x;
    work_dir dir;
    for (auto &c : cases) {
        SCOPED_TRACE(c.message);
        example e(dir, "collision", x.name.c_str(), c.args);
        EXPECT_EQ(e.wait_for_exit(10s), 2);
        std::string out = e.output();
        EXPECT_NE(out.find(std::string("collision: ") + c.message), std::string::npos) << out;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    }
    example help(dir, "plane", x.name.c_str(), {"--help"});
    EXPECT_EQ(help.wait_for_exit(10s), 0);
    EXPECT_NE(help.output().find("usage: plane"), std::string::npos) << help.output();
}

// Red pixels: both sprites are drawn in (235, 40, 40) while collisione reports a hit.
static int red_pixels(const picture &q)
{
    int n = 0;
    for (int c : q.px) n += r(c) > 200 && g(c) < 80 && b(c) < 80;
    return n;
}

TEST(excollision, TintsTheSpritesFromTheFrameTheyTouchOn)
{
    // The block's corner meets the ring's curve on frame 60; the boxes overlap from frame 57.
    struct {
        int frame;
        bool hit;
    } cases[] = {{0, false}, {57, false}, {59, false}, {60, true}, {70, true}};
    server x;
    ASSERT_FALSE(x.name.empty()) << "Xvfb did not start";
    work_dir dir;
    for (auto &c : cases) {
        SCOPED_TRACE("frame " + std::to_string(c.frame));
        picture q = shoot(x, dir, "collision", c.frame);
        ASSERT_EQ(q.px.size(), 640u * 480u);
        if (c.hit) EXPECT_GT(red_pixels(q), 8000) << "ring and block tinted";
        else EXPECT_EQ(red_pixels(q), 0) << "no tint before they touch";
        // The scanned rectangle: the ring's 100x100 box at (400, 160), outlined in yellow.
        EXPECT_TRUE(near_colour(q.at(400, 160), 0xFADC3C, 8) && near_colour(q.at(499, 259), 0xFADC3C, 8));
    }
}

// The darts below: sprites_collide's answer shows as a green frame round the lower band.
TEST(excollision, FramesTheDartsWhileTheyTouchAsDrawn)
{
    struct {
        int frame;
        bool touching;
    } cases[] = {{64, false}, {116, true}};
    server x;
    ASSERT_FALSE(x.name.empty()) << "Xvfb did not start";
    work_dir dir;
    for (auto &c : cases) {
        SCOPED_TRACE("frame " + std::to_string(c.frame));
        picture q = shoot(x, dir, "collision", c.frame);
        ASSERT_EQ(q.px.size(), 640u * 480u);
        EXPECT_EQ(near_colour(q.at(5, 300), 0x28E678, 8), c.touching);
        EXPECT_EQ(near_colour(q.at(600, 474), 0x28E678, 8), c.touching);
    }
}

TEST(explane, RowsWidenTowardTheBottom)
{
    server x;
    ASSERT_FALSE(x.name.empty()) << "Xvfb did not start";
    work_dir dir;
    picture q = shoot(x, dir, "plane", 30);
    ASSERT_EQ(q.px.size(), 640u * 480u);
    // Mean length of the runs of one colour along a row of the view (rows 240 to 478).
    auto mean_run = [&](int y) {
        int runs = 1;
        for (int x0 = 1; x0 < 640; x0++) runs += q.at(x0, y) != q.at(x0 - 1, y);
        return 640.0 / runs;
    };
    double top = mean_run(245), middle = mean_run(330), bottom = mean_run(470);
    EXPECT_LT(top * 2, middle) << "runs at rows 245, 330, 470: " << top << " " << middle << " " << bottom;
    EXPECT_LT(middle * 1.5, bottom) << "runs at rows 245, 330, 470: " << top << " " << middle << " " << bottom;
    EXPECT_TRUE(b(q.at(320, 100)) > r(q.at(320, 100)) + 40) << "sky above the plane";
}

TEST(extransitions, FramesMixTheirTwoScreens)
{
    server x;
    ASSERT_FALSE(x.name.empty()) << "Xvfb did not start";
    work_dir dir;
    // The loop: the first picture held (frames 0-30), cross-fade to the second (31-84),
    // the second held, random blocks to the plain colour (116-382), the colour held,
    // column melt back to the first picture (from 414).
    picture pa = shoot(x, dir, "transitions", 10), pb = shoot(x, dir, "transitions", 100);
    picture plain = shoot(x, dir, "transitions", 400);
    picture fade = shoot(x, dir, "transitions", 57), blocks = shoot(x, dir, "transitions", 250);
    picture melt = shoot(x, dir, "transitions", 434);
    for (const picture *q : {&pa, &pb, &plain, &fade, &blocks, &melt}) ASSERT_EQ(q->px.size(), 640u * 480u);

    // Cross-fade: each pair of colours (first picture, second picture) at a pixel gives one
    // colour of its own in the blend, so both pictures' shapes show through.
    std::map<std::pair<int, int>, std::map<int, int>> blend;
    for (int i = 640 * 24; i < 640 * 480; i++) blend[{pa.px[i], pb.px[i]}][fade.px[i]]++;
    std::map<int, std::pair<int, int>> owner;
    for (auto &[pair, seen] : blend) {
        if (pair.first == pair.second) continue;
        auto top = std::max_element(seen.begin(), seen.end(), [](auto &l, auto &r) { return l.second < r.second; });
        EXPECT_NE(top->first, pair.first) << "not the first picture alone";
        EXPECT_NE(top->first, pair.second) << "not the second picture alone";
        if (seen.size() > 0 && top->second > 1000) {
            EXPECT_EQ(owner.count(top->first), 0u) << "two colour pairs blend to one colour";
            owner[top->first] = pair;
        }
    }
    EXPECT_GE(owner.size(), 4u) << "the blends of the first picture's and the second's colours";

    // Blocks and melt: every pixel is one screen or the other, and each covers a good part.
    struct {
        const char *what;
        const picture *mid, *from, *to;
    } mixes[] = {{"random blocks", &blocks, &pb, &plain}, {"column melt", &melt, &plain, &pa}};
    for (auto &c : mixes) {
        SCOPED_TRACE(c.what);
        int from = 0, to = 0, neither = 0;
        for (int i = 640 * 24; i < 640 * 480; i++) {
            if (c.mid->px[i] == c.to->px[i]) to++;
            else if (c.mid->px[i] == c.from->px[i]) from++;
            else neither++;
        }
        int total = 640 * 456;
        EXPECT_GT(from, total / 10) << "the screen being left";
        EXPECT_GT(to, total / 10) << "the screen being reached";
        EXPECT_EQ(neither, 0) << "pixels of neither";
    }
}

TEST(expacer, StampsItsRateIntoTheFrame)
{
    server x;
    ASSERT_FALSE(x.name.empty()) << "Xvfb did not start";
    work_dir dir;
    picture q = shoot(x, dir, "pacer", 20);
    ASSERT_EQ(q.px.size(), 640u * 480u);
    // "FPS: n" in white 8x8 letters from (10, 10); the scene there is a dark blue.
    int white = 0;
    for (int y = 10; y < 18; y++)
        for (int x0 = 10; x0 < 10 + 8 * 6; x0++) white += q.at(x0, y) == 0xFFFFFF;
    EXPECT_GT(white, 40) << "the FPS overlay";
}

// Green pixels of the progress bar along its middle row.
static int bar_pixels(const picture &q)
{
    int n = 0;
    for (int x0 = 22; x0 < 618; x0++) n += q.at(x0, 220) == 0x3CBE6E;
    return n;
}

TEST(exmusic, FeedsTheFileAndShowsHowFar)
{
    server x;
    ASSERT_FALSE(x.name.empty()) << "Xvfb did not start";
    work_dir dir;
    // No file: it makes a 20-second tone of ten blocks; the bar grows as blocks are fed.
    picture early = shoot(x, dir, "music", 5), later = shoot(x, dir, "music", 300);
    ASSERT_EQ(later.px.size(), 640u * 480u);
    EXPECT_GT(bar_pixels(early), 0);
    EXPECT_GT(bar_pixels(later), bar_pixels(early) + 100) << "early " << bar_pixels(early) << ", later " << bar_pixels(later);

    struct {
        const char *what, *bytes, *message;
    } cases[] = {
        {"missing", nullptr, "file not found"},
        {"not an MP3", "plain words, no sound in them", "no MP3 frame in its first block"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string file = dir / "song.mp3";
        unlink(file.c_str());
        if (c.bytes) std::ofstream(file) << c.bytes;
        example e(dir, "music", x.name.c_str(), {file});
        EXPECT_EQ(e.wait_for_exit(20s), 1);
        EXPECT_NE(e.output().find(std::string("music: cannot ")), std::string::npos) << e.output();
        EXPECT_NE(e.output().find(c.message), std::string::npos) << e.output();
    }
}

// The README's first program: its 800x600 window shows the frame edge to edge (the background
// at every corner, the sprite where it was drawn), Escape ends it, and a start-up that cannot
// be done ends at once with one line naming the step.
TEST(exfirst, ItsWindowShowsTheWholeFrameAndEscapeEndsIt)
{
    server x;
    ASSERT_FALSE(x.name.empty()) << "Xvfb did not start";
    work_dir dir;
    {
        example e(dir, "first", x.name.c_str(), {});
        ASSERT_TRUE(e.wait_for_output("first: showing", 60s)) << e.output();
        std::vector<int> shown;
        for (int i = 0; i < 100 && shown.empty(); i++) shown = xshot(x.name.c_str(), "first", 800, 600);
        ASSERT_EQ(shown.size(), 800u * 600u) << "no 800x600 window titled first";
        const struct { int x, y, rgb; const char *what; } points[] = {
            {0, 0, 0x1e3c78, "top-left corner"}, {799, 0, 0x1e3c78, "top-right corner"},
            {0, 599, 0x1e3c78, "bottom-left corner"}, {799, 599, 0x1e3c78, "bottom-right corner"},
            {520, 10, 0x3ca03c, "the wall"},
        };
        for (auto &p : points) EXPECT_EQ(shown[p.y * 800 + p.x], p.rgb) << p.what;
        EXPECT_EQ(hold_escape_until_exit(e, x.name, "first", 30s), 0) << e.output();
    }
}

TEST(exfirst, AStartUpThatCannotBeDoneNamesTheStep)
{
    server no_gl("GLX");
    ASSERT_FALSE(no_gl.name.empty()) << "Xvfb did not start";
    work_dir dir;
    const struct { const char *what, *display, *line; } cases[] = {
        {"no display", nullptr, "first: open_window: no display: DISPLAY is not set"},
        {"a display without OpenGL", no_gl.name.c_str(), "first: open_window: no GLX: "},
    };
    for (auto &c : cases) {
        example e(dir, "first", c.display, {});
        EXPECT_EQ(e.wait_for_exit(20s), 1) << c.what << ": " << e.output();
        EXPECT_EQ(e.output().rfind(c.line, 0), 0u) << c.what << ": " << e.output();
    }
}
