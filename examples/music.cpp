// music: plays an MP3 file through open_mp3_file, play_mp3_file and poll_mp3_file, with a bar
// of the bytes fed so far and the last poll result. Without a file it makes a tone with lame.
// Without a sound card it says so and decodes into memory instead, so the bar still moves.
#include "audio/almp3.h"
#include "audio/mp3.h"
#include "examples/common.h"
#include "present/present.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

// Bytes of 16-bit audio per stream buffer: about 0.19 s through the sound card; one MP3 frame
// (1152 stereo sample frames) when decoding into memory, one buffer each frame.
static const int BUFFER_LEN = 32768;
static const int MEMORY_LEN = 1152 * 4;

// Writes a 20-second stereo 44.1 kHz 16-bit WAV of a tone that steps up two octaves in 16
// steps; true on success. At 128 kbit/s it makes an MP3 of ten 32768-byte blocks.
static bool scrivi_tono(const std::string &path)
{
    const int rate = 44100, frames = rate * 20;
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return false;
    auto le = [f](uint32_t v, int n) { for (int i = 0; i < n; i++) fputc((v >> (8 * i)) & 255, f); };
    fputs("RIFF", f); le(36 + frames * 4, 4); fputs("WAVEfmt ", f);
    le(16, 4); le(1, 2); le(2, 2); le(rate, 4); le(rate * 4, 4); le(4, 2); le(16, 2);
    fputs("data", f); le(frames * 4, 4);
    double phase = 0;
    for (int i = 0; i < frames; i++) {
        double hz = 220.0 * std::pow(2.0, (i / (rate * 5 / 4)) / 8.0);
        phase += 2 * M_PI * hz / rate;
        int s = (int)(8000 * std::sin(phase));
        le((uint16_t)s, 2);
        le((uint16_t)s, 2);
    }
    return fclose(f) == 0;
}

// Runs lame on wav into mp3 without a shell (from PATH, else /usr/bin); true when it succeeded.
static bool codifica(const std::string &wav, const std::string &mp3)
{
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        const char *argv[] = {"lame", "--quiet", "-b", "128", wav.c_str(), mp3.c_str(), nullptr};
        execvp("lame", (char **)argv);
        execv("/usr/bin/lame", (char **)argv);
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Bytes of the file read so far: its size less what is still on disk and in the buffer.
static long letti(PACKFILE *f, long size)
{
    long left = f->normal.todo + f->normal.buf_size;
    if (left < 0) left = 0;
    return left > size ? 0 : size - left;
}

// What poll_mp3_file's result means.
static const char *significato(int poll)
{
    switch (poll) {
    case -1: return "not playing";
    case 0: return "playing";
    case 1: return "finished: the last data has played out";
    case -2: return "corrupt frame: the sound stopped";
    case -3: return "starved: no refill came in time";
    }
    return "?";
}

// Without a sound card the stream decodes into memory; this counts the sample frames.
static void conta(void *ctx, const unsigned short *, int frames, int, int)
{
    *(long *)ctx += frames;
}

int main(int argc, char **argv)
{
    example_args a;
    int r = read_arguments(argc, argv, "music",
                           "Plays FILE.mp3, or a tone made with lame when no file is given. Escape ends.",
                           true, &a);
    if (r >= 0) return r;
    if (start_example("music") != 0) return 1;

    // The tone, in a scratch directory removed at the end.
    std::string dir, file = a.file ? a.file : "";
    if (!a.file) {
        char tmpl[] = "/tmp/nuvolagl-music-XXXXXX";
        if (!mkdtemp(tmpl)) return fail("cannot make a scratch directory for the tone");
        dir = tmpl;
        file = dir + "/tone.mp3";
        if (!scrivi_tono(dir + "/tone.wav")) return fail("cannot write the tone's WAV file");
        if (!codifica(dir + "/tone.wav", file)) return fail("cannot make the tone's MP3: lame did not run");
    }
    if (!exists(file.c_str())) return fail(("cannot open " + file + ": file not found").c_str());
    long size = (long)file_size_ex(file.c_str());

    // Sound before play; without a card, go on with a note rather than fail.
    // Allegro falls back to its silent driver when it finds no card, so check which one it took.
    bool sound = install_sound(DIGI_AUTODETECT, MIDI_NONE, NULL) == 0;
    std::string why = sound ? "" : allegro_error;
    if (sound && (!digi_driver || digi_driver->id == DIGI_NONE)) {
        sound = false;
        why = "Allegro found no digital sound driver";
    }
    MP3_HANDLE *mp3 = open_mp3_file(file.c_str());
    if (!mp3) return fail(("cannot play " + file + ": no MP3 frame in its first block").c_str());
    long decoded = 0;
    int play = sound ? play_mp3_file(mp3, BUFFER_LEN, 255, 128)
                     : almp3_play_mp3stream_memory(mp3->stream, MEMORY_LEN, conta, &decoded);

    int poll = -1;
    for (int n = 0;; n++) {
        if (poll == 0 || n == 0) poll = poll_mp3_file(mp3);  // once per frame while it plays
        long fed = letti(mp3->file, size);

        clear_to_color(buf, makecol(24, 28, 40));
        textprintf_ex(buf, font, 20, 20, makecol(255, 255, 255), -1, "%s", get_filename(file.c_str()));
        rect(buf, 20, 200, 619, 240, makecol(200, 200, 200));
        if (size > 0) rectfill(buf, 22, 202, 22 + (int)(595LL * fed / size), 238, makecol(60, 190, 110));
        textprintf_ex(buf, font, 20, 250, makecol(220, 220, 220), -1, "fed %ld of %ld bytes", fed, size);
        textprintf_ex(buf, font, 20, 280, makecol(220, 220, 220), -1, "play_mp3_file: %d", play);
        textprintf_ex(buf, font, 20, 296, makecol(255, 255, 255), -1, "poll_mp3_file: %d (%s)", poll,
                      significato(poll));
        if (!sound) {
            textprintf_ex(buf, font, 20, 340, makecol(250, 200, 80), -1,
                          "No sound card: %s.", why.empty() ? "Allegro's sound did not start" : why.c_str());
            textprintf_ex(buf, font, 20, 356, makecol(250, 200, 80), -1,
                          "Decoding into memory, one buffer a frame: %.1f s done (not heard).",
                          decoded / 44100.0);
        }
        textout_ex(buf, font, "Esc: quit", 20, 450, makecol(160, 160, 160), -1);
        if (end_of_frame(n, buf)) break;
        doublebuffering();
    }
    close_mp3_file(mp3);
    if (!dir.empty()) {
        unlink((dir + "/tone.wav").c_str());
        unlink(file.c_str());
        rmdir(dir.c_str());
    }
    return finish();
}
END_OF_MAIN()
