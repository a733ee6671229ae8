// libFuzzer target: arbitrary bytes through the demo's data-file walk, in memory, as the bytes
// of an unpacked data file ("ALL." and on). The walk decides alone what Allegro's loader may see.
#include "app/assets.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    assets::datafile_fault(data, size);
    return 0;
}
