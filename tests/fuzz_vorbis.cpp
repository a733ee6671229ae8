// libFuzzer target: arbitrary bytes opened as OGG Vorbis from memory, read to the end (at most
// MAX_SAMPLE_FRAMES), then a few seeks each followed by a read.
#include "audio/decoder_internal.h"

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Only what begins as OGG: the WAV entry takes the rest.
    if (size < 4 || data[0] != 'O' || data[1] != 'g' || data[2] != 'g' || data[3] != 'S') return 0;
    fuzz_decode(data, size);
    return 0;
}
