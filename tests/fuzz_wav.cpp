// libFuzzer target: arbitrary bytes behind a "RIFF....WAVE" start, opened from memory, read to the
// end (at most MAX_SAMPLE_FRAMES), then a few seeks each followed by a read.
#include "audio/decoder_internal.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The first 12 bytes are taken as given, so that the fuzzer spends its time on the chunks.
    std::vector<uint8_t> file(12 + size);
    memcpy(file.data(), "RIFF\0\0\0\0WAVE", 12);
    if (size) memcpy(file.data() + 12, data, size);
    fuzz_decode(file.data(), file.size());
    return 0;
}
