// libFuzzer target: arbitrary bytes through the demo's data-file walk, in memory, as the bytes
// of an unpacked data file ("ALL." and on). The walk decides alone what Allegro's loader may see,
// so whatever it takes is then handed to the loader itself (through a file in memory-backed
// /dev/shm, as the loader reads only files), which must load it with a bitmap as object 0.
#include "app/assets.h"

#include <allegro.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

static std::string loader_file;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) abort();
    set_color_depth(32);
    loader_file = "/dev/shm/nuvola-fuzz-" + std::to_string(getpid()) + ".dat";
    atexit([] { unlink(loader_file.c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!assets::datafile_fault(data, size).empty()) return 0;
    FILE *f = fopen(loader_file.c_str(), "wb");
    if (!f) abort();
    fwrite("slh.", 1, 4, f);
    fwrite(data, 1, size, f);
    fclose(f);
    DATAFILE *dat = load_datafile(loader_file.c_str());
    if (!dat || dat[0].type != DAT_BITMAP || !dat[0].dat) {
        fprintf(stderr, "the walk took a data file that Allegro's loader then refused\n");
        abort();
    }
    unload_datafile(dat);
    return 0;
}
