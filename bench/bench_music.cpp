// Music benchmarks: open time, median seek time over 20 random seeks and poll cost per 60 fps frame
// for a 10-minute 128 kbit/s file, beside bare libmpg123 decoding in the same run; and a 60 s stereo
// 44.1 kHz 128 kbit/s file decoded as fast as possible through
// create / refill / poll into memory, against bare libmpg123 feed-mode decoding of the same file in
// memory (alternating, in the same run) and against the mpg123 command-line decoder; and the CPU
// share of playing the minute in a 60 fps frame loop through Allegro's ALSA driver (into ALSA's
// null device, so run it under xvfb-run for Allegro's timer); and the CPU per second of music of
// the background refill against polling, in the same run.
#include "audio/music_internal.h"

#include <allegro.h>
#include <benchmark/benchmark.h>
#include <mpg123.h>

#include <algorithm>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifdef HAVE_SDL2_MIXER
#include <SDL.h>
#include <SDL_mixer.h>
#endif

#include <sys/resource.h>
#include <unistd.h>

namespace {

const int BLOCK = 32768;
const double SECONDS = 60.0;

std::string dir;
std::string mp3_path;
std::vector<unsigned char> mp3_data;

// Writes the 60 s 440 Hz stereo tone and encodes it with lame, once.
bool make_file()
{
    if (!mp3_path.empty()) return true;
    char tmpl[] = "/tmp/nuvola-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return false;
    dir = tmpl;
    std::string cmd = "sox -n -r 44100 -c 2 -b 16 " + dir + "/long.wav synth 60 sine 440 vol 0.5 && lame --quiet -b 128 " +
                      dir + "/long.wav " + dir + "/long.mp3";
    if (system(cmd.c_str()) != 0) return false;
    mp3_path = dir + "/long.mp3";
    FILE *f = fopen(mp3_path.c_str(), "rb");
    if (!f) return false;
    unsigned char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) mp3_data.insert(mp3_data.end(), buf, buf + n);
    fclose(f);
    return true;
}

void count_sink(void *ctx, const unsigned short *samples, int frames, int channels, int)
{
    long *total = (long *)ctx;
    *total += frames + samples[frames * channels - 1];  // reads the buffer so it cannot be skipped
}

// Decodes the whole file through the stream's block refills into memory; sample frames out.
long decode_in_memory(int buffer_len)
{
    ALMP3_MP3STREAM *s = almp3_create_mp3stream(mp3_data.data(), BLOCK, FALSE);
    if (!s) return -1;
    long total = 0;
    size_t at = BLOCK;
    almp3_play_mp3stream_memory(s, buffer_len, count_sink, &total);
    for (;;) {
        unsigned char *buf = (unsigned char *)almp3_get_mp3stream_buffer(s);
        if (buf) {
            size_t n = mp3_data.size() - at < (size_t)BLOCK ? mp3_data.size() - at : (size_t)BLOCK;
            memcpy(buf, mp3_data.data() + at, n);
            at += n;
            almp3_free_mp3stream_buffer(s, n == (size_t)BLOCK ? -1 : (int)n);
        }
        if (almp3_poll_mp3stream(s) != 0) break;
    }
    almp3_destroy_mp3stream(s);
    return total;
}

// The layer: real-time factor of decoding the minute, buffers of 8 frames (36864 bytes).
void BM_LayerDecode(benchmark::State &state)
{
    if (!make_file()) return state.SkipWithError("could not make the 60 s file (sox, lame)");
    for (auto _ : state) benchmark::DoNotOptimize(decode_in_memory(8 * 1152 * 4));
    state.counters["realtime_x"] =
        benchmark::Counter(SECONDS * state.iterations(), benchmark::Counter::kIsRate);
}

// A bare libmpg123 feed-mode decoder as a plain program would set it up: quiet, signed 16-bit
// at any rate, mono or stereo (the layer's formats), fed in BLOCK-byte pieces. Null on failure.
mpg123_handle *bare_open()
{
    static bool ready = mpg123_init() == MPG123_OK;
    if (!ready) return nullptr;
    mpg123_handle *mh = mpg123_new(nullptr, nullptr);
    if (!mh) return nullptr;
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    mpg123_format_none(mh);
    const long *rates = nullptr;
    size_t nrates = 0;
    mpg123_rates(&rates, &nrates);
    for (size_t i = 0; i < nrates; i++) mpg123_format(mh, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    if (mpg123_open_feed(mh) != MPG123_OK) {
        mpg123_delete(mh);
        return nullptr;
    }
    return mh;
}

// Feeds the next block of the file at *at; false when the file is all fed.
bool bare_feed(mpg123_handle *mh, size_t *at)
{
    if (*at >= mp3_data.size()) return false;
    size_t n = std::min((size_t)BLOCK, mp3_data.size() - *at);
    mpg123_feed(mh, mp3_data.data() + *at, n);
    *at += n;
    return true;
}

// Answers a decode status that brought no sound: takes a new format, or feeds the next block when
// libmpg123 needs more. False when decoding is over: the file is all fed, or an error.
bool bare_next(mpg123_handle *mh, int r, int *channels, size_t *at)
{
    if (r == MPG123_NEW_FORMAT) {
        long rate;
        int enc;
        mpg123_getformat(mh, &rate, channels, &enc);
        return true;
    }
    if (r == MPG123_NEED_MORE) return bare_feed(mh, at);
    return r == MPG123_OK;
}

// Bare libmpg123, frame by frame: each decoded frame stays in libmpg123's buffer (no copy), its
// last sample is read. Sample frames out (plus the samples read), -1 on failure.
long bare_decode_frame()
{
    mpg123_handle *mh = bare_open();
    if (!mh) return -1;
    long total = 0;
    int channels = 2;
    size_t at = 0;
    for (;;) {
        off_t num = 0;
        unsigned char *audio = nullptr;
        size_t bytes = 0;
        int r = mpg123_decode_frame(mh, &num, &audio, &bytes);
        if (r == MPG123_OK && bytes >= 2) {
            const short *pcm = (const short *)audio;
            total += (long)(bytes / 2 / channels) + pcm[bytes / 2 - 1];
        } else if (!bare_next(mh, r, &channels, &at)) {
            break;
        }
    }
    mpg123_delete(mh);
    return total;
}

// Bare libmpg123 through mpg123_read into a caller's buffer of buffer_len bytes, whose last sample
// is read each time. Sample frames out (plus the samples read), -1 on failure.
long bare_read(int buffer_len)
{
    mpg123_handle *mh = bare_open();
    if (!mh) return -1;
    std::vector<short> buf((size_t)buffer_len / 2);
    long total = 0;
    int channels = 2;
    size_t at = 0;
    for (;;) {
        size_t done = 0;
        int r = mpg123_read(mh, (unsigned char *)buf.data(), (size_t)buffer_len, &done);
        if (done >= 2) total += (long)(done / 2 / channels) + buf[done / 2 - 1];
        if (r != MPG123_OK && !bare_next(mh, r, &channels, &at)) break;
    }
    mpg123_delete(mh);
    return total;
}

// Seconds one call of f takes.
template <class F> double seconds_of(F f)
{
    auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(f());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string summary;  // the layer-against-bare line, printed after the table

// The layer against bare libmpg123 feed-mode decoding of the same file in memory: the three decode
// the minute in turn, REPS times, and the medians give real-time factors and the layer's ratio to
// the faster bare form.
void BM_LayerAgainstBare(benchmark::State &state)
{
    if (!make_file()) return state.SkipWithError("could not make the 60 s file (sox, lame)");
    const int REPS = 21, LEN = 8 * 1152 * 4;
    std::vector<double> layer, frame, read;
    for (auto _ : state) {
        for (int i = 0; i < REPS; i++) {
            layer.push_back(seconds_of([&] { return decode_in_memory(LEN); }));
            frame.push_back(seconds_of(bare_decode_frame));
            read.push_back(seconds_of([&] { return bare_read(LEN); }));
        }
    }
    double l = SECONDS / median(layer), f = SECONDS / median(frame), r = SECONDS / median(read);
    double bare = std::max(f, r);
    state.counters["layer_x"] = l;
    state.counters["bare_frame_x"] = f;
    state.counters["bare_read_x"] = r;
    state.counters["ratio"] = l / bare;
    char line[256];
    snprintf(line, sizeof line,
             "MP3 layer: %.0fx real time, bare libmpg123 feed mode %.0fx (%s; the other form %.0fx), ratio %.2f (target 0.9)\n",
             l, bare, f >= r ? "mpg123_decode_frame" : "mpg123_read", std::min(f, r), l / bare);
    summary = line;
}

// The mpg123 command-line decoder on the same file, writing raw samples to /dev/null.
void BM_Mpg123Cli(benchmark::State &state)
{
    if (!make_file()) return state.SkipWithError("could not make the 60 s file (sox, lame)");
    std::string cmd = "mpg123 -q -s " + mp3_path + " > /dev/null";
    for (auto _ : state)
        if (system(cmd.c_str()) != 0) return state.SkipWithError("mpg123 failed");
    state.counters["realtime_x"] =
        benchmark::Counter(SECONDS * state.iterations(), benchmark::Counter::kIsRate);
}

bool allegro_with_timer = false;  // Allegro started on a display, with its timer

double cpu_seconds()
{
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// One minute of music in a 60 fps frame loop (open, play, poll every frame, close) through
// Allegro's ALSA driver into ALSA's null device. Reports the process's CPU share (our polls plus
// Allegro's mixer thread) and the share spent inside poll_mp3_file.
void BM_PlayMinuteAt60fps(benchmark::State &state)
{
    if (!make_file()) return state.SkipWithError("could not make the 60 s file (sox, lame)");
    std::string conf = dir + "/asound.conf";
    FILE *f = fopen(conf.c_str(), "w");
    fprintf(f, "pcm.nuvola_null { type plug slave { pcm { type null } format S16_LE rate 44100 channels 2 } }\n");
    fclose(f);
    setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
    if (!allegro_with_timer) return state.SkipWithError("Allegro with its timer did not start (run under xvfb-run)");
    set_config_string("sound", "alsa_device", "nuvola_null");
    set_config_int("sound", "alsa_fragsize", 441);  // the null device takes one fragment per driver tick
    if (install_sound(DIGI_ALSA, MIDI_NONE, NULL) != 0) return state.SkipWithError("Allegro's ALSA driver did not start");
    double in_poll = 0, wall = 0, cpu = 0;
    int frames = 0, last = 0;
    for (auto _ : state) {
        MP3_HANDLE *mp3 = open_mp3_file(mp3_path.c_str());
        if (!mp3) return state.SkipWithError("open_mp3_file failed");
        play_mp3_file(mp3, 8 * 1152 * 4, 255, 128);
        auto start = std::chrono::steady_clock::now();
        double cpu0 = cpu_seconds();
        for (frames = 0; frames < 60 * 60; frames++) {
            auto t0 = std::chrono::steady_clock::now();
            last = poll_mp3_file(mp3);
            auto t1 = std::chrono::steady_clock::now();
            in_poll += std::chrono::duration<double>(t1 - t0).count();
            if (last != 0) break;
            auto next = start + std::chrono::microseconds((long)((frames + 1) * 1e6 / 60));
            double wait = std::chrono::duration<double>(next - std::chrono::steady_clock::now()).count();
            if (wait > 0) usleep((useconds_t)(wait * 1e6));
        }
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpu += cpu_seconds() - cpu0;
        close_mp3_file(mp3);
    }
    remove_sound();
    state.counters["cpu_share_pct"] = 100.0 * cpu / wall;
    state.counters["poll_share_pct"] = 100.0 * in_poll / wall;
    state.counters["frames"] = frames;
    state.counters["last_poll"] = last;
}

std::string background_summary;  // the background-against-polling line, printed after the table

// CPU per second of music played through Allegro's ALSA driver into ALSA's null device (where
// Allegro's mixer runs about 2.3 times faster than real time, so seconds of music, not of the
// clock, are counted): the 60 fps frame loop polling the music itself, against the music refilled
// by its background thread (the loop still polls, for the results). 20 s of music a run, the two
// ways taking turns, three runs each; CPU of the whole process (the mixer's thread included).
void BM_BackgroundAgainstPolling(benchmark::State &state)
{
    if (!make_file()) return state.SkipWithError("could not make the 60 s file (sox, lame)");
    std::string conf = dir + "/asound.conf";
    FILE *f = fopen(conf.c_str(), "w");
    fprintf(f, "pcm.nuvola_null { type plug slave { pcm { type null } format S16_LE rate 44100 channels 2 } }\n");
    fclose(f);
    setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
    if (!allegro_with_timer) return state.SkipWithError("Allegro with its timer did not start (run under xvfb-run)");
    set_config_string("sound", "alsa_device", "nuvola_null");
    if (install_sound(DIGI_ALSA, MIDI_NONE, NULL) != 0) return state.SkipWithError("Allegro's ALSA driver did not start");
    const long MUSIC = 20 * 44100;
    double cpu[2] = {0, 0}, music[2] = {0, 0};
    for (auto _ : state) {
        for (int run = 0; run < 6; run++) {
            int background = run % 2;
            MP3_HANDLE *mp3 = open_mp3_file(mp3_path.c_str());
            if (!mp3) return state.SkipWithError("open_mp3_file failed");
            if (background) background_mp3_file(mp3, 1);
            play_mp3_file(mp3, 8 * 1152 * 4, 255, 128);
            double cpu0 = cpu_seconds();
            auto start = std::chrono::steady_clock::now();
            long at = 0;
            for (int frame = 0; at < MUSIC && frame < 60 * 60; frame++) {
                if (poll_mp3_file(mp3) != 0) break;
                at = mp3_file_position(mp3);
                auto next = start + std::chrono::microseconds((long)((frame + 1) * 1e6 / 60));
                double wait = std::chrono::duration<double>(next - std::chrono::steady_clock::now()).count();
                if (wait > 0) usleep((useconds_t)(wait * 1e6));
            }
            cpu[background] += cpu_seconds() - cpu0;
            music[background] += at / 44100.0;
            close_mp3_file(mp3);
        }
    }
    remove_sound();
    double polled_ms = 1e3 * cpu[0] / music[0], background_ms = 1e3 * cpu[1] / music[1];
    state.counters["polled_cpu_ms_per_s"] = polled_ms;
    state.counters["background_cpu_ms_per_s"] = background_ms;
    char line[256];
    snprintf(line, sizeof line,
             "Music through Allegro: %.2f ms of CPU per second of music polled from a 60 fps loop, %.2f ms refilled in the "
             "background (ratio %.2f; 3 x 20 s of music each, taking turns)\n",
             polled_ms, background_ms, background_ms / polled_ms);
    background_summary = line;
}

std::string ten_minutes;  // the 10-minute file, made once, with its LAME/Info header
std::string ten_bare;     // the same music without the header

bool make_ten_minutes()
{
    if (!ten_minutes.empty()) return true;
    if (!make_file()) return false;
    std::string cmd = "sox -n -r 44100 -c 2 -b 16 " + dir + "/ten.wav synth 600 sine 220-880 vol 0.5 && lame --quiet -b 128 " +
                      dir + "/ten.wav " + dir + "/ten.mp3 && lame --quiet -b 128 -t " + dir + "/ten.wav " + dir +
                      "/ten_bare.mp3 && rm " + dir + "/ten.wav";
    if (system(cmd.c_str()) != 0) return false;
    ten_minutes = dir + "/ten.mp3";
    ten_bare = dir + "/ten_bare.mp3";
    return true;
}

std::string open_summary;  // the open and seek line, printed after the table

// Milliseconds since t0.
double ms_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() * 1e3;
}

// Opening the 10-minute file with and without its Info header (median of 21 opens each, after one
// first open), and seek plus the first buffer decoded there into memory (median of 100), beside
// SDL2_mixer's Mix_LoadMUS and Mix_SetMusicPosition on the same file when the bench was built with it.
void BM_OpenAndSeek(benchmark::State &state)
{
    if (!make_ten_minutes()) return state.SkipWithError("could not make the 10-minute file (sox, lame)");
    std::vector<double> with_info, without_info, seeks, sdl_opens, sdl_seeks;
    double first_open = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        MP3_HANDLE *mp3 = open_mp3_file(ten_minutes.c_str());
        first_open = ms_since(t0);
        close_mp3_file(mp3);
        for (int i = 0; i < 21; i++) {
            t0 = std::chrono::steady_clock::now();
            mp3 = open_mp3_file(ten_minutes.c_str());
            with_info.push_back(ms_since(t0));
            if (!mp3) return state.SkipWithError("open_mp3_file failed");
            close_mp3_file(mp3);
            t0 = std::chrono::steady_clock::now();
            mp3 = open_mp3_file(ten_bare.c_str());
            without_info.push_back(ms_since(t0));
            if (!mp3) return state.SkipWithError("open_mp3_file failed");
            close_mp3_file(mp3);
        }
        mp3 = open_mp3_file(ten_minutes.c_str());
        long total = 0, length = mp3_file_length(mp3);
        almp3_play_mp3stream_memory(mp3->stream, 1152 * 4, count_sink, &total);
        unsigned x = 2024u;
        for (int i = 0; i < 100; i++) {
            x = x * 1103515245u + 12345u;
            long frame = (long)((x >> 8) % (unsigned)length);
            t0 = std::chrono::steady_clock::now();
            seek_mp3_file(mp3, frame);
            poll_mp3_file(mp3);
            seeks.push_back(ms_since(t0));
        }
        close_mp3_file(mp3);
#ifdef HAVE_SDL2_MIXER
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        if (SDL_Init(SDL_INIT_AUDIO) == 0 && Mix_Init(MIX_INIT_MP3) && Mix_OpenAudio(44100, AUDIO_S16SYS, 2, 1024) == 0) {
            for (int i = 0; i < 21; i++) {
                t0 = std::chrono::steady_clock::now();
                Mix_Music *music = Mix_LoadMUS(ten_minutes.c_str());
                sdl_opens.push_back(ms_since(t0));
                if (!music) break;
                if (i == 20) {
                    Mix_PlayMusic(music, 0);
                    x = 2024u;
                    for (int k = 0; k < 100; k++) {
                        x = x * 1103515245u + 12345u;
                        double seconds = (double)((x >> 8) % (unsigned)length) / 44100;
                        t0 = std::chrono::steady_clock::now();
                        Mix_SetMusicPosition(seconds);
                        sdl_seeks.push_back(ms_since(t0));
                    }
                    Mix_HaltMusic();
                }
                Mix_FreeMusic(music);
            }
            Mix_CloseAudio();
        }
        Mix_Quit();
        SDL_Quit();
#endif
    }
    char line[600];
    int n = snprintf(line, sizeof line,
                     "10-minute file: open %.3f ms with its Info header, %.1f ms without (medians of 21; the first open "
                     "in the process %.1f ms); seek plus the first buffer there %.3f ms (median of 100)",
                     median(with_info), median(without_info), first_open, median(seeks));
    if (!sdl_opens.empty())
        snprintf(line + n, sizeof line - (size_t)n,
                 "; SDL2_mixer: Mix_LoadMUS %.3f ms, Mix_SetMusicPosition %.3f ms (its first buffer is decoded later, "
                 "in its audio thread)\n",
                 median(sdl_opens), sdl_seeks.empty() ? 0.0 : median(sdl_seeks));
    else
        snprintf(line + n, sizeof line - (size_t)n, "; SDL2_mixer not built in\n");
    open_summary = line;
    state.counters["open_info_ms"] = median(with_info);
    state.counters["open_bare_ms"] = median(without_info);
}

std::string ten_summary;  // the 10-minute line, printed after the table

// The 10-minute file: open_mp3_file (with its header scan), 20 seeks to random frames each followed
// by the poll that decodes the first buffer there (into memory), and the cost of one frame's poll
// over the first 60 s decoded one 1152-frame buffer a frame, against bare libmpg123 decoding the
// same 1152 frames from its feed.
void BM_TenMinutes(benchmark::State &state)
{
    if (!make_ten_minutes()) return state.SkipWithError("could not make the 10-minute file (sox, lame)");
    std::vector<double> opens, seeks, polls, bare_polls;
    for (auto _ : state) {
        for (int rep = 0; rep < 5; rep++) {
            auto t0 = std::chrono::steady_clock::now();
            MP3_HANDLE *mp3 = open_mp3_file(ten_minutes.c_str());
            opens.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
            if (!mp3) return state.SkipWithError("open_mp3_file failed");
            long total = 0;
            almp3_play_mp3stream_memory(mp3->stream, 1152 * 4, count_sink, &total);
            for (int f = 0; f < 60 * 44100 / 1152; f++) {
                auto p0 = std::chrono::steady_clock::now();
                poll_mp3_file(mp3);
                polls.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - p0).count());
            }
            unsigned x = 2024u + rep;
            long length = mp3_file_length(mp3);
            for (int i = 0; i < 20; i++) {
                x = x * 1103515245u + 12345u;
                long frame = (long)((x >> 8) % (unsigned)length);
                auto s0 = std::chrono::steady_clock::now();
                seek_mp3_file(mp3, frame);
                poll_mp3_file(mp3);
                seeks.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - s0).count());
            }
            close_mp3_file(mp3);
        }
        // Bare libmpg123 on the same file read whole into memory, fed in blocks, 1152 frames a call.
        std::vector<unsigned char> data;
        FILE *f = fopen(ten_minutes.c_str(), "rb");
        unsigned char b[65536];
        size_t n;
        while (f && (n = fread(b, 1, sizeof b, f)) > 0) data.insert(data.end(), b, b + n);
        if (f) fclose(f);
        mpg123_handle *mh = bare_open();
        if (!mh) return state.SkipWithError("libmpg123 did not start");
        std::vector<short> out(1152 * 2);
        size_t at = 0;
        for (int i = 0; i < 5 * 60 * 44100 / 1152; i++) {
            auto p0 = std::chrono::steady_clock::now();
            size_t got = 0, want = out.size() * 2;
            while (got < want) {
                size_t done = 0;
                int r = mpg123_read(mh, (unsigned char *)out.data() + got, want - got, &done);
                got += done;
                if (r == MPG123_NEED_MORE) {
                    size_t k = std::min((size_t)BLOCK, data.size() - at);
                    if (!k) break;
                    mpg123_feed(mh, data.data() + at, k);
                    at += k;
                } else if (r != MPG123_OK && r != MPG123_NEW_FORMAT) {
                    break;
                }
            }
            bare_polls.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - p0).count());
            benchmark::DoNotOptimize(out[got / 2 > 0 ? got / 2 - 1 : 0]);
        }
        mpg123_delete(mh);
    }
    double open_ms = median(opens) * 1e3, seek_ms = median(seeks) * 1e3;
    double poll_us = median(polls) * 1e6, bare_us = median(bare_polls) * 1e6;
    state.counters["open_ms"] = open_ms;
    state.counters["seek_ms"] = seek_ms;
    state.counters["poll_us"] = poll_us;
    state.counters["bare_us"] = bare_us;
    char line[320];
    snprintf(line, sizeof line,
             "10-minute 128 kbit/s file: open %.1f ms (median of 5), seek %.2f ms (median of 100: 20 random seeks x 5, "
             "each with the poll that decodes there), poll %.1f us per frame of 1152 sample frames, bare libmpg123 %.1f us "
             "for the same (ratio %.2f)\n",
             open_ms, seek_ms, poll_us, bare_us, bare_us / poll_us);
    ten_summary = line;
}

}  // namespace

BENCHMARK(BM_OpenAndSeek)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_TenMinutes)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_LayerAgainstBare)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_LayerDecode)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_Mpg123Cli)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_LayerDecode)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3)->Name("BM_LayerDecode_again");
BENCHMARK(BM_PlayMinuteAt60fps)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_BackgroundAgainstPolling)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    // The file routines read through Allegro's packed-file layer; playing needs its timer (a display).
    allegro_with_timer = install_allegro(SYSTEM_AUTODETECT, &errno, atexit) == 0 && install_timer() == 0;
    if (!allegro_with_timer && !system_driver && install_allegro(SYSTEM_NONE, &errno, atexit) != 0) return 1;
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fputs(open_summary.c_str(), stdout);
    fputs(ten_summary.c_str(), stdout);
    fputs(summary.c_str(), stdout);
    fputs(background_summary.c_str(), stdout);
    return 0;
}
