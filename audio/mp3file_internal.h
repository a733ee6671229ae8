// The music file layer's state and pure steps, for its own file, tests, examples and benchmarks.
// Not installed.
#pragma once

#include "mp3.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/types.h>

#include <cstring>

namespace music {

const int MP3_BLOCK = 32768;  // bytes read per block
const long MAX_FILE_BYTES = 2147483647L;  // the largest file opened: Allegro's pack_fseek takes an int

struct Background;  // the refill thread of a music played in the background (mp3file.cpp)

// What open_mp3_file and open_mp3_memory make: the caller's handle and where its data comes from.
struct Source {
    MP3_HANDLE handle;                // first, so that the caller's pointer is the record's
    char *filename;                   // the file, reopened to go back after a seek; null for memory
    const unsigned char *data;        // music in memory, else null
    long size;                        // its bytes
    long base;                        // byte where the audio starts, after any ID3v2 tag
    long at;                          // offset from base of the next byte the file gives
    Background *background;           // the refill thread and the lock it shares; null when polled only
};

// Bytes an ID3v2 tag takes at the start of head (n bytes seen), header and footer included;
// 0 when head holds none.
long id3v2_size(const unsigned char *head, long n);

// Keeps Allegro's loaded sound driver modules in memory at exit, so that a leak checker names what
// they leave allocated (audio_lsan.supp) instead of meeting frames from an unloaded module.
inline void keep_allegro_modules()
{
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *) {
            if (info->dlpi_name && std::strstr(info->dlpi_name, "/allegro/") && std::strstr(info->dlpi_name, "alleg-"))
                dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        nullptr);
}

}  // namespace music
