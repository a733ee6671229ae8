// music: plays a music file through the music handle (audio/music.h): MP3, OGG Vorbis, OGG Opus,
// FLAC or WAV as its data shows, with keys for each control, its format, rate and channels, and the position
// against the length as a bar and in m:ss. Without a file it makes a tone with lame (before the
// window opens) and plays that MP3. Without a sound card it says so and decodes into memory
// instead, one buffer a frame, so the bar still moves.
// Keys: space pause/resume, L loop on/off, up/down volume, left/right pan, 0-9 seek to tenths,
// F fade out over 1.5 s and pause / resume fading in.
#include "common.h"
#include <nuvolagl/audio/music.h>
#include <nuvolagl/base/error.h>
#include <nuvolagl/present/present.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Bytes of 16-bit audio per stream buffer: about 0.19 s of stereo 44.1 kHz through the sound card;
// 1152 stereo sample frames (one MP3 frame) when decoding into memory, one buffer each frame.
static const int BUFFER_LEN = 32768;
static const int MEMORY_LEN = 1152 * 4;

// Writes a 20-second stereo 44.1 kHz 16-bit WAV of a tone that steps up two octaves in 16
// steps; true on success. At 128 kbit/s it makes an MP3 of ten 32768-byte blocks.
static bool write_tone_wav(const std::string &path)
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
static bool encode_with_lame(const std::string &wav, const std::string &mp3)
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

// What poll_music's result means.
static const char *poll_meaning(int poll)
{
    switch (poll) {
    case -1: return "not playing";
    case 0: return "playing";
    case 1: return "finished: the last sample has played out";
    case -2: return "damaged data: the sound stopped";
    case -3: return "starved: polled too late, the sound stopped";
    }
    return "?";
}

// Without a sound card the music decodes into memory; this counts the sample frames.
static void count_frames(void *ctx, const unsigned short *, int frames, int, int)
{
    *(long *)ctx += frames;
}

// Starts the music at vol and pan: through the sound card, or into memory without one.
static int start(MUSIC *music, bool sound, int vol, int pan, long *decoded)
{
    if (sound) return play_music(music, BUFFER_LEN, vol, pan);
    int r = play_music_memory(music, MEMORY_LEN, count_frames, decoded);
    if (r == 0) adjust_music(music, vol, pan);
    return r;
}

// m:ss of a count of sample frames at rate.
static std::string mm_ss(long frames, int rate)
{
    long s = rate > 0 ? frames / rate : 0;
    char t[32];
    snprintf(t, sizeof t, "%ld:%02ld", s / 60, s % 60);
    return t;
}

// A key pressed since the last frame (held keys repeat only through Allegro's key buffer).
static bool pressed(int scancode, bool *was)
{
    bool now = key[scancode] != 0;
    bool edge = now && !was[scancode];
    was[scancode] = now;
    return edge;
}

int main(int argc, char **argv)
{
    // start-up
    example_args a;
    int r = read_arguments(argc, argv, "music",
                            "Plays FILE (MP3, OGG Vorbis, OGG Opus, FLAC or WAV, told apart by its data), or a tone\n"
                            "made with lame when no file is given. Escape ends.\n"
                            "Space pause/resume, L loop, up/down volume, left/right pan, 0-9 seek to tenths, F fade out/in.",
                            "FILE.mp3|.ogg|.wav", &a);
    if (r >= 0) return r;

    // The tone, in a scratch directory removed at the end, made before the window opens.
    std::string dir, file = a.file ? a.file : "";
    if (!a.file) {
        char tmpl[] = "/tmp/nuvolagl-music-XXXXXX";
        if (!mkdtemp(tmpl)) return fail("cannot make a scratch directory for the tone");
        dir = tmpl;
        file = dir + "/tone.mp3";
        if (!write_tone_wav(dir + "/tone.wav")) return fail("cannot write the tone's WAV file");
        if (!encode_with_lame(dir + "/tone.wav", file)) return fail("cannot make the tone's MP3: lame did not run");
        unlink((dir + "/tone.wav").c_str());
    }
    BITMAP *frame = open_window(640, 480, 0, "music");
    if (!frame) return fail(toolkit_error);
    MUSIC *music = open_music_file(file.c_str());
    if (!music) return fail((std::string("cannot play ") + music_error()).c_str());

    // Sound before play; without a card, go on with a note rather than fail.
    // Allegro falls back to its silent driver when it finds no card; play then says so.
    bool sound = install_sound(DIGI_AUTODETECT, MIDI_NONE, NULL) == 0;
    std::string why = sound ? "" : allegro_error;
    long decoded = 0;
    int vol = 255, pan = 128;
    int play = sound ? start(music, true, vol, pan, &decoded) : -1;
    if (play != 0) {
        if (sound) why = music_error();
        if (why.rfind(file + ": ", 0) == 0) why.erase(0, file.size() + 2);  // the name is shown above
        sound = false;
        play = start(music, false, vol, pan, &decoded);
    }

    const long length = music_length(music);
    const int rate = music_freq(music);
    int poll = 0;
    bool paused = false, looping = false, was[KEY_MAX] = {};
    for (int n = 0;; n++) {
        // update
        if (pressed(KEY_SPACE, was)) {
            paused = !paused;
            paused ? pause_music(music) : resume_music(music);
        }
        if (pressed(KEY_F, was)) {
            // Out to a pause; back from silence up to the volume it had.
            if (!paused) {
                fade_out_music(music, 1500, 1);
            } else {
                adjust_music(music, 0, pan);
                resume_music(music);
                fade_music(music, vol, 1500);
            }
            paused = !paused;
        }
        if (pressed(KEY_L, was)) {
            looping = !looping;
            loop_music(music, looping ? -1 : 0);
        }
        if (pressed(KEY_I, was) && length > 0) {
            // An intro to one third, then the loop from there to two thirds (again: the whole music).
            long start, end;
            if (music_loop_points(music, &start, &end) == 0) set_music_loop_points(music, -1, -1);
            else set_music_loop_points(music, length / 3, length * 2 / 3);
        }
        int dv = (key[KEY_UP] ? 4 : 0) - (key[KEY_DOWN] ? 4 : 0), dp = (key[KEY_RIGHT] ? 4 : 0) - (key[KEY_LEFT] ? 4 : 0);
        if (dv || dp) {
            vol = vol + dv < 0 ? 0 : vol + dv > 255 ? 255 : vol + dv;
            pan = pan + dp < 0 ? 0 : pan + dp > 255 ? 255 : pan + dp;
            adjust_music(music, vol, pan);
        }
        for (int d = 0; d <= 9; d++)
            if (pressed(KEY_0 + d, was) && length > 0) {
                seek_music(music, length * d / 10);
                if (poll != 0) play = start(music, sound, vol, pan, &decoded), poll = 0;
            }
        if (poll == 0 || n == 0) poll = poll_music(music);  // once per frame while it plays
        if (poll == 1 && looping) poll = 0;
        long at = music_position(music);

        // draw
        clear_to_color(frame, makecol(24, 28, 40));
        textprintf_ex(frame, font, 20, 20, makecol(255, 255, 255), -1, "%s", get_filename(file.c_str()));
        textprintf_ex(frame, font, 20, 36, makecol(200, 200, 200), -1, "%s, %d Hz, %s", music_format(music), rate,
                      music_channels(music) == 2 ? "stereo" : "mono");
        rect(frame, 20, 200, 619, 240, makecol(200, 200, 200));
        if (length > 0) rectfill(frame, 22, 202, 22 + (int)(595LL * (at < length ? at : length) / length), 238,
                                 makecol(60, 190, 110));
        textprintf_ex(frame, font, 20, 250, makecol(255, 255, 255), -1, "%s / %s", mm_ss(at, rate).c_str(),
                      mm_ss(length, rate).c_str());
        textprintf_ex(frame, font, 20, 280, makecol(220, 220, 220), -1, "%s: %d", sound ? "play_music" : "play_music_memory",
                      play);
        textprintf_ex(frame, font, 20, 296, makecol(255, 255, 255), -1, "poll_music: %d (%s)", poll, poll_meaning(poll));
        textprintf_ex(frame, font, 20, 312, makecol(220, 220, 220), -1, "volume %d, pan %d%s%s", vol, pan,
                      paused ? ", paused" : "", looping ? ", looping" : "");
        long loop_start, loop_end;
        if (music_loop_points(music, &loop_start, &loop_end) == 0)
            textprintf_ex(frame, font, 20, 328, makecol(220, 220, 220), -1, "loop points %s to %s",
                          mm_ss(loop_start, rate).c_str(), mm_ss(loop_end, rate).c_str());
        if (!sound) {
            textprintf_ex(frame, font, 20, 340, makecol(250, 200, 80), -1,
                          "No sound card: %s.", why.empty() ? "Allegro's sound did not start" : why.c_str());
            textprintf_ex(frame, font, 20, 356, makecol(250, 200, 80), -1,
                          "Decoding into memory, one buffer a frame: %.1f s done (not heard).",
                          rate > 0 ? (double)decoded / rate : 0.0);
        }
        textout_ex(frame, font, "Space pause  L loop  I intro/loop  arrows volume/pan  0-9 seek  F fade  Esc quit", 20, 450,
                   makecol(160, 160, 160), -1);
        if (end_of_frame(n, frame)) break;
        show_frame(frame, 60, 0);
    }
    // end
    close_music(music);
    if (!dir.empty()) {
        unlink(file.c_str());
        rmdir(dir.c_str());
    }
    close_window();
    return exit_status();
}
END_OF_MAIN()
