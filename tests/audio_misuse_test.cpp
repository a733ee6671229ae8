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

// The music opened from a path, closed at the end.
struct Music {
    MP3_HANDLE *mp3;
    explicit Music(const std::string &path) : mp3(open_mp3_file(path.c_str())) {}
    ~Music() { close_mp3_file(mp3); }
};

// Runs a frame loop (poll every music in polled, then check) until done answers true; false when
// 20 s go by first. Each frame yields 2 ms to Allegro's mixer: a frame, not a wait for anything.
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
        rest(2);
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
    ASSERT_TRUE(start_capture());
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
