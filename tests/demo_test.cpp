// The real nuvolagl binary in a scratch working directory, on a private X display: the frame
// it is asked for, Escape, its command line, and every kind of bad asset file.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "picture.h"
#include "crafted_bmp.h"
#include "crafted_dat.h"
#include "process.h"
#include "xserver.h"
#include "xshot.h"

// Every demo started is forked from this process, and a fork's resident size counts toward the
// demo's own peak: under AddressSanitizer a small quarantine keeps this process's freed memory
// (a copy of the assets for every case) from piling up into it.
extern "C" const char *__asan_default_options() { return "quarantine_size_mb=16"; }

namespace {

using namespace std::chrono_literals;

void write_file(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string be(unsigned v, int n)
{
    std::string s;
    for (int i = n - 1; i >= 0; i--) s += char(v >> (8 * i));
    return s;
}

// The four quadrants' colours of the generated pictures: top-left, top-right, bottom-left, bottom-right.
const int QUADRANTS[4] = {0xC81E1E, 0x1EC81E, 0x1E1EC8, 0xDCDC28};
int quadrant_colour(int x, int y, int w, int h) { return QUADRANTS[(y >= h / 2) * 2 + (x >= w / 2)]; }

// A BMP of w x h pixels showing the four quadrants: 24 bits with the classic 40-byte header,
// bottom-up or top-down, or 32 bits with a V5 header and bit-field masks.
enum bmp_kind { BOTTOM_UP_24, TOP_DOWN_24, V5_32 };
std::string bmp(int w, int h, bmp_kind kind = BOTTOM_UP_24)
{
    int header = kind == V5_32 ? 124 : 40, bytes = kind == V5_32 ? 4 : 3;
    int row = (w * bytes + 3) & ~3, offset = 14 + header, size = offset + row * h;
    std::string b(size, '\0');
    b[0] = 'B';
    b[1] = 'M';
    put_le(b, 2, size, 4);
    put_le(b, 10, offset, 4);
    put_le(b, 14, header, 4);
    put_le(b, 18, w, 4);
    put_le(b, 22, kind == TOP_DOWN_24 ? -h : h, 4);
    put_le(b, 26, 1, 2);
    put_le(b, 28, bytes * 8, 2);
    put_le(b, 34, row * h, 4);
    if (kind == V5_32) {
        put_le(b, 30, 3, 4);  // bit fields
        put_le(b, 54, 0x00FF0000, 4);
        put_le(b, 58, 0x0000FF00, 4);
        put_le(b, 62, 0x000000FF, 4);
        put_le(b, 66, 0xFF000000, 4);
        put_le(b, 70, 0x73524742, 4);  // sRGB
    }
    for (int y = 0; y < h; y++) {
        int file_row = kind == TOP_DOWN_24 ? y : h - 1 - y;
        for (int x = 0; x < w; x++) {
            int c = quadrant_colour(x, y, w, h);
            size_t at = offset + size_t(file_row) * row + x * bytes;
            b[at] = char(c);
            b[at + 1] = char(c >> 8);
            b[at + 2] = char(c >> 16);
            if (bytes == 4) b[at + 3] = char(255);
        }
    }
    return b;
}

// An unpacked Allegro data file holding the given objects, each a type and its bytes.
std::string datafile(const std::vector<std::pair<std::string, std::string>> &objects)
{
    std::string d = "slh.ALL." + be(objects.size(), 4);
    for (auto &[type, bytes] : objects) d += type + be(bytes.size(), 4) + be(bytes.size(), 4) + bytes;
    return d;
}

// A bitmap object's bytes: depth, size, then pixels (w x h x bytes_per_pixel of grey).
std::string bitmap_object(int bits, int w, int h, size_t pixel_bytes)
{
    return be(bits, 2) + be(w, 2) + be(h, 2) + std::string(pixel_bytes, char(0x80));
}

// A scratch working directory holding copies of the built assets; removed afterwards.
struct work_dir {
    std::string path;
    work_dir()
    {
        char tmpl[] = "/tmp/nuvolagl-demo-XXXXXX";
        path = mkdtemp(tmpl);
        write_file(path + "/nuvola.dat", read_whole_file(ASSET_DIR "/nuvola.dat"));
        write_file(path + "/cielo.bmp", read_whole_file(ASSET_DIR "/cielo.bmp"));
    }
    ~work_dir() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string operator/(const char *name) const { return path + "/" + name; }
    // Runs a shell command in the directory; its exit status.
    int shell(const std::string &cmd) const { return std::system(("cd '" + path + "' && " + cmd).c_str()); }
};

// The demo started in dir on display (none when null), its output kept in the directory.
struct demo : started_program {
    demo(const work_dir &dir, const char *display, const std::vector<std::string> &args = {})
        : started_program(NUVOLAGL_BIN, args, dir.path, display, dir / "output.txt")
    {
    }
};

// How a run of the demo to its end went.
struct outcome {
    int status;
    std::string output;
    double seconds;          // from start to end, as the clock on the wall goes
    double peak_megabytes;   // its largest resident size
    double processor_seconds;  // user and system time it used
};

// Runs bin (the demo unless given) in dir to its end (at most limit).
outcome run_demo(const work_dir &dir, const server &x, const std::vector<std::string> &args,
                 std::chrono::seconds limit = 120s, const std::string &bin = NUVOLAGL_BIN)
{
    started_program d(bin, args, dir.path, x.name.c_str(), dir / "output.txt");
    int status = d.wait_for_exit(limit);
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - d.started;
    const rusage &u = d.usage;
    double processor = u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    return {status, d.output(), took.count(), u.ru_maxrss / 1024.0, processor};
}

// The frame the demo saves with --frame n --shot, read back; empty when none was saved.
picture shot(const work_dir &dir, const server &x, int n)
{
    std::string png = dir / "shot.png";
    unlink(png.c_str());
    outcome o = run_demo(dir, x, {"--frame", std::to_string(n), "--shot", png});
    EXPECT_EQ(o.status, 0) << o.output;
    return read_png(png);
}

// Cloud pixels: white and blue-grey, unlike the sky.
bool is_cloud(int v)
{
    int r = v >> 16, g = v >> 8 & 255, b = v & 255;
    return r >= 140 && std::abs(r - g) <= 8 && b >= r && b <= r + 24;
}

}  // namespace

TEST(nuvolagl, ShowsTheFrameAskedForInItsWindowThenEndsWithEscape)
{
    server x;
    ASSERT_FALSE(x.name.empty()) << "Xvfb did not start";
    work_dir dir;
    // Frame 560: state 1, the cloud risen to y = 150 and shrinking, its box centred near row 200.
    {
        demo d(dir, x.name.c_str(), {"--frame", "560"});
        ASSERT_TRUE(d.wait_for_output("nuvolagl: showing frame 560", 120s))
            << "the demo never showed frame 560: " << d.output();
        EXPECT_NE(d.output().find("nuvolagl: frame loop running"), std::string::npos) << d.output();
        // The demo keeps presenting frame 560: once two reads of the window agree, it is that frame.
        std::vector<int> picture, before;
        for (int i = 0; i < 500 && (picture.empty() || picture != before); i++) {
            before = picture;
            picture = xshot(x.name.c_str(), "nuvolagl");
        }
        ASSERT_EQ(picture.size(), 640u * 480u) << "no 640x480 window titled nuvolagl; output: " << d.output();
        ASSERT_EQ(picture, before) << "the window did not settle on one frame";

        int sky = 0, cloud = 0;
        long rows = 0;
        for (int i = 0; i < 640 * 480; i++) {
            int v = picture[i], r = v >> 16, g = v >> 8 & 255, b = v & 255;
            if (b > r + 40 && b > g) sky++;
            if (is_cloud(v)) cloud++, rows += i / 640;
        }
        EXPECT_GT(sky, 640 * 480 / 4) << "the sky covers the frame";
        ASSERT_GT(cloud, 30000) << "the cloud is in view";
        EXPECT_NEAR(double(rows) / cloud, 200, 60) << "the cloud where frame 560 has it";
        EXPECT_EQ(picture[640 * 240 + 1], 0) << "the border keeps the clear colour";

        EXPECT_EQ(hold_escape_until_exit(d, x.name, "nuvolagl", 30s), 0) << d.output();
        // Its picture was shown all along: no line saying why a frame would be black.
        for (const char *routine : {"renderGL:", "doublebuffering:"})
            EXPECT_EQ(d.output().find(routine), std::string::npos) << d.output();
    }
}

// SIGINT (Ctrl-C) and SIGTERM end the frame loop as Escape does, status 0, wherever the signal
// lands; a second one ends the demo at once.
TEST(nuvolagl, AnInterruptOrTerminateSignalEndsItLikeEscape)
{
    server x;
    ASSERT_FALSE(x.name.empty()) << "Xvfb did not start";
    for (int signal_number : {SIGINT, SIGTERM}) {
        work_dir dir;  // an output file of its own, so that no earlier line is read as this run's
        demo d(dir, x.name.c_str());
        ASSERT_TRUE(d.wait_for_output("nuvolagl: frame loop running", 120s)) << d.output();
        kill(d.pid, signal_number);
        EXPECT_EQ(d.wait_for_exit(60s), 0) << "signal " << signal_number << ": " << d.output();
        EXPECT_EQ(d.output().find("Shutting down Allegro"), std::string::npos) << d.output();
    }
}

TEST(nuvolagl, CommandLine)
{
    struct {
        std::vector<std::string> args;
        int status;
        const char *output;
    } cases[] = {
        {{"--version"}, 0, "nuvolagl 0.3.0\n"},
        {{"--help"}, 0, "usage: nuvolagl"},
        {{"--fast"}, 2, "nuvolagl: unexpected argument '--fast' (try --help)\n"},
        {{"--frame", "x"}, 2, "nuvolagl: --frame needs a frame number from 0 to 1000000\n"},
        {{"--shot", "a.png"}, 2, "nuvolagl: --shot goes with --frame N\n"},
    };
    work_dir dir;
    for (auto &c : cases) {
        SCOPED_TRACE(c.args[0]);
        demo d(dir, nullptr, c.args);
        EXPECT_EQ(d.wait_for_exit(10s), c.status);
        if (c.status == 0) EXPECT_EQ(d.output().rfind(c.output, 0), 0u) << d.output();
        else EXPECT_EQ(d.output(), c.output);
    }
}

TEST(nuvolagl, BadAssetsGiveOneLineNamingTheFileAndStatusOne)
{
    const std::string good_dat = read_whole_file(ASSET_DIR "/nuvola.dat");
    const std::string good_bmp = read_whole_file(ASSET_DIR "/cielo.bmp");
    ASSERT_GT(good_dat.size(), 1000u);
    ASSERT_GT(good_bmp.size(), 1000u);
    std::mt19937 random(12);
    auto noise = [&](size_t n) {
        std::string s(n, '\0');
        for (auto &c : s) c = char(random());
        return s;
    };
    std::string huge_bmp = bmp(640, 480);
    put_le(huge_bmp, 18, 65536, 4);
    put_le(huge_bmp, 22, 65536, 4);
    std::string seven_bits = good_bmp;
    put_le(seven_bits, 28, 7, 2);
    std::string os2 = os2_bmp_with_negative_height();
    std::string lowest_height = good_bmp, run_length = good_bmp, wide_fields = good_bmp;
    put_le(lowest_height, 22, 0x80000000u, 4);
    put_le(run_length, 30, 1, 4);
    put_le(wide_fields, 14, 52, 4);  // 52-byte header, 32 bits, bit fields of 10 bits each
    put_le(wide_fields, 28, 32, 2);
    put_le(wide_fields, 30, 3, 4);
    put_le(wide_fields, 10, 66, 4);
    for (int i = 0; i < 3; i++) put_le(wide_fields, 54 + 4 * i, 0x3FFu << (10 * i), 4);
    // A data file holding a data file whose count of objects is negative or more than its bytes hold.
    const std::string sprite = bitmap_object(32, 2, 2, 12);
    auto nested = [&](unsigned count, const std::string &rest) {
        return datafile({{"BMP ", sprite}, {"FILE", be(count, 4) + rest}});
    };

    const char *REMOVE = "remove", *DIRECTORY = "directory";
    struct bad_case {
        std::string what, file, bytes;  // bytes REMOVE or DIRECTORY: no file, or a directory of that name
        std::string message;
    };
    std::vector<bad_case> cases = {
        {"sprite file missing", "nuvola.dat", REMOVE, "cannot load nuvola.dat: file not found"},
        {"sprite file a directory", "nuvola.dat", DIRECTORY, "cannot load nuvola.dat: is a directory"},
        {"sprite file garbage", "nuvola.dat", std::string(5000, 'x'), "cannot load nuvola.dat: not a readable Allegro data file"},
        {"sprite file of 8 bytes", "nuvola.dat", good_dat.substr(0, 8), "cannot load nuvola.dat: not a readable Allegro data file"},
        {"magic and random bytes", "nuvola.dat", "slh.ALL." + noise(5000), "cannot load nuvola.dat: "},
        {"packed magic and random bytes", "nuvola.dat", "slh!" + noise(5000), "cannot load nuvola.dat: "},
        {"no objects", "nuvola.dat", "slh.ALL." + be(0, 4), "cannot load nuvola.dat: holds no objects"},
        {"object 0 not a bitmap", "nuvola.dat", datafile({{"DATA", "not a picture"}}), "cannot load nuvola.dat: object 0 is not a bitmap"},
        {"object 0 a 0x0 bitmap", "nuvola.dat", datafile({{"BMP ", bitmap_object(32, 0, 0, 0)}}),
         "cannot load nuvola.dat: object 0 is an empty 0x0 bitmap"},
        {"object 0 claims 30000x30000", "nuvola.dat", datafile({{"BMP ", bitmap_object(32, 30000, 30000, 300)}}),
         "cannot load nuvola.dat: object 0 is a 30000x30000 bitmap, larger than the 4096x4096 allowed"},
        {"object 0 8-bit", "nuvola.dat", datafile({{"BMP ", bitmap_object(8, 16, 16, 256)}}),
         "cannot load nuvola.dat: object 0 is an 8-bit bitmap"},
        {"object 0 of 7 bits", "nuvola.dat", datafile({{"BMP ", bitmap_object(7, 16, 16, 256)}}),
         "cannot load nuvola.dat: object 0 is a bitmap of 7 bits per pixel"},
        {"object 0 pixels cut short", "nuvola.dat", datafile({{"BMP ", bitmap_object(32, 16, 16, 700)}}),
         "cannot load nuvola.dat: object 0, a 16x16 bitmap, holds 706 of its 774 bytes"},
        {"a nested data file of -1 objects", "nuvola.dat", nested(unsigned(-1), ""),
         "cannot load nuvola.dat: object 1 is a data file claiming -1 objects in 0 bytes"},
        {"a nested data file of -2 objects", "nuvola.dat", nested(unsigned(-2), std::string(12, 'x')),
         "cannot load nuvola.dat: object 1 is a data file claiming -2 objects in 12 bytes"},
        {"a nested data file of INT_MIN objects", "nuvola.dat", nested(0x80000000u, ""),
         "cannot load nuvola.dat: object 1 is a data file claiming -2147483648 objects in 0 bytes"},
        {"a nested data file of a million objects", "nuvola.dat", nested(1000000, std::string(24, '\0')),
         "cannot load nuvola.dat: object 1 is a data file claiming 1000000 objects in 24 bytes"},
        {"a data file nested in a nested one, of -1 objects", "nuvola.dat",
         nested(1, "FILE" + be(4, 4) + be(4, 4) + be(unsigned(-1), 4)),
         "cannot load nuvola.dat: object 1, object 0 is a data file claiming -1 objects in 0 bytes"},
        {"a font after the bitmap", "nuvola.dat", datafile({{"BMP ", bitmap_object(32, 2, 2, 12)}, {"FONT", "xx"}}),
         "cannot load nuvola.dat: object 1 is of type FONT, which is not read here"},
        {"an object of type -1 after the bitmap", "nuvola.dat",
         datafile({{"BMP ", bitmap_object(32, 2, 2, 12)}, {"\xff\xff\xff\xff", "xx"}}),
         "cannot load nuvola.dat: object 1 is of type ????, which is not read here"},
        {"object 0 8-bit, as dat stores a palette picture", "nuvola.dat", read_whole_file(CASES_DIR "/dat-8bit-refused.dat"),
         "cannot load nuvola.dat: object 0 is an 8-bit bitmap"},
        {"packed, claiming 300 MB in one object", "nuvola.dat", packed_datafile_of_zeros(1, 300000000, 1000),
         "cannot load nuvola.dat: object 1 claims 300000000 bytes, more than the 65 MB a packed data file may unpack to\n"},
        {"background missing", "cielo.bmp", REMOVE, "cannot load cielo.bmp: file not found"},
        {"background a directory", "cielo.bmp", DIRECTORY, "cannot load cielo.bmp: is a directory"},
        {"background garbage", "cielo.bmp", "BM" + std::string(100, '\x01'), "cannot load cielo.bmp: not a readable BMP picture"},
        {"background too small", "cielo.bmp", bmp(320, 240), "cannot use cielo.bmp: it is 320x240, smaller than 640x480"},
        {"background of 54 bytes", "cielo.bmp", good_bmp.substr(0, 54), "cannot load cielo.bmp: it is cut short: 54 of its"},
        {"background of 1000 bytes", "cielo.bmp", good_bmp.substr(0, 1000), "cannot load cielo.bmp: it is cut short: 1000 of its"},
        {"background cut in half", "cielo.bmp", good_bmp.substr(0, good_bmp.size() / 2), "cannot load cielo.bmp: it is cut short"},
        {"background claims 65536x65536", "cielo.bmp", huge_bmp,
         "cannot load cielo.bmp: its header claims 65536x65536 pixels, more than the 8192x8192 allowed"},
        {"background of 7 bits per pixel", "cielo.bmp", seven_bits, "cannot load cielo.bmp: it has 7 bits per pixel"},
        {"background with an OS/2 header, 480 rows up", "cielo.bmp", os2,
         "cannot load cielo.bmp: its header claims 640x65056 pixels, more than the 8192x8192 allowed"},
        {"background of height INT_MIN", "cielo.bmp", lowest_height,
         "cannot load cielo.bmp: its header claims 640x2147483648 pixels, more than the 8192x8192 allowed"},
        {"background run-length compressed", "cielo.bmp", run_length,
         "cannot load cielo.bmp: it is run-length compressed (compression 1), which is not read here"},
        {"background with 10-bit bit fields", "cielo.bmp", wide_fields,
         "cannot load cielo.bmp: its bit fields (red 000003ff, green 000ffc00, blue 3ff00000, alpha 00000000) are not read here"},
        {"background a PNG", "cielo.bmp", "\x89PNG\r\n\x1a\n" + std::string(100, '\0'),
         "cannot load cielo.bmp: not a readable BMP picture\n"},
    };
    // A packed file that unpacks to 300 MB, 35 MB on disk: moved into the table, not copied, as
    // every demo started is forked from this process and counts its memory.
    cases.push_back({"packed, unpacking to 300 MB in ten objects", "nuvola.dat", packed_datafile_of_zeros(10, 30000000),
                     "cannot load nuvola.dat: object 3 claims 30000000 bytes, more than the 65 MB a packed data file "
                     "may unpack to\n"});
    // The sprite file cut at many lengths, down to its last byte.
    for (size_t cut : {4ul, 12ul, 16ul, 40ul, 100ul, 300ul, good_dat.size() / 2, good_dat.size() - 13,
                       good_dat.size() - 12, good_dat.size() - 1})
        cases.push_back({"sprite file cut to " + std::to_string(cut) + " bytes", "nuvola.dat", good_dat.substr(0, cut),
                         "cannot load nuvola.dat: "});

    // The same sprite packed as a whole (dat -c2), then cut.
    work_dir maker;
    ASSERT_EQ(maker.shell("dat -x nuvola.dat NUVOLA_BMP -o cloud.bmp >/dev/null && rm nuvola.dat && "
                          "dat -a -t BMP -bpp 32 -c2 packed.dat cloud.bmp >/dev/null"), 0);
    std::string packed = read_whole_file(maker / "packed.dat");
    ASSERT_EQ(packed.substr(0, 4), "slh!");
    for (size_t cut : {8ul, 100ul, packed.size() / 2, packed.size() - 4})
        cases.push_back({"packed sprite file cut to " + std::to_string(cut) + " bytes", "nuvola.dat",
                         packed.substr(0, cut), "cannot load nuvola.dat: "});

    // A display with OpenGL, as users have: each bad file is told before the window opens, while
    // the driver may still be loading (exit_test below runs the refusals many times).
    server x;
    ASSERT_FALSE(x.name.empty()) << "Xvfb did not start";
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        work_dir dir;
        std::string path = dir / c.file.c_str();
        unlink(path.c_str());
        if (c.bytes == DIRECTORY) mkdir(path.c_str(), 0755);
        else if (c.bytes != REMOVE) write_file(path, c.bytes);
        // Were the file taken, the demo would save frame 1 and end with status 0.
        outcome o = run_demo(dir, x, {"--frame", "1", "--shot", dir / "shot.png"}, 60s);
        EXPECT_EQ(o.status, 1) << o.output;
        // Refused before anything is decoded: it ends once started, with no more processor time
        // or memory than the demo takes to start. Processor time, not the clock on the wall,
        // which a busy machine stretches.
        EXPECT_LT(o.processor_seconds, 10) << "it took its time to give up";
        EXPECT_LT(o.peak_megabytes, 300) << "it took memory for what it refused";
        EXPECT_EQ(o.output.rfind("nuvolagl: " + c.message, 0), 0u) << o.output;
        EXPECT_EQ(std::count(o.output.begin(), o.output.end(), '\n'), 1) << "one line: " << o.output;
    }
}

TEST(nuvolagl, OtherWaysOfStoringTheAssetsShowTheSamePicture)
{
    server x;
    ASSERT_FALSE(x.name.empty()) << "Xvfb did not start";
    // Frame 300: the cloud halfway into view (box from row 240).
    work_dir reference_dir;
    picture reference = shot(reference_dir, x, 300);
    ASSERT_EQ(reference.px.size(), 640u * 480u);

    struct {
        const char *what, *commands;
        int tolerance;  // per channel: 16-bit colour keeps 5 or 6 bits of each
    } sprites[] = {
        {"packed as a whole", "dat -a -t BMP -bpp 32 -c2 nuvola.dat cloud.bmp", 0},
        {"a 16-bit bitmap", "dat -a -t BMP -bpp 16 nuvola.dat cloud.bmp", 8},
        {"a 15-bit bitmap", "dat -a -t BMP -bpp 15 nuvola.dat cloud.bmp", 8},
    };
    for (auto &c : sprites) {
        SCOPED_TRACE(c.what);
        work_dir dir;
        ASSERT_EQ(dir.shell(std::string("dat -x nuvola.dat NUVOLA_BMP -o cloud.bmp >/dev/null && rm nuvola.dat && ") +
                            c.commands + " >/dev/null"), 0);
        picture p = shot(dir, x, 300);
        ASSERT_EQ(p.px.size(), reference.px.size());
        int far = 0;
        for (size_t i = 0; i < p.px.size(); i++) {
            int a = p.px[i], b = reference.px[i];
            for (int shift : {0, 8, 16}) far += std::abs((a >> shift & 255) - (b >> shift & 255)) > c.tolerance;
        }
        EXPECT_EQ(far, 0) << "channels further than " << c.tolerance << " from the 32-bit sprite's frame";
    }

    // Backgrounds as common editors write them: frame 1 is the background alone (the cloud
    // starts below the frame), so the saved frame is the picture itself.
    struct {
        const char *what;
        bmp_kind kind;
    } skies[] = {{"24-bit, bottom-up", BOTTOM_UP_24}, {"24-bit, top-down", TOP_DOWN_24}, {"32-bit, V5 header", V5_32}};
    for (auto &c : skies) {
        SCOPED_TRACE(c.what);
        work_dir dir;
        write_file(dir / "cielo.bmp", bmp(640, 480, c.kind));
        picture p = shot(dir, x, 1);
        ASSERT_EQ(p.px.size(), 640u * 480u);
        int wrong = 0;
        for (int y = 0; y < 480; y++)
            for (int x0 = 0; x0 < 640; x0++) wrong += p.at(x0, y) != quadrant_colour(x0, y, 640, 480);
        EXPECT_EQ(wrong, 0) << "top-left " << std::hex << p.at(0, 0) << ", bottom-right " << p.at(639, 479);
    }
}

TEST(nuvolagl, SkiesWithAnOS2HeaderShowTheirOwnColours)
{
    server x;
    ASSERT_FALSE(x.name.empty()) << "Xvfb did not start";
    // Skies with a colour table behind an OS/2 header, as ImageMagick writes them, against
    // ImageMagick's own decode: the decoder alone used to leave four of their colours unread.
    struct {
        const char *what, *convert;
    } skies[] = {
        {"1 bit", "-colors 2 -type palette -compress none BMP2:"},
        {"8 bits", "-colors 256 -type palette -compress none BMP2:"},
    };
    for (auto &c : skies) {
        SCOPED_TRACE(c.what);
        work_dir dir;
        ASSERT_EQ(dir.shell(std::string("convert -size 640x480 gradient:red-blue -fill white -draw 'circle 320,240 "
                                        "400,300' ") + c.convert + "cielo.bmp && convert cielo.bmp -depth 8 rgb:sky.rgb"),
                  0);
        std::string want = read_whole_file(dir / "sky.rgb");
        ASSERT_EQ(want.size(), 640u * 480u * 3u);
        picture p = shot(dir, x, 1);
        ASSERT_EQ(p.px.size(), 640u * 480u);
        int wrong = 0;
        for (int i = 0; i < 640 * 480; i++)
            wrong += p.px[i] != ((unsigned char)want[3 * i] << 16 | (unsigned char)want[3 * i + 1] << 8 |
                                 (unsigned char)want[3 * i + 2]);
        EXPECT_EQ(wrong, 0) << "top-left " << std::hex << p.at(0, 0) << ", bottom-right " << p.at(639, 479);
    }
}

TEST(nuvolagl, NoDisplayOrNoOpenGLGivesAClearMessage)
{
    {
        work_dir dir;
        demo d(dir, nullptr);
        EXPECT_EQ(d.wait_for_exit(20s), 1);
        EXPECT_NE(d.output().find("nuvolagl: cannot start Allegro"), std::string::npos) << d.output();
    }
    // A display without the GLX extension: the OpenGL mode cannot be set.
    server x("GLX");
    ASSERT_FALSE(x.name.empty()) << "Xvfb did not start";
    // Its stderr is no terminal, as from a desktop launcher: the line is also shown in a window
    // that closes by itself, which the demo did not wait for. xmessage connects as the demo
    // leaves; an X server that resets when its last client goes drops such a connection (the
    // test servers run with -noreset).
    work_dir dir;
    outcome o = run_demo(dir, x, {}, 20s);
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.output.find("nuvolagl: cannot set the 640x480 32-bit OpenGL mode"), std::string::npos)
        << "on " << x.name << ": " << o.output;
    EXPECT_TRUE(wait_for_window(x.name.c_str(), "xmessage", 0, 0, 60s)) << "no xmessage window on " << x.name;
}

// Every way of ending ends cleanly on a display with OpenGL, whatever preload_opengl's helper is
// doing then: a refused asset (told while the driver loads), and a game's own exits (exit_program).
// Each is run several times: the helper's moment differs from run to run.
TEST(nuvolagl, EveryExitEndsCleanlyWhileTheDriverLoads)
{
    server x;
    ASSERT_FALSE(x.name.empty()) << "Xvfb did not start";
    const int RUNS = 4;
    const struct { const char *what, *file, *bytes, *message; } refused[] = {
        {"an 8-bit sprite file", "nuvola.dat", nullptr, "nuvolagl: cannot load nuvola.dat: object 0 is an 8-bit bitmap"},
        {"no sprite file", "nuvola.dat", "", "nuvolagl: cannot load nuvola.dat: file not found"},
        {"a garbage sprite file", "nuvola.dat", "garbage, not a data file",
         "nuvolagl: cannot load nuvola.dat: not a readable Allegro data file"},
        {"no background", "cielo.bmp", "", "nuvolagl: cannot load cielo.bmp: file not found"},
    };
    for (auto &c : refused)
        for (int run = 0; run < RUNS; run++) {
            SCOPED_TRACE(std::string(c.what) + ", run " + std::to_string(run));
            work_dir dir;
            std::string path = dir / c.file;
            unlink(path.c_str());
            if (!c.bytes) write_file(path, read_whole_file(CASES_DIR "/dat-8bit-refused.dat"));
            else if (*c.bytes) write_file(path, c.bytes);
            outcome o = run_demo(dir, x, {}, 60s);
            EXPECT_EQ(o.status, 1) << o.output;  // not 134 (an abort) nor -1 (hung)
            EXPECT_EQ(o.output.rfind(c.message, 0), 0u) << o.output;
            EXPECT_EQ(std::count(o.output.begin(), o.output.end(), '\n'), 1) << "one line: " << o.output;
        }
    const struct { const char *mode; int status; const char *line; } games[] = {
        {"preload", 0, "exit_program: preload\n"},
        {"preload-loading", 0, "exit_program: preload-loading\n"},
        {"allegro-exit", 0, "exit_program: allegro-exit\n"},
        {"window-exit", 0, "exit_program: window-exit\n"},
        {"window-return", 0, "exit_program: window-return\n"},
        {"window-close", 0, "exit_program: window-close\n"},
        {"refused-size", 1, "exit_program: open_window: a refused size: each side must be from 1 to 16384 pixels\n"},
    };
    for (auto &g : games)
        for (int run = 0; run < RUNS; run++) {
            SCOPED_TRACE(std::string(g.mode) + ", run " + std::to_string(run));
            work_dir dir;
            outcome o = run_demo(dir, x, {g.mode}, 60s, EXIT_PROGRAM);
            EXPECT_EQ(o.status, g.status) << o.output;
            EXPECT_EQ(o.output, g.line);
        }
}
