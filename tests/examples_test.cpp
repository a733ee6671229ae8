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

// Runs the example with --shot at frame n (plus extra arguments) and reads the PNG back; what it
// printed goes into *output when asked.
picture shoot(const server &x, const work_dir &dir, const std::string &name, int n,
              std::vector<std::string> extra = {}, std::string *output = nullptr)
{
    std::string png = dir / (name + "-" + std::to_string(n) + ".png");
    unlink(png.c_str());  // a run that saves nothing must not find an earlier run's picture
    std::vector<std::string> args{"--shot", png, "--frame", std::to_string(n)};
    args.insert(args.end(), extra.begin(), extra.end());
    example e(dir, name, x.name.c_str(), args);
    EXPECT_EQ(e.wait_for_exit(60s), 0) << name << " frame " << n << ": " << e.output();
    if (output) *output = e.output();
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
    example begin(dir, "transitions", x.name.c_str(), {"--begin", "fade"});
    EXPECT_EQ(begin.wait_for_exit(10s), 2);
    EXPECT_EQ(begin.output(), "transitions: --begin needs dissolvenza, dissolvcas or dissolvworm\n");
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
    // --begin NAME holds the picture NAME leaves for frames 0-30, starts NAME at frame 31 and runs
    // it over its time (one second for the cross-fade, two for the blocks, one and a half for the
    // melt): frame 37, six paced frames in, lies well inside the run.
    const char *names[] = {"dissolvenza", "dissolvcas", "dissolvworm"};
    picture held[3], mid[3];
    for (int k = 0; k < 3; k++) {
        SCOPED_TRACE(names[k]);
        held[k] = shoot(x, dir, "transitions", 10, {"--begin", names[k]});
        std::string out;
        mid[k] = shoot(x, dir, "transitions", 37, {"--begin", names[k]}, &out);
        ASSERT_EQ(held[k].px.size(), 640u * 480u);
        ASSERT_EQ(mid[k].px.size(), 640u * 480u);
        EXPECT_NE(out.find(std::string("transitions: ") + names[k] + " starts at frame 31\n"), std::string::npos) << out;
        EXPECT_EQ(out.find(" done at frame "), std::string::npos) << "frame 37 comes after the run's end: " << out;
    }
    const picture &pa = held[0], &pb = held[1], &plain = held[2];  // first picture, second, the plain colour
    const picture &fade = mid[0];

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

    // Blocks and melt: every pixel below the caption is one screen or the other, and both show.
    struct {
        const char *what;
        const picture *mid, *from, *to;
    } mixes[] = {{"random blocks", &mid[1], &pb, &plain}, {"column melt", &mid[2], &plain, &pa}};
    for (auto &c : mixes) {
        SCOPED_TRACE(c.what);
        int from = 0, to = 0, neither = 0;
        for (int i = 640 * 24; i < 640 * 480; i++) {
            if (c.mid->px[i] == c.to->px[i]) to++;
            else if (c.mid->px[i] == c.from->px[i]) from++;
            else neither++;
        }
        EXPECT_GT(from, 640 * 456 / 2) << "the screen being left, early in the run";
        EXPECT_GT(to, 0) << "the screen being reached";
        EXPECT_EQ(neither, 0) << "pixels of neither";
    }
}

// The window, read once the first frame has been shown, holds show_frame's "FPS: n" overlay.
TEST(expacer, StampsItsRateIntoTheWindow)
{
    server x;
    ASSERT_FALSE(x.name.empty()) << "Xvfb did not start";
    work_dir dir;
    example e(dir, "pacer", x.name.c_str(), {});
    ASSERT_TRUE(e.wait_for_output("pacer: frame loop running", 60s)) << e.output();
    std::vector<int> shown = xshot(x.name.c_str(), "pacer", 640, 480);
    ASSERT_EQ(shown.size(), 640u * 480u) << "no 640x480 window titled pacer";
    // "FPS: n" in white 8x8 letters from (10, 10); the scene there is a dark blue.
    int white = 0;
    for (int y = 10; y < 18; y++)
        for (int x0 = 10; x0 < 10 + 8 * 6; x0++) white += shown[y * 640 + x0] == 0xFFFFFF;
    EXPECT_GT(white, 40) << "the FPS overlay";
    EXPECT_EQ(hold_escape_until_exit(e, x.name, "pacer", 30s), 0) << e.output();
}

// Green pixels of the progress bar along its middle row.
static int bar_pixels(const picture &q)
{
    int n = 0;
    for (int x0 = 22; x0 < 618; x0++) n += q.at(x0, 220) == 0x3CBE6E;
    return n;
}

// True when q shows text in Allegro's 8x8 font at (x, y) in colour on background, and only that:
// the box of the text and one letter's width after it hold nothing else.
static bool shows_text(const picture &q, int x, int y, const std::string &text, int colour, int background)
{
    int w = 8 * ((int)text.size() + 1);
    BITMAP *want = create_bitmap_ex(32, w, 8);
    clear_to_color(want, makecol32(r(background), g(background), b(background)));
    textout_ex(want, font, text.c_str(), 0, 0, makecol32(r(colour), g(colour), b(colour)), -1);
    bool same = true;
    for (int j = 0; j < 8 && same; j++)
        for (int i = 0; i < w && same; i++) {
            int c = getpixel(want, i, j);
            same = q.at(x + i, y + j) == (getr32(c) << 16 | getg32(c) << 8 | getb32(c));
        }
    destroy_bitmap(want);
    return same;
}

TEST(exmusic, FeedsTheFileAndShowsHowFar)
{
    server x;
    ASSERT_FALSE(x.name.empty()) << "Xvfb did not start";
    work_dir dir;
    // Each format the example reads, recognised from the data, and its format line under the name;
    // the bar grows between the two frames. Without a file it makes a 20-second tone of lame's.
    // Without a sound card each frame decodes one buffer (1152 sample frames of stereo, 2304 of
    // mono), so the frames are picked for each file to fall before its end.
    const struct {
        const char *what, *file, *make, *format;
        int early, later;
    } plays[] = {
        {"the tone", nullptr, nullptr, "MP3, 44100 Hz, stereo", 5, 300},
        {"OGG Vorbis", "song.ogg", "sox -R -n -r 22050 -c 1 -b 16 \"$f.wav\" synth 6 sine 440 && oggenc -Q -o \"$f\" \"$f.wav\"",
         "OGG Vorbis, 22050 Hz, mono", 5, 30},
        {"WAV", "song.wav", "sox -R -n -r 48000 -c 2 -b 24 \"$f\" synth 3 sine 330", "WAV, 48000 Hz, stereo", 5, 60},
    };
    for (auto &p : plays) {
        SCOPED_TRACE(p.what);
        std::vector<std::string> file;
        if (p.file) {
            file.push_back(dir / p.file);
            ASSERT_EQ(std::system(("f='" + file[0] + "'; " + p.make).c_str()), 0) << "could not make " << p.file;
        }
        picture early = shoot(x, dir, "music", p.early, file), later = shoot(x, dir, "music", p.later, file);
        ASSERT_EQ(early.px.size(), 640u * 480u);
        ASSERT_EQ(later.px.size(), 640u * 480u);
        EXPECT_TRUE(shows_text(early, 20, 36, p.format, 0xC8C8C8, 0x181C28)) << "no \"" << p.format << "\" under the name";
        EXPECT_GT(bar_pixels(early), 0);
        EXPECT_GT(bar_pixels(later), bar_pixels(early) + 100) << "early " << bar_pixels(early) << ", later " << bar_pixels(later);
    }

    struct {
        const char *what, *bytes, *message;
    } cases[] = {
        {"missing", nullptr, "file not found"},
        {"not a sound file", "plain words, no sound in them", "is not a sound file the music layer reads"},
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
// at every corner, the sprite where it was drawn), with no music or an OGG Vorbis file to play
// (which it would refuse at once if it could not open it), and Escape ends it; a start-up that
// cannot be done ends at once with one line naming the step or the file.
TEST(exfirst, ItsWindowShowsTheWholeFrameAndEscapeEndsIt)
{
    server x;
    ASSERT_FALSE(x.name.empty()) << "Xvfb did not start";
    work_dir dir;
    std::string ogg = dir / "song.ogg";
    ASSERT_EQ(std::system(("sox -R -n -r 44100 -c 2 -b 16 '" + ogg + ".wav' synth 2 sine 440 && oggenc -Q -o '" + ogg +
                           "' '" + ogg + ".wav'").c_str()),
              0)
        << "sox and oggenc made no OGG file";
    for (const std::vector<std::string> &args : {std::vector<std::string>{}, std::vector<std::string>{ogg}}) {
        SCOPED_TRACE(args.empty() ? "no music" : "an OGG Vorbis file");
        example e(dir, "first", x.name.c_str(), args);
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
    server x, no_gl("GLX");
    ASSERT_FALSE(x.name.empty() || no_gl.name.empty()) << "Xvfb did not start";
    work_dir dir;
    std::string words = dir / "song.ogg";
    std::ofstream(words) << "plain words, no sound in them";
    const struct { const char *what, *display; std::vector<std::string> args; std::string line; } cases[] = {
        {"no display", nullptr, {}, "first: open_window: no display: DISPLAY is not set"},
        {"a display without OpenGL", no_gl.name.c_str(), {}, "first: open_window: no GLX: "},
        {"words for music", x.name.c_str(), {words},
         "first: " + words + ": is not a sound file the music layer reads (MP3, OGG Vorbis, OGG Opus, FLAC or WAV)\n"},
    };
    for (auto &c : cases) {
        example e(dir, "first", c.display, c.args);
        EXPECT_EQ(e.wait_for_exit(20s), 1) << c.what << ": " << e.output();
        EXPECT_EQ(e.output().rfind(c.line, 0), 0u) << c.what << ": " << e.output();
    }
}
