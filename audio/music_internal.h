// The music handle's state and pure steps (audio/music.cpp), for its own file, tests and benchmarks.
// Not installed.
#pragma once

#include "music.h"
#include "audio/decoder.h"
#include "audio/loop_tags.h"
#include "audio/output_internal.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/types.h>

#include <cstring>
#include <memory>
#include <string>

namespace music {

const int MP3_BLOCK = 32768;  // bytes read per block
const long MAX_FILE_BYTES = 2147483647L;  // the largest file opened: Allegro's pack_fseek takes an int

struct Background;  // the refill thread of a music played in the background (music.cpp)

// What the opens make: the caller's handle (MUSIC and MP3_HANDLE both point at the record) and
// where its sound comes from. An MP3 is the design's record: the file read in blocks that feed the
// decoding stream, whose output plays it; any other format is a decoder reading its own bytes,
// played by the record's own output.
struct Music {
    MP3_HANDLE handle = {};           // first, so that the caller's pointer is the record's
    const char *format = "";          // "MP3", "OGG Vorbis", "WAV"
    std::string name;                 // the file, reopened to go back after a seek; "music in memory"
    bool from_file = false;
    // MP3
    const unsigned char *data = nullptr;  // music in memory, else null
    long size = 0;                    // its bytes
    long base = 0;                    // byte where the audio starts, after any ID3v2 tag
    long at = 0;                      // offset from base of the next byte the file gives
    LoopTags loop_tags;               // the loop keys of the ID3v2 tag's TXXX frames
    // The other formats.
    std::unique_ptr<Decoder> decoder;
    Output output = {};
    Background *background = nullptr; // the refill thread and the lock it shares; null when polled only
    bool background_on_play = false;  // a play through Allegro starts the refill thread (MUSIC opens)
};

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
