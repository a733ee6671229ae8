// The CPU of playing music in real time from a 60 fps frame loop: the toolkit (Allegro 4's ALSA
// driver and mixer, the decoding stream, polled or refilled in the background) against SDL2_mixer
// (SDL2's ALSA backend), side by side in one run, each way in a child process of its own.
//
// The sound sink keeps real time for both: ALSA's `file` plugin (on its null device) writes what
// the program plays into a FIFO, and this process drains the FIFO at exactly 44100 stereo 16-bit
// sample frames a second of its steady clock from the first byte on (one page of pipe
// per mixer step of slack, 16 KiB). The player's writes block once it is that far ahead, as a sound
// card's would: no mixer runs ahead of real time (ALSA's null device or /dev/null let Allegro's mixer
// run about 2.3 times faster). Both programs open the same "default" PCM, written as an asound
// config (ALSA_CONFIG_PATH) for the child: plug (to S16_LE, 44.1 kHz, stereo) on file on null.
//
// Each child plays the music for a warm-up second, then measures its own CPU (user + system, all
// threads, getrusage) and each thread's (its CPU clock, and its voluntary context switches:
// wakeups) over NUVOLA_RT_SECONDS seconds (default 60; 10 for a quick run) of the frame loop, and
// how far the music went meanwhile (the real-time check: 1.00 music seconds per second).
//
//   xvfb-run -a bench/bench_realtime [mode ...]       (Allegro 4 needs its timer, so a display)
//
// Modes (all by default but the experiments; the table shows CPU ms per second of music and the
// ratio to SDL2_mixer's MP3):
//   allegro-idle      Allegro with its timer, no sound: the floor every toolkit program pays
//   allegro-silent    and Allegro's sound installed into the sink, nothing playing
//   allegro-stream    Allegro's own audio stream fed decoded PCM by memcpy (no decoding, no toolkit)
//   toolkit-mp3       open_mp3_file, play_mp3_file, poll_mp3_file every frame
//   toolkit-mp3-bg    the same with background_mp3_file(m, 1) (the loop still polls, for the results)
//   toolkit-ogg, toolkit-wav   open_music_file, play_music (in the background by default), poll_music
//   sdl-silent        SDL2_mixer's Mix_OpenAudio, nothing playing
//   sdl-mp3, sdl-ogg, sdl-wav  Mix_LoadMUS + Mix_PlayMusic; the loop asks Mix_PlayingMusic
//
// Other settings, for experiments (read by the children):
//   NUVOLA_RT_ROUNDS=n     rounds of all modes taking turns (medians reported; default 1)
//   NUVOLA_RT_BUFLEN=b     the toolkit's buffer_len (default 32768, as the README's example)
//   NUVOLA_RT_CHUNK=n      SDL2_mixer's chunk size in sample frames (default 2048)
//   NUVOLA_RT_QUALITY=q    set_mixer_quality(q) after install_sound (Allegro's default is 2)
//   NUVOLA_RT_FRAGSIZE=n, NUVOLA_RT_NUMFRAGS=n   Allegro's [sound] alsa_fragsize / alsa_numfrags
//   NUVOLA_RT_VOICES=n     reserve_voices(n, 0) before install_sound
//   NUVOLA_RT_SLACK_US=n   timer slack (microseconds) for the threads the player starts
//   NUVOLA_RT_SINK=fifo|clock|both   which sinks (default both)
//   NUVOLA_RT_THREADS=1    print each thread's CPU and wakeups
#include "audio/mp3.h"
#ifdef HAVE_MUSIC_LAYER
#include "audio/music.h"
#endif

#include <allegro.h>

#ifdef HAVE_SDL2_MIXER
#include <SDL.h>
#include <SDL_mixer.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

const int RATE = 44100;
const int BYTES_PER_SECOND = RATE * 4;  // stereo 16-bit
const double WARM_UP = 1.0;             // seconds played before measuring
const int PIPE_BYTES = 16384;           // the sink's slack: four mixer steps of 1024 sample frames

double env_double(const char *name, double fallback)
{
    const char *v = getenv(name);
    return v && *v ? atof(v) : fallback;
}

int env_int(const char *name, int fallback)
{
    const char *v = getenv(name);
    return v && *v ? atoi(v) : fallback;
}

double seconds_now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void sleep_until(double t)
{
    timespec ts;
    ts.tv_sec = (time_t)t;
    ts.tv_nsec = (long)((t - (double)ts.tv_sec) * 1e9);
    // steady_clock is CLOCK_MONOTONIC on Linux.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

bool run(const std::string &cmd)
{
    return system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

// ---------------------------------------------------------------------------------------------
// The child: one way of playing, measured.

double process_cpu()
{
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return (double)u.ru_utime.tv_sec + (double)u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double process_user()
{
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return (double)u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6;
}

std::vector<int> thread_ids()
{
    std::vector<int> ids;
    DIR *d = opendir("/proc/self/task");
    if (!d) return ids;
    while (dirent *e = readdir(d))
        if (e->d_name[0] != '.') ids.push_back(atoi(e->d_name));
    closedir(d);
    std::sort(ids.begin(), ids.end());
    return ids;
}

// A thread's CPU clock (the kernel's per-thread CPU clock id for a thread id of this process).
double thread_cpu(int tid)
{
    clockid_t id = (clockid_t)((~(unsigned)tid << 3) | 6);
    timespec ts;
    if (clock_gettime(id, &ts) != 0) return 0;
    return (double)ts.tv_sec + ts.tv_nsec / 1e9;
}

long thread_wakeups(int tid)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/self/task/%d/status", tid);
    FILE *f = fopen(path, "r");
    if (!f) return 0;
    char line[256];
    long n = 0;
    while (fgets(line, sizeof line, f))
        if (sscanf(line, "voluntary_ctxt_switches: %ld", &n) == 1) break;
    fclose(f);
    return n;
}

std::string thread_name(int tid)
{
    char path[64], name[64] = "";
    snprintf(path, sizeof path, "/proc/self/task/%d/comm", tid);
    FILE *f = fopen(path, "r");
    if (f) {
        if (!fgets(name, sizeof name, f)) name[0] = 0;
        fclose(f);
    }
    name[strcspn(name, "\n")] = 0;
    return name;
}

// Names the threads that appeared since the last call after what started them.
std::map<int, std::string> thread_labels;
void label_new_threads(const char *what)
{
    int k = 0;
    for (int tid : thread_ids())
        if (!thread_labels.count(tid)) {
            std::string n = tid == getpid() ? std::string("main") : std::string(what);
            if (tid != getpid() && k++) n += "#" + std::to_string(k);
            std::string comm = thread_name(tid);
            if (comm.rfind("SDL", 0) == 0) n = comm;
            thread_labels[tid] = n;
        }
}

struct ThreadMark {
    double cpu;
    long wakeups;
};

std::map<int, ThreadMark> mark_threads()
{
    std::map<int, ThreadMark> m;
    for (int tid : thread_ids()) m[tid] = ThreadMark{thread_cpu(tid), thread_wakeups(tid)};
    return m;
}

// What a way of playing does: start (the sound and the music), one frame's call, how far the
// music has gone (seconds), stop.
struct Player {
    virtual ~Player() {}
    virtual bool start() = 0;
    virtual void frame() {}
    virtual double music_seconds() { return -1; }  // -1: the sink's clock tells
    virtual void stop() {}
};

std::string file_of(const std::string &dir, const char *ext)
{
    return dir + "/music." + ext;
}

bool start_allegro()
{
    if (install_allegro(SYSTEM_AUTODETECT, &errno, atexit) != 0) return false;
    label_new_threads("allegro-system");
    if (install_timer() != 0) return false;
    label_new_threads("allegro-timer");
    return true;
}

bool start_allegro_sound()
{
    set_config_string("sound", "alsa_device", "default");
    set_config_int("sound", "sound_freq", RATE);
    set_config_int("sound", "sound_bits", 16);
    set_config_int("sound", "sound_stereo", 1);
    if (int n = env_int("NUVOLA_RT_FRAGSIZE", 0)) set_config_int("sound", "alsa_fragsize", n);
    if (int n = env_int("NUVOLA_RT_NUMFRAGS", 0)) set_config_int("sound", "alsa_numfrags", n);
    if (int n = env_int("NUVOLA_RT_VOICES", 0)) reserve_voices(n, 0);
    if (install_sound(DIGI_ALSA, MIDI_NONE, NULL) != 0) {
        fprintf(stderr, "install_sound: %s\n", allegro_error);
        return false;
    }
    if (getenv("NUVOLA_RT_QUALITY")) set_mixer_quality(env_int("NUVOLA_RT_QUALITY", 2));
    label_new_threads("allegro-sound");
    return true;
}

struct AllegroIdle : Player {
    bool sound;
    explicit AllegroIdle(bool with_sound) : sound(with_sound) {}
    bool start() override { return start_allegro() && (!sound || start_allegro_sound()); }
    void stop() override
    {
        if (sound) remove_sound();
    }
};

// Allegro's own audio stream, fed the decoded music by memcpy: Allegro's share with no decoder.
struct AllegroStream : Player {
    std::string wav;
    std::vector<unsigned char> pcm;
    size_t at = 0;
    long fed = 0;
    AUDIOSTREAM *stream = nullptr;
    int frames = 0;
    explicit AllegroStream(const std::string &dir) : wav(file_of(dir, "wav")) {}
    bool start() override
    {
        FILE *f = fopen(wav.c_str(), "rb");
        if (!f) return false;
        unsigned char buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) pcm.insert(pcm.end(), buf, buf + n);
        fclose(f);
        at = 44;
        for (size_t i = 44; i + 1 < pcm.size(); i += 2) pcm[i + 1] ^= 0x80;  // to Allegro's unsigned samples
        if (!start_allegro() || !start_allegro_sound()) return false;
        frames = env_int("NUVOLA_RT_BUFLEN", 32768) / 4;
        stream = play_audio_stream(frames, 16, TRUE, RATE, 255, 128);
        label_new_threads("allegro-stream");
        return stream != nullptr;
    }
    void frame() override
    {
        while (unsigned char *p = (unsigned char *)get_audio_stream_buffer(stream)) {
            size_t n = std::min((size_t)frames * 4, pcm.size() - at);
            memcpy(p, pcm.data() + at, n);
            if (n < (size_t)frames * 4) memset(p + n, 0, (size_t)frames * 4 - n);
            at += n;
            fed += frames;
            free_audio_stream_buffer(stream);
        }
    }
    double music_seconds() override
    {
        // The voice's position within the looping sample, as the toolkit reads it, on top of the laps.
        return -1;
    }
    void stop() override
    {
        stop_audio_stream(stream);
        remove_sound();
    }
};

struct ToolkitMp3 : Player {
    std::string path;
    bool background;
    MP3_HANDLE *mp3 = nullptr;
    explicit ToolkitMp3(const std::string &dir, bool bg) : path(file_of(dir, "mp3")), background(bg) {}
    bool start() override
    {
        if (!start_allegro() || !start_allegro_sound()) return false;
        mp3 = open_mp3_file(path.c_str());
        if (!mp3) {
            fprintf(stderr, "open_mp3_file: %s\n", mp3_error);
            return false;
        }
        if (background && background_mp3_file(mp3, 1) != 0) return false;
        if (play_mp3_file(mp3, env_int("NUVOLA_RT_BUFLEN", 32768), 255, 128) != 0) {
            fprintf(stderr, "play_mp3_file: %s\n", mp3_error);
            return false;
        }
        label_new_threads(background ? "music-refill" : "toolkit");
        return true;
    }
    void frame() override
    {
        int r = poll_mp3_file(mp3);
        if (r != 0) fprintf(stderr, "poll_mp3_file: %d %s\n", r, mp3_error);
    }
    double music_seconds() override { return mp3_file_position(mp3) / (double)RATE; }
    void stop() override
    {
        close_mp3_file(mp3);
        remove_sound();
    }
};

#ifdef HAVE_MUSIC_LAYER
// The music layer's MUSIC handle, for any format it reads, as a game uses it by default: played
// through Allegro and so refilled in the background, the loop still polling for the results.
struct ToolkitMusic : Player {
    std::string path;
    MUSIC *music = nullptr;
    ToolkitMusic(const std::string &dir, const char *ext) : path(file_of(dir, ext)) {}
    bool start() override
    {
        if (!start_allegro() || !start_allegro_sound()) return false;
        music = open_music_file(path.c_str());
        if (!music) {
            fprintf(stderr, "open_music_file: %s\n", music_error());
            return false;
        }
        if (play_music(music, env_int("NUVOLA_RT_BUFLEN", 32768), 255, 128) != 0) {
            fprintf(stderr, "play_music: %s\n", music_error());
            return false;
        }
        label_new_threads("toolkit");
        return true;
    }
    void frame() override
    {
        int r = poll_music(music);
        if (r != 0) fprintf(stderr, "poll_music: %d %s\n", r, music_error());
    }
    double music_seconds() override { return music_position(music) / (double)RATE; }
    void stop() override
    {
        close_music(music);
        remove_sound();
    }
};
#endif

#ifdef HAVE_SDL2_MIXER
// SDL2_mixer as its users set it up: SDL's ALSA backend, 44.1 kHz stereo, a chunk of 2048 sample frames.
struct SdlMixer : Player {
    std::string path;  // empty: nothing played
    Mix_Music *music = nullptr;
    explicit SdlMixer(std::string p) : path(std::move(p)) {}
    bool start() override
    {
        setenv("SDL_AUDIODRIVER", "alsa", 1);
        if (SDL_Init(SDL_INIT_AUDIO) != 0) return false;
        Mix_Init(MIX_INIT_MP3 | MIX_INIT_OGG);
        if (Mix_OpenAudio(RATE, MIX_DEFAULT_FORMAT, 2, env_int("NUVOLA_RT_CHUNK", 2048)) != 0) {
            fprintf(stderr, "Mix_OpenAudio: %s\n", Mix_GetError());
            return false;
        }
        label_new_threads("sdl");
        if (path.empty()) return true;
        music = Mix_LoadMUS(path.c_str());
        if (!music || Mix_PlayMusic(music, 0) != 0) {
            fprintf(stderr, "Mix_LoadMUS / Mix_PlayMusic: %s\n", Mix_GetError());
            return false;
        }
        label_new_threads("sdl");
        return true;
    }
    void frame() override
    {
        if (music && !Mix_PlayingMusic()) fprintf(stderr, "the music stopped early\n");
    }
    double music_seconds() override { return music ? Mix_GetMusicPosition(music) : -1; }
    void stop() override
    {
        if (music) Mix_FreeMusic(music);
        Mix_CloseAudio();
        Mix_Quit();
        SDL_Quit();
    }
};
#endif

Player *make_player(const std::string &mode, const std::string &dir)
{
    if (mode == "allegro-idle") return new AllegroIdle(false);
    if (mode == "allegro-silent") return new AllegroIdle(true);
    if (mode == "allegro-stream") return new AllegroStream(dir);
    if (mode == "toolkit-mp3") return new ToolkitMp3(dir, false);
    if (mode == "toolkit-mp3-bg") return new ToolkitMp3(dir, true);
#ifdef HAVE_MUSIC_LAYER
    if (mode == "toolkit-ogg") return new ToolkitMusic(dir, "ogg");
    if (mode == "toolkit-wav") return new ToolkitMusic(dir, "wav");
#endif
#ifdef HAVE_SDL2_MIXER
    if (mode == "sdl-silent") return new SdlMixer("");
    if (mode == "sdl-mp3") return new SdlMixer(file_of(dir, "mp3"));
    if (mode == "sdl-ogg") return new SdlMixer(file_of(dir, "ogg"));
    if (mode == "sdl-wav") return new SdlMixer(file_of(dir, "wav"));
#endif
    return nullptr;
}

// Plays the mode for the warm-up and the measured seconds from a 60 fps loop; prints one RESULT
// line (and THREAD lines) on stdout for the parent.
int child(const std::string &mode, const std::string &dir, double seconds)
{
    Player *p = make_player(mode, dir);
    if (!p) {
        fprintf(stderr, "unknown or not built-in mode %s\n", mode.c_str());
        return 2;
    }
    label_new_threads("main");
    // Experiment: a timer slack for the threads the player starts (they inherit it), the main
    // thread's own put back once they are running.
    int slack_us = env_int("NUVOLA_RT_SLACK_US", 0);
    if (slack_us > 0) prctl(PR_SET_TIMERSLACK, (unsigned long)slack_us * 1000UL, 0, 0, 0);
    bool started = p->start();
    if (slack_us > 0) prctl(PR_SET_TIMERSLACK, 0UL, 0, 0, 0);
    if (!started) {
        fprintf(stderr, "%s did not start\n", mode.c_str());
        return 1;
    }
    const double frame = 1.0 / 60;
    double start = seconds_now();
    long k = 0;
    auto frames_until = [&](double until) {
        for (;;) {
            p->frame();
            k++;
            double next = start + k * frame;
            if (next >= until) {
                sleep_until(next);
                return;
            }
            sleep_until(next);
        }
    };
    frames_until(start + WARM_UP);
    label_new_threads("late");
    double t0 = seconds_now(), cpu0 = process_cpu(), user0 = process_user(), music0 = p->music_seconds();
    auto threads0 = mark_threads();
    frames_until(t0 + seconds);
    double t1 = seconds_now(), cpu1 = process_cpu(), user1 = process_user(), music1 = p->music_seconds();
    auto threads1 = mark_threads();
    label_new_threads("late");
    double wall = t1 - t0, music = music0 >= 0 && music1 >= 0 ? music1 - music0 : -1;
    long wakeups = 0;
    for (auto &t : threads1) wakeups += t.second.wakeups - (threads0.count(t.first) ? threads0[t.first].wakeups : 0);
    printf("RESULT wall=%.6f cpu=%.6f user=%.6f music=%.6f wakeups=%ld threads=%zu\n", wall, cpu1 - cpu0,
           user1 - user0, music, wakeups, threads1.size());
    for (auto &t : threads1) {
        ThreadMark a = threads0.count(t.first) ? threads0[t.first] : ThreadMark{0, 0};
        printf("THREAD %s cpu=%.6f wakeups=%ld\n", thread_labels[t.first].c_str(), t.second.cpu - a.cpu,
               t.second.wakeups - a.wakeups);
    }
    fflush(stdout);
    p->stop();
    delete p;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// The parent: the files, the sink, the children and the table.

// Drains the FIFO at exactly real time from its first byte: read at most what the steady clock
// allows, every 2 ms.
struct Sink {
    int fd = -1, keep = -1;
    std::atomic<bool> stop{false};
    std::atomic<long> bytes{0};
    double first = 0, last = 0;
    std::thread reader;

    bool open_fifo(const std::string &path)
    {
        unlink(path.c_str());
        if (mkfifo(path.c_str(), 0600) != 0) return false;
        fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        keep = fd < 0 ? -1 : open(path.c_str(), O_WRONLY | O_CLOEXEC);  // no end of file before the child writes
        if (fd < 0 || keep < 0) return false;
        fcntl(fd, F_SETPIPE_SZ, PIPE_BYTES);
        reader = std::thread([this] { drain(); });
        return true;
    }
    void drain()
    {
        static unsigned char buf[1 << 16];
        double next = seconds_now();
        while (!stop) {
            long allowed = first > 0 ? (long)((seconds_now() - first) * RATE) * 4 : (long)sizeof buf;
            long want = std::min((long)sizeof buf, allowed - bytes);
            if (want > 0) {
                ssize_t n = read(fd, buf, (size_t)want);
                if (n > 0) {
                    // The clock starts with the first bytes, as if they had been played up to now.
                    if (first == 0) first = seconds_now() - (double)n / BYTES_PER_SECOND;
                    last = seconds_now();
                    bytes += n;
                }
            }
            next += 0.002;
            sleep_until(next);
        }
    }
    void close_fifo()
    {
        stop = true;
        reader.join();
        close(fd);
        close(keep);
    }
};

struct Result {
    bool ok = false;
    double wall = 0, cpu = 0, user = 0, music = -1, sink_rate = 0;
    long wakeups = 0;
    int threads = 0;
    std::vector<std::string> thread_lines;
};

// The asound config that points "default" at the sink: the FIFO drained at real time, or the
// clock plugin.
void write_config(const std::string &conf, bool clock, const std::string &fifo, const std::string &stats)
{
    FILE *f = fopen(conf.c_str(), "w");
    if (clock)
        fprintf(f,
                "pcm_type.nuvola_clock { lib \"%s\" }\n"
                "pcm.!default {\n type plug\n slave {\n  pcm { type nuvola_clock stats \"%s\" }\n"
                "  format S16_LE\n  rate %d\n  channels 2\n }\n}\n",
                CLOCK_SINK_PATH, stats.c_str(), RATE);
    else
        fprintf(f,
                "pcm.!default {\n type plug\n slave {\n  pcm {\n   type file\n   slave.pcm { type null }\n"
                "   file \"%s\"\n   format \"raw\"\n  }\n  format S16_LE\n  rate %d\n  channels 2\n }\n}\n",
                fifo.c_str(), RATE);
    fclose(f);
}

Result run_child(const std::string &self, const std::string &mode, const std::string &dir, double seconds, bool clock)
{
    Result r;
    std::string fifo = dir + "/sink.fifo", conf = dir + "/asound.conf", stats = dir + "/clock.stats";
    unlink(stats.c_str());
    write_config(conf, clock, fifo, stats);
    Sink sink;
    if (!clock && !sink.open_fifo(fifo)) {
        fprintf(stderr, "cannot make the FIFO %s\n", fifo.c_str());
        return r;
    }
    int out[2];
    if (pipe(out) != 0) return r;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
        char secs[32];
        snprintf(secs, sizeof secs, "%.3f", seconds);
        execl(self.c_str(), self.c_str(), "--child", mode.c_str(), dir.c_str(), secs, (char *)nullptr);
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, (size_t)n);
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (clock) {
        // The clock plays at real time by construction; what it tells is how much the writer starved it.
        unsigned long long played = 0, starved = 0;
        double running = 0;
        FILE *f = fopen(stats.c_str(), "r");
        char line[256];
        while (f && fgets(line, sizeof line, f))
            if (sscanf(line, "played=%llu starved=%llu seconds=%lf", &played, &starved, &running) == 3 && played > 0)
                r.sink_rate = (double)played / (double)(played + starved);  // 1: never starved
        if (f) fclose(f);
    } else {
        double span = sink.last - sink.first;
        r.sink_rate = span > 0 ? sink.bytes / (double)BYTES_PER_SECOND / span : 0;
        sink.close_fifo();
    }
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.rfind("RESULT ", 0) == 0) {
            int threads = 0;
            r.ok = sscanf(line.c_str(), "RESULT wall=%lf cpu=%lf user=%lf music=%lf wakeups=%ld threads=%d", &r.wall,
                          &r.cpu, &r.user, &r.music, &r.wakeups, &threads) == 6;
            r.threads = threads;
        } else if (line.rfind("THREAD ", 0) == 0) {
            r.thread_lines.push_back(line.substr(7));
        }
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) r.ok = false;
    return r;
}

bool make_files(const std::string &dir, double seconds)
{
    char len[32];
    snprintf(len, sizeof len, "%.3f", seconds);
    // A chord of three sines under a slow sweep: repeatable (-R), and busier for the encoders than one tone.
    std::string wav = file_of(dir, "wav");
    return run("sox -R -n -r 44100 -c 2 -b 16 " + wav + " synth " + len +
               " sine 220 sine 330 vol 0.5 remix 1,2 1,2") &&
           run("lame --quiet -b 128 " + wav + " " + file_of(dir, "mp3")) &&
           run("oggenc -Q -q 4 -o " + file_of(dir, "ogg") + " " + wav);
}

double median(std::vector<double> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Runs every mode in turn (rounds times) into one kind of sink and prints its table; false when
// one failed.
bool measure(const std::string &self, const std::string &dir, const std::vector<std::string> &modes, double seconds,
             int rounds, bool clock)
{
    std::map<std::string, std::vector<double>> ms_per_s, user_share, rt, sink_rt, wakeups;
    std::map<std::string, std::vector<std::string>> threads;
    std::set<std::string> failed;
    for (int round = 0; round < rounds; round++)
        for (const std::string &mode : modes) {
            Result r = run_child(self, mode, dir, seconds, clock);
            if (!r.ok) {
                failed.insert(mode);
                fprintf(stderr, "%s failed\n", mode.c_str());
                continue;
            }
            // Per second of music where the player tells how far it went, else per second of the clock
            // (the sink keeps it to real time).
            double music = r.music > 0 ? r.music : r.wall;
            ms_per_s[mode].push_back(1e3 * r.cpu / music);
            user_share[mode].push_back(r.cpu > 0 ? r.user / r.cpu : 0);
            rt[mode].push_back(r.music > 0 ? r.music / r.wall : NAN);
            sink_rt[mode].push_back(r.sink_rate);
            wakeups[mode].push_back(r.wakeups / r.wall);
            threads[mode] = r.thread_lines;
            fprintf(stderr, "%s sink, round %d %-16s %7.2f ms CPU per s (music %.2f s in %.2f s)\n", clock ? "clock" : "FIFO", round + 1, mode.c_str(),
                    1e3 * r.cpu / music, r.music, r.wall);
        }
    auto ref = [&](const char *mode) { return ms_per_s.count(mode) ? median(ms_per_s[mode]) : 0.0; };
    double sdl = ref("sdl-mp3"), floor = ref("allegro-idle"), sdl_floor = ref("sdl-silent");
    printf("\nReal-time playing from a 60 fps loop into the %s, %.0f s measured per mode (after %.0f s of warm-up), "
           "%d round%s, medians\n",
           clock ? "clock sink (ALSA plugin paced like a sound card)" : "FIFO sink (ALSA file plugin, drained at real time)",
           seconds, WARM_UP, rounds, rounds > 1 ? "s" : "");
    printf("%-16s %10s %8s %9s %10s %8s %8s %9s\n", "mode", "CPU ms/s", "user %", "vs SDL", "above idle", "music/s",
           clock ? "unstarved" : "sink/s", "wakeups/s");
    for (const std::string &mode : modes) {
        if (!ms_per_s.count(mode)) {
            printf("%-16s %10s\n", mode.c_str(), "failed");
            continue;
        }
        double v = median(ms_per_s[mode]);
        bool allegro = mode.rfind("sdl", 0) != 0;
        double idle = allegro ? floor : 0;
        char ratio[32] = "-", above[32] = "-";
        if (sdl > 0) snprintf(ratio, sizeof ratio, "%.2f", v / sdl);
        if (allegro && floor > 0) snprintf(above, sizeof above, "%.2f", v - idle);
        if (!allegro) snprintf(above, sizeof above, "%.2f", v);
        printf("%-16s %10.2f %8.0f %9s %10s %8.3f %8.3f %9.0f\n", mode.c_str(), v, 100 * median(user_share[mode]), ratio,
               above, median(rt[mode]), median(sink_rt[mode]), median(wakeups[mode]));
    }
    if (sdl > 0 && ms_per_s.count("toolkit-mp3")) {
        double t = ref("toolkit-mp3"), b = ref("toolkit-mp3-bg");
        printf("\nMP3: toolkit polled %.2f ms/s, in the background %.2f, SDL2_mixer %.2f (ratios %.2f and %.2f); "
               "above Allegro's idle floor (%.2f ms/s) the toolkit polled %.2f (ratio %.2f to SDL2_mixer above "
               "nothing; SDL2_mixer's open audio alone %.2f)\n",
               t, b, sdl, t / sdl, b > 0 ? b / sdl : 0.0, floor, t - floor, (t - floor) / sdl, sdl_floor);
    }
    if (env_int("NUVOLA_RT_THREADS", 0))
        for (const std::string &mode : modes)
            for (const std::string &line : threads[mode]) printf("  %-16s %s\n", mode.c_str(), line.c_str());
    return failed.empty();
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 5 && strcmp(argv[1], "--child") == 0) return child(argv[2], argv[3], atof(argv[4]));

    double seconds = env_double("NUVOLA_RT_SECONDS", 60);
    int rounds = std::max(1, env_int("NUVOLA_RT_ROUNDS", 1));
    std::vector<std::string> modes;
    for (int i = 1; i < argc; i++) modes.push_back(argv[i]);
    if (modes.empty()) {
        modes = {"allegro-idle", "allegro-silent", "allegro-stream", "toolkit-mp3", "toolkit-mp3-bg"};
#ifdef HAVE_MUSIC_LAYER
        modes.insert(modes.end(), {"toolkit-ogg", "toolkit-wav"});
#endif
#ifdef HAVE_SDL2_MIXER
        modes.insert(modes.end(), {"sdl-silent", "sdl-mp3", "sdl-ogg", "sdl-wav"});
#endif
    }
    char tmpl[] = "/tmp/nuvola-rt-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    std::string dir = tmpl;
    if (!make_files(dir, seconds + WARM_UP + 3)) {
        fprintf(stderr, "could not make the music files (sox, lame, oggenc)\n");
        return 1;
    }
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 1;
    self[n] = 0;

    std::string sinks = getenv("NUVOLA_RT_SINK") ? getenv("NUVOLA_RT_SINK") : "both";
    bool ok = true;
    if (sinks != "clock") ok = measure(self, dir, modes, seconds, rounds, false) && ok;
    if (sinks != "fifo" && CLOCK_SINK_PATH[0]) ok = measure(self, dir, modes, seconds, rounds, true) && ok;
    run("rm -rf " + dir);
    return ok ? 0 : 1;
}
