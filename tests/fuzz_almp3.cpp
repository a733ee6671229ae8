// libFuzzer target: arbitrary bytes through create, scan, refills and polls of the decoding stream,
// played into memory so no sound driver is needed. The first eight bytes steer the caller: block
// size, buffer length, one poll whose refill is withheld, one early empty refill, a loop count, the
// poll at which to seek and where to (a fraction of the length), and a poll to pause at for a few.
// Each unit decodes at most MAX_SAMPLE_FRAMES: an endless loop over a long input would otherwise
// decode for seconds (a buffer of up to 16 MPEG frames at every one of thousands of polls).
#include "audio/almp3_internal.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// Sample frames one unit may decode: about 12 s of 44.1 kHz music, five passes over the longest input.
static const long MAX_SAMPLE_FRAMES = 1L << 19;

// What the sink has seen.
struct Heard {
    unsigned sum;        // every sample added up
    long sample_frames;  // handed out so far
};

// Touches every sample handed out, so bad memory in them is found.
static void fuzz_sink(void *ctx, const unsigned short *samples, int frames, int channels, int freq)
{
    Heard *heard = (Heard *)ctx;
    for (int i = 0; i < frames * channels; i++) heard->sum += samples[i];
    heard->sum += (unsigned)freq;
    heard->sample_frames += frames;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 8) return 0;
    int block = 256 << (data[0] % 8);
    int buffer_len = (data[1] % 16 + 1) * 1152 * 2 - (data[1] & 0x10 ? 1 : 0);
    int withheld = data[2] & 0x80 ? data[2] & 0x7f : -1;
    int empty_at = data[3] & 0x80 ? data[3] & 0x7f : -1;
    int loops = data[4] % 4 == 3 ? -1 : data[4] % 4;
    int seek_at = data[5] & 0x80 ? data[5] & 0x7f : -1;
    int seek_to = data[6];  // in 256ths of the length; 0xff asks for the length itself (outside)
    int pause_at = data[7] & 0x80 ? data[7] & 0x7f : -1;
    bool scan = data[4] & 0x40;  // build the frame index first
    data += 8;
    size -= 8;
    size_t first = size < (size_t)block ? size : (size_t)block;
    ALMP3_MP3STREAM *s = almp3_create_mp3stream(data, (int)first, first < (size_t)block);
    if (!s) return 0;
    if (scan) {
        long at;
        while ((at = almp3_get_mp3stream_scan_offset(s)) >= 0) {
            size_t n = (size_t)at >= size ? 0 : size - (size_t)at < (size_t)block ? size - (size_t)at : (size_t)block;
            if (almp3_scan_mp3stream(s, n ? data + at : NULL, (int)n) != 0) break;
        }
    }
    almp3_loop_mp3stream(s, loops);
    Heard heard = {0, 0};
    int plays = 0;
    if (almp3_play_mp3stream_memory(s, buffer_len, fuzz_sink, &heard) == 0) {
        for (int poll = 0; poll < 20000 && heard.sample_frames < MAX_SAMPLE_FRAMES; poll++) {
            if (poll == pause_at) almp3_pause_mp3stream(s);
            if (poll == pause_at + 3) almp3_resume_mp3stream(s);
            if (poll == seek_at) {
                long length = almp3_get_mp3stream_length(s);
                almp3_seek_mp3stream(s, seek_to == 0xff ? length : length * seek_to / 256);
            }
            if (loops < 0 && poll == 200) almp3_loop_mp3stream(s, 0);
            heard.sum += (unsigned)almp3_get_mp3stream_position(s);
            unsigned char *buf = poll == withheld ? NULL : (unsigned char *)almp3_get_mp3stream_buffer(s);
            if (buf) {
                size_t at = (size_t)almp3_get_mp3stream_offset(s);
                size_t n = at >= size ? 0 : size - at < (size_t)block ? size - at : (size_t)block;
                if (poll == empty_at) n = 0;
                if (n) memcpy(buf, data + at, n);
                almp3_free_mp3stream_buffer(s, n == (size_t)block ? -1 : (int)n);
            }
            int r = almp3_poll_mp3stream(s);
            if (r == 1 && seek_at >= 0 && plays++ == 0 && almp3_seek_mp3stream(s, 0) == 0 &&
                almp3_play_mp3stream_memory(s, buffer_len, fuzz_sink, &heard) == 0)
                continue;  // after the end: back to the start and once more
            if (r != 0) break;
        }
    }
    almp3_destroy_mp3stream(s);
    return 0;
}
