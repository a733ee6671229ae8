// libFuzzer target: arbitrary bytes through create, refills and polls of the decoding stream,
// played into memory so no sound driver is needed. The first four bytes steer the caller:
// block size, buffer length, one poll whose refill is withheld, and one early empty refill.
#include "audio/almp3.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// Touches every sample handed out, so bad memory in them is found.
static void fuzz_sink(void *ctx, const unsigned short *samples, int frames, int channels, int freq)
{
    unsigned *sum = (unsigned *)ctx;
    for (int i = 0; i < frames * channels; i++) *sum += samples[i];
    *sum += (unsigned)freq;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4) return 0;
    int block = 256 << (data[0] % 8);
    int buffer_len = (data[1] % 16 + 1) * 1152 * 2 - (data[1] & 0x10 ? 1 : 0);
    int withheld = data[2] & 0x80 ? data[2] & 0x7f : -1;
    int empty_at = data[3] & 0x80 ? data[3] & 0x7f : -1;
    data += 4;
    size -= 4;
    size_t at = size < (size_t)block ? size : (size_t)block;
    ALMP3_MP3STREAM *s = almp3_create_mp3stream((void *)data, (int)at, at < (size_t)block);
    if (!s) return 0;
    unsigned sum = 0;
    if (almp3_play_mp3stream_memory(s, buffer_len, fuzz_sink, &sum) == 0) {
        for (int poll = 0; poll < 20000; poll++) {
            unsigned char *buf = poll == withheld ? NULL : (unsigned char *)almp3_get_mp3stream_buffer(s);
            if (buf) {
                size_t n = size - at < (size_t)block ? size - at : (size_t)block;
                if (poll == empty_at) n = 0;
                if (n) memcpy(buf, data + at, n);
                at += n;
                almp3_free_mp3stream_buffer(s, n == (size_t)block ? -1 : (int)n);
            }
            if (almp3_poll_mp3stream(s) != 0) break;
        }
    }
    almp3_destroy_mp3stream(s);
    return 0;
}
