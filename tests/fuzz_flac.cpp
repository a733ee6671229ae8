// libFuzzer target: arbitrary bytes opened as FLAC from memory, read to the end (at most
// MAX_SAMPLE_FRAMES), then a few seeks each followed by a read.
#include "audio/decoder_internal.h"

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Only what begins as FLAC: the other entries take the rest.
    if (size < 4 || data[0] != 'f' || data[1] != 'L' || data[2] != 'a' || data[3] != 'C') return 0;
    fuzz_decode(data, size);
    return 0;
}
