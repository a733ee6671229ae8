// The real nuvolagl binary in a scratch working directory, on a private X display.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "processo.h"
#include "xserver.h"
#include "xshot.h"

namespace {

using namespace std::chrono_literals;

void scrivi(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// A 24-bit BMP of w x h pixels, all one colour.
std::string bmp(int w, int h)
{
    int row = (w * 3 + 3) & ~3, size = 54 + row * h;
    std::string b(size, '\0');
    auto le = [&](int at, int v, int n) { for (int i = 0; i < n; i++) b[at + i] = char(v >> (8 * i)); };
    b[0] = 'B'; b[1] = 'M';
    le(2, size, 4); le(10, 54, 4); le(14, 40, 4); le(18, w, 4); le(22, h, 4);
    le(26, 1, 2); le(28, 24, 2); le(34, row * h, 4);
    for (int i = 54; i < size; i++) b[i] = char(0x80);
    return b;
}

// A scratch working directory holding the generated assets; removed afterwards.
struct cartella {
    std::string path;
    cartella()
    {
        char tmpl[] = "/tmp/nuvolagl-demo-XXXXXX";
        path = mkdtemp(tmpl);
        scrivi(path + "/nuvola.dat", leggi(ASSET_DIR "/nuvola.dat"));
        scrivi(path + "/cielo.bmp", leggi(ASSET_DIR "/cielo.bmp"));
    }
    ~cartella() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string operator/(const char *name) const { return path + "/" + name; }
};

// The demo started in dir on display (none when null), its output kept in the directory.
struct demo : processo {
    demo(const cartella &dir, const char *display) : processo(NUVOLAGL_BIN, {}, dir.path, display, dir / "output.txt") {}
};

// Holds Escape in the demo's window for a moment, as a user would.
void tieni_escape(const server &x)
{
    std::string cmd = "export DISPLAY=" + x.name + "; "
        "w=$(timeout 5 xdotool search --onlyvisible --name '^nuvolagl$' | head -n1); "
        "[ -n \"$w\" ] && timeout 5 xdotool mousemove --window \"$w\" 10 10; "
        "timeout 5 xdotool keydown Escape; sleep 0.3; timeout 5 xdotool keyup Escape";
    std::system(cmd.c_str());
}

// Waits until the demo's window shows something other than black, or gives up.
std::vector<int> primo_quadro(const server &x, std::chrono::seconds wait)
{
    auto until = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(200ms);
        std::vector<int> shot = xshot(x.name.c_str());
        for (int v : shot)
            if (v != 0) return shot;
    }
    return {};
}

}  // namespace

TEST(Demo, ShowsTheSkyAndTheCloudThenEndsWithEscape)
{
    server x;
    ASSERT_FALSE(x.name.empty()) << "Xvfb did not start";
    cartella dir;
    demo d(dir, x.name.c_str());
    std::this_thread::sleep_for(2500ms);  // the cloud has risen into view by now
    std::vector<int> shot = primo_quadro(x, 20s);
    ASSERT_EQ(shot.size(), 640u * 480u) << "no 640x480 window showed a picture; output: " << d.output();

    int sky = 0, cloud = 0;
    for (int v : shot) {
        int r = v >> 16, g = v >> 8 & 255, b = v & 255;
        if (b > r + 40 && b > g) sky++;                                    // blue sky
        if (r >= 140 && std::abs(r - g) <= 8 && b >= r && b <= r + 24) cloud++;  // white and blue-grey cloud
    }
    EXPECT_GT(sky, 640 * 480 / 4) << "the sky covers the frame";
    EXPECT_GT(cloud, 5000) << "the cloud is in view";
    EXPECT_EQ(shot[640 * 240 + 1], 0) << "the border keeps the clear colour";

    tieni_escape(x);
    EXPECT_EQ(d.fine(10s), 0) << d.output();
}

TEST(Demo, BadAssetsGiveAClearMessageAndAFailureStatus)
{
    struct {
        const char *what, *file;
        std::string bytes;  // empty: the file is removed
        const char *message;
    } cases[] = {
        {"sprite file missing", "nuvola.dat", "", "nuvola.dat: file not found"},
        {"sprite file garbage", "nuvola.dat", std::string(5000, 'x'), "nuvola.dat: not a readable Allegro data file"},
        {"background missing", "cielo.bmp", "", "cielo.bmp: file not found"},
        {"background garbage", "cielo.bmp", "BM" + std::string(100, '\x01'), "cielo.bmp: not a readable BMP picture"},
        {"background too small", "cielo.bmp", bmp(320, 240), "cielo.bmp: it is 320x240, smaller than 640x480"},
    };
    server x;
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        cartella dir;
        if (c.bytes.empty()) unlink((dir / c.file).c_str());
        else scrivi(dir / c.file, c.bytes);
        demo d(dir, x.name.c_str());
        int status = d.fine(20s);
        EXPECT_NE(status, 0);
        EXPECT_NE(status, -1) << "still running";
        EXPECT_LT(status, 128) << "ended by a signal";
        EXPECT_NE(d.output().find(c.message), std::string::npos) << d.output();
    }
}

TEST(Demo, ASpriteFileWhoseFirstObjectIsNoBitmapIsRefused)
{
    cartella dir;
    scrivi(dir / "blob.txt", "not a picture");
    unlink((dir / "nuvola.dat").c_str());
    std::string cmd = "cd '" + dir.path + "' && dat -a -t DATA nuvola.dat blob.txt >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    server x;
    demo d(dir, x.name.c_str());
    int status = d.fine(20s);
    EXPECT_EQ(status, 1);
    EXPECT_NE(d.output().find("nuvola.dat: object 0 is not a bitmap"), std::string::npos) << d.output();
}

TEST(Demo, NoDisplayOrNoOpenGLGivesAClearMessage)
{
    {
        cartella dir;
        demo d(dir, nullptr);
        EXPECT_EQ(d.fine(20s), 1);
        EXPECT_NE(d.output().find("nuvolagl: cannot start Allegro"), std::string::npos) << d.output();
    }
    // A display without the GLX extension: the OpenGL mode cannot be set.
    server x("GLX");
    ASSERT_FALSE(x.name.empty()) << "Xvfb did not start";
    cartella dir;
    demo d(dir, x.name.c_str());
    EXPECT_EQ(d.fine(20s), 1);
    EXPECT_NE(d.output().find("nuvolagl: cannot set the 640x480 32-bit OpenGL mode"), std::string::npos)
        << "on " << x.name << ": " << d.output();
}
