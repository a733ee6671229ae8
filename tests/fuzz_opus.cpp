// libFuzzer target: arbitrary bytes opened as OGG Opus from memory, read to the end (at most
// MAX_SAMPLE_FRAMES), then a few seeks each followed by a read.
#include "audio/decoder_internal.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Only OGG whose first packet is an OpusHead: the Vorbis entry takes the other OGG data.
    if (size < 36 || memcmp(data, "OggS", 4) != 0 || size < 27u + data[26] + 8 ||
        memcmp(data + 27 + data[26], "OpusHead", 8) != 0)
        return 0;
    fuzz_decode(data, size);
    return 0;
}
