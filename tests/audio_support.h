// Fixtures for the music tests: tones written as WAV, encoded by Debian's command-line encoders,
// reference decodes by the mpg123 command-line decoder, and a refill loop that plays into memory.
#pragma once

#include "audio/almp3_internal.h"
#include "audio/music_internal.h"

#include <allegro.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// A scratch directory for this process, made on first use.
inline const std::string &audio_dir()
{
    static std::string dir;
    if (dir.empty()) {
        char tmpl[] = "/tmp/nuvola-audio-XXXXXX";
        if (mkdtemp(tmpl)) {
            dir = tmpl;
            std::atexit([] { std::error_code e; std::filesystem::remove_all(audio_dir(), e); });
        } else {
            dir = "/tmp";
        }
    }
    return dir;
}

// Runs a shell command, true when it exits with 0.
inline bool run(const std::string &cmd)
{
    return system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

// Reads a whole file; empty when it cannot be read.
inline std::vector<unsigned char> read_file(const std::string &path)
{
    std::vector<unsigned char> data;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return data;
    unsigned char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
    fclose(f);
    return data;
}

inline void write_file(const std::string &path, const std::vector<unsigned char> &data)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!data.empty()) fwrite(data.data(), 1, data.size(), f);
    fclose(f);
}

// Writes a 16-bit stereo WAV of frames sample frames whose samples come from sample(i, channel).
template <class F> void write_wav(const std::string &path, int freq, int channels, int frames, F sample)
{
    std::vector<short> pcm((size_t)frames * channels);
    for (int i = 0; i < frames; i++)
        for (int c = 0; c < channels; c++) pcm[(size_t)i * channels + c] = (short)lrint(sample(i, c));
    FILE *f = fopen(path.c_str(), "wb");
    auto u32 = [f](unsigned v) { fwrite(&v, 4, 1, f); };
    auto u16 = [f](unsigned v) { unsigned short s = (unsigned short)v; fwrite(&s, 2, 1, f); };
    unsigned bytes = (unsigned)(pcm.size() * 2);
    fwrite("RIFF", 1, 4, f); u32(36 + bytes); fwrite("WAVEfmt ", 1, 8, f);
    u32(16); u16(1); u16(channels); u32(freq); u32(freq * channels * 2); u16(channels * 2); u16(16);
    fwrite("data", 1, 4, f); u32(bytes);
    fwrite(pcm.data(), 2, pcm.size(), f);
    fclose(f);
}

// Writes a 16-bit WAV of a 440 Hz tone: the left (or only) channel at a steady level, the right
// one ramping up so that any shift of the sound shows as a change of level.
inline void write_tone_wav(const std::string &path, int freq, int channels, double seconds)
{
    int frames = (int)(freq * seconds);
    write_wav(path, freq, channels, frames, [&](int i, int c) {
        double s = sin(2 * M_PI * 440.0 * i / freq);
        return c == 0 ? 16000 * s : (6000 + 14000.0 * i / frames) * s;
    });
}


// An ID3v2.3 tag of exactly size bytes (header and zero padding), as cover art makes them.
inline std::vector<unsigned char> id3v2_tag(long size)
{
    long body = size - 10;
    std::vector<unsigned char> t{'I', 'D', '3', 3, 0, 0, (unsigned char)(body >> 21 & 127),
                                 (unsigned char)(body >> 14 & 127), (unsigned char)(body >> 7 & 127),
                                 (unsigned char)(body & 127)};
    t.resize((size_t)size, 0);
    return t;
}

// Makes the named fixture in the scratch directory (once per process) and returns its path:
// tone (2 s, 440 Hz, stereo, 44.1 kHz, 320 kbit/s: three blocks), long (60 s of the same),
// mono22 (mono 22.05 kHz MPEG-2), stereo22 (stereo 22.05 kHz MPEG-2), layer2, cut (the tone cut off
// mid-frame about halfway: its Info header claims the whole), vbr_id3 (VBR with an ID3v2 tag), vbr_bare (VBR without
// an Info header), exact32k (cut to 32768 bytes), short (0.5 s, under one block), loop (1 s of
// whole periods: 441 Hz left, 882 Hz right, to loop seamlessly), sweep (3 s of rising tones, no
// two moments alike), tag32000 and tag40000 (the tone behind an ID3v2 tag of that size),
// format_change (the tone, then mono22), empty, random (100000 random bytes), missing; and 4 s of
// repeatable pink noise at low bitrates, where layer III leans on its bit reservoir: noise_mpeg1
// (stereo 44.1 kHz, 48 kbit/s), noise_mpeg2 (stereo 22.05 kHz, 24 kbit/s), noise_mpeg25 (mono
// 12 kHz, 24 kbit/s) and noise_layer2 (stereo 44.1 kHz, 64 kbit/s).
inline std::string fixture(const std::string &name)
{
    bool mp2 = name == "layer2" || name == "noise_layer2";
    std::string d = audio_dir() + "/", path = d + name + (mp2 ? ".mp2" : ".mp3");
    if (name == "missing" || access(path.c_str(), F_OK) == 0) return path;
    bool ok = true;
    if (name == "tone") {
        write_tone_wav(d + "tone.wav", 44100, 2, 2.0);
        ok = run("lame --quiet -b 320 " + d + "tone.wav " + path);
    } else if (name == "long") {
        write_tone_wav(d + "long.wav", 44100, 2, 60.0);
        ok = run("lame --quiet -b 128 " + d + "long.wav " + path);
    } else if (name == "mono22") {
        write_tone_wav(d + "mono22.wav", 22050, 1, 2.0);
        ok = run("lame --quiet -m m -b 64 " + d + "mono22.wav " + path);
    } else if (name == "stereo22") {
        write_tone_wav(d + "stereo22.wav", 22050, 2, 2.0);
        ok = run("lame --quiet -b 64 " + d + "stereo22.wav " + path);
    } else if (name == "cut") {
        std::vector<unsigned char> t = read_file(fixture("tone"));
        t.resize(t.size() / 2 + 517);
        write_file(path, t);
    } else if (name == "layer2") {
        write_tone_wav(d + "tone.wav", 44100, 2, 2.0);
        ok = run("twolame --quiet -b 192 " + d + "tone.wav " + path);
    } else if (name == "vbr_id3") {
        write_tone_wav(d + "tone.wav", 44100, 2, 2.0);
        ok = run("lame --quiet -V 2 --id3v2-only --pad-id3v2-size 2000 --tt Nuvola --ta Cielo " + d +
                 "tone.wav " + path);
    } else if (name == "vbr_bare") {
        write_tone_wav(d + "tone.wav", 44100, 2, 2.0);
        ok = run("lame --quiet -V 4 -t " + d + "tone.wav " + path);
    } else if (name == "loop") {
        write_wav(d + "loop.wav", 44100, 2, 44100,
                  [](int i, int c) { return (c ? 9000 : 12000) * sin(2 * M_PI * (c ? 882.0 : 441.0) * i / 44100); });
        ok = run("lame --quiet -b 192 " + d + "loop.wav " + path);
    } else if (name == "sweep") {
        write_wav(d + "sweep.wav", 44100, 2, 3 * 44100, [](int i, int c) {
            double t = i / 44100.0, f0 = c ? 300.0 : 200.0;
            return (c ? 8000 : 11000) * sin(2 * M_PI * (f0 * t + 150.0 * t * t)) + 2500 * sin(2 * M_PI * 61.0 * t);
        });
        ok = run("lame --quiet -b 192 " + d + "sweep.wav " + path);
    } else if (name == "tag32000" || name == "tag40000") {
        std::vector<unsigned char> t = id3v2_tag(name == "tag32000" ? 32000 : 40000), tone = read_file(fixture("tone"));
        t.insert(t.end(), tone.begin(), tone.end());
        write_file(path, t);
    } else if (name == "format_change") {
        std::vector<unsigned char> t = read_file(fixture("tone")), mono = read_file(fixture("mono22"));
        t.insert(t.end(), mono.begin(), mono.end());
        write_file(path, t);
    } else if (name == "exact32k") {
        std::vector<unsigned char> t = read_file(fixture("tone"));
        t.resize(32768);
        write_file(path, t);
    } else if (name == "short") {
        write_tone_wav(d + "short.wav", 44100, 2, 0.5);
        ok = run("lame --quiet -b 128 " + d + "short.wav " + path);
    } else if (name.rfind("noise_", 0) == 0) {
        struct { const char *name, *rate, *channels, *encode; } kinds[] = {
            {"noise_mpeg1", "44100", "2", "lame --quiet --resample 44.1 -b 48"},
            {"noise_mpeg2", "22050", "2", "lame --quiet --resample 22.05 -b 24"},
            {"noise_mpeg25", "12000", "1", "lame --quiet --resample 12 -b 24"},
            {"noise_layer2", "44100", "2", "twolame --quiet -b 64"}};
        ok = false;
        for (const auto &k : kinds)
            if (name == k.name)
                ok = run(std::string("sox -R -n -r ") + k.rate + " -c " + k.channels + " -b 16 " + d + name +
                         ".wav synth 4 pinknoise vol 0.5") &&
                     run(std::string(k.encode) + " " + d + name + ".wav " + path);
    } else if (name == "empty") {
        write_file(path, {});
    } else if (name == "random") {
        std::vector<unsigned char> r(100000);
        unsigned x = 12345;
        for (auto &b : r) b = (unsigned char)((x = x * 1103515245u + 12345u) >> 23);
        write_file(path, r);
    }
    EXPECT_TRUE(ok) << "could not make fixture " << name;
    return path;
}

// The mpg123 command-line decoder's output for path: interleaved signed 16-bit samples.
inline std::vector<short> reference_decode(const std::string &path)
{
    std::string raw = path + ".ref.raw";
    EXPECT_TRUE(run("mpg123 -q -O " + raw + " " + path)) << "mpg123 failed on " << path;
    std::vector<unsigned char> b = read_file(raw);
    std::vector<short> s(b.size() / 2);
    for (size_t i = 0; i < s.size(); i++) s[i] = (short)(b[2 * i] | b[2 * i + 1] << 8);
    return s;
}

// Counts the file descriptors this process has open.
inline int open_fds()
{
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    while (readdir(d)) n++;
    closedir(d);
    return n;
}

// What a memory-played stream handed out: signed samples, format, and the poll results.
struct MemoryPlay {
    std::vector<short> samples;
    int channels = 0, freq = 0;
    std::vector<int> results;  // every poll result, in order
    int refills = 0;
};

inline void memory_sink(void *ctx, const unsigned short *s, int frames, int channels, int freq)
{
    MemoryPlay *p = (MemoryPlay *)ctx;
    p->channels = channels;
    p->freq = freq;
    for (int i = 0; i < frames * channels; i++) p->samples.push_back((short)(s[i] ^ 0x8000));
}

// Streams data through create / refill / poll into memory in blocks of block bytes, each read from
// the offset the stream asks for, as the file routines do, for at most max_polls polls; stops at the
// first nonzero poll result. With scan, the frame index is built first; step, when given, is called
// before each poll with the poll's number (from 0).
inline MemoryPlay play_in_memory(const std::vector<unsigned char> &data, int block, int buffer_len,
                                 int max_polls = 100000, bool scan = false,
                                 const std::function<void(ALMP3_MP3STREAM *, int)> &step = {})
{
    MemoryPlay p;
    size_t first_len = data.size() < (size_t)block ? data.size() : (size_t)block;
    std::vector<unsigned char> first(data.begin(), data.begin() + first_len);
    ALMP3_MP3STREAM *s = almp3_create_mp3stream(first.data(), (int)first_len, first_len < (size_t)block);
    if (!s) return p;
    if (scan) {
        long at;
        while ((at = almp3_get_mp3stream_scan_offset(s)) >= 0) {
            size_t n = (size_t)at >= data.size() ? 0 : std::min((size_t)block, data.size() - (size_t)at);
            EXPECT_EQ(almp3_scan_mp3stream(s, n ? data.data() + at : nullptr, (int)n), 0) << mp3_error;
        }
    }
    p.results.push_back(almp3_play_mp3stream_memory(s, buffer_len, memory_sink, &p));
    for (int i = 0; i < max_polls; i++) {
        if (step) step(s, i);
        unsigned char *buf = (unsigned char *)almp3_get_mp3stream_buffer(s);
        if (buf) {
            size_t at = (size_t)almp3_get_mp3stream_offset(s);
            size_t n = at >= data.size() ? 0 : std::min((size_t)block, data.size() - at);
            if (n) memcpy(buf, data.data() + at, n);
            p.refills++;
            almp3_free_mp3stream_buffer(s, n == (size_t)block ? -1 : (int)n);
        }
        int r = almp3_poll_mp3stream(s);
        p.results.push_back(r);
        if (r != 0) break;
    }
    almp3_destroy_mp3stream(s);
    return p;
}

// What Allegro's driver wrote, read here through a FIFO: ALSA's file plugin writes each mixer step
// into it, and its writes block while the pipe (one page) is full, so that the driver thread can mix
// only as far as the reader lets it. A reader thread drains the pipe into memory as far as `allowed`
// (-1: as far as the driver goes), or freely while `free_run` is set.
struct CapturePipe {
    std::mutex lock;
    std::condition_variable changed;  // bytes grew, the reader ended, or what it may read changed
    std::vector<unsigned char> bytes;
    long allowed = -1;
    bool free_run = false, ended = false;
    int fd = -1;
    std::thread reader;
    static CapturePipe &get()
    {
        static CapturePipe *capture = new CapturePipe;  // never destroyed: a failed test may leave it running
        return *capture;
    }
    bool may_read() const { return allowed < 0 || free_run || (long)bytes.size() < allowed; }
    void read_all()
    {
        static unsigned char buf[65536];
        for (;;) {
            size_t want;
            {
                std::unique_lock<std::mutex> l(lock);
                changed.wait(l, [this] { return may_read(); });
                want = allowed < 0 || free_run ? sizeof buf : std::min(sizeof buf, (size_t)(allowed - (long)bytes.size()));
            }
            ssize_t n = read(fd, buf, want);
            if (n < 0 && errno == EINTR) continue;
            std::lock_guard<std::mutex> l(lock);
            if (n <= 0) {
                ended = true;
                changed.notify_all();
                return;
            }
            bytes.insert(bytes.end(), buf, buf + n);
            changed.notify_all();
        }
    }
    void set_allowed(long to)
    {
        std::lock_guard<std::mutex> l(lock);
        allowed = to;
        changed.notify_all();
    }
    long size()
    {
        std::lock_guard<std::mutex> l(lock);
        return (long)bytes.size();
    }
    // Waits until at least `at` bytes have been read (or the writer closed); false after 20 s without
    // any progress.
    bool wait_for(long at)
    {
        std::unique_lock<std::mutex> l(lock);
        for (;;) {
            if ((long)bytes.size() >= at || ended) return (long)bytes.size() >= at;
            size_t had = bytes.size();
            if (!changed.wait_for(l, std::chrono::seconds(20), [&] { return bytes.size() != had || ended; })) return false;
        }
    }
};

// Starts Allegro's ALSA driver into the capture (ALSA's file plugin on its null device, through an
// asound config written here, its file a FIFO read by the capture's reader); false when the driver
// did not start.
inline bool start_capture()
{
    CapturePipe &cap = CapturePipe::get();
    std::string raw = audio_dir() + "/capture.raw", conf = audio_dir() + "/asound.conf";
    FILE *f = fopen(conf.c_str(), "w");
    fprintf(f,
            "pcm.nuvola_capture {\n type plug\n slave {\n  pcm {\n   type file\n   slave.pcm { type null }\n"
            "   file \"%s\"\n   format \"raw\"\n  }\n  format S16_LE\n  rate 44100\n  channels 2\n }\n}\n",
            raw.c_str());
    fclose(f);
    unlink(raw.c_str());
    if (mkfifo(raw.c_str(), 0600) != 0) {
        ADD_FAILURE() << "cannot make the capture FIFO " << raw << ": " << strerror(errno);
        return false;
    }
    // Opened for reading without blocking, then a writer of our own keeps the reader from seeing the
    // end until ALSA's plugin has opened its own; one page of pipe.
    int fd = open(raw.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    int keep = fd < 0 ? -1 : open(raw.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0 || keep < 0 || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 ||
        fcntl(fd, F_SETPIPE_SZ, 4096) < 0) {
        ADD_FAILURE() << "cannot open the capture FIFO: " << strerror(errno);
        if (fd >= 0) close(fd);
        if (keep >= 0) close(keep);
        return false;
    }
    {
        std::lock_guard<std::mutex> l(cap.lock);
        cap.bytes.clear();
        cap.allowed = -1;
        cap.free_run = cap.ended = false;
        cap.fd = fd;
    }
    cap.reader = std::thread([&cap] { cap.read_all(); });  // before the driver can write anything
    setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
    set_config_string("sound", "alsa_device", "nuvola_capture");
    set_config_int("sound", "sound_freq", 44100);
    set_config_int("sound", "sound_bits", 16);
    set_config_int("sound", "sound_stereo", 1);
    set_volume_per_voice(0);
    music::keep_allegro_modules();
    bool started = install_sound(DIGI_ALSA, MIDI_NONE, NULL) == 0;
    close(keep);
    if (started) return true;
    ADD_FAILURE() << "Allegro's ALSA driver did not start: " << allegro_error;
    cap.reader.join();  // no writer left: the reader ends
    close(fd);
    return false;
}

// The bytes of the capture read so far.
inline long capture_bytes()
{
    return CapturePipe::get().size();
}

// Waits until Allegro's driver has written at least bytes more of the capture than had been read at
// the call: the signal that its mixer has gone on (each write is one mixer step of 4096 bytes). Woken
// by the reader; fails the test after an overall deadline of 20 s of no such progress.
inline bool wait_for_capture(long bytes)
{
    bool reached = CapturePipe::get().wait_for(capture_bytes() + bytes);
    if (!reached) ADD_FAILURE() << "Allegro's driver wrote nothing more to the capture for 20 s";
    return reached;
}

// Drives Allegro's mixer and the music layer's clock from a test's frame loop: the capture's reader
// lets the driver write exactly one mixer step a frame, the mixer is held between frames through the
// layer's timing seam (so that voices read meanwhile stand still), and the clock moves on by one
// mixer step a frame, so that the layer's view of time and the mixer's progress go together whatever
// the machine's load. One at a time, while the sound is installed.
struct DrivenMixer {
    static constexpr long STEP = 4096;  // bytes of one mixer step
    static std::atomic<double> &now()  // read by a background refill thread too
    {
        static std::atomic<double> seconds{1000};
        return seconds;
    }
    static DrivenMixer *&current()
    {
        static DrivenMixer *driven = nullptr;
        return driven;
    }
    music::Timing real = music::timing;
    DrivenMixer()
    {
        music::timing.seconds = [] { return now().load(); };
        real.hold_mixer(true);
        CapturePipe::get().set_allowed(capture_bytes());
        current() = this;
    }
    // Holds the mixer again. The driver may be inside its step, waiting on the pipe, when the hold is
    // asked for: the reader lets it finish meanwhile. What it reads so is counted against the steps
    // to come (the reader stays past `allowed` until they catch up), so it never adds up.
    void hold()
    {
        CapturePipe &cap = CapturePipe::get();
        {
            std::lock_guard<std::mutex> l(cap.lock);
            cap.free_run = true;
            cap.changed.notify_all();
        }
        real.hold_mixer(true);
        std::lock_guard<std::mutex> l(cap.lock);
        cap.free_run = false;
    }
    void step()
    {
        CapturePipe &cap = CapturePipe::get();
        long target;
        {
            std::lock_guard<std::mutex> l(cap.lock);
            target = cap.allowed += STEP;
            cap.changed.notify_all();
        }
        if (cap.size() < target) {
            real.hold_mixer(false);
            if (!cap.wait_for(target)) ADD_FAILURE() << "Allegro's driver wrote nothing more to the capture for 20 s";
            hold();
        }
        now() = now() + 1024.0 / 44100;
    }
    ~DrivenMixer()
    {
        CapturePipe::get().set_allowed(-1);
        real.hold_mixer(false);
        music::timing = real;
        current() = nullptr;
    }
    DrivenMixer(const DrivenMixer &) = delete;
    DrivenMixer &operator=(const DrivenMixer &) = delete;
};

// A frame busy for ms milliseconds (a level loading, a breakpoint): not a wait for anything; a driven
// mixer runs freely meanwhile (the capture read as fast as it comes) and the clock goes with real time.
inline void busy_frame(int ms)
{
    DrivenMixer *driven = DrivenMixer::current();
    if (driven) CapturePipe::get().set_allowed(-1), driven->real.hold_mixer(false);
    auto start = std::chrono::steady_clock::now(), until = start + std::chrono::milliseconds(ms);
    double from = DrivenMixer::now();
    for (auto t = start; t < until; t = std::chrono::steady_clock::now())
        if (driven) DrivenMixer::now() = from + std::chrono::duration<double>(t - start).count();
    if (driven) {
        driven->hold();
        CapturePipe::get().set_allowed(capture_bytes());
        DrivenMixer::now() = from + ms / 1000.0;
    }
}

// One frame of a frame loop that listens: the mixer goes on (one step or so) before the next poll.
inline void next_mixer_step()
{
    if (DrivenMixer::current()) DrivenMixer::current()->step();
    else wait_for_capture(1);
}

// Stops the driver and reads back what it wrote: stereo, signed 16-bit, 44.1 kHz. Unless at_once,
// first lets the driver write out what it had already mixed: two mixer steps more. Removing the
// sound closes the plugin's end of the FIFO; the reader reads to its end.
inline std::vector<short> stop_capture(bool at_once = false)
{
    CapturePipe &cap = CapturePipe::get();
    if (!at_once) wait_for_capture(2 * 4096);
    remove_sound();
    {
        std::unique_lock<std::mutex> l(cap.lock);
        cap.allowed = -1;
        cap.changed.notify_all();
        if (!cap.changed.wait_for(l, std::chrono::seconds(20), [&] { return cap.ended; })) {
            ADD_FAILURE() << "the capture FIFO did not close within 20 s of remove_sound";
            return {};
        }
    }
    cap.reader.join();
    close(cap.fd);
    const std::vector<unsigned char> &b = cap.bytes;
    std::vector<short> pcm(b.size() / 2);
    for (size_t i = 0; i < pcm.size(); i++) pcm[i] = (short)(b[2 * i] | b[2 * i + 1] << 8);
    return pcm;
}
