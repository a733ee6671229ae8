// libFuzzer target for the music layer's own parsers of outside data, in memory and without a
// decoder: the ID3v2 tag's size, MPEG frame headers and the Info header, the scan of the data in
// pieces into the frame index, and the lookups a seek makes in it. The first byte steers the piece
// size; the rest is the file.
#include "audio/almp3_internal.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    long piece = 1L << (data[0] % 16);
    data++;
    size--;
    long tag = mp3stream::id3v2_size(data, (long)size);
    if (tag < 0) __builtin_trap();
    if (tag >= (long)size) return 0;
    data += tag;
    size -= (size_t)tag;
    static mp3stream::Index kept;  // reused: only its fields are cleared, not its carry
    mp3stream::Index *index = &kept;
    size_t fields = offsetof(mp3stream::Index, carry);
    memset(index, 0, fields);
    memset((char *)index + fields + sizeof index->carry, 0, sizeof *index - fields - sizeof index->carry);
    index->next_header = -1;
    index->freq = 44100;
    for (long at = 0; at < (long)size; at += piece)
        mp3stream::scan_piece(index, data + at, (long)size - at < piece ? (long)size - at : piece, false);
    mp3stream::scan_piece(index, nullptr, 0, true);
    // Every entry lies inside the data, in order, and each raw position finds the entry holding it.
    long raw_total = lround(index->raw_total);
    for (long i = 0; i < index->count; i++) {
        const mp3stream::IndexEntry &entry = index->entries[i];
        if (entry.offset < 0 || entry.offset + 4 > (long)size || (i > 0 && entry.offset <= index->entries[i - 1].offset))
            __builtin_trap();
        if (mp3stream::entry_holding(*index, entry.start) != i) __builtin_trap();
        long start = mp3stream::priming_entry(*index, i);
        if (start < 0 || start > i || index->entries[start].offset > entry.offset) __builtin_trap();
    }
    if (mp3stream::entry_holding(*index, raw_total) != -1 || mp3stream::entry_holding(*index, -1) != -1) __builtin_trap();
    mp3stream::free_index(index);
    return 0;
}
