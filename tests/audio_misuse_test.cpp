// The music layer in a game's hands: misuse and bad files. Cross-fades back and forth and into and
// out of music that ends, sizes and volumes outside what the routines take, Info headers that lie,
// files past 2 GiB, what mp3_error says after a poll's -2 or -3, seeks exact on an MPEG-2 mono
// file, and a starved music that plays on from the next sample.
#include "audio/mp3.h"
#include "audio_support.h"

#include <allegro.h>
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <functional>
#include <string>
#include <vector>

namespace {

const int BUFFER_LEN = 8 * 1152 * 4;  // bytes of 16-bit stereo: 8 MPEG-1 frames per buffer

// Allegro's sound into the capture for the length of a test.
struct Capture {
    bool started = start_capture();
    ~Capture()
    {
        if (started) stop_capture(true);
    }
};

// The music opened from a path, closed at the end.
struct Music {
    MP3_HANDLE *mp3;
    explicit Music(const std::string &path) : mp3(open_mp3_file(path.c_str())) {}
    ~Music() { close_mp3_file(mp3); }
};

// Runs a frame loop (poll every music in polled, then check) until done answers true; false when
// 20 s go by first. A frame lasts until Allegro's mixer has gone on.
bool frames_until(const std::vector<MP3_HANDLE *> &polled, const std::function<bool()> &done,
                  std::vector<int> *last = nullptr)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    if (last) last->assign(polled.size(), 0);
    while (std::chrono::steady_clock::now() < deadline) {
        for (size_t i = 0; i < polled.size(); i++) {
            int r = poll_mp3_file(polled[i]);
            if (last && r != 0 && r != -1) (*last)[i] = r;
        }
        if (done()) return true;
        next_mixer_step();
    }
    return false;
}

}  // namespace

// ---- Cross-fades that meet music which ends or has ended ----

struct CrossCase {
    const char *name;
    bool background;  // both musics refilled by the music layer's thread, else polled each frame
    int kind;         // BACK_AND_FORTH, INTO_ENDING or FROM_ENDED
};
enum { BACK_AND_FORTH, INTO_ENDING, FROM_ENDED };

class crossfade_mp3_file_ends : public testing::TestWithParam<CrossCase> {};

// Back and forth several times, into a music sought to 100 frames before its end (it ends during
// the cross-fade) and from a music that has ended: each cross-fade answers 0, the music faded into
// is heard to its end (poll answers 1) and the one faded from stops; nothing crashes.
TEST_P(crossfade_mp3_file_ends, EveryLegPlaysOn)
{
    const CrossCase &c = GetParam();
    Capture sound;
    ASSERT_TRUE(sound.started);
    Music a(fixture("sweep")), b(fixture("tone"));
    ASSERT_NE(a.mp3, nullptr);
    ASSERT_NE(b.mp3, nullptr);
    if (c.background) {
        ASSERT_EQ(background_mp3_file(a.mp3, 1), 0);
        ASSERT_EQ(background_mp3_file(b.mp3, 1), 0);
    }
    std::vector<MP3_HANDLE *> both{a.mp3, b.mp3};
    std::vector<int> last;
    ASSERT_EQ(play_mp3_file(a.mp3, BUFFER_LEN, 255, 128), 0);
    if (c.kind == BACK_AND_FORTH) {
        MP3_HANDLE *from = a.mp3, *to = b.mp3;
        for (int leg = 0; leg < 4; leg++) {
            ASSERT_TRUE(frames_until(both, [&] { return mp3_file_position(from) >= 8000; }))
                << "leg " << leg << ": the music faded into is not heard";
            ASSERT_EQ(crossfade_mp3_file(from, to, BUFFER_LEN, 100), 0) << "leg " << leg << ": " << mp3_error;
            ASSERT_TRUE(frames_until(both, [&] { return poll_mp3_file(from) == -1; }, &last))
                << "leg " << leg << ": the music faded from does not stop";
            std::swap(from, to);
        }
        ASSERT_TRUE(frames_until(both, [&] { return poll_mp3_file(from) == -1; }, &last));
        return;
    }
    if (c.kind == INTO_ENDING) {
        ASSERT_TRUE(frames_until(both, [&] { return mp3_file_position(a.mp3) >= 8000; }));
        ASSERT_EQ(seek_mp3_file(b.mp3, mp3_file_length(b.mp3) - 100), 0) << mp3_error;
        ASSERT_EQ(crossfade_mp3_file(a.mp3, b.mp3, BUFFER_LEN, 300), 0) << mp3_error;
    } else {
        ASSERT_EQ(seek_mp3_file(a.mp3, mp3_file_length(a.mp3) - 3000), 0) << mp3_error;
        ASSERT_TRUE(frames_until({a.mp3}, [&] { return poll_mp3_file(a.mp3) == -1; }));
        ASSERT_EQ(crossfade_mp3_file(a.mp3, b.mp3, BUFFER_LEN, 300), 0) << mp3_error;
        ASSERT_TRUE(frames_until(both, [&] { return mp3_file_position(b.mp3) >= 8000; }));
    }
    ASSERT_TRUE(frames_until(both, [&] { return poll_mp3_file(a.mp3) == -1 && poll_mp3_file(b.mp3) == -1; }, &last));
    EXPECT_EQ(last[1], 1) << "the music faded into plays to its end";
}

INSTANTIATE_TEST_SUITE_P(Cases, crossfade_mp3_file_ends,
                         testing::Values(CrossCase{"back_and_forth_polled", false, BACK_AND_FORTH},
                                         CrossCase{"back_and_forth_background", true, BACK_AND_FORTH},
                                         CrossCase{"into_ending_polled", false, INTO_ENDING},
                                         CrossCase{"into_ending_background", true, INTO_ENDING},
                                         CrossCase{"from_ended_polled", false, FROM_ENDED},
                                         CrossCase{"from_ended_background", true, FROM_ENDED}),
                         [](const testing::TestParamInfo<CrossCase> &i) { return std::string(i.param.name); });

namespace {

// A file kept in the tree because it showed a fault.
std::string case_file(const char *name)
{
    std::string here = __FILE__;
    return here.substr(0, here.find_last_of('/')) + "/cases/" + name;
}

// The mpg123 command-line decoder's output for path with -s: interleaved signed 16-bit samples.
std::vector<short> decode_s(const std::string &path)
{
    std::string raw = audio_dir() + "/decode_s.raw";
    EXPECT_TRUE(run("{ mpg123 -q -s " + path + " > " + raw + "; }")) << "mpg123 failed on " << path;
    std::vector<unsigned char> b = read_file(raw);
    std::vector<short> s(b.size() / 2);
    for (size_t i = 0; i < s.size(); i++) s[i] = (short)(b[2 * i] | b[2 * i + 1] << 8);
    return s;
}

// Plays an open music into memory through the file routines' own refill, from where it stands,
// until poll answers nonzero (or 100000 polls); before each poll, step(poll).
MemoryPlay play_handle(MP3_HANDLE *mp3, int buffer_len = BUFFER_LEN, const std::function<void(int)> &step = {})
{
    MemoryPlay p;
    p.results.push_back(almp3_play_mp3stream_memory(mp3->stream, buffer_len, memory_sink, &p));
    if (p.results.back() != 0) return p;
    for (int i = 0; i < 100000; i++) {
        if (step) step(i);
        p.results.push_back(poll_mp3_file(mp3));
        if (p.results.back() != 0) break;
    }
    return p;
}

}  // namespace

// ---- Seeks on an MPEG-2 mono file are exact ----

class seek_mp3_file_mpeg2_mono : public testing::TestWithParam<long> {};

// After a seek to the frame the memory sink hands out exactly the whole-file decode from there.
void expect_seek_exact(const std::string &path, long frame)
{
    std::vector<short> ref = decode_s(path);
    Music m(path);
    ASSERT_NE(m.mp3, nullptr) << mp3_error;
    size_t channels = (size_t)mp3_file_channels(m.mp3);
    ASSERT_EQ(mp3_file_length(m.mp3) * (long)channels, (long)ref.size());
    ASSERT_EQ(seek_mp3_file(m.mp3, frame), 0) << mp3_error;
    MemoryPlay p = play_handle(m.mp3, 4 * 576 * 2 * (int)channels);
    EXPECT_EQ(p.results.back(), 1);
    ASSERT_EQ(p.samples.size(), ref.size() - (size_t)frame * channels);
    size_t differ = 0, first = 0;
    for (size_t i = 0; i < p.samples.size(); i++)
        if (p.samples[i] != ref[(size_t)frame * channels + i] && differ++ == 0) first = i / channels;
    EXPECT_EQ(differ, 0u) << "samples differ from the whole-file decode, the first " << first
                          << " sample frames after the seek";
}

TEST_P(seek_mp3_file_mpeg2_mono, HeardAsTheWholeFileDecode)
{
    expect_seek_exact(case_file("mpeg2-mono-seek-33696.mp3"), GetParam());
}

namespace {

struct KindSeek {
    const char *name;
    const char *file;  // a fixture, or a file of tests/cases when it ends in .mp3
    long frame;
};

std::ostream &operator<<(std::ostream &out, const KindSeek &c)
{
    return out << c.file << " at " << c.frame;
}

}  // namespace

class seek_mp3_file_every_kind : public testing::TestWithParam<KindSeek> {};

// Seeks whose fresh decoder starts at a frame that reaches back into the bit reservoir before it
// (in MPEG-2 and 2.5 mono such a first frame used to be dropped unsynthesised, and the sound after
// the seek came out 1 off here and there), and seeks on each other kind of data.
TEST_P(seek_mp3_file_every_kind, HeardAsTheWholeFileDecode)
{
    const KindSeek &c = GetParam();
    std::string file = c.file;
    bool in_cases = file.size() > 4 && file.compare(file.size() - 4, 4, ".mp3") == 0;
    expect_seek_exact(in_cases ? case_file(c.file) : fixture(file), c.frame);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, seek_mp3_file_every_kind,
    testing::Values(KindSeek{"mpeg2_mono_33696", "mpeg2-mono-seek-33696.mp3", 33696},
                    KindSeek{"mpeg2_mono_33695", "mpeg2-mono-seek-33696.mp3", 33695},
                    KindSeek{"mpeg2_mono_27000", "mpeg2-mono-seek-33696.mp3", 27000},
                    KindSeek{"mpeg2_mono_21500", "mpeg2-mono-seek-33696.mp3", 21500},
                    KindSeek{"mpeg25_mono_12100", "noise_mpeg25", 12100},
                    KindSeek{"mpeg25_mono_21300", "noise_mpeg25", 21300},
                    KindSeek{"mpeg1_stereo_1", "noise_mpeg1", 1},
                    KindSeek{"mpeg1_stereo_50000", "noise_mpeg1", 50000},
                    KindSeek{"mpeg1_stereo_123457", "noise_mpeg1", 123457},
                    KindSeek{"mpeg2_stereo_10000", "noise_mpeg2", 10000},
                    KindSeek{"mpeg2_stereo_45679", "noise_mpeg2", 45679},
                    KindSeek{"layer2_stereo_1153", "noise_layer2", 1153},
                    KindSeek{"layer2_stereo_99999", "noise_layer2", 99999}),
    [](const testing::TestParamInfo<KindSeek> &i) { return std::string(i.param.name); });

INSTANTIATE_TEST_SUITE_P(Frames, seek_mp3_file_mpeg2_mono,
                         testing::Values(0L, 1L, 575L, 576L, 4607L, 9216L, 20000L, 60000L, 67000L),
                         [](const testing::TestParamInfo<long> &i) { return std::to_string(i.param); });

// ---- Sizes, volumes, pans and lengths outside what the routines take ----

struct PlayCase {
    const char *name;
    int buffer_len, vol, pan, ms;  // ms < 0 plays with play_mp3_file, else fades in over ms
    int result;
};

class play_mp3_file_misuse : public testing::TestWithParam<PlayCase> {};

// Buffer lengths too small are refused with a line naming the file; too large are taken as the
// largest buffer (no 8 GB asked); volumes, pans and fade lengths out of range are brought into it.
// A play that starts is heard: its position moves on.
TEST_P(play_mp3_file_misuse, AnswersAndPlaysOrSaysWhy)
{
    const PlayCase &c = GetParam();
    Capture sound;
    ASSERT_TRUE(sound.started);
    std::string path = fixture("tone");
    Music m(path);
    ASSERT_NE(m.mp3, nullptr);
    mp3_error[0] = 0;
    int r = c.ms < 0 ? play_mp3_file(m.mp3, c.buffer_len, c.vol, c.pan)
                     : fade_in_mp3_file(m.mp3, c.buffer_len, c.vol, c.pan, c.ms);
    ASSERT_EQ(r, c.result) << mp3_error;
    if (r != 0) {
        EXPECT_EQ(std::string(mp3_error).rfind(path + ": ", 0), 0u) << mp3_error;
        EXPECT_NE(std::string(mp3_error).find("holds not one decoded frame"), std::string::npos) << mp3_error;
        EXPECT_EQ(poll_mp3_file(m.mp3), -1);
        return;
    }
    EXPECT_TRUE(frames_until({m.mp3}, [&] { return mp3_file_position(m.mp3) >= 4000; }));
    fade_mp3_file(m.mp3, c.vol, c.ms);
    adjust_mp3_file(m.mp3, c.vol, c.pan);
    EXPECT_EQ(fade_out_mp3_file(m.mp3, c.ms, 0), 0);
    EXPECT_TRUE(frames_until({m.mp3}, [&] { return poll_mp3_file(m.mp3) == -1; }));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, play_mp3_file_misuse,
    testing::Values(PlayCase{"buffer_INT_MAX", INT_MAX, 255, 128, -1, 0},
                    PlayCase{"buffer_INT_MAX_fade_in", INT_MAX, 255, 128, 100, 0},
                    PlayCase{"buffer_negative", -4608, 255, 128, -1, -1},
                    PlayCase{"buffer_zero", 0, 255, 128, -1, -1},
                    PlayCase{"buffer_INT_MIN", INT_MIN, 255, 128, -1, -1},
                    PlayCase{"buffer_INT_MIN_fade_in", INT_MIN, 255, 128, 100, -1},
                    PlayCase{"vol_pan_huge", BUFFER_LEN, INT_MAX, INT_MAX, -1, 0},
                    PlayCase{"vol_pan_negative", BUFFER_LEN, -1, INT_MIN, -1, 0},
                    PlayCase{"fade_ms_negative", BUFFER_LEN, 300, -5, -100, 0},
                    PlayCase{"fade_ms_INT_MIN", BUFFER_LEN, 200, 300, INT_MIN, 0},
                    PlayCase{"fade_ms_INT_MAX", BUFFER_LEN, 200, 100, INT_MAX, 0}),
    [](const testing::TestParamInfo<PlayCase> &i) { return std::string(i.param.name); });

// The largest buffer is what a huge buffer_len gets, into memory too, and the samples are exact.
TEST(almp3_play_mp3stream_memory, HugeBufferIsTheLargest)
{
    std::string path = fixture("long");
    Music m(path);
    ASSERT_NE(m.mp3, nullptr);
    int largest = 0;
    struct Sink {
        MemoryPlay p;
        int *largest;
    } sink{{}, &largest};
    ASSERT_EQ(almp3_play_mp3stream_memory(
                  m.mp3->stream, INT_MAX,
                  [](void *ctx, const unsigned short *s, int frames, int channels, int freq) {
                      Sink *k = (Sink *)ctx;
                      if (frames > *k->largest) *k->largest = frames;
                      memory_sink(&k->p, s, frames, channels, freq);
                  },
                  &sink),
              0)
        << mp3_error;
    int r = 0;
    for (int i = 0; i < 100000 && r == 0; i++) r = poll_mp3_file(m.mp3);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(largest, ALMP3_MAX_BUFFER_LEN / 4 / 1152 * 1152);
    EXPECT_TRUE(sink.p.samples == decode_s(path)) << "the music differs from the whole-file decode";
}

// ---- What mp3_error says after a poll's -2 or -3 ----

// A starved music: mp3_error names the file, says the refill came too late and how to avoid it;
// then play goes on with the very next sample: all that was handed out is the whole-file decode.
TEST(poll_mp3_file, StarvedSaysWhyAndPlayGoesOnWithTheNextSample)
{
    std::string path = fixture("sweep");
    std::vector<short> ref = decode_s(path);
    Music m(path);
    ASSERT_NE(m.mp3, nullptr);
    MemoryPlay p;
    ASSERT_EQ(almp3_play_mp3stream_memory(m.mp3->stream, BUFFER_LEN, memory_sink, &p), 0);
    int r = 0, starves = 0;
    for (int i = 0; i < 100000 && r != 1; i++) {
        // Every third frame the game is late: no refill reaches the stream before its polls.
        if (i % 3 == 2) {
            while ((r = almp3_poll_mp3stream(m.mp3->stream)) == 0) {
            }
        } else {
            r = poll_mp3_file(m.mp3);
        }
        if (r == -3) {
            starves++;
            // As poll_mp3_file names it when it meets the starve itself.
            EXPECT_NE(std::string(mp3_error).find("the refill came too late: poll every frame or call background_mp3_file"),
                      std::string::npos)
                << mp3_error;
            ASSERT_EQ(poll_mp3_file(m.mp3), -1) << "stopped";
            ASSERT_EQ(almp3_play_mp3stream_memory(m.mp3->stream, BUFFER_LEN, memory_sink, &p), 0);
            r = 0;
        }
        ASSERT_NE(r, -2) << mp3_error;
    }
    EXPECT_EQ(r, 1);
    EXPECT_GE(starves, 1);
    ASSERT_EQ(p.samples.size(), ref.size());
    EXPECT_TRUE(p.samples == ref) << "the samples after a starve are not the continuation";
}

// poll_mp3_file's own -3 (its refill was there, the game was not) and -2 name the file.
TEST(poll_mp3_file, MinusTwoAndMinusThreeNameTheFile)
{
    // Damaged: the tone with 4096 junk bytes after its first two blocks.
    std::vector<unsigned char> t = read_file(fixture("tone"));
    for (size_t i = 0; i < 4096; i++) t[65536 + i] = (unsigned char)(i * 37 + 11);
    std::string damaged = audio_dir() + "/damaged.mp3";
    write_file(damaged, t);
    {
        Music m(damaged);
        ASSERT_NE(m.mp3, nullptr);
        MemoryPlay p;
        ASSERT_EQ(almp3_play_mp3stream_memory(m.mp3->stream, BUFFER_LEN, memory_sink, &p), 0);
        int r = 0;
        for (int i = 0; i < 100000 && r == 0; i++) r = poll_mp3_file(m.mp3);
        if (r == -2) {
            EXPECT_EQ(std::string(mp3_error).rfind(damaged + ": damaged MP3 data", 0), 0u) << mp3_error;
        } else {
            EXPECT_EQ(r, 1) << "the damage was skipped over";
        }
    }
    // Starved through Allegro: the game's frame stalls past all the sound its buffers hold.
    Capture sound;
    ASSERT_TRUE(sound.started);
    std::string path = fixture("sweep");
    Music m(path);
    ASSERT_NE(m.mp3, nullptr);
    ASSERT_EQ(play_mp3_file(m.mp3, 2 * 1152 * 4, 255, 128), 0);
    ASSERT_TRUE(frames_until({m.mp3}, [&] { return mp3_file_position(m.mp3) >= 4000; }));
    // The stall, through the music layer's clock: ten seconds with no poll, against the 52 ms queued.
    static double stalled_until;
    stalled_until = music::timing.seconds() + 10;
    struct Restore {
        music::Timing saved = music::timing;
        ~Restore() { music::timing = saved; }
    } restore;
    music::timing.seconds = [] { return stalled_until; };
    EXPECT_EQ(poll_mp3_file(m.mp3), -3);
    EXPECT_EQ(std::string(mp3_error), path + ": the refill came too late: poll every frame or call background_mp3_file");
}

// ---- Info headers that lie ----

struct InfoCase {
    const char *name;
    long frames;  // the frame count written into the Info header; -1 keeps it, -2 the true count minus 3
    long bytes;   // the byte count written; -1 keeps it (the file's size), else added to it
};

class mp3_file_length_lying_info : public testing::TestWithParam<InfoCase> {};

// The length is what a whole play gives, and seeks within it are heard as that play from there.
TEST_P(mp3_file_length_lying_info, LengthAndSeeksAgreeWithAWholePlay)
{
    const InfoCase &c = GetParam();
    std::vector<unsigned char> t = read_file(fixture("tone"));
    ASSERT_GT(t.size(), 200u);
    size_t tag = 0;
    while (tag + 4 < 200 && memcmp(t.data() + tag, "Info", 4) != 0) tag++;
    ASSERT_LT(tag + 4, 200u) << "the fixture has no Info header";
    auto put = [&](size_t at, unsigned long v) {
        for (int k = 0; k < 4; k++) t[at + k] = (unsigned char)(v >> (24 - 8 * k));
    };
    auto get = [&](size_t at) { return (long)t[at] << 24 | t[at + 1] << 16 | t[at + 2] << 8 | t[at + 3]; };
    ASSERT_EQ(get(tag + 4) & 3, 3) << "frames and bytes both given";
    long real = get(tag + 8);
    if (c.frames >= 0) put(tag + 8, (unsigned long)c.frames);
    if (c.frames == -2) put(tag + 8, (unsigned long)(real - 3));
    if (c.bytes >= 0) put(tag + 12, (unsigned long)(get(tag + 12) + c.bytes));
    std::string path = audio_dir() + "/lying_" + c.name + ".mp3";
    write_file(path, t);

    MemoryPlay whole;
    {
        Music m(path);
        ASSERT_NE(m.mp3, nullptr) << mp3_error;
        whole = play_handle(m.mp3);
        ASSERT_EQ(whole.results.back(), 1);
    }
    long frames = (long)whole.samples.size() / 2;
    ASSERT_GT(frames, 80000);
    for (long at : {0L, 1L, frames / 2, frames - 1152, frames - 1}) {
        Music m(path);
        ASSERT_NE(m.mp3, nullptr) << mp3_error;
        EXPECT_EQ(mp3_file_length(m.mp3), frames) << "a whole play gives " << frames;
        ASSERT_EQ(seek_mp3_file(m.mp3, at), 0) << "frame " << at << ": " << mp3_error;
        MemoryPlay p = play_handle(m.mp3);
        ASSERT_EQ(p.samples.size(), whole.samples.size() - 2 * (size_t)at) << "after a seek to " << at;
        EXPECT_TRUE(std::equal(p.samples.begin(), p.samples.end(), whole.samples.begin() + 2 * at))
            << "after a seek to " << at;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, mp3_file_length_lying_info,
                         testing::Values(InfoCase{"count_47", 47, -1}, InfoCase{"count_a_little_small", -2, -1},
                                         InfoCase{"count_huge", 2147483647L, -1},
                                         InfoCase{"count_all_ones", 4294967295L, -1}, InfoCase{"count_zero", 0, -1},
                                         InfoCase{"count_twice", 170, -1}, InfoCase{"bytes_lying", -1, 1000},
                                         InfoCase{"true", -1, -1}),
                         [](const testing::TestParamInfo<InfoCase> &i) { return std::string(i.param.name); });

// ---- Files past 2 GiB ----

// A sparse 3 GiB file, music at its start, is refused at open with a line: no seek lands in the
// wrong part of it. Costs no disk.
TEST(open_mp3_file, PastTwoGigabytesIsRefused)
{
    std::string path = audio_dir() + "/huge.mp3";
    write_file(path, read_file(fixture("tone")));
    ASSERT_EQ(truncate(path.c_str(), 3LL << 30), 0);
    mp3_error[0] = 0;
    MP3_HANDLE *mp3 = open_mp3_file(path.c_str());
    EXPECT_EQ(mp3, nullptr);
    close_mp3_file(mp3);
    EXPECT_EQ(std::string(mp3_error), path + ": is larger than 2 GiB, more than the music layer reads");
    unlink(path.c_str());
}
