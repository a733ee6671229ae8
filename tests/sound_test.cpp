// Sound effects (audio/sound.h): MP3, OGG Vorbis and WAV of a few rates, mono and stereo, loaded
// into a SAMPLE from a file and from memory, sample for sample against an independent decode
// (oggdec, sox, mpg123); bad files refused with one line naming the file; a file refused before
// Allegro is started while memory loads; and an OGG-loaded SAMPLE heard through play_sample and
// Allegro's ALSA driver. Loading needs no display: only the test that listens starts one.
#include "audio/sound.h"
#include "music_support.h"
#include "xserver.h"

#include <allegro.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <memory>

using namespace music_test;

namespace {

std::string error_line()
{
    const char *e = sound_error();
    return e ? e : "(null)";
}

// A file's bytes mapped read-only: a sparse file costs only the pages read.
struct Mapped {
    void *data = MAP_FAILED;
    long size = 0;
    explicit Mapped(const std::string &path)
    {
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st;
        if (fd >= 0 && fstat(fd, &st) == 0 && st.st_size > 0) {
            size = (long)st.st_size;
            data = mmap(nullptr, (size_t)size, PROT_READ, MAP_PRIVATE, fd, 0);
        }
        if (fd >= 0) close(fd);
    }
    ~Mapped()
    {
        if (data != MAP_FAILED) munmap(data, (size_t)size);
    }
    bool ok() const { return data != MAP_FAILED; }
};

struct SampleDeleter {
    void operator()(SAMPLE *s) const { destroy_sample(s); }
};
using Sample = std::unique_ptr<SAMPLE, SampleDeleter>;

// Allegro started with no system driver, as a program loading its sounds before any window has it.
void start_allegro()
{
    if (!system_driver) {
        ASSERT_EQ(install_allegro(SYSTEM_NONE, &errno, atexit), 0);
    }
}

// The SAMPLE's data as signed samples, interleaved as the reference decodes are.
pcm signed_samples(const SAMPLE *s)
{
    size_t n = (size_t)s->len * (s->stereo ? 2 : 1);
    pcm out(n);
    const unsigned short *d = (const unsigned short *)s->data;
    for (size_t i = 0; i < n; i++) out[i] = (short)(d[i] ^ 0x8000);
    return out;
}

// ---- Every kind of file, exact to the sample ----

struct Kind {
    const char *file;  // a fixture of music_support.h
    int freq, channels;
};

class sound_exact : public testing::TestWithParam<Kind> {};

// From the file and from the same bytes in memory: a 16-bit SAMPLE at the sound's rate and channels,
// its length and every sample the reference decode's.
TEST_P(sound_exact, IsTheReferenceDecode)
{
    start_allegro();
    Kind k = GetParam();
    std::string path = fixture(k.file);
    const pcm &ref = reference_of(path);
    ASSERT_FALSE(ref.empty());
    bytes data = read_file(path);
    for (int from_memory = 0; from_memory < 2; from_memory++) {
        SCOPED_TRACE(from_memory ? "from memory" : "from the file");
        Sample s(from_memory ? load_sound_memory(data.data(), (long)data.size()) : load_sound(path.c_str()));
        ASSERT_NE(s, nullptr) << error_line();
        EXPECT_EQ(s->bits, 16);
        EXPECT_EQ(s->freq, k.freq);
        EXPECT_EQ(s->stereo, k.channels == 2 ? 1 : 0);
        EXPECT_EQ((long)s->len, (long)ref.size() / k.channels);
        EXPECT_EQ(s->loop_start, 0UL);
        EXPECT_EQ(s->loop_end, s->len);
        EXPECT_EQ(first_difference(signed_samples(s.get()), ref, k.channels), "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, sound_exact,
    testing::Values(Kind{"v44100_2.ogg", 44100, 2}, Kind{"v22050_1.ogg", 22050, 1}, Kind{"v48000_1.ogg", 48000, 1},
                    Kind{"v8000_2.ogg", 8000, 2}, Kind{"p16_1.wav", 44100, 1}, Kind{"p16_2.wav", 44100, 2},
                    Kind{"p8_1.wav", 8000, 1}, Kind{"p24_2.wav", 48000, 2}, Kind{"f32_1.wav", 22050, 1},
                    Kind{"cbr.mp3", 44100, 2}, Kind{"vbr.mp3", 44100, 2}, Kind{"mpeg2.mp3", 22050, 1}),
    [](const testing::TestParamInfo<Kind> &i) {
        std::string s = i.param.file;
        std::replace(s.begin(), s.end(), '.', '_');
        return s;
    });

// ---- Bad files ----

// The first n pages of an OGG file.
bytes first_pages(const bytes &d, int n)
{
    size_t at = 0;
    for (int p = 0; p < n && at + 27 <= d.size(); p++) {
        size_t body = 0;
        for (int i = 0; i < d[at + 26]; i++) body += d[at + 27 + i];
        at += 27 + d[at + 26] + body;
    }
    return bytes(d.begin(), d.begin() + (long)std::min(at, d.size()));
}

bool write(const std::string &path, const bytes &b)
{
    write_file(path, b);
    return true;
}

// A 16-bit WAV header whose data chunk claims frames sample frames, the file made that long as a
// sparse file: its exact length is known from the header, and no disk holds its zeros.
bool sparse_wav(const std::string &path, int channels, int rate, long long frames)
{
    long long data_bytes = frames * channels * 2;
    bytes h = riff({chunk("fmt ", fmt_body(1, (unsigned)channels, (unsigned)rate, 16))});
    bytes d{'d', 'a', 't', 'a'};
    put32(d, (unsigned)data_bytes);
    h.insert(h.end(), d.begin(), d.end());
    unsigned riff_size = (unsigned)(h.size() - 8 + data_bytes);
    memcpy(&h[4], &riff_size, 4);
    write_file(path, h);
    return truncate(path.c_str(), (off_t)(h.size() + data_bytes)) == 0;
}

struct Bad {
    const char *file;  // its name in the scratch directory
    std::function<bool(const std::string &path)> make;
    const char *says;  // what the line holds besides the file's name
};

std::vector<Bad> bad_files()
{
    return {
        {"empty.ogg", [](const std::string &p) { return write(p, {}); }, "empty"},
        {"a_directory.wav", [](const std::string &p) { return mkdir(p.c_str(), 0755) == 0; }, "directory"},
        {"a_fifo.ogg", [](const std::string &p) { return mkfifo(p.c_str(), 0600) == 0; }, "FIFO"},
        {"noise.ogg", [](const std::string &p) { return write(p, noise(100000, 5)); }, ""},
        {"noise.wav", [](const std::string &p) { return write(p, noise(100000, 6)); }, ""},
        {"cut_in_headers.ogg",
         [](const std::string &p) {
             bytes o = read_file(fixture("v44100_2.ogg")), head = first_pages(o, 1);
             head.insert(head.end(), o.begin() + (long)head.size(), o.begin() + (long)head.size() + 40);
             return write(p, head);
         },
         ""},
        // 4096 bytes of junk in the middle of an MP3: it opens, and the decode stops there (-2).
        {"junk_inside.mp3",
         [](const std::string &p) {
             bytes m = read_file(fixture("cbr.mp3")), junk = noise(4096, 9);
             m.insert(m.begin() + (long)m.size() / 2, junk.begin(), junk.end());
             return write(p, m);
         },
         "damaged"},
        {"no_sound.wav",
         [](const std::string &p) { return write(p, riff({chunk("fmt ", fmt_body(1, 1, 8000, 16)), chunk("data", {})})); },
         ""},
        // One sample frame more than a sound may hold, mono and stereo.
        {"too_long_mono.wav", [](const std::string &p) { return sparse_wav(p, 1, 8000, SOUND_MAX_SAMPLES + 1); },
         "33554433 sample frames"},
        {"too_long_stereo.wav",
         [](const std::string &p) { return sparse_wav(p, 2, 44100, SOUND_MAX_SAMPLES / 2 + 1); },
         "16777217 sample frames"},
    };
}

class sound_refuses : public testing::TestWithParam<Bad> {};

// Null and one line naming the file; a regular file's bytes from memory the same, the line naming
// the sound in memory.
TEST_P(sound_refuses, WithOneLineNamingTheFile)
{
    start_allegro();
    const Bad &b = GetParam();
    std::string path = path_of(b.file);
    ASSERT_TRUE(b.make(path)) << "could not make " << path;
    Sample s(load_sound(path.c_str()));
    EXPECT_EQ(s, nullptr);
    std::string line = error_line();
    EXPECT_NE(line.find(path), std::string::npos) << line;
    EXPECT_NE(line.find(b.says), std::string::npos) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    EXPECT_GT(line.size(), path.size() + 2) << line;
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        Mapped m(path);
        ASSERT_TRUE(m.ok());
        Sample sm(load_sound_memory(m.data, m.size));
        EXPECT_EQ(sm, nullptr) << "from memory";
        line = error_line();
        EXPECT_NE(line.find("sound in memory"), std::string::npos) << line;
        EXPECT_NE(line.find(b.says), std::string::npos) << line;
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, sound_refuses, testing::ValuesIn(bad_files()),
                         [](const testing::TestParamInfo<Bad> &i) {
                             std::string s = i.param.file;
                             std::replace(s.begin(), s.end(), '.', '_');
                             return s;
                         });

TEST(sound_refuses, NoNameMissingFileAndNoData)
{
    start_allegro();
    EXPECT_EQ(load_sound(nullptr), nullptr);
    EXPECT_FALSE(error_line().empty());
    EXPECT_EQ(load_sound(""), nullptr);
    EXPECT_FALSE(error_line().empty());
    std::string missing = path_of("missing.ogg");
    EXPECT_EQ(load_sound(missing.c_str()), nullptr);
    EXPECT_NE(error_line().find(missing + ": file not found"), std::string::npos) << error_line();
    EXPECT_EQ(load_sound_memory(nullptr, 100), nullptr);
    EXPECT_NE(error_line().find("sound in memory"), std::string::npos) << error_line();
    char one = 0;
    EXPECT_EQ(load_sound_memory(&one, 0), nullptr);
    EXPECT_EQ(load_sound_memory(&one, -5), nullptr);
    EXPECT_NE(error_line().find("sound in memory"), std::string::npos) << error_line();
}

// Before Allegro is started a file is refused with a line naming it (the music layer reads an MP3
// file through Allegro's packed files); from memory an MP3 still loads whole.
TEST(sound_unstarted, FileRefusedMemoryLoads)
{
    allegro_exit();
    std::string path = fixture("mpeg2.mp3");
    const pcm &ref = reference_of(path);
    EXPECT_EQ(load_sound(path.c_str()), nullptr);
    EXPECT_NE(error_line().find(path), std::string::npos) << error_line();
    EXPECT_NE(error_line().find("allegro_init"), std::string::npos) << error_line();
    bytes data = read_file(path);
    Sample s(load_sound_memory(data.data(), (long)data.size()));
    ASSERT_NE(s, nullptr) << error_line();
    EXPECT_EQ(s->freq, 22050);
    EXPECT_EQ(first_difference(signed_samples(s.get()), ref, 1), "");
}

// ---- Heard through play_sample and Allegro's ALSA driver ----

// Allegro's mixer at volume 255 and centre pan with its default volume per voice:
// left floor(s * 32638 / 65536), right floor(s * 32895 / 65536) (MEASURED.md's pan law).
short heard(short s, int channel)
{
    return (short)floor(s * (channel ? 32895 : 32638) / 65536.0);
}

long first_sound(const pcm &cap, long from)
{
    for (size_t i = (size_t)from * 2; i < cap.size(); i++)
        if (cap[i] != 0) return (long)(i / 2);
    return -1;
}

// The SAMPLE of a stereo 44.1 kHz OGG played once at volume 255 and centre pan: the capture is
// silence, the decode at the mixer's gains sample for sample, and silence after.
TEST(sound_heard, PlaySampleIsTheDecodeAtThePanGains)
{
    // This test alone starts Allegro, on a display of its own (its timer and sound need one).
    static server x("GLX");
    ASSERT_FALSE(x.name.empty()) << "cannot start Xvfb";
    setenv("DISPLAY", x.name.c_str(), 1);
    allegro_exit();  // a run of every test in one process: the other tests started it without a system driver
    ASSERT_EQ(start_allegro_on_x("sound_tests"), 0);
    ASSERT_EQ(install_timer(), 0);
    std::string path = fixture("v44100_2.ogg");
    const pcm &ref = reference_of(path);
    long len = (long)ref.size() / 2;
    pcm want(ref.size());
    for (size_t i = 0; i < ref.size(); i++) want[i] = heard(ref[i], (int)(i & 1));
    Sample s(load_sound(path.c_str()));
    ASSERT_NE(s, nullptr) << error_line();
    Capture cap;
    ASSERT_TRUE(cap.start());
    cap.pace();
    EXPECT_GE(play_sample(s.get(), 255, 128, 1000, 0), 0);
    // The sample's mixer steps and a few more: the driver writes each step once the reader lets it.
    long steps = len / 1024 + 8;
    for (long i = 0; i < steps; i++)
        if (!cap.step()) break;
    pcm got = cap.stop();
    long c = first_sound(got, 0), w = first_sound(want, 0);
    ASSERT_GE(c, 0) << "nothing heard";
    long at = c - w;
    ASSERT_GE(at, 0) << "sound before the sample's start";
    EXPECT_EQ(first_difference(frames_of(got, 2, at, at + len), want, 2, 0), "") << "from capture frame " << at;
    EXPECT_EQ(first_sound(got, at + len), -1) << "silence after the end";
}

}  // namespace
