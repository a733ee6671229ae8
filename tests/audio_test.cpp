// Music streaming: the file routines and the decoding stream, heard through Allegro's ALSA driver
// captured by ALSA's file plugin, and driven into memory for the result values and bad input.
#include "audio/mp3.h"
#include "audio_support.h"

#include <allegro.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <dlfcn.h>
#include <link.h>

namespace {

const int BLOCK = 32768;
const int BUFFER_LEN = 8 * 1152 * 4;  // bytes of 16-bit stereo: 8 MPEG-1 frames per buffer

// What Allegro played while a frame loop polled the file once per frame.
struct Heard {
    std::vector<short> pcm;    // the capture: stereo, signed 16-bit, 44.1 kHz
    int play = 99;             // play_mp3_file's result
    std::vector<int> results;  // every poll result
};

// Keeps Allegro's loaded driver modules in memory at exit, so that what they leave allocated can be
// told apart by name (audio_lsan.supp) instead of showing up from an unloaded module.
void keep_allegro_modules()
{
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *) {
            if (info->dlpi_name && strstr(info->dlpi_name, "/allegro/") && strstr(info->dlpi_name, "alleg-"))
                dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        NULL);
}

// Starts Allegro's ALSA driver into a capture file (ALSA's file plugin on its null device,
// through an asound config written here); false when the driver did not start.
bool start_capture()
{
    std::string raw = audio_dir() + "/capture.raw", conf = audio_dir() + "/asound.conf";
    FILE *f = fopen(conf.c_str(), "w");
    fprintf(f,
            "pcm.nuvola_capture {\n type plug\n slave {\n  pcm {\n   type file\n   slave.pcm { type null }\n"
            "   file \"%s\"\n   format \"raw\"\n  }\n  format S16_LE\n  rate 44100\n  channels 2\n }\n}\n",
            raw.c_str());
    fclose(f);
    setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
    set_config_string("sound", "alsa_device", "nuvola_capture");
    set_config_int("sound", "sound_freq", 44100);
    set_config_int("sound", "sound_bits", 16);
    set_config_int("sound", "sound_stereo", 1);
    set_volume_per_voice(0);
    keep_allegro_modules();
    if (install_sound(DIGI_ALSA, MIDI_NONE, NULL) == 0) return true;
    ADD_FAILURE() << "Allegro's ALSA driver did not start: " << allegro_error;
    return false;
}

// Stops the driver and reads back what it wrote: stereo, signed 16-bit, 44.1 kHz.
std::vector<short> stop_capture()
{
    rest(200);  // lets the driver write out what it had already mixed
    remove_sound();
    std::vector<unsigned char> b = read_file(audio_dir() + "/capture.raw");
    std::vector<short> pcm(b.size() / 2);
    for (size_t i = 0; i < pcm.size(); i++) pcm[i] = (short)(b[2 * i] | b[2 * i + 1] << 8);
    return pcm;
}

// Plays path through the file routines with a frame loop (10 ms frames) polling once per frame
// until poll gives a nonzero result, closes it and returns what Allegro played.
Heard play_and_capture(const std::string &path, int buffer_len)
{
    Heard h;
    if (!start_capture()) return h;
    MP3_HANDLE *mp3 = open_mp3_file(path.c_str());
    EXPECT_NE(mp3, nullptr) << path;
    if (mp3) {
        h.play = play_mp3_file(mp3, buffer_len, 255, 128);
        for (int frame = 0; frame < 3000; frame++) {
            int r = poll_mp3_file(mp3);
            h.results.push_back(r);
            if (r != 0) break;
            rest(10);
        }
        close_mp3_file(mp3);
    }
    h.pcm = stop_capture();
    return h;
}

// Index of the first stereo frame where either channel is louder than level, or -1.
long first_loud(const std::vector<short> &pcm, int channels, int level)
{
    for (size_t i = 0; i < pcm.size(); i++)
        if (abs(pcm[i]) > level) return (long)(i / channels);
    return -1;
}

long last_loud(const std::vector<short> &pcm, int channels, int level)
{
    for (size_t i = pcm.size(); i-- > 0;)
        if (abs(pcm[i]) > level) return (long)(i / channels);
    return -1;
}

// Frequency in Hz of the left channel from its upward zero crossings over frames [from, to).
double tone_hz(const std::vector<short> &pcm, int channels, long from, long to, int rate)
{
    int up = 0;
    long first = -1, last = -1;
    for (long i = from + 1; i < to; i++)
        if (pcm[(i - 1) * channels] < 0 && pcm[i * channels] >= 0) {
            if (first < 0) first = i;
            last = i;
            up++;
        }
    return up < 2 ? 0 : (up - 1) * (double)rate / (last - first);
}

// How a capture lines up with a reference decode of the same rate and layout.
struct Match {
    long offset = 0;            // capture frame = reference frame + offset
    double gain[2] = {0, 0};    // the mixer's level on each channel
    double worst = 1e9;         // largest difference after the gain, in LSB
    long worst_frame = -1;      // reference frame where it is
    long compared = 0;          // frames compared
};

// Aligns the capture to the reference by the first loud frame (searched +-64 frames around it),
// fits one gain per channel and compares every overlapping sample.
Match compare_stereo(const std::vector<short> &cap, const std::vector<short> &ref)
{
    Match m;
    long c0 = first_loud(cap, 2, 200), r0 = first_loud(ref, 2, 200);
    long cn = (long)cap.size() / 2, rn = (long)ref.size() / 2;
    if (c0 < 0 || r0 < 0) return m;
    double best = 1e300;
    for (long o = c0 - r0 - 64; o <= c0 - r0 + 64; o++) {
        double e = 0;
        for (long i = r0; i < r0 + 4000 && i < rn && i + o < cn; i++)
            if (i + o >= 0) e += abs(cap[(i + o) * 2] - ref[i * 2]);
        if (e < best) best = e, m.offset = o;
    }
    for (int c = 0; c < 2; c++) {
        double xy = 0, xx = 0;
        for (long i = std::max(0L, -m.offset); i < rn && i + m.offset < cn; i++)
            xy += (double)ref[i * 2 + c] * cap[(i + m.offset) * 2 + c], xx += (double)ref[i * 2 + c] * ref[i * 2 + c];
        m.gain[c] = xx > 0 ? xy / xx : 0;
    }
    m.worst = 0;
    for (long i = std::max(0L, -m.offset); i < rn && i + m.offset < cn; i++) {
        for (int c = 0; c < 2; c++) {
            double d = fabs(cap[(i + m.offset) * 2 + c] - m.gain[c] * ref[i * 2 + c]);
            if (d > m.worst) m.worst = d, m.worst_frame = i;
        }
        m.compared++;
    }
    return m;
}

// The poll results of a run, with runs of zeros shortened, for failure messages.
std::string describe(const std::vector<int> &r)
{
    std::string s;
    for (size_t i = 0; i < r.size(); i++) {
        if (r[i] == 0 && i > 0 && r[i - 1] == 0) continue;
        s += std::to_string(r[i]) + (r[i] == 0 ? "... " : " ");
    }
    return s;
}

}  // namespace

// The 2 s stereo tone, three blocks long, is heard whole: the right pitch, the right length, and
// every sample where the reference decode has it, across both block boundaries.
TEST(MusicHeard, StereoToneMatchesReferenceAcrossBlocks)
{
    std::string path = fixture("tone");
    std::vector<short> ref = reference_decode(path);
    ASSERT_GT(read_file(path).size(), 2u * BLOCK) << "the tone should span three blocks";
    Heard h = play_and_capture(path, BUFFER_LEN);
    ASSERT_EQ(h.play, 0);
    ASSERT_FALSE(h.results.empty());
    EXPECT_EQ(h.results.back(), 1) << describe(h.results);
    EXPECT_EQ(std::count(h.results.begin(), h.results.end(), 0), (long)h.results.size() - 1) << describe(h.results);

    long first = first_loud(h.pcm, 2, 200), last = last_loud(h.pcm, 2, 200);
    ASSERT_GE(first, 0) << "nothing was heard";
    long heard = last - first + 1, expected = (long)ref.size() / 2;
    EXPECT_NEAR(heard, expected, BUFFER_LEN / 4) << "heard " << heard << " frames of " << expected;
    EXPECT_NEAR(tone_hz(h.pcm, 2, first, last, 44100), 440.0, 1.0);

    Match m = compare_stereo(h.pcm, ref);
    EXPECT_GT(m.compared, expected - BUFFER_LEN / 4);
    EXPECT_NEAR(m.gain[0], 1.0, 0.02);
    EXPECT_NEAR(m.gain[1], 1.0, 0.02);
    EXPECT_LE(m.worst, 3.0) << "capture and reference differ by " << m.worst << " at reference frame "
                            << m.worst_frame << " of " << expected << " (block boundaries near frames "
                            << expected * BLOCK / (long)read_file(path).size() << " and "
                            << expected * 2 * BLOCK / (long)read_file(path).size() << ")";
}

// The other kinds of file are heard at 440 Hz for as long as the reference decode lasts.
struct HeardCase {
    const char *fixture;
    int rate;      // the file's sample rate
    int channels;  // and channels
};

class MusicHeardKinds : public testing::TestWithParam<HeardCase> {};

TEST_P(MusicHeardKinds, PlaysWholeAtPitch)
{
    HeardCase c = GetParam();
    std::string path = fixture(c.fixture);
    std::vector<short> ref = reference_decode(path);
    Heard h = play_and_capture(path, BUFFER_LEN);
    ASSERT_EQ(h.play, 0);
    ASSERT_FALSE(h.results.empty());
    EXPECT_EQ(h.results.back(), 1) << describe(h.results);
    long first = first_loud(h.pcm, 2, 200), last = last_loud(h.pcm, 2, 200);
    ASSERT_GE(first, 0) << "nothing was heard";
    double expected = (double)(last_loud(ref, c.channels, 200) - first_loud(ref, c.channels, 200) + 1) * 44100 / c.rate;
    double buffer = BUFFER_LEN / (2.0 * c.channels) / 1152 * 1152 * 44100 / c.rate;
    EXPECT_NEAR((double)(last - first + 1), expected, buffer);
    EXPECT_NEAR(tone_hz(h.pcm, 2, first, last, 44100), 440.0, 1.5);
    if (c.rate == 44100 && c.channels == 2) {
        Match m = compare_stereo(h.pcm, ref);
        EXPECT_LE(m.worst, 3.0) << "differs at reference frame " << m.worst_frame;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, MusicHeardKinds,
                         testing::Values(HeardCase{"mono22", 22050, 1}, HeardCase{"layer2", 44100, 2},
                                         HeardCase{"vbr_id3", 44100, 2}, HeardCase{"exact32k", 44100, 2},
                                         HeardCase{"short", 44100, 2}),
                         [](const testing::TestParamInfo<HeardCase> &i) { return std::string(i.param.fixture); });

// Each file that holds no music is refused at open, and leaves no file descriptor behind.
TEST(MusicOpen, BadFilesGiveNullAndLeaveNothingOpen)
{
    for (const char *name : {"empty", "missing", "random"}) {
        std::string path = fixture(name);
        int before = open_fds();
        EXPECT_EQ(open_mp3_file(path.c_str()), nullptr) << name;
        EXPECT_EQ(open_fds(), before) << name << " left a descriptor open";
    }
    close_mp3_file(NULL);
    EXPECT_EQ(play_mp3_file(NULL, 65536, 255, 128), -1) << "a null handle is refused, not followed";
    EXPECT_EQ(poll_mp3_file(NULL), -1);
}

// A file of exactly one block is taken as a full block: the stream asks for a refill, which
// reads nothing and ends the music; a shorter file is handed over whole and asks for none.
TEST(MusicOpen, BlockSizedAndShortFiles)
{
    MP3_HANDLE *exact = open_mp3_file(fixture("exact32k").c_str());
    ASSERT_NE(exact, nullptr);
    EXPECT_NE(almp3_get_mp3stream_buffer(exact->stream), nullptr);
    close_mp3_file(exact);

    MP3_HANDLE *small = open_mp3_file(fixture("short").c_str());
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(almp3_get_mp3stream_buffer(small->stream), nullptr);
    close_mp3_file(small);
}

// The decoding stream, played into memory through the same block-by-block refills as the file
// routines, gives exactly the reference decoder's samples for each kind of file.
class MusicMemory : public testing::TestWithParam<const char *> {};

TEST_P(MusicMemory, DecodesExactlyAsReference)
{
    std::string path = fixture(GetParam());
    std::vector<short> ref = reference_decode(path);
    MemoryPlay p = play_in_memory(read_file(path), BLOCK, BUFFER_LEN);
    ASSERT_FALSE(p.results.empty());
    EXPECT_EQ(p.results.back(), 1) << describe(p.results);
    ASSERT_EQ(p.samples.size(), ref.size());
    for (size_t i = 0; i < ref.size(); i++)
        ASSERT_EQ(p.samples[i], ref[i]) << "sample " << i << " of " << ref.size();
}

INSTANTIATE_TEST_SUITE_P(Files, MusicMemory,
                         testing::Values("tone", "mono22", "layer2", "vbr_id3", "exact32k", "short"));

// play's -1 comes exactly below one decoded frame's worth of bytes; poll is -1 before play.
TEST(MusicResults, PlayNeedsOneFrameAndPollNeedsPlay)
{
    struct { const char *fixture; int frame_bytes; } cases[] = {{"tone", 1152 * 4}, {"mono22", 576 * 2}};
    for (auto c : cases) {
        std::vector<unsigned char> data = read_file(fixture(c.fixture));
        data.resize(std::min(data.size(), (size_t)BLOCK));
        ALMP3_MP3STREAM *s = almp3_create_mp3stream(data.data(), (int)data.size(), FALSE);
        ASSERT_NE(s, nullptr) << c.fixture;
        MemoryPlay p;
        EXPECT_EQ(almp3_poll_mp3stream(s), -1) << c.fixture;
        EXPECT_EQ(almp3_play_mp3stream_memory(s, c.frame_bytes - 1, memory_sink, &p), -1) << c.fixture;
        EXPECT_EQ(almp3_play_mp3stream(s, c.frame_bytes - 1, 255, 128), -1) << c.fixture;
        EXPECT_EQ(almp3_poll_mp3stream(s), -1) << c.fixture;
        EXPECT_EQ(almp3_play_mp3stream_memory(s, c.frame_bytes, memory_sink, &p), 0) << c.fixture;
        EXPECT_EQ(almp3_play_mp3stream_memory(s, c.frame_bytes, memory_sink, &p), 0) << "already playing";
        EXPECT_EQ(almp3_poll_mp3stream(s), 0) << c.fixture;
        EXPECT_EQ(p.samples.size(), (size_t)c.frame_bytes / 2) << "one frame per buffer";
        almp3_destroy_mp3stream(s);
    }
    almp3_destroy_mp3stream(NULL);
}

// Without Allegro's sound, play answers -1 with a reason, and the stream does not play.
TEST(play_mp3_file, WithoutSoundDriverAnswersMinusOne)
{
    MP3_HANDLE *mp3 = open_mp3_file(fixture("tone").c_str());
    ASSERT_NE(mp3, nullptr);
    EXPECT_EQ(play_mp3_file(mp3, BUFFER_LEN, 255, 128), -1);
    EXPECT_NE(std::string(mp3_error).find("no digital sound driver"), std::string::npos) << mp3_error;
    EXPECT_EQ(poll_mp3_file(mp3), -1);
    close_mp3_file(mp3);
}

// A stream polled without the refill it asked for stops with -3 once its data runs out, and is
// not playing afterwards.
TEST(MusicResults, StarvedStreamGivesMinusThree)
{
    std::vector<unsigned char> data = read_file(fixture("tone"));
    ALMP3_MP3STREAM *s = almp3_create_mp3stream(data.data(), BLOCK, FALSE);
    ASSERT_NE(s, nullptr);
    MemoryPlay p;
    ASSERT_EQ(almp3_play_mp3stream_memory(s, BUFFER_LEN, memory_sink, &p), 0);
    ASSERT_NE(almp3_get_mp3stream_buffer(s), nullptr) << "the stream should ask for the next block";
    int r = 0, polls = 0;
    while (r == 0 && polls < 1000) r = almp3_poll_mp3stream(s), polls++;
    EXPECT_EQ(r, -3);
    long frames_in_block = 44100L * 2 * BLOCK / (long)data.size();
    EXPECT_NEAR((double)p.samples.size() / 2, (double)frames_in_block, BUFFER_LEN / 4 + 1152);
    EXPECT_EQ(almp3_poll_mp3stream(s), -1);
    almp3_destroy_mp3stream(s);
}

// Through Allegro's sound too: polled without its refill, the stream stops with -3 after playing
// what the first block held, and is not playing afterwards.
TEST(MusicHeard, StarvedStreamStopsWithMinusThree)
{
    std::vector<unsigned char> data = read_file(fixture("tone"));
    ASSERT_TRUE(start_capture());
    ALMP3_MP3STREAM *s = almp3_create_mp3stream(data.data(), BLOCK, FALSE);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(almp3_play_mp3stream(s, BUFFER_LEN, 255, 128), 0);
    std::vector<int> results;
    for (int frame = 0; frame < 3000 && (results.empty() || results.back() == 0); frame++) {
        results.push_back(almp3_poll_mp3stream(s));
        rest(10);
    }
    EXPECT_EQ(results.back(), -3) << describe(results);
    EXPECT_EQ(almp3_poll_mp3stream(s), -1);
    almp3_destroy_mp3stream(s);
    std::vector<short> pcm = stop_capture();
    long heard = last_loud(pcm, 2, 200) - first_loud(pcm, 2, 200) + 1;
    long in_block = 44100L * 2 * BLOCK / (long)data.size();
    EXPECT_NEAR((double)heard, (double)in_block, BUFFER_LEN / 4 + 1152);
}

// Damaged data, fed block by block, never crashes or hangs: each case ends with 1 or with -2,
// as the table says, after giving what sound it could.
struct DamageCase {
    const char *name;
    int expected;  // the final poll result
};

std::vector<unsigned char> damaged(const std::string &name)
{
    std::vector<unsigned char> tone = read_file(fixture("tone"));
    std::vector<unsigned char> d = tone;
    unsigned x = 99;
    auto rnd = [&x]() { return (unsigned char)((x = x * 1103515245u + 12345u) >> 23); };
    if (name == "cut_mid_frame") d.resize(tone.size() * 2 / 3 + 317);
    if (name == "garbage_between_frames") {
        std::vector<unsigned char> junk(8192);
        for (auto &b : junk) b = rnd();
        d.insert(d.begin() + 40000, junk.begin(), junk.end());
    }
    if (name == "small_garbage") {
        std::vector<unsigned char> junk(300);
        for (auto &b : junk) b = rnd();
        d.insert(d.begin() + 40000, junk.begin(), junk.end());
    }
    if (name == "random_after_start") {
        d.resize(BLOCK);
        for (int i = 0; i < 200000; i++) d.push_back(rnd());
    }
    if (name == "zeros_after_start") d.resize(BLOCK + 200000, 0);
    if (name == "format_change") {
        std::vector<unsigned char> mono = read_file(fixture("mono22"));
        d.insert(d.end(), mono.begin(), mono.end());
    }
    if (name == "flipped_bytes")
        for (size_t i = 2000; i < d.size(); i += 977) d[i] ^= 0x5a;
    return d;
}

class MusicDamage : public testing::TestWithParam<DamageCase> {};

TEST_P(MusicDamage, EndsWithAResult)
{
    DamageCase c = GetParam();
    std::vector<unsigned char> d = damaged(c.name);
    MemoryPlay p = play_in_memory(d, BLOCK, BUFFER_LEN, 5000);
    ASSERT_FALSE(p.results.empty());
    EXPECT_EQ(p.results.back(), c.expected) << describe(p.results);
    EXPECT_GT(p.samples.size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, MusicDamage,
                         testing::Values(DamageCase{"cut_mid_frame", 1}, DamageCase{"small_garbage", 1},
                                         DamageCase{"garbage_between_frames", -2},
                                         DamageCase{"random_after_start", -2}, DamageCase{"zeros_after_start", -2},
                                         DamageCase{"format_change", 1}, DamageCase{"flipped_bytes", 1}),
                         [](const testing::TestParamInfo<DamageCase> &i) { return std::string(i.param.name); });

// A zero-length last refill ends the music at once; a refill that claims more than the buffer
// holds is cut to the buffer's size.
TEST(MusicDamageRefill, ZeroLengthAndOversizedRefills)
{
    std::vector<unsigned char> data = read_file(fixture("tone"));
    for (int claim : {0, 1 << 30, -7}) {
        ALMP3_MP3STREAM *s = almp3_create_mp3stream(data.data(), BLOCK, FALSE);
        ASSERT_NE(s, nullptr);
        MemoryPlay p;
        ASSERT_EQ(almp3_play_mp3stream_memory(s, BUFFER_LEN, memory_sink, &p), 0);
        unsigned char *buf = (unsigned char *)almp3_get_mp3stream_buffer(s);
        ASSERT_NE(buf, nullptr);
        memcpy(buf, data.data() + BLOCK, BLOCK);
        almp3_free_mp3stream_buffer(s, claim);
        EXPECT_EQ(almp3_get_mp3stream_buffer(s), nullptr) << "no refill after the last block";
        int r = 0, polls = 0;
        while (r == 0 && polls < 1000) r = almp3_poll_mp3stream(s), polls++;
        EXPECT_EQ(r, 1) << "claim " << claim;
        almp3_destroy_mp3stream(s);
    }
}
