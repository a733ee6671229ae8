// Sound effects loaded whole (audio/sound.h): the music layer's handle opens the sound and plays it
// into memory, and its buffers are copied straight into an Allegro SAMPLE of the sound's exact
// length, which is known from the open. This file only calls the music layer; nothing calls back
// into it but the memory sink it hands to play_music_memory.
#include "audio/sound.h"
#include "audio/decoder_internal.h"
#include "audio/music.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

char error_line[512] = "";

void say(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vsnprintf(error_line, sizeof error_line, format, args);
    va_end(args);
}

const char *const MEMORY_NAME = "sound in memory";

// The music layer's line for the last failure, with data in memory called a sound.
void say_music_error()
{
    const char *line = music_error();
    static const char music_name[] = "music in memory";
    if (line && strncmp(line, music_name, sizeof music_name - 1) == 0)
        say("%s%s", MEMORY_NAME, line + sizeof music_name - 1);
    else
        say("%s", line && *line ? line : "cannot be read");
}

// Bytes of 16-bit audio per buffer of the play into memory: each buffer is copied into the SAMPLE
// at once, so its size only sets how many polls a sound takes.
const int BUFFER_LEN = 8192 * 4;

// Polls in a row that hand out nothing before the decode counts as stuck (an MP3 asks for one
// block of its file a poll; the layer itself refuses long stretches of bytes without sound).
const long MAX_POLLS_WITHOUT_SOUND = 1L << 20;

// Where the play into memory writes: the SAMPLE's data, its length and format.
struct Filling {
    unsigned short *data;
    long frames;    // the SAMPLE's length
    int channels, freq;
    long filled;    // sample frames written
    bool wrong;     // a buffer of another format, or more sound than the length
};

void into_sample(void *ctx, const unsigned short *samples, int frames, int channels, int freq)
{
    Filling *f = (Filling *)ctx;
    if (frames <= 0) return;
    if (channels != f->channels || freq != f->freq || frames > f->frames - f->filled) {
        f->wrong = true;
        return;
    }
    // Both are unsigned 16-bit with 0x8000 for silence, interleaved left and right.
    memcpy(f->data + (size_t)f->filled * (size_t)channels, samples, sizeof(unsigned short) * (size_t)frames * (size_t)channels);
    f->filled += frames;
}

// The whole of the opened music as a SAMPLE; null (with the line, name first) on failure. Closes
// the music.
SAMPLE *decode(MUSIC *music, const char *name)
{
    long frames = music_length(music);
    int channels = music_channels(music), freq = music_freq(music);
    SAMPLE *sample = nullptr;
    if (frames <= 0) {
        say("%s: holds no sound", name);
    } else if (channels < 1 || channels > 2 || freq <= 0) {
        say("%s: has %d channels at %d Hz, which a SAMPLE cannot hold", name, channels, freq);
    } else if (frames > SOUND_MAX_SAMPLES / channels) {
        say("%s: is %.1f s long (%ld sample frames of %s at %d Hz), more than a sound may hold (%ld samples)", name,
            (double)frames / freq, frames, channels == 2 ? "stereo" : "mono", freq, SOUND_MAX_SAMPLES);
    } else if (!(sample = create_sample(16, channels == 2, freq, (int)frames))) {
        say("%s: out of memory for %ld sample frames", name, frames);
    } else {
        Filling f = {(unsigned short *)sample->data, frames, channels, freq, 0, false};
        int result = play_music_memory(music, BUFFER_LEN, into_sample, &f);
        long idle = 0, before = 0;
        while (result == 0 && !f.wrong) {
            result = poll_music(music);
            idle = f.filled == before ? idle + 1 : 0;
            before = f.filled;
            if (idle > MAX_POLLS_WITHOUT_SOUND) break;
        }
        bool ok = false;
        if (result == -2 || result == -3 || (result == -1 && !f.wrong)) say_music_error();
        else if (f.wrong) say("%s: decoded into more sound, or another format, than its length of %ld sample frames", name, frames);
        else if (result == 0) say("%s: the decode stopped making sound after %ld sample frames", name, f.filled);
        else if (f.filled != frames) say("%s: decoded into %ld sample frames where its length is %ld", name, f.filled, frames);
        else ok = true;
        if (!ok) {
            destroy_sample(sample);
            sample = nullptr;
        }
    }
    close_music(music);
    return sample;
}

}  // namespace

extern "C" {

const char *sound_error(void)
{
    return error_line;
}

SAMPLE *load_sound(const char *filename)
{
    try {
        if (!filename || !*filename) {
            say("no file name given");
            return nullptr;
        }
        if (!system_driver) {
            // The music layer reads an MP3 file through Allegro's packed files.
            say("%s: Allegro is not started: call allegro_init before load_sound (load_sound_memory needs it not)", filename);
            return nullptr;
        }
        struct stat st;
        if (stat(filename, &st) != 0) {
            say("%s: %s", filename, errno == ENOENT ? "file not found" : strerror(errno));
            return nullptr;
        }
        std::string not_a_file = music::not_regular(st.st_mode, "a sound file");
        if (!not_a_file.empty()) {
            say("%s: %s", filename, not_a_file.c_str());
            return nullptr;
        }
        if (st.st_size == 0) {
            say("%s: is empty, not a sound file", filename);
            return nullptr;
        }
        MUSIC *music = open_music_file(filename);
        if (!music) {
            say_music_error();
            return nullptr;
        }
        return decode(music, filename);
    } catch (...) {
        say("%s: out of memory", filename);
        return nullptr;
    }
}

SAMPLE *load_sound_memory(const void *data, long size)
{
    try {
        if (!data || size <= 0) {
            say("%s: is empty, not a sound", MEMORY_NAME);
            return nullptr;
        }
        MUSIC *music = open_music_memory(data, size);
        if (!music) {
            say_music_error();
            return nullptr;
        }
        return decode(music, MEMORY_NAME);
    } catch (...) {
        say("%s: out of memory", MEMORY_NAME);
        return nullptr;
    }
}

}  // extern "C"
