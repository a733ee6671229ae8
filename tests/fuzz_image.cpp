// libFuzzer targets for the picture loader, in memory. With FUZZ_BMP_HEADER the BMP header check
// alone: whatever it takes, the decoder must then read, at the size it found. With FUZZ_KIND
// ("PNG", "JPEG", "GIF") the checked decode of files read as that kind only, so that every run
// reaches its decoder. Otherwise the whole checked decode of any format. Sides are held to 128
// so that every run stays short.
#include "fx/image.h"
#include "fx/image_internal.h"
#include "base/error.h"

#include <allegro.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <zlib.h>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) abort();
    set_color_depth(32);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const int largest = 128;
#ifdef FUZZ_BMP_HEADER
    image::bmp_layout layout;
    if (!image::bmp_fault(data, size, largest, &layout).empty()) return 0;
    BITMAP *picture = image::decode(data, size, "fuzz.bmp", largest);
    if (!picture || picture->w != layout.width || picture->h != layout.height) {
        fprintf(stderr, "the header check took a BMP the decoder then refused: %s\n", toolkit_error);
        abort();
    }
    destroy_bitmap(picture);
#else
#ifdef FUZZ_KIND
    if (strcmp(image::kind_read_as(data, size), FUZZ_KIND) != 0) return 0;
    // A PNG's chunk CRCs made right again, so that mutated chunks reach the decoder.
    std::vector<uint8_t> fixed;
    if (!strcmp(FUZZ_KIND, "PNG")) {
        fixed.assign(data, data + size);
        for (size_t at = 8; at + 12 <= size;) {
            uint32_t n = uint32_t(data[at]) << 24 | data[at + 1] << 16 | data[at + 2] << 8 | data[at + 3];
            if (n > size - at - 12) break;
            uint32_t crc = (uint32_t)crc32(0, data + at + 4, n + 4);
            for (int i = 0; i < 4; i++) fixed[at + 8 + n + i] = uint8_t(crc >> (24 - 8 * i));
            at += 12 + (size_t)n;
        }
        data = fixed.data();
    }
#endif
    if (BITMAP *picture = image::decode(data, size, "fuzz", largest)) {
        if (BITMAP *keyed = alpha_to_mask(picture, 128)) destroy_bitmap(keyed);
        destroy_bitmap(picture);
    }
#endif
    return 0;
}
