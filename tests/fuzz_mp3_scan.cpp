// libFuzzer target for the parsers of outside data in the music layer, in memory and without
// decoding a sample: the ID3v2 tag's size, the first MPEG frame the stream is made from, the scan
// of MPEG frame headers in pieces and the index it builds, and seeks looked up in that index.
// The first byte steers the piece size; the rest is the file.
#include "audio/almp3_internal.h"
#include "audio/mp3file_internal.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    int piece = 64 << (data[0] % 10);
    data++;
    size--;
    long tag = music::id3v2_size(data, (long)size);
    if (tag < 0 || tag >= (long)size) return 0;
    data += tag;
    size -= (size_t)tag;
    size_t first = size < 32768 ? size : 32768;
    ALMP3_MP3STREAM *s = almp3_create_mp3stream(data, (int)first, first == size);
    if (!s) return 0;
    for (size_t at = 0; at < size; at += (size_t)piece)
        almp3_scan_mp3stream(s, data + at, (int)(size - at < (size_t)piece ? size - at : (size_t)piece));
    if (almp3_scan_mp3stream(s, NULL, 0) == 0) {
        long length = almp3_get_mp3stream_length(s);
        for (long to : {0L, 1L, length / 3, length - 1, length})
            if (almp3_seek_mp3stream(s, to) == 0 && almp3_get_mp3stream_offset(s) < 0) __builtin_trap();
    }
    almp3_destroy_mp3stream(s);
    return 0;
}
