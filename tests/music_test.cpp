// The music layer (audio/music.h) for MP3, OGG Vorbis, OGG Opus, WAV and FLAC through its public
// routines: each kind of file played into memory bit for bit against an independent decode (oggdec,
// opusdec, sox, mpg123, flac), every
// control on every format, one OGG and one WAV heard through Allegro's ALSA driver, and bad files.
#include "audio/music.h"
#include "music_support.h"

#include <allegro.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <future>
#include <memory>

using namespace music_test;

namespace {

// The music opened from a file and closed at the end of the test.
struct Opened {
    MUSIC *music = nullptr;
    bytes data;  // kept alive for open_music_memory
    explicit Opened(const std::string &path, bool from_memory = false)
    {
        if (from_memory) {
            data = read_file(path);
            music = open_music_memory(data.data(), (long)data.size());
        } else {
            music = open_music_file(path.c_str());
        }
    }
    ~Opened() { close_music(music); }
    Opened(const Opened &) = delete;
    Opened &operator=(const Opened &) = delete;
};

std::string error_line()
{
    const char *e = music_error();
    return e ? e : "(null)";
}

int open_fds()
{
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    while (readdir(d)) n++;
    closedir(d);
    return n;
}

// The path of a table's file: a fixture's name, or "case:" and a file of tests/cases.
std::string path_for(const std::string &file)
{
    return file.rfind("case:", 0) == 0 ? std::string(CASES_DIR) + "/" + file.substr(5) : fixture(file);
}

// ---- Gains, sample by sample ----

// The gain (0-1) the layer applies to sample frame `frame` of the output.
using GainAt = std::function<double(long frame)>;

// A steady volume vol (0-255): exactly the reference sample times vol/255, rounded to the nearest,
// as the layer's scale() does (lrint of the sample times the gain).
short at_volume(short s, int vol)
{
    long v = lrint(s * (vol / 255.0));
    return (short)std::max(-32768L, std::min(32767L, v));
}

// Whether got is the sample s at gain g rounded to the nearest 16-bit value (either neighbour where
// the exact product lies within rounding noise of a half).
bool scaled_near(short got, short s, double g)
{
    double v = std::max(-32768.0, std::min(32767.0, (double)s * g));
    return fabs((double)got - v) <= 0.5 + 1e-6;
}

// The first sample frame in [from, to) of out where the gain model fails against source (both
// interleaved, frame for frame), or -1.
long first_off_gain(const pcm &out, const pcm &source, int channels, long from, long to, const GainAt &gain)
{
    for (long f = from; f < to; f++) {
        double g = gain(f);
        for (int c = 0; c < channels; c++) {
            size_t i = (size_t)f * channels + c;
            if (i >= out.size() || i >= source.size() || !scaled_near(out[i], source[i], g)) return f;
        }
    }
    return -1;
}

// A straight line from gain g0 at frame c0 to g1 at c0 + n, steady before (at before) and after.
GainAt line(long c0, long n, double g0, double g1, double before, double after)
{
    return [=](long f) {
        if (f < c0) return before;
        if (f >= c0 + n) return after;
        return g0 + (g1 - g0) * (double)(f - c0) / (double)n;
    };
}

// Frames a fade or volume change may start after the sound last handed out (one mixer step of
// Allegro's 1024 sample frames at 44.1 kHz, at the music's rate, and one for rounding; 1025 when
// no mixer runs).
long window(int freq)
{
    return std::max(1025L, (1024L * freq + 44099) / 44100 + 1);
}

// The start c0 in [lo, hi] for which the model make(c0) holds over [0, to) of out, or -1;
// *worst is the frame where the best candidate failed first.
long find_start(const pcm &out, const pcm &source, int channels, long lo, long hi, long to,
                const std::function<GainAt(long)> &make, long *worst = nullptr)
{
    long best = -1;
    for (long c0 = lo; c0 <= hi; c0++) {
        long bad = first_off_gain(out, source, channels, 0, to, make(c0));
        if (bad < 0) return c0;
        best = std::max(best, bad);
    }
    if (worst) *worst = best;
    return -1;
}

// ---- 1. Every kind of file, exact to the sample through the memory sink ----

struct Kind {
    const char *file;    // a fixture (music_support.h) or "case:" and a file of tests/cases
    const char *format;  // music_format's answer
    int freq, channels;
    long seek_also;      // one more seek target (-1 none)
};

class music_exact : public testing::TestWithParam<Kind> {};

// The whole play, a replay, seeks after the end, while playing and while paused, and a loop all
// give the independent decode's samples; length, position, rate, channels and format are the
// decode's; the file opened from memory plays the same.
TEST_P(music_exact, PlaysSeeksAndLoopsAsTheReferenceDecode)
{
    const Kind k = GetParam();
    std::string path = path_for(k.file);
    const pcm &ref = reference_of(path);
    ASSERT_FALSE(ref.empty());
    const int ch = k.channels;
    const long len = (long)ref.size() / ch;
    Opened o(path);
    ASSERT_NE(o.music, nullptr) << error_line();
    MUSIC *m = o.music;
    EXPECT_STREQ(music_format(m), k.format);
    EXPECT_EQ(music_freq(m), k.freq);
    EXPECT_EQ(music_channels(m), ch);
    EXPECT_EQ(music_length(m), len);
    EXPECT_EQ(music_position(m), 0);

    std::vector<int> results;
    pcm whole = play_whole(m, &results);
    EXPECT_EQ(results.front(), 0) << error_line();
    EXPECT_EQ(results.back(), 1) << describe(results) << error_line();
    EXPECT_EQ(std::count(results.begin(), results.end(), 1), 1) << describe(results);
    EXPECT_EQ(first_difference(whole, ref, ch), "") << "the whole play";
    EXPECT_EQ(poll_music(m), -1) << "not playing after the end";
    EXPECT_EQ(first_difference(play_whole(m), ref, ch), "") << "played again after the end: from the start";

    // After the end: the next play starts at the frame sought.
    std::vector<long> targets = {0, 1, 577, 4097, len / 2 | 1, len - 1};
    if (k.seek_also >= 0) targets.push_back(k.seek_also);
    for (long t : targets) {
        if (t >= len) continue;
        ASSERT_EQ(seek_music(m, t), 0) << "to " << t << ": " << error_line();
        EXPECT_EQ(music_position(m), t);
        EXPECT_EQ(first_difference(play_whole(m), frames_of(ref, ch, t), ch, t), "") << "after a seek to " << t;
    }

    // While playing, and while paused: the output goes on from the frame sought.
    for (bool paused : {false, true}) {
        long t = paused ? len / 5 + 3 : len / 3 + 1, mark = -1;
        Played p;
        play_into(m, p, [&](int poll) {
            if (poll == 1) {
                mark = p.frames();
                if (paused) pause_music(m);
                EXPECT_EQ(seek_music(m, t), 0) << error_line();
                EXPECT_EQ(music_position(m), t);
            }
            if (paused && poll > 1 && poll < 5) {
                EXPECT_EQ(p.frames(), mark) << "nothing comes while paused";
            }
            if (paused && poll == 5) resume_music(m);
        });
        EXPECT_EQ(p.results.back(), 1) << describe(p.results);
        ASSERT_GE(mark, 0);
        EXPECT_EQ(first_difference(p.samples, joined({frames_of(ref, ch, 0, mark), frames_of(ref, ch, t)}), ch), "")
            << (paused ? "paused" : "playing") << ": a seek to " << t << " after " << mark << " sample frames";
    }

    // Looped twice more: the decode three times over, exact at both seams; then once again.
    ASSERT_EQ(loop_music(m, 2), 0);
    EXPECT_EQ(first_difference(play_whole(m, &results), joined({ref, ref, ref}), ch), "") << "looped (seams at "
                                                                                          << len << ", " << 2 * len << ")";
    EXPECT_EQ(std::count(results.begin(), results.end(), 1), 1) << describe(results);
    ASSERT_EQ(loop_music(m, 0), 0);
    EXPECT_EQ(first_difference(play_whole(m), ref, ch), "") << "after the loop was taken back";

    EXPECT_EQ(seek_music(m, len), -1);
    EXPECT_EQ(seek_music(m, -1), -1);

    // From memory: the same sound.
    Opened mem(path, true);
    ASSERT_NE(mem.music, nullptr) << error_line();
    EXPECT_STREQ(music_format(mem.music), k.format);
    EXPECT_EQ(music_length(mem.music), len);
    EXPECT_EQ(first_difference(play_whole(mem.music), ref, ch), "") << "opened from memory";
}

// A row's name: its file's, without the extension (a case file's, with its words joined).
std::string kind_name(const testing::TestParamInfo<Kind> &i)
{
    std::string s = i.param.file;
    if (s.rfind("case:", 0) == 0) s = s.substr(5);
    s = s.substr(0, s.find('.'));
    std::replace(s.begin(), s.end(), '-', '_');
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Vorbis, music_exact,
    testing::Values(Kind{"v8000_1.ogg", "OGG Vorbis", 8000, 1, -1}, Kind{"v22050_2.ogg", "OGG Vorbis", 22050, 2, -1},
                    Kind{"v44100_2.ogg", "OGG Vorbis", 44100, 2, -1}, Kind{"v48000_1.ogg", "OGG Vorbis", 48000, 1, -1},
                    Kind{"v96000_2.ogg", "OGG Vorbis", 96000, 2, -1},
                    // The second link's first frames, and its last before the first link ends.
                    Kind{"chain_same.ogg", "OGG Vorbis", 44100, 2, 66150 + 1},
                    Kind{"chain_rate.ogg", "OGG Vorbis", 44100, 2, 66150 - 2}),
    kind_name);
INSTANTIATE_TEST_SUITE_P(
    Opus, music_exact,
    testing::Values(Kind{"o48000_1.opus", "OGG Opus", 48000, 1, -1}, Kind{"o48000_2.opus", "OGG Opus", 48000, 2, -1},
                    Kind{"o44100_2.opus", "OGG Opus", 48000, 2, -1}, Kind{"o16000_1.opus", "OGG Opus", 48000, 1, -1},
                    // The second link's first frames.
                    Kind{"ochain.opus", "OGG Opus", 48000, 2, 72000 + 1}),
    kind_name);
INSTANTIATE_TEST_SUITE_P(
    Wav, music_exact,
    testing::Values(Kind{"p8_1.wav", "WAV", 8000, 1, -1}, Kind{"p8_2.wav", "WAV", 8000, 2, -1},
                    Kind{"p16_1.wav", "WAV", 44100, 1, -1}, Kind{"p16_2.wav", "WAV", 44100, 2, -1},
                    Kind{"p24_1.wav", "WAV", 48000, 1, -1}, Kind{"p24_2.wav", "WAV", 48000, 2, -1},
                    Kind{"p32_1.wav", "WAV", 22050, 1, -1}, Kind{"p32_2.wav", "WAV", 22050, 2, -1},
                    Kind{"f32_1.wav", "WAV", 22050, 1, -1}, Kind{"f32_2.wav", "WAV", 22050, 2, -1},
                    Kind{"f64_1.wav", "WAV", 96000, 1, -1}, Kind{"f64_2.wav", "WAV", 96000, 2, -1},
                    Kind{"x16_1.wav", "WAV", 44100, 1, -1}, Kind{"x24_2.wav", "WAV", 48000, 2, -1},
                    Kind{"y32_2.wav", "WAV", 22050, 2, -1}, Kind{"y64_1.wav", "WAV", 96000, 1, -1}),
    kind_name);
INSTANTIATE_TEST_SUITE_P(
    Mp3, music_exact,
    testing::Values(Kind{"cbr.mp3", "MP3", 44100, 2, -1}, Kind{"vbr.mp3", "MP3", 44100, 2, -1},
                    Kind{"vbr_bare.mp3", "MP3", 44100, 2, -1}, Kind{"mpeg2.mp3", "MP3", 22050, 1, -1},
                    Kind{"layer2.mp2", "MP3", 44100, 2, -1}, Kind{"id3.mp3", "MP3", 44100, 2, -1},
                    Kind{"case:mpeg2-mono-seek-33696.mp3", "MP3", 22050, 1, 33696}),
    kind_name);
INSTANTIATE_TEST_SUITE_P(
    Flac, music_exact,
    testing::Values(Kind{"k8_1.flac", "FLAC", 11025, 1, -1}, Kind{"k8_2n.flac", "FLAC", 11025, 2, -1},
                    Kind{"k16_1n.flac", "FLAC", 32000, 1, -1}, Kind{"k16_2.flac", "FLAC", 32000, 2, 4096 * 3 + 1},
                    Kind{"k24_1.flac", "FLAC", 96000, 1, -1}, Kind{"k24_2n.flac", "FLAC", 96000, 2, 4096 * 5 - 1}),
    kind_name);

// ---- 2. Every control on every format, into memory ----

// One file of each format, each at a rate of its own.
class music_controls : public testing::TestWithParam<const char *> {
protected:
    void SetUp() override
    {
        path = fixture(GetParam());
        ref = reference_of(path);
        opened.reset(new Opened(path));
        ASSERT_NE(opened->music, nullptr) << error_line();
        m = opened->music;
        ch = music_channels(m);
        freq = music_freq(m);
        len = (long)ref.size() / ch;
        fade = MS * freq / 1000;
    }
    static constexpr int MS = 400;  // a fade's length: whole sample frames at every rate here
    std::string path;
    pcm ref;
    std::unique_ptr<Opened> opened;
    MUSIC *m = nullptr;
    int ch = 0, freq = 0;
    long len = 0, fade = 0;
};

// Paused into memory: the polls answer 0 and hand out nothing, the position stays; resumed, the
// output goes on with the very next sample, so that the whole is the decode unchanged. Paused before
// play, the play starts paused.
TEST_P(music_controls, PauseAndResumeLoseNothing)
{
    Played p;
    long at_pause = -1;
    play_into(m, p, [&](int poll) {
        if (poll == 2) pause_music(m), at_pause = p.frames();
        if (poll > 2 && poll < 12) {
            EXPECT_EQ(p.frames(), at_pause) << "poll " << poll;
            EXPECT_EQ(music_position(m), at_pause) << "poll " << poll;
        }
        if (poll == 12) resume_music(m);
    });
    EXPECT_EQ(std::count(p.results.begin() + 3, p.results.begin() + 13, 0), 10) << describe(p.results);
    EXPECT_EQ(p.results.back(), 1) << describe(p.results);
    EXPECT_EQ(first_difference(p.samples, ref, ch), "");

    pause_music(m);
    Played q;
    play_into(m, q, [&](int poll) {
        if (poll < 5) {
            EXPECT_EQ(q.frames(), 0) << "paused before play: poll " << poll;
        }
        if (poll == 5) resume_music(m);
    });
    EXPECT_EQ(std::count(q.results.begin(), q.results.begin() + 6, 0), 6) << describe(q.results);
    EXPECT_EQ(q.results.back(), 1) << describe(q.results);
    EXPECT_EQ(first_difference(q.samples, ref, ch), "") << "paused before play, then resumed";
}

// Volume 128 asked before play: every sample is exactly lrint(s * 128 / 255.0); 64 asked mid-play
// takes over within one mixer step of the sound handed out, every sample after exactly at 64.
TEST_P(music_controls, VolumeScalesEverySample)
{
    adjust_music(m, 128, 128);
    Played p;
    long mark = -1;
    play_into(m, p, [&](int poll) {
        if (poll == 2) mark = p.frames(), adjust_music(m, 64, 128);
    });
    EXPECT_EQ(p.results.back(), 1) << describe(p.results);
    ASSERT_EQ(p.frames(), len);
    ASSERT_GT(mark, 0);
    long found = -1, bad = -1;
    for (long c0 = mark; c0 <= mark + window(freq) && found < 0; c0++) {
        bool ok = true;
        for (long i = 0; i < len * ch && ok; i++) {
            ok = p.samples[i] == at_volume(ref[i], i / ch < c0 ? 128 : 64);
            if (!ok) bad = std::max(bad, i / ch);
        }
        if (ok) found = c0;
    }
    EXPECT_GE(found, 0) << "no switch from volume 128 to 64 within a mixer step of frame " << mark
                        << " fits every sample; the best fit fails at sample frame " << bad;
}

// Faded in from silence before play (volume 0, then fade_music to 255): the gain climbs a straight
// line from the first sample to full volume after 400 ms, then the decode goes on unchanged.
TEST_P(music_controls, FadeInFromTheFirstSample)
{
    adjust_music(m, 0, 128);
    ASSERT_EQ(fade_music(m, 255, MS), 0);
    Played p;
    play_into(m, p);
    EXPECT_EQ(p.results.back(), 1) << describe(p.results);
    ASSERT_EQ(p.frames(), len);
    long bad = first_off_gain(p.samples, ref, ch, 0, len, line(0, fade, 0.0, 1.0, 0.0, 1.0));
    EXPECT_EQ(bad, -1) << "off the line from 0 at frame 0 to 1 at frame " << fade << " at sample frame " << bad;
}

// fade_music to 64 mid-play: a straight line from full volume to 64/255 over 400 ms starting within
// one mixer step of the sound handed out, then steady at 64/255 to the end.
TEST_P(music_controls, FadeMidPlayStaysAtItsVolume)
{
    Played p;
    long mark = -1;
    play_into(m, p, [&](int poll) {
        if (poll == 2) {
            mark = p.frames();
            EXPECT_EQ(fade_music(m, 64, MS), 0);
        }
    });
    EXPECT_EQ(p.results.back(), 1) << describe(p.results);
    ASSERT_EQ(p.frames(), len);
    long worst = -1, c0 = find_start(p.samples, ref, ch, mark, mark + window(freq), len, [&](long c) {
        return line(c, fade, 1.0, 64 / 255.0, 1.0, 64 / 255.0);
    }, &worst);
    EXPECT_GE(c0, 0) << "no line of " << fade << " frames from 1 to 64/255 starting within a mixer step of frame "
                     << mark << " fits; the best fails at sample frame " << worst;
}

// fade_out_music without pause: the line from full volume to silence, then the music ends there
// (poll answers 1 once); played again, it starts from its first sample at the volume from before.
TEST_P(music_controls, FadeOutStopsThenPlaysFromTheStart)
{
    Played p;
    long mark = -1;
    play_into(m, p, [&](int poll) {
        if (poll == 2) {
            mark = p.frames();
            EXPECT_EQ(fade_out_music(m, MS, 0), 0);
        }
    });
    EXPECT_EQ(p.results.back(), 1) << describe(p.results);
    EXPECT_EQ(std::count(p.results.begin(), p.results.end(), 1), 1) << describe(p.results);
    long total = p.frames(), worst = -1;
    long c0 = find_start(p.samples, ref, ch, mark, mark + window(freq), total,
                         [&](long c) { return line(c, fade, 1.0, 0.0, 1.0, 0.0); }, &worst);
    ASSERT_GE(c0, 0) << "no line of " << fade << " frames to silence starting within a mixer step of frame "
                     << mark << " fits; the best fails at sample frame " << worst;
    EXPECT_GE(total, c0 + fade - 1) << "the music ended before the fade did";
    EXPECT_LE(total, c0 + fade + (long)BUFFER_LEN / 2 / ch) << "the music went on after the fade's end";
    EXPECT_EQ(poll_music(m), -1);
    EXPECT_EQ(first_difference(play_whole(m), ref, ch), "") << "played again: from the start, at full volume";
}

// fade_out_music with pause: the line to silence, then paused (polls answer 0 and hand out nothing);
// resumed, the very next sample at the volume from before the fade, to the end.
TEST_P(music_controls, FadeOutPausesThenResumesWithTheNextSample)
{
    Played p;
    long mark = -1, paused_at = -1, still = 0, last = -1, paused_polls = 0;
    play_into(m, p, [&](int poll) {
        if (poll == 2) {
            mark = p.frames();
            EXPECT_EQ(fade_out_music(m, MS, 1), 0);
        }
        if (poll <= 2 || paused_at >= 0) return;
        long now = p.frames();
        still = now == last ? still + 1 : 0;
        last = now;
        if (still == 5) paused_at = now, paused_polls = 5, resume_music(m);
    });
    EXPECT_EQ(p.results.back(), 1) << describe(p.results);
    ASSERT_GE(paused_at, 0) << "the output never stood still: the fade did not pause";
    EXPECT_EQ(paused_polls, 5);
    ASSERT_EQ(p.frames(), len) << "nothing lost or repeated across the pause";
    long worst = -1;
    long c0 = find_start(p.samples, ref, ch, mark, mark + window(freq), len,
                         [&](long c) { return line(c, fade, 1.0, 0.0, 1.0, 1.0); }, &worst);
    ASSERT_GE(c0, 0) << "no line of " << fade << " frames to silence, then full volume from its end, starting "
                     << "within a mixer step of frame " << mark << " fits; the best fails at sample frame " << worst;
    EXPECT_EQ(paused_at, c0 + fade) << "the pause came where the line reached silence";
}

// In the background into memory: the layer's thread hands out the whole decode; the game's polls
// meanwhile answer 0, then 1 once; the music is not playing afterwards.
TEST_P(music_controls, BackgroundHandsOutTheDecodeAndReportsTheEndOnce)
{
    Played p;
    ASSERT_EQ(play_music_memory(m, BUFFER_LEN, sink, &p), 0) << error_line();
    ASSERT_EQ(background_music(m, 1), 0) << error_line();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int r = 0;
    while (r == 0 && std::chrono::steady_clock::now() < deadline) {
        r = poll_music(m);
        p.results.push_back(r);
        std::unique_lock<std::mutex> l(p.lock);
        size_t had = p.samples.size();
        p.grew.wait_for(l, std::chrono::milliseconds(5), [&] { return p.samples.size() != had; });
    }
    EXPECT_EQ(r, 1) << describe(p.results) << error_line();
    EXPECT_EQ(poll_music(m), -1) << "the end is reported once";
    EXPECT_EQ(poll_music(m), -1);
    EXPECT_EQ(background_music(m, 0), 0);
    std::lock_guard<std::mutex> l(p.lock);
    EXPECT_EQ(first_difference(p.samples, ref, ch), "");
}

INSTANTIATE_TEST_SUITE_P(Formats, music_controls, testing::Values("cbr.mp3", "v22050_2.ogg", "p24_2.wav", "k16_2.flac", "o44100_2.opus"),
                         [](const testing::TestParamInfo<const char *> &i) {
                             std::string s = i.param;
                             return s.substr(s.find('.') + 1);
                         });

// ---- 3. Heard through Allegro's ALSA driver ----

// Allegro's mixer at volume 255 and centre pan with its default volume per voice, as measured here:
// left floor(s * 32638 / 65536), right floor(s * 32895 / 65536), every sample exactly (about
// 255/512 and 257/512: MEASURED.md's pan law).
short heard(short s, int channel)
{
    return (short)floor(s * (channel ? 32895 : 32638) / 65536.0);
}

// Bytes per buffer through Allegro: 16 MPEG-1 frames of stereo (18432 sample frames, 0.42 s), so
// that a test thread held up on a busy machine still refills Allegro's stream in time.
const int HEARD_LEN = 16 * 1152 * 4;

struct HeardCase {
    const char *name;
    const char *file;  // stereo 44.1 kHz, as Allegro's mixer runs
    int buffer_len;
};

class music_heard : public testing::TestWithParam<HeardCase> {};

// The first stereo frame from `from` where the capture is not silent, or -1.
long first_sound(const pcm &cap, long from)
{
    for (size_t i = (size_t)from * 2; i < cap.size(); i++)
        if (cap[i] != 0) return (long)(i / 2);
    return -1;
}

// Where in the capture the sound `want` (already at the mixer's gains) begins after frame from,
// checked over all of it: the frame, or -1 with *why.
long heard_at(const pcm &cap, long from, const pcm &want, std::string *why)
{
    long c = first_sound(cap, from), w = first_sound(want, 0);
    if (c < 0 || w < 0) return *why = "nothing heard after capture frame " + std::to_string(from), -1;
    long at = c - w;
    if (at < from) return *why = "sound before its start at capture frame " + std::to_string(c), -1;
    std::string d = first_difference(frames_of(cap, 2, at, at + (long)want.size() / 2), want, 2);
    if (!d.empty()) return *why = "from capture frame " + std::to_string(at) + ": " + d, -1;
    return at;
}

// Played whole, then sought to 3000 frames before the end and played again: the capture is the
// decode at the mixer's gains sample for sample, silence around it, then the last 3000 frames; poll
// answers 1 after each.
TEST_P(music_heard, CaptureIsTheDecodeAtThePanGains)
{
    HeardCase c = GetParam();
    std::string path = fixture(c.file);
    const pcm &ref = reference_of(path);
    long len = (long)ref.size() / 2, tail = 3000;
    pcm want(ref.size());
    for (size_t i = 0; i < ref.size(); i++) want[i] = heard(ref[i], (int)(i & 1));
    Capture cap;
    ASSERT_TRUE(cap.start());
    std::vector<int> results;
    {
        Opened o(path);
        ASSERT_NE(o.music, nullptr) << error_line();
        ASSERT_EQ(music_freq(o.music), 44100);
        ASSERT_EQ(music_channels(o.music), 2);
        EXPECT_EQ(play_music(o.music, c.buffer_len, 255, 128), 0) << error_line();
        cap.pace();
        for (int play = 0; play < 2; play++) {
            for (int frame = 0; frame < 20000; frame++) {
                results.push_back(poll_music(o.music));
                if (results.back() != 0 || !cap.step()) break;
            }
            if (play == 0) {
                EXPECT_EQ(seek_music(o.music, len - tail), 0) << error_line();
                EXPECT_EQ(play_music(o.music, c.buffer_len, 255, 128), 0) << error_line();
            }
        }
    }
    pcm got = cap.stop();
    EXPECT_EQ(std::count(results.begin(), results.end(), 1), 2) << describe(results);
    EXPECT_EQ(results.back(), 1) << describe(results);
    std::string why;
    long at = heard_at(got, 0, want, &why);
    ASSERT_GE(at, 0) << "the whole play: " << why;
    long again = heard_at(got, at + len, frames_of(want, 2, len - tail), &why);
    ASSERT_GE(again, 0) << "the last " << tail << " frames after the seek: " << why;
    EXPECT_EQ(first_sound(got, again + tail), -1) << "silence after the end";
}

INSTANTIATE_TEST_SUITE_P(Files, music_heard,
                         testing::Values(HeardCase{"ogg_small_buffers", "v44100_2.ogg", HEARD_LEN},
                                         HeardCase{"ogg_one_buffer", "v44100_2.ogg", ALMP3_MAX_BUFFER_LEN},
                                         HeardCase{"wav_small_buffers", "p16_2.wav", HEARD_LEN},
                                         HeardCase{"wav_one_buffer", "p16_2.wav", ALMP3_MAX_BUFFER_LEN},
                                         HeardCase{"mp3_small_buffers", "cbr.mp3", HEARD_LEN},
                                         HeardCase{"mp3_one_buffer", "cbr.mp3", ALMP3_MAX_BUFFER_LEN}),
                         [](const testing::TestParamInfo<HeardCase> &i) { return std::string(i.param.name); });

// Paused, faded out over 200 ms while paused (the fade's end lies in what Allegro already holds),
// then resumed: the capture is the decode up to the pause, silence, then the very next frame along
// the line to silence, all 200 ms of it, and silence after; poll answers 1 at the end.
TEST(music_heard_fade, FadeOutAskedWhilePausedIsHeardWhole)
{
    std::string path = fixture("p16_2.wav");
    const pcm &ref = reference_of(path);
    const long len = (long)ref.size() / 2, fade = 200 * 44100 / 1000;
    Capture cap;
    ASSERT_TRUE(cap.start());
    std::vector<int> results;
    {
        Opened o(path);
        ASSERT_NE(o.music, nullptr) << error_line();
        ASSERT_EQ(play_music(o.music, HEARD_LEN, 255, 128), 0) << error_line();
        cap.pace();
        for (int frame = 0; frame < 20000; frame++) {
            if (frame == 10) pause_music(o.music);
            if (frame == 15) {
                EXPECT_EQ(fade_out_music(o.music, 200, 0), 0) << error_line();
            }
            if (frame == 20) resume_music(o.music);
            results.push_back(poll_music(o.music));
            if (results.back() != 0 || !cap.step()) break;
        }
    }
    pcm got = cap.stop();
    EXPECT_EQ(results.back(), 1) << describe(results);
    pcm want(ref.size());
    for (size_t i = 0; i < ref.size(); i++) want[i] = heard(ref[i], (int)(i & 1));
    long at = first_sound(got, 0) - first_sound(want, 0);
    ASSERT_GE(at, 0) << "nothing heard";
    long paused = 0;
    while (paused < len && got[(at + paused) * 2] == want[paused * 2] && got[(at + paused) * 2 + 1] == want[paused * 2 + 1])
        paused++;
    ASSERT_GT(paused, 4000) << "the decode up to the pause";
    ASSERT_LT(paused + fade, len);
    long resumed = first_sound(got, at + paused);
    ASSERT_GE(resumed, 0) << "nothing was heard after the resume: the fade was cut off";
    ASSERT_GT(resumed, at + paused + 2048) << "silence while paused";
    long bad = -1;
    for (long i = 0; i < fade && bad < 0; i++)
        for (int c = 0; c < 2; c++) {
            double g = 1.0 - (double)i / fade;
            short s = ref[(paused + i) * 2 + c];
            size_t k = (size_t)(resumed + i) * 2 + c;
            if (k >= got.size() || abs(got[k] - heard((short)lrint(s * g), c)) > 1) bad = i;
        }
    EXPECT_EQ(bad, -1) << "off the line to silence (" << fade << " frames from frame " << paused
                       << " of the music) at its frame " << bad;
    EXPECT_EQ(first_sound(got, resumed + fade), -1) << "silence after the fade's end";
}

// A cross-fade between two formats and two rates, heard: from (44.1 kHz, played at volume 200)
// fades out along a straight line while to (22.05 kHz, which Allegro's mixer interpolates to 44.1)
// fades in, both over 400 ms from to's first sample: fitted over blocks of 256 frames their gains sum
// to from's volume throughout; from stops at the fade's end (poll answers 1), to plays on to its end
// at from's volume. Every sample is the two decodes at those gains, within the mixer's interpolation.
// A memory sink cannot take part: crossfade_music starts `to` through Allegro as play_music does.
struct CrossCase {
    const char *name, *from, *to;  // from at 44.1 kHz, to at 22.05 kHz, both stereo
};

class music_crossfade : public testing::TestWithParam<CrossCase> {};

TEST_P(music_crossfade, GainsSumToTheVolumeOfFromHeard)
{
    const CrossCase c = GetParam();
    const pcm &a = reference(c.from), &b = reference(c.to);
    const long a_len = (long)a.size() / 2, b_len = (long)b.size() / 2, frames = 400 * 44100 / 1000;
    const double vol = 200 / 255.0, mix[2] = {32638 / 65536.0, 32895 / 65536.0};
    Capture cap;
    ASSERT_TRUE(cap.start());
    std::vector<int> a_results, b_results;
    {
        Opened from(fixture(c.from)), to(fixture(c.to));
        ASSERT_NE(from.music, nullptr) << error_line();
        ASSERT_NE(to.music, nullptr) << error_line();
        ASSERT_EQ(music_freq(from.music), 44100);
        ASSERT_EQ(music_freq(to.music), 22050);
        ASSERT_EQ(play_music(from.music, HEARD_LEN, 200, 128), 0) << error_line();
        cap.pace();
        bool crossed = false;
        for (int frame = 0; frame < 20000; frame++) {
            if (a_results.empty() || a_results.back() == 0) a_results.push_back(poll_music(from.music));
            if (!crossed && music_position(from.music) >= 10000) {
                ASSERT_EQ(crossfade_music(from.music, to.music, HEARD_LEN, 400), 0) << error_line();
                EXPECT_EQ(crossfade_music(from.music, to.music, HEARD_LEN, 400), -1) << "to is playing already";
                crossed = true;
            }
            if (crossed) {
                b_results.push_back(poll_music(to.music));
                if (b_results.back() != 0) break;
            }
            if (!cap.step()) break;
        }
    }
    pcm got = cap.stop();
    EXPECT_EQ(a_results.back(), 1) << "from stops at the fade's end: " << describe(a_results);
    ASSERT_FALSE(b_results.empty());
    EXPECT_EQ(b_results.back(), 1) << "to plays to its end: " << describe(b_results);
    const long total = (long)got.size() / 2;

    // from, alone at its volume before the cross-fade: where its frame 0 is heard.
    long a_at = first_sound(got, 0);
    ASSERT_GE(a_at, 0) << "nothing heard";
    a_at -= first_sound(a, 0);
    // to as the mixer plays it: each frame of b, then halfway to the next.
    auto b_at = [&](long f, int ch) {
        if (f < 0 || f / 2 >= b_len) return 0.0;
        long k = f / 2;
        double s = b[k * 2 + ch];
        return f & 1 ? (k + 1 < b_len ? (s + b[(k + 1) * 2 + ch]) / 2 : s / 2) : s;
    };
    auto a_of = [&](long cf, int ch) {
        long f = cf - a_at;
        return f >= 0 && f < a_len ? (double)a[f * 2 + ch] : 0.0;
    };
    // Where to's frame 0 is heard: by its last frames, heard alone at from's volume.
    long probe = 2 * b_len - 6000, b_zero = -1;
    ASSERT_GT(probe, 2 * frames) << "to is too short to be heard alone after the fade";
    double best = 1e300;
    for (long z = a_at; z + probe + 1024 < total; z++) {
        double e = 0;
        for (long f = probe; f < probe + 1024 && e < best; f += 4) e += fabs(got[(z + f) * 2] - mix[0] * vol * b_at(f, 0));
        if (e < best) best = e, b_zero = z;
    }
    ASSERT_GE(b_zero, 0) << "to was not heard alone after the cross-fade";
    auto b_of = [&](long cf, int ch) { return b_at(cf - b_zero, ch); };

    // The two gains over blocks of 256 frames by least squares, through the fade and a little on.
    std::vector<double> starts;
    for (long cf = b_zero; cf + 256 < b_zero + frames + 4096 && cf + 256 < total; cf += 256) {
        double aa = 0, bb = 0, ab = 0, ay = 0, by = 0;
        for (long k = cf; k < cf + 256; k++)
            for (int ch = 0; ch < 2; ch++) {
                double x = a_of(k, ch) * mix[ch], y = b_of(k, ch) * mix[ch], z = got[k * 2 + ch];
                aa += x * x, bb += y * y, ab += x * y, ay += x * z, by += y * z;
            }
        double det = aa * bb - ab * ab;
        if (det <= 0 || bb == 0 || aa == 0) continue;
        double ga = (ay * bb - by * ab) / det, gb = (by * aa - ay * ab) / det;
        EXPECT_NEAR(ga + gb, vol, 2.0 / 256) << "the gains' sum at capture frame " << cf + 128 << " (to's frame 0 at "
                                             << b_zero << "): from " << ga << ", to " << gb;
        if (gb > 0.05 * vol && gb < 0.95 * vol) starts.push_back(cf + 128 - gb / vol * frames);
    }
    ASSERT_FALSE(starts.empty()) << "no block of the cross-fade was found";
    std::sort(starts.begin(), starts.end());
    double start = starts[starts.size() / 2];
    EXPECT_NEAR(start, (double)b_zero, 1025) << "the fade starts with to's first sample (within a mixer step)";
    // Every sample: from along its line plus to along the rest, to within the mixer's interpolation.
    double worst = 0;
    long worst_at = -1;
    for (long cf = b_zero; cf < b_zero + 2 * (b_len - 1) && cf < total; cf++)
        for (int ch = 0; ch < 2; ch++) {
            double g = cf < start ? 1 : cf >= start + frames ? 0 : 1 - (cf - start) / frames;
            double x = a_of(cf, ch), y = b_of(cf, ch), want = mix[ch] * vol * (g * x + (1 - g) * y);
            double d = fabs(got[cf * 2 + ch] - want), in_256ths = d <= 6 ? 0 : (d - 6) / ((fabs(x) + fabs(y)) / 256);
            if (in_256ths > worst) worst = in_256ths, worst_at = cf;
        }
    EXPECT_LE(worst, 1.0) << "a sample strays by " << worst << "/256 at capture frame " << worst_at << " (fade from "
                          << start << ", to's frame 0 at " << b_zero << ")";
}

INSTANTIATE_TEST_SUITE_P(Pairs, music_crossfade,
                         testing::Values(CrossCase{"wav_to_ogg", "p16_2.wav", "v22050_2.ogg"},
                                         CrossCase{"mp3_to_wav", "cbr.mp3", "p32_2.wav"}),
                         [](const testing::TestParamInfo<CrossCase> &i) { return std::string(i.param.name); });

// ---- 4. Bad files, and every routine with a null handle ----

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

struct Bad {
    const char *file;  // its name in the scratch directory
    std::function<bool(const std::string &path)> make;
    const char *says;  // what music_error's line holds besides the file's name
};

bool write(const std::string &path, const bytes &b)
{
    write_file(path, b);
    return true;
}

std::vector<Bad> bad_files()
{
    const bytes pcm16 = noise(4000, 3);
    return {
        {"empty.ogg", [](const std::string &p) { return write(p, {}); }, "empty"},
        {"empty.wav", [](const std::string &p) { return write(p, {}); }, "empty"},
        {"a_directory.ogg", [](const std::string &p) { return mkdir(p.c_str(), 0755) == 0; }, "directory"},
        {"a_fifo.wav", [](const std::string &p) { return mkfifo(p.c_str(), 0600) == 0; }, "FIFO"},
        {"cut_in_headers.ogg",
         [](const std::string &p) {
             bytes o = read_file(fixture("v44100_2.ogg")), head = first_pages(o, 1);
             head.insert(head.end(), o.begin() + (long)head.size(), o.begin() + (long)head.size() + 40);
             return write(p, head);
         },
         ""},
        {"garbage_after_first_page.ogg",
         [](const std::string &p) {
             bytes head = first_pages(read_file(fixture("v44100_2.ogg")), 1), junk = noise(20000, 11);
             head.insert(head.end(), junk.begin(), junk.end());
             return write(p, head);
         },
         ""},
        {"opus_3_channels.ogg",
         [](const std::string &p) {
             return run("sox -R -n -r 48000 -c 3 -b 16 " + p + ".wav synth 0.2 sine 440") &&
                    run("opusenc --quiet " + p + ".wav " + p);
         },
         "3 channels"},
        {"flac.ogg",
         [](const std::string &p) { return run("flac --silent --ogg -o " + p + " " + fixture("p16_2.wav")); },
         "FLAC"},
        {"three_channels.flac",
         [](const std::string &p) {
             return run("sox -R -n -r 44100 -c 3 -b 16 " + p + ".wav synth 0.2 sine 440") &&
                    run("flac -s -f --channel-map=none -o " + p + " " + p + ".wav");
         },
         "3 channels"},
        {"zero_channels.wav",
         [=](const std::string &p) { return write(p, riff({chunk("fmt ", fmt_body(1, 0, 44100, 16)), chunk("data", pcm16)})); },
         "0 channels"},
        {"bits_12.wav",
         [=](const std::string &p) { return write(p, riff({chunk("fmt ", fmt_body(1, 2, 44100, 12)), chunk("data", pcm16)})); },
         "12-bit"},
        {"tag_1234.wav",
         [=](const std::string &p) {
             return write(p, riff({chunk("fmt ", fmt_body(0x1234, 2, 44100, 16)), chunk("data", pcm16)}));
         },
         "0x1234"},
        {"random.ogg", [](const std::string &p) { return write(p, noise(100000, 5)); }, ""},
        {"random.wav", [](const std::string &p) { return write(p, noise(100000, 6)); }, ""},
        {"random.mp3", [](const std::string &p) { return write(p, noise(100000, 7)); }, ""},
        {"words.ogg",
         [](const std::string &p) {
             std::string t;
             for (int i = 0; i < 50; i++) t += "These are words of a text file, not a sound at all.\n";
             return write(p, bytes(t.begin(), t.end()));
         },
         ""},
    };
}

class music_refuses : public testing::TestWithParam<Bad> {};

// Refused at open with a null, one line naming the file, and nothing left open; a FIFO at once.
// Read from memory, the same bytes are refused too.
TEST_P(music_refuses, WithOneLineNamingTheFile)
{
    const Bad &b = GetParam();
    std::string path = path_of(b.file);
    ASSERT_TRUE(b.make(path)) << "could not make " << path;
    int before = open_fds();
    std::packaged_task<MUSIC *()> task([&] { return open_music_file(path.c_str()); });
    std::future<MUSIC *> opened = task.get_future();
    std::thread opener(std::move(task));
    if (opened.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "open_music_file blocked on " << path;
        int unblock = open(path.c_str(), O_WRONLY | O_NONBLOCK);  // a writer lets a blocked open go on
        if (unblock >= 0) close(unblock);
    }
    opener.join();
    MUSIC *m = opened.get();
    EXPECT_EQ(m, nullptr);
    close_music(m);
    std::string line = error_line();
    EXPECT_NE(line.find(path), std::string::npos) << line;
    EXPECT_NE(line.find(b.says), std::string::npos) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    EXPECT_GT(line.size(), path.size() + 2) << line;
    EXPECT_EQ(open_fds(), before) << "a descriptor was left open";
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        bytes data = read_file(path);
        MUSIC *mm = open_music_memory(data.data(), (long)data.size());
        EXPECT_EQ(mm, nullptr) << "from memory";
        close_music(mm);
        EXPECT_FALSE(error_line().empty());
        EXPECT_EQ(error_line().find('\n'), std::string::npos) << error_line();
    }
}

INSTANTIATE_TEST_SUITE_P(Files, music_refuses, testing::ValuesIn(bad_files()),
                         [](const testing::TestParamInfo<Bad> &i) {
                             std::string s = i.param.file;
                             std::replace(s.begin(), s.end(), '.', '_');
                             return s;
                         });

// A WAV whose data chunk claims more bytes than the file holds plays the whole sample frames there
// (wav_decoder.cpp): sox's decode of the same samples, to the last whole frame; its length is that.
TEST(music_wav, DataChunkClaimingMoreThanThereIsPlaysWhatIsThere)
{
    const bytes whole = read_file(fixture("p16_2.wav"));
    const pcm &ref = reference("p16_2.wav");
    struct Case {
        const char *name;
        long keep;        // bytes of the file kept
        long claim_more;  // bytes the data chunk claims beyond its own
    } cases[] = {{"longer_claim", (long)whole.size(), 100000}, {"cut_mid_frame", (long)whole.size() / 2 + 3, 0},
                 {"endless_claim", (long)whole.size() - 2, -1}};
    for (const Case &c : cases) {
        bytes w(whole.begin(), whole.begin() + c.keep);
        unsigned claim = c.claim_more < 0 ? 0xffffffffu : (unsigned)(whole.size() - 44 + c.claim_more);
        memcpy(&w[40], &claim, 4);
        std::string path = path_of(std::string(c.name) + ".wav");
        write_file(path, w);
        long frames = (c.keep - 44) / 4;
        Opened o(path);
        ASSERT_NE(o.music, nullptr) << c.name << ": " << error_line();
        EXPECT_EQ(music_length(o.music), frames) << c.name;
        std::vector<int> results;
        pcm got = play_whole(o.music, &results);
        EXPECT_EQ(results.back(), 1) << c.name << ": " << describe(results);
        EXPECT_EQ(first_difference(got, frames_of(ref, 2, 0, frames), 2), "") << c.name;
    }
}

// An OGG Vorbis file cut mid-page in its sound opens and plays what its whole pages hold: oggdec's
// decode of the cut file, to the sample; or it is refused with one line naming it. Never more than
// its length.
TEST(music_ogg, CutMidPagePlaysWhatItHolds)
{
    bytes o = read_file(fixture("v44100_2.ogg"));
    o.resize(o.size() * 2 / 3 + 17);
    std::string path = path_of("cut_mid_page.ogg");
    write_file(path, o);
    Opened cut(path);
    if (!cut.music) {
        EXPECT_NE(error_line().find(path), std::string::npos) << error_line();
        return;
    }
    const pcm &ref = reference_of(path);
    EXPECT_EQ(music_length(cut.music), (long)ref.size() / 2);
    std::vector<int> results;
    pcm got = play_whole(cut.music, &results);
    EXPECT_TRUE(results.back() == 1 || results.back() == -2) << describe(results);
    EXPECT_LE((long)got.size() / 2, music_length(cut.music));
    EXPECT_EQ(first_difference(got, ref, 2), "");
}

// An MP3 is recognised by its data, whatever its name, and behind a little junk before its first
// frame (which the MP3-only handle has always skipped): it plays as the MP3 it is.
TEST(music_format, MP3PlaysByItsData)
{
    bytes junk(200, 0), mp3 = read_file(fixture("cbr.mp3"));
    junk.insert(junk.end(), mp3.begin(), mp3.end());
    for (auto file : {std::make_pair("an_mp3_named.wav", mp3), std::make_pair("junk_before.mp3", junk)}) {
        SCOPED_TRACE(file.first);
        std::string path = path_of(file.first);
        write_file(path, file.second);
        Opened o(path);
        ASSERT_NE(o.music, nullptr) << error_line();
        EXPECT_STREQ(music_format(o.music), "MP3");
        EXPECT_EQ(first_difference(play_whole(o.music), reference("cbr.mp3"), 2), "");
    }
}

// Without Allegro's sound, play and fade_in answer -1 with a line, and the music does not play.
TEST(play_music, WithoutASoundDriverAnswersMinusOne)
{
    for (const char *file : {"cbr.mp3", "v22050_2.ogg", "p16_2.wav"}) {
        Opened o(fixture(file));
        ASSERT_NE(o.music, nullptr) << error_line();
        EXPECT_EQ(play_music(o.music, BUFFER_LEN, 255, 128), -1) << file;
        EXPECT_FALSE(error_line().empty());
        EXPECT_EQ(poll_music(o.music), -1) << file;
        EXPECT_EQ(fade_in_music(o.music, BUFFER_LEN, 255, 128, 100), -1) << file;
        EXPECT_EQ(poll_music(o.music), -1) << file;
    }
}

// Every routine takes a null handle: -1, "" or nothing at all, never a crash.
TEST(music_null, EveryRoutineTakesANullHandle)
{
    Played p;
    EXPECT_EQ(open_music_file(nullptr), nullptr);
    EXPECT_EQ(open_music_memory(nullptr, 100), nullptr);
    unsigned char one = 0;
    EXPECT_EQ(open_music_memory(&one, 0), nullptr);
    EXPECT_STREQ(music_format(nullptr), "");
    EXPECT_EQ(play_music(nullptr, BUFFER_LEN, 255, 128), -1);
    EXPECT_EQ(play_music_memory(nullptr, BUFFER_LEN, sink, &p), -1);
    EXPECT_EQ(poll_music(nullptr), -1);
    EXPECT_EQ(loop_music(nullptr, 1), -1);
    pause_music(nullptr);
    resume_music(nullptr);
    adjust_music(nullptr, 100, 100);
    EXPECT_EQ(fade_in_music(nullptr, BUFFER_LEN, 255, 128, 100), -1);
    EXPECT_EQ(fade_out_music(nullptr, 100, 0), -1);
    EXPECT_EQ(fade_music(nullptr, 100, 100), -1);
    EXPECT_EQ(crossfade_music(nullptr, nullptr, BUFFER_LEN, 100), -1);
    EXPECT_EQ(background_music(nullptr, 1), -1);
    EXPECT_EQ(seek_music(nullptr, 0), -1);
    EXPECT_EQ(music_length(nullptr), -1);
    music_position(nullptr);
    EXPECT_EQ(music_freq(nullptr), -1);
    EXPECT_EQ(music_channels(nullptr), -1);
    close_music(nullptr);
    Opened o(fixture("p16_2.wav"));
    ASSERT_NE(o.music, nullptr) << error_line();
    EXPECT_EQ(crossfade_music(o.music, nullptr, BUFFER_LEN, 100), -1);
    EXPECT_EQ(crossfade_music(nullptr, o.music, BUFFER_LEN, 100), -1) << "no from, and no sound driver to play to";
    EXPECT_EQ(crossfade_music(o.music, o.music, BUFFER_LEN, 100), -1) << "to is from";
    EXPECT_EQ(play_music_memory(o.music, BUFFER_LEN, nullptr, nullptr), -1) << "no sink";
    EXPECT_TRUE(p.samples.empty());
}

}  // namespace
