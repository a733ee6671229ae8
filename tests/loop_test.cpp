// Loop points (set_music_loop_points, music_loop_points) on every format through the memory sink:
// an intro, the repeats and the outro exact to the sample against the independent decode, with
// points set by the caller or read from the file's own tags (an OGG's comments, a WAV's smpl
// chunk, an MP3's ID3v2 TXXX frames written here byte by byte); a seek and a fade across the seam;
// bad points refused. Also the pure steps behind them: the comment keys and the position heard
// across a seam in Allegro's looping sample.
#include "audio/music.h"
#include "audio/loop_tags.h"
#include "audio/output_internal.h"
#include "music_support.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace music_test;

namespace {

// The loop every row plays: its first and last sample frame (both played), inside every fixture.
const long START = 10007, END = 40009;

// ---- Files marking the loop themselves ----

void put_be32(bytes &b, unsigned v)
{
    for (int s = 24; s >= 0; s -= 8) b.push_back((unsigned char)(v >> s));
}

void put_syncsafe(bytes &b, unsigned v)
{
    for (int s = 21; s >= 0; s -= 7) b.push_back((unsigned char)(v >> s & 127));
}

// A TXXX frame of an ID3v2 tag of version (3 or 4): key and value in Latin-1 (version 3) or in
// UTF-16 with byte order marks (version 4).
bytes txxx(int version, const std::string &key, const std::string &value)
{
    bytes body;
    if (version == 3) {
        body.push_back(0);
        body.insert(body.end(), key.begin(), key.end());
        body.push_back(0);
        body.insert(body.end(), value.begin(), value.end());
    } else {
        body.push_back(1);
        for (const std::string *s : {&key, &value}) {
            body.push_back(0xFF), body.push_back(0xFE);
            for (char c : *s) body.push_back((unsigned char)c), body.push_back(0);
            if (s == &key) body.push_back(0), body.push_back(0);
        }
    }
    bytes f{'T', 'X', 'X', 'X'};
    if (version == 3) put_be32(f, (unsigned)body.size());
    else put_syncsafe(f, (unsigned)body.size());
    f.push_back(0), f.push_back(0);
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

// A copy of the fixture base marking the loop START..END itself (made once per process):
//   MP3: an ID3v2 tag ahead of lame's output, version 2.3 with LOOPSTART and LOOPLENGTH (CBR) or
//        2.4 in UTF-16 with LOOPSTART and LOOPEND (VBR), behind a title frame and with padding;
//   OGG: vorbiscomment's LOOPSTART and LOOPEND; FLAC: metaflac's LOOPSTART and LOOPLENGTH;
//   Opus: opusenc's LOOPSTART and LOOPEND; WAV: a smpl chunk after the data.
std::string marked(const std::string &base)
{
    std::string path = path_of("marked_" + base), ext = base.substr(base.rfind('.') + 1);
    if (access(path.c_str(), F_OK) == 0) return path;
    bytes original = read_file(fixture(base));
    bool ok = true;
    if (ext == "mp3") {
        int version = base == "cbr.mp3" ? 3 : 4;
        bytes frames{'T', 'I', 'T', '2'};
        if (version == 3) put_be32(frames, 5);
        else put_syncsafe(frames, 5);
        frames.insert(frames.end(), {0, 0, 0, 'l', 'o', 'o', 'p'});
        bytes a = txxx(version, "LOOPSTART", std::to_string(START));
        bytes b = version == 3 ? txxx(3, "LOOPLENGTH", std::to_string(END - START + 1))
                               : txxx(4, "LOOPEND", std::to_string(END + 1));
        frames.insert(frames.end(), a.begin(), a.end());
        frames.insert(frames.end(), b.begin(), b.end());
        frames.resize(frames.size() + 300, 0);
        bytes tag{'I', 'D', '3', (unsigned char)version, 0, 0};
        put_syncsafe(tag, (unsigned)frames.size());
        tag.insert(tag.end(), frames.begin(), frames.end());
        tag.insert(tag.end(), original.begin(), original.end());
        write_file(path, tag);
    } else if (ext == "ogg") {
        write_file(path, original);
        ok = run("vorbiscomment -a -t LOOPSTART=" + std::to_string(START) + " -t LOOPEND=" + std::to_string(END + 1) +
                 " " + path);
    } else if (ext == "flac") {
        write_file(path, original);
        ok = run("metaflac --set-tag=LOOPSTART=" + std::to_string(START) + " --set-tag=LOOPLENGTH=" +
                 std::to_string(END - START + 1) + " " + path);
    } else if (ext == "opus") {
        // Encoded again from the fixture's own source with the tags: the encoder gives the same
        // packets for the same samples, so the reference decode stands.
        ok = run("opusenc --quiet --comment LOOPSTART=" + std::to_string(START) + " --comment LOOPEND=" +
                 std::to_string(END + 1) + " " + fixture(base) + ".src.wav " + path);
    } else {
        bytes smpl(28, 0);
        put32(smpl, 1);  // one loop
        put32(smpl, 0);
        for (unsigned v : {0u, 0u, (unsigned)START, (unsigned)END, 0u, 0u}) put32(smpl, v);
        bytes c = chunk("smpl", smpl);
        original.insert(original.end(), c.begin(), c.end());
        unsigned size = (unsigned)original.size() - 8;
        memcpy(&original[4], &size, 4);
        write_file(path, original);
    }
    EXPECT_TRUE(ok) << "could not make " << path;
    return path;
}

struct Opened {
    MUSIC *music;
    explicit Opened(const std::string &path) : music(open_music_file(path.c_str())) {}
    ~Opened() { close_music(music); }
};

// What a play with the loop and `repeats` repeats (at least 1) gives, from position `from` on:
// the decode to END, each repeat from START to END, the last one on to the end; and the position
// of each sample frame of it.
pcm looped(const pcm &ref, int channels, long from, int repeats, std::vector<long> *where)
{
    long n = (long)ref.size() / channels;
    std::vector<std::pair<long, long>> parts{{from, END + 1}};
    for (int r = 0; r < repeats; r++) parts.push_back({START, r + 1 < repeats ? END + 1 : n});
    pcm all;
    for (auto &p : parts) {
        pcm piece = frames_of(ref, channels, p.first, p.second);
        all.insert(all.end(), piece.begin(), piece.end());
        for (long f = p.first; f < p.second; f++) where->push_back(f);
    }
    return all;
}

bool scaled_near(short got, short s, double g)
{
    double v = std::max(-32768.0, std::min(32767.0, (double)s * g));
    return fabs((double)got - v) <= 0.5 + 1e-6;
}

// ---- Every format ----

struct Row {
    const char *file;  // the fixture whose decode is the reference
    bool own;          // the loop comes from the file's own tags (marked()), not from the caller
};

class music_loop : public testing::TestWithParam<Row> {};

// The points in force, set or the file's own; then an intro, two repeats and the outro, each
// sample as the reference has it and each position the music reports the one that sounds next.
TEST_P(music_loop, IntroRepeatsThenTheOutroExactToTheSample)
{
    Row row = GetParam();
    std::string path = row.own ? marked(row.file) : fixture(row.file);
    const pcm &ref = reference(row.file);
    Opened o(path);
    ASSERT_NE(o.music, nullptr) << music_error();
    long start = 0, end = 0;
    if (row.own) {
        EXPECT_EQ(music_loop_points(o.music, &start, &end), 0);
    } else {
        EXPECT_EQ(music_loop_points(o.music, &start, &end), -1);
        EXPECT_EQ(start, -1);
        EXPECT_EQ(end, -1);
        ASSERT_EQ(set_music_loop_points(o.music, START, END), 0) << music_error();
        EXPECT_EQ(music_loop_points(o.music, &start, &end), 0);
    }
    EXPECT_EQ(start, START);
    EXPECT_EQ(end, END);
    int channels = music_channels(o.music);
    std::vector<long> where;
    pcm want = looped(ref, channels, 0, 2, &where);
    ASSERT_EQ(loop_music(o.music, 2), 0);
    Played p;
    std::vector<std::pair<long, long>> heard;  // (sample frames handed out, position reported)
    play_into(o.music, p, [&](int) { heard.push_back({p.frames(), music_position(o.music)}); });
    EXPECT_EQ(p.results.back(), 1) << describe(p.results);
    EXPECT_EQ(first_difference(p.samples, want, channels), "");
    for (auto &h : heard)
        if (h.first < (long)where.size()) {
            ASSERT_EQ(h.second, where[h.first]) << "after " << h.first << " sample frames";
        }
}

// A seek into the loop near its end, then a fade from the next buffer on across the seam: the
// sound is the decode from there, through the seam, on the fade's straight line.
TEST_P(music_loop, SeekThenAFadeAcrossTheSeam)
{
    Row row = GetParam();
    Opened o(row.own ? marked(row.file) : fixture(row.file));
    ASSERT_NE(o.music, nullptr) << music_error();
    if (!row.own) {
        ASSERT_EQ(set_music_loop_points(o.music, START, END), 0) << music_error();
    }
    int channels = music_channels(o.music), freq = music_freq(o.music);
    std::vector<long> where;
    pcm source = looped(reference(row.file), channels, END - 3000, 1, &where);
    ASSERT_EQ(loop_music(o.music, 1), 0);
    Played p;
    long fade_from = -1;
    const int vol = 100, ms = 100;
    play_into(o.music, p, [&](int poll) {
        if (poll == 0) {
            ASSERT_EQ(seek_music(o.music, END - 3000), 0) << music_error();
        }
        if (poll == 1) {
            fade_from = p.frames();
            ASSERT_EQ(fade_music(o.music, vol, ms), 0);
        }
    });
    EXPECT_EQ(p.results.back(), 1) << describe(p.results);
    ASSERT_EQ(p.samples.size(), source.size());
    long n = (long)ms * freq / 1000;
    ASSERT_LT(fade_from, 3000);  // the seam (3001 sample frames in) comes within the fade
    ASSERT_GT(fade_from + n, 3001);
    for (long f = 0; f < (long)source.size() / channels; f++) {
        double g = f < fade_from ? 1 : f >= fade_from + n ? vol / 255.0 : 1 + (vol / 255.0 - 1) * (f - fade_from) / n;
        for (int c = 0; c < channels; c++)
            ASSERT_TRUE(scaled_near(p.samples[f * channels + c], source[f * channels + c], g))
                << "sample frame " << f << " channel " << c << ": " << p.samples[f * channels + c] << " for "
                << source[f * channels + c] << " at gain " << g;
    }
}

std::string row_name(const testing::TestParamInfo<Row> &i)
{
    std::string s = i.param.file;
    for (char &c : s)
        if (c == '.') c = '_';
    return s + (i.param.own ? "_own" : "_set");
}

INSTANTIATE_TEST_SUITE_P(Formats, music_loop,
                         testing::Values(Row{"cbr.mp3", false}, Row{"vbr.mp3", false}, Row{"v44100_2.ogg", false},
                                         Row{"p16_2.wav", false}, Row{"k24_2.flac", false}, Row{"o44100_2.opus", false},
                                         Row{"cbr.mp3", true}, Row{"vbr.mp3", true}, Row{"v44100_2.ogg", true},
                                         Row{"p16_2.wav", true}, Row{"k24_2.flac", true}, Row{"o44100_2.opus", true}),
                         row_name);

// Points that do not fit are refused with one line naming the file and leave the points as they
// were; points without repeats change nothing; -1, -1 goes back to the whole music.
TEST(music_loop_points, BadPointsRefusedAndWithoutRepeatsNothingChanges)
{
    std::string path = fixture("p16_2.wav");
    Opened o(path);
    ASSERT_NE(o.music, nullptr) << music_error();
    long length = music_length(o.music);
    ASSERT_EQ(set_music_loop_points(o.music, START, END), 0);
    const long bad[][2] = {{-2, 100}, {100, 100}, {200, 100}, {0, length}, {5, -1}, {-1, 5}, {length, length + 9}};
    for (auto &b : bad) {
        EXPECT_EQ(set_music_loop_points(o.music, b[0], b[1]), -1) << b[0] << " to " << b[1];
        std::string line = music_error();
        EXPECT_EQ(line.rfind(path + ": ", 0), 0u) << line;
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        long start, end;
        EXPECT_EQ(music_loop_points(o.music, &start, &end), 0);
        EXPECT_EQ(start, START);
        EXPECT_EQ(end, END);
    }
    EXPECT_EQ(first_difference(play_whole(o.music), reference("p16_2.wav"), 2), "");
    EXPECT_EQ(set_music_loop_points(o.music, -1, -1), 0);
    long start = 0, end = 0;
    EXPECT_EQ(music_loop_points(o.music, &start, &end), -1);
    EXPECT_EQ(start, -1);
    EXPECT_EQ(end, -1);
    EXPECT_EQ(set_music_loop_points(nullptr, 0, 10), -1);
    EXPECT_EQ(music_loop_points(nullptr, &start, &end), -1);
}

// ---- The pure steps ----

struct CommentCase {
    std::vector<std::string> comments;
    long long start, end;  // the loop found, -1 -1 none (in a music of 1000 sample frames)
};

TEST(loop_from_comments, ReadsTheKeysAndRefusesWhatDoesNotFit)
{
    const CommentCase cases[] = {
        {{"TITLE=x", "LOOPSTART=100", "LOOPLENGTH=50"}, 100, 149},
        {{"loopstart=100", "LoopEnd=150"}, 100, 149},
        {{"LOOPSTART= 10 ", "LOOPEND=20", "LOOPLENGTH=5"}, 10, 14},  // the one given last counts
        {{"LOOPSTART=10", "LOOPLENGTH=5", "LOOPEND=20"}, 10, 19},
        {{"LOOPSTART=100"}, 100, 999},                 // to the music's end
        {{"LOOPSTART=100", "LOOPEND=5000"}, 100, 999}, // past it: to its end
        {{"LOOPSTART=100", "LOOPEND=101"}, -1, -1},    // one sample frame
        {{"LOOPSTART=-5", "LOOPEND=50"}, -1, -1},
        {{"LOOPSTART=1e2", "LOOPEND=500"}, -1, -1},
        {{"LOOPSTART=99999999999999999999", "LOOPEND=500"}, -1, -1},
        {{"LOOPEND=50"}, -1, -1},
        {{"LOOPSTART=1000"}, -1, -1},
        {{"LOOPSTART"}, -1, -1},
    };
    for (const CommentCase &c : cases) {
        std::vector<const char *> p;
        std::vector<int> n;
        for (const std::string &s : c.comments) p.push_back(s.data()), n.push_back((int)s.size());
        music::LoopPoints loop = {-1, -1};
        bool found = music::loop_from_comments(p.data(), n.data(), (int)p.size(), 1000, &loop);
        EXPECT_EQ(found, c.start >= 0) << c.comments[0];
        if (found) {
            EXPECT_EQ(loop.start, c.start) << c.comments[0];
            EXPECT_EQ(loop.end, c.end) << c.comments[0];
        }
    }
}

// Allegro's sample of three buffers of 100 sample frames with a loop of positions 50 to 129: the
// first buffer plain, the second with one seam, the third with two (a loop shorter than a buffer)
// and its music ending at 95 (silence after it).
TEST(position_at, GoesOnFromTheLoopStartAtEachSeam)
{
    const long starts[] = {0, 100, 120};
    const int music[] = {100, 100, 95};
    const music::BufferSeams seams[] = {{-1, -1, 0, 0}, {30, 30, 50, 80}, {10, 90, 50, 80}};
    const int at_and_position[][2] = {{0, 0},     {99, 99},    {100, 100},  {129, 129}, {130, 50},  {199, 119},
                                      {205, 125}, {210, 50},   {250, 90},   {289, 129}, {290, 50},  {294, 54},
                                      {299, 55}};
    for (auto &c : at_and_position)
        EXPECT_EQ(music::position_at(starts, music, seams, 3, 100, c[0]), c[1]) << "at " << c[0];
    EXPECT_EQ(music::position_at(starts, music, seams, 3, 100, 300), -1);
}

}  // namespace
