// Fixtures for the tests of the music layer (audio/music.h) through its public routines only:
// sounds made at run time (sox -R synthesis, oggenc, lame, twolame, WAV headers written byte by
// byte here), their independent decodes (oggdec -b 16, sox -D to 16 bits, mpg123), a play into
// memory through play_music_memory, and a capture of Allegro's ALSA output through ALSA's file
// plugin into a FIFO.
#pragma once

#include "audio/music.h"

#include <allegro.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

namespace music_test {

using bytes = std::vector<unsigned char>;
using pcm = std::vector<short>;

// A scratch directory for this process, removed at exit.
inline const std::string &scratch()
{
    static std::string dir;
    if (dir.empty()) {
        char tmpl[] = "/tmp/nuvola-music-XXXXXX";
        dir = mkdtemp(tmpl) ? tmpl : "/tmp";
        std::atexit([] { std::error_code e; std::filesystem::remove_all(scratch(), e); });
    }
    return dir;
}

// Runs a shell command, true when it exits with 0.
inline bool run(const std::string &cmd)
{
    return system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

inline bytes read_file(const std::string &path)
{
    bytes data;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return data;
    unsigned char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
    fclose(f);
    return data;
}

inline void write_file(const std::string &path, const bytes &data)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!data.empty()) fwrite(data.data(), 1, data.size(), f);
    fclose(f);
}

// Signed 16-bit little-endian samples of a raw file.
inline pcm raw16(const std::string &path)
{
    bytes b = read_file(path);
    pcm s(b.size() / 2);
    for (size_t i = 0; i < s.size(); i++) s[i] = (short)(b[2 * i] | b[2 * i + 1] << 8);
    return s;
}

// ---- WAV files written byte by byte ----

inline void put16(bytes &b, unsigned v) { b.push_back(v & 255); b.push_back(v >> 8 & 255); }
inline void put32(bytes &b, unsigned v) { put16(b, v & 0xffff); put16(b, v >> 16); }

// One chunk, padded to an even size; declared, when given, is the size its header claims.
inline bytes chunk(const char *id, const bytes &body, long long declared = -1)
{
    bytes c(id, id + 4);
    put32(c, declared < 0 ? (unsigned)body.size() : (unsigned)declared);
    c.insert(c.end(), body.begin(), body.end());
    if (body.size() & 1) c.push_back(0);
    return c;
}

// A fmt chunk's body: tag 1 PCM, 3 float, any other as given; extensible puts the tag in a
// WAVE_FORMAT_EXTENSIBLE sub-format GUID.
inline bytes fmt_body(unsigned tag, unsigned channels, unsigned rate, unsigned bits, bool extensible = false)
{
    bytes f;
    unsigned align = channels * ((bits + 7) / 8);
    put16(f, extensible ? 0xfffe : tag); put16(f, channels); put32(f, rate); put32(f, rate * align);
    put16(f, align); put16(f, bits);
    if (extensible) {
        put16(f, 22); put16(f, bits); put32(f, channels == 1 ? 4 : 3); put16(f, tag);
        const unsigned char tail[14] = {0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71};
        f.insert(f.end(), tail, tail + 14);
    }
    return f;
}

inline bytes riff(const std::vector<bytes> &chunks)
{
    bytes b{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    for (const bytes &c : chunks) b.insert(b.end(), c.begin(), c.end());
    unsigned size = (unsigned)b.size() - 8;
    memcpy(&b[4], &size, 4);
    return b;
}

// Repeatable noise bytes.
inline bytes noise(size_t n, unsigned seed)
{
    bytes r(n);
    for (auto &b : r) b = (unsigned char)((seed = seed * 1103515245u + 12345u) >> 23);
    return r;
}

// An ID3v2.3 tag of exactly size bytes (header and zero padding).
inline bytes id3v2_tag(long size)
{
    long body = size - 10;
    bytes t{'I', 'D', '3', 3, 0, 0, (unsigned char)(body >> 21 & 127), (unsigned char)(body >> 14 & 127),
            (unsigned char)(body >> 7 & 127), (unsigned char)(body & 127)};
    t.resize((size_t)size, 0);
    return t;
}

// ---- The fixtures ----

// sox's synthesis arguments for a sound of channels channels: rising tones, no two moments alike.
inline std::string tones(int channels, double seconds)
{
    std::string s = " synth " + std::to_string(seconds) + " sine 200-3000";
    if (channels == 2) s += " sine 300-900";
    return s + " vol 0.7";
}

inline std::string path_of(const std::string &file)
{
    return scratch() + "/" + file;
}

// Makes the named file in the scratch directory once per process and returns its path. Names:
//   v<rate>_<ch>.ogg          OGG Vorbis of 1.5 s of tones (oggenc -q 4, its own serial number)
//   chain_rate.ogg            v44100_2.ogg, then v22050_2.ogg as a second link
//   chain_same.ogg            v44100_2.ogg, then v44100_2b.ogg (another sound, same format)
//   o<rate>_<ch>.opus         OGG Opus of 1.5 s of tones made at that rate (opusenc resamples it)
//   ochain.opus               o48000_2.opus, then o44100_2.opus as a second link
//   <kind><bits>_<ch>.wav     WAV of 1.2 s of tones at the rate the name's table gives, written here
//                             around sox's raw samples: kind p PCM, f float, x PCM extensible,
//                             y float extensible (e.g. p24_2.wav, f64_1.wav, x24_2.wav)
//   k<bits>_<ch>[n].flac      FLAC of 1.2 s of tones by the flac tool at 11025 (8-bit), 32000 (16-bit)
//                             or 96000 Hz (24-bit), a seek table of a point every 0.2 s (n: none)
//   cbr.mp3 vbr.mp3 vbr_bare.mp3 (no Info header) mpeg2.mp3 (22.05 kHz mono) layer2.mp2
//   id3.mp3 (cbr.mp3 behind a 5000-byte ID3v2 tag)
inline std::string fixture(const std::string &name)
{
    std::string path = path_of(name);
    if (access(path.c_str(), F_OK) == 0) return path;
    bool ok = true;
    std::string ext = name.substr(name.rfind('.') + 1), stem = name.substr(0, name.rfind('.'));
    int rate = 0, channels = 0, bits = 0;
    char kind = 0;
    if (ext == "ogg" && sscanf(stem.c_str(), "v%d_%d", &rate, &channels) == 2) {
        bool other = stem.back() == 'b';
        std::string wav = path + ".src.wav", serial = std::to_string(rate + channels + (other ? 7 : 0));
        ok = run("sox -R -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -b 16 " + wav +
                 (other ? " synth 1.2 sine 2000-300 sine 500-450 vol 0.6" : tones(channels, 1.5))) &&
             run("oggenc -Q -q 4 -s " + serial + " -o " + path + " " + wav);
    } else if (name == "chain_rate.ogg" || name == "chain_same.ogg") {
        bytes a = read_file(fixture("v44100_2.ogg"));
        bytes b = read_file(fixture(name == "chain_rate.ogg" ? "v22050_2.ogg" : "v44100_2b.ogg"));
        a.insert(a.end(), b.begin(), b.end());
        write_file(path, a);
    } else if (ext == "opus" && sscanf(stem.c_str(), "o%d_%d", &rate, &channels) == 2) {
        std::string wav = path + ".src.wav";
        ok = run("sox -R -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -b 16 " + wav +
                 tones(channels, 1.5)) &&
             run("opusenc --quiet " + wav + " " + path);
    } else if (name == "ochain.opus") {
        bytes a = read_file(fixture("o48000_2.opus")), b = read_file(fixture("o44100_2.opus"));
        a.insert(a.end(), b.begin(), b.end());
        write_file(path, a);
    } else if (ext == "wav" && sscanf(stem.c_str(), "%c%d_%d", &kind, &bits, &channels) == 3) {
        bool is_float = kind == 'f' || kind == 'y', extensible = kind == 'x' || kind == 'y';
        // The rates go round the table so that every WAV row plays at a rate of its own kind.
        rate = bits == 8 ? 8000 : bits == 16 ? 44100 : bits == 24 ? 48000 : bits == 32 ? 22050 : 96000;
        std::string raw = path + ".src.raw";
        ok = run("sox -R -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -b " +
                 std::to_string(bits) + " -e " + (is_float ? "floating-point" : bits == 8 ? "unsigned" : "signed") +
                 " -t raw " + raw + tones(channels, 1.2));
        write_file(path, riff({chunk("fmt ", fmt_body(is_float ? 3 : 1, channels, rate, bits, extensible)),
                               chunk("data", read_file(raw))}));
    } else if (ext == "flac" && sscanf(stem.c_str(), "k%d_%d", &bits, &channels) == 2) {
        rate = bits == 8 ? 11025 : bits == 16 ? 32000 : 96000;
        std::string wav = path + ".src.wav";
        ok = run("sox -R -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -b " +
                 std::to_string(bits) + " -e " + (bits == 8 ? "unsigned" : "signed") + " -t wav " + wav +
                 tones(channels, 1.2)) &&
             run("flac -s -f " + std::string(stem.back() == 'n' ? "--no-seektable" : "-S 0.2s") + " -o " + path + " " + wav);
    } else if (ext == "mp3" || ext == "mp2") {
        std::string wav = path_of(stem + ".src.wav");
        if (name == "id3.mp3") {
            bytes t = id3v2_tag(5000), m = read_file(fixture("cbr.mp3"));
            t.insert(t.end(), m.begin(), m.end());
            write_file(path, t);
        } else {
            bool mono = name == "mpeg2.mp3";
            ok = run(std::string("sox -R -n -r ") + (mono ? "22050" : "44100") + " -c " + (mono ? "1" : "2") +
                     " -b 16 " + wav + tones(mono ? 1 : 2, 1.5));
            const char *encode = name == "cbr.mp3"        ? "lame --quiet -b 192 "
                                 : name == "vbr.mp3"      ? "lame --quiet -V 2 "
                                 : name == "vbr_bare.mp3" ? "lame --quiet -V 4 -t "
                                 : name == "mpeg2.mp3"    ? "lame --quiet -m m -b 64 "
                                 : name == "layer2.mp2"   ? "twolame --quiet -b 192 "
                                                          : nullptr;
            ok = ok && encode && run(encode + wav + " " + path);
        }
    } else {
        ok = false;
    }
    EXPECT_TRUE(ok) << "could not make fixture " << name;
    return path;
}

// The independent decode of a fixture (or of any file given by path): oggdec's 16-bit raw output
// for OGG (chain_rate.ogg: its first link alone, where the music ends), opusdec's at 48 kHz with
// its dither off for Opus (what the decoder gives: see audio/opus_decoder.cpp), sox's 16-bit conversion
// without dither for WAV (and for the WAV flac -d makes of a FLAC file), mpg123's for MP3 and MP2.
// Kept per process.
inline const pcm &reference_of(const std::string &path)
{
    static std::map<std::string, pcm> made;
    auto found = made.find(path);
    if (found != made.end()) return found->second;
    std::string flat = path;
    std::replace(flat.begin(), flat.end(), '/', '_');
    std::string out = path_of(flat + ".ref.raw"), ext = path.substr(path.rfind('.') + 1);
    bool ok;
    if (path == path_of("chain_rate.ogg")) {
        return made[path] = reference_of(fixture("v44100_2.ogg"));
    } else if (ext == "ogg") {
        ok = run("oggdec -Q -R -b 16 -e 0 -s 1 -o " + out + " " + path);
    } else if (ext == "opus") {
        ok = run("opusdec --quiet --rate 48000 --no-dither " + path + " " + out);
    } else if (ext == "wav") {
        ok = run("sox -D " + path + " -b 16 -e signed -t raw " + out);
    } else if (ext == "flac") {
        ok = run("flac -s -f -d -o " + out + ".wav " + path) && run("sox -D " + out + ".wav -b 16 -e signed -t raw " + out);
    } else {
        ok = run("mpg123 -q -O " + out + " " + path);
    }
    EXPECT_TRUE(ok) << "no reference decode of " << path;
    return made[path] = raw16(out);
}

inline const pcm &reference(const std::string &name)
{
    return reference_of(fixture(name));
}

// Where got first differs from want (sample frames of channels, counted from `from`), or "".
inline std::string first_difference(const pcm &got, const pcm &want, int channels, long from = 0)
{
    size_t n = std::min(got.size(), want.size());
    for (size_t i = 0; i < n; i++)
        if (got[i] != want[i])
            return "sample frame " + std::to_string(from + (long)(i / channels)) + " channel " +
                   std::to_string(i % channels) + ": " + std::to_string(got[i]) + " where the reference has " +
                   std::to_string(want[i]);
    if (got.size() != want.size())
        return "lengths differ: " + std::to_string(got.size() / channels) + " sample frames where the reference has " +
               std::to_string(want.size() / channels);
    return "";
}

// Sample frames [from, to) of s (channels channels); to past the end stops there.
inline pcm frames_of(const pcm &s, int channels, long from, long to = -1)
{
    long n = (long)s.size() / channels;
    if (to < 0 || to > n) to = n;
    if (from > to) from = to;
    return pcm(s.begin() + from * channels, s.begin() + to * channels);
}

inline pcm joined(std::initializer_list<pcm> parts)
{
    pcm all;
    for (const pcm &p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// ---- Playing into memory ----

// Bytes of 16-bit audio per buffer of the memory plays: two MPEG-1 frames of stereo (2304 sample
// frames; 4608 of mono), so that even the shortest fixture takes several polls.
const int BUFFER_LEN = 2 * 1152 * 4;

// What a memory play handed out, guarded by a lock (a background thread's sink calls come from
// that thread): signed samples, the format of the buffers, and each buffer's sample frames.
struct Played {
    std::mutex lock;
    std::condition_variable grew;
    pcm samples;
    int channels = 0, freq = 0;
    std::vector<int> buffers;     // sample frames of each buffer
    std::vector<int> results;     // every poll result, in order
    long frames()
    {
        std::lock_guard<std::mutex> l(lock);
        return channels ? (long)samples.size() / channels : 0;
    }
};

inline void sink(void *ctx, const unsigned short *s, int frames, int channels, int freq)
{
    Played *p = (Played *)ctx;
    std::lock_guard<std::mutex> l(p->lock);
    p->channels = channels;
    p->freq = freq;
    p->buffers.push_back(frames);
    for (int i = 0; i < frames * channels; i++) p->samples.push_back((short)(s[i] ^ 0x8000));
    p->grew.notify_all();
}

// The poll results, runs of zeros shortened, for failure messages.
inline std::string describe(const std::vector<int> &r)
{
    std::string s;
    for (size_t i = 0; i < r.size(); i++) {
        if (r[i] == 0 && i > 0 && r[i - 1] == 0) continue;
        s += std::to_string(r[i]) + (r[i] == 0 ? "... " : " ");
    }
    return s;
}

// Plays music into p through play_music_memory and polls until a nonzero result (at most
// max_polls polls); act(poll) runs before each poll and may call the controls. The play's own
// result is the first of p's results.
inline void play_into(MUSIC *music, Played &p, const std::function<void(int poll)> &act = {},
                      int buffer_len = BUFFER_LEN, int max_polls = 20000)
{
    p.results.push_back(play_music_memory(music, buffer_len, sink, &p));
    if (p.results.back() != 0) return;
    for (int i = 0; i < max_polls; i++) {
        if (act) act(i);
        int r = poll_music(music);
        p.results.push_back(r);
        if (r != 0) return;
    }
}

// The samples of one whole play into memory from where the music stands.
inline pcm play_whole(MUSIC *music, std::vector<int> *results = nullptr)
{
    Played p;
    play_into(music, p);
    if (results) *results = p.results;
    return p.samples;
}

// ---- The real audio path: Allegro's ALSA driver captured through a FIFO ----

// Keeps Allegro's loaded sound driver modules in memory at exit, so that a leak checker names what
// they leave allocated (audio_lsan.supp) instead of meeting frames from an unloaded module.
inline void keep_allegro_modules()
{
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *) {
            if (info->dlpi_name && strstr(info->dlpi_name, "/allegro/") && strstr(info->dlpi_name, "alleg-"))
                dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        nullptr);
}

// What Allegro's driver wrote, read by a thread of the test from a FIFO of one page: ALSA's file
// plugin writes each mixer step of 1024 stereo sample frames (4096 bytes) into it, and its writes
// block while the pipe is full. The reader reads as far as `allowed` (-1: as far as the driver goes),
// so that a frame loop lets Allegro's mixer go one step a frame, as fast as it polls and no faster,
// whatever the machine's load; only a test thread stalled for 10 ms lets it go one step more.
struct Capture {
    static constexpr long STEP = 4096;  // bytes of one mixer step
    std::mutex lock;
    std::condition_variable changed;  // bytes grew, the writer closed, or allowed changed
    bytes got;
    long allowed = -1;
    bool ended = false;
    int fd = -1;
    std::thread reader;

    // Starts Allegro's ALSA driver into the capture (44.1 kHz, 16-bit stereo, Allegro's default
    // volume per voice); false when it did not start. The mixer runs freely until pace().
    bool start()
    {
        std::string raw = path_of("capture.raw"), conf = path_of("asound.conf");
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
        // Opened for reading without blocking; a writer of our own keeps the reader from seeing the
        // end until ALSA's plugin has opened its own.
        fd = open(raw.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        int keep = fd < 0 ? -1 : open(raw.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0 || keep < 0 || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 ||
            fcntl(fd, F_SETPIPE_SZ, 4096) < 0) {
            ADD_FAILURE() << "cannot open the capture FIFO: " << strerror(errno);
            return false;
        }
        reader = std::thread([this] {
            static unsigned char buf[65536];
            for (;;) {
                size_t want = sizeof buf;
                {
                    std::unique_lock<std::mutex> l(lock);
                    // Allegro's driver mixes and writes holding Allegro's mixer lock, which the music
                    // layer takes too (from the test's thread, within a poll): a test thread that
                    // has not let the mixer on for 10 ms may be waiting for that lock while the
                    // driver's write waits for this reader, so the reader lets it go one step then.
                    auto may_read = [this] { return allowed < 0 || (long)got.size() < allowed; };
                    while (!changed.wait_for(l, std::chrono::milliseconds(10), may_read)) allowed += STEP;
                    if (allowed >= 0) want = std::min(want, (size_t)(allowed - (long)got.size()));
                }
                ssize_t n = read(fd, buf, want);
                if (n < 0 && errno == EINTR) continue;
                std::lock_guard<std::mutex> l(lock);
                if (n <= 0) {
                    ended = true;
                    changed.notify_all();
                    return;
                }
                got.insert(got.end(), buf, buf + n);
                changed.notify_all();
            }
        });
        setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
        set_config_string("sound", "alsa_device", "nuvola_capture");
        set_config_int("sound", "sound_freq", 44100);
        set_config_int("sound", "sound_bits", 16);
        set_config_int("sound", "sound_stereo", 1);
        keep_allegro_modules();
        bool started = install_sound(DIGI_ALSA, MIDI_NONE, NULL) == 0;
        close(keep);
        if (started) return true;
        ADD_FAILURE() << "Allegro's ALSA driver did not start: " << allegro_error;
        reader.join();  // no writer left: the reader ends
        close(fd);
        fd = -1;
        return false;
    }

    // From now on the mixer goes only as far as step() lets it.
    void pace()
    {
        std::lock_guard<std::mutex> l(lock);
        allowed = (long)got.size();
        changed.notify_all();
    }

    // One frame of a frame loop: lets the mixer go one step and waits until it has (woken by the
    // reader); false, with a failure, after 20 s without it.
    bool step()
    {
        std::unique_lock<std::mutex> l(lock);
        long target = allowed < 0 ? (long)got.size() + 1 : (allowed += STEP);
        changed.notify_all();
        if (changed.wait_for(l, std::chrono::seconds(20), [&] { return (long)got.size() >= target || ended; }) && !ended)
            return true;
        ADD_FAILURE() << "Allegro's driver wrote nothing more to the capture for 20 s";
        return false;
    }

    // Lets the driver write freely two mixer steps more (what it had mixed already), removes the
    // sound and reads the rest: stereo signed 16-bit samples at 44.1 kHz.
    pcm stop()
    {
        {
            std::unique_lock<std::mutex> l(lock);
            allowed = -1;
            changed.notify_all();
            long until = (long)got.size() + 2 * STEP;
            changed.wait_for(l, std::chrono::seconds(20), [&] { return (long)got.size() >= until || ended; });
        }
        remove_sound();
        {
            std::unique_lock<std::mutex> l(lock);
            if (!changed.wait_for(l, std::chrono::seconds(20), [&] { return ended; })) {
                ADD_FAILURE() << "the capture FIFO did not close within 20 s of remove_sound";
                reader.detach();
                return {};
            }
        }
        reader.join();
        close(fd);
        fd = -1;
        pcm s(got.size() / 2);
        for (size_t i = 0; i < s.size(); i++) s[i] = (short)(got[2 * i] | got[2 * i + 1] << 8);
        return s;
    }
};

}  // namespace music_test
