// The OGG Vorbis, OGG Opus, WAV and FLAC decoders against independent decodes of the same files:
// oggdec's 16-bit raw output for Vorbis, opusdec's for Opus, sox's 16-bit conversion without dither
// for WAV, and for FLAC sox's conversion of the WAV `flac -d` writes. Fixtures are made at run time
// (sox -R synthesis, oggenc, opusenc, flac, and WAV and FLAC headers written byte by byte here).
#include "audio/decoder_internal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using bytes = std::vector<unsigned char>;
using samples = std::vector<int16_t>;

// A scratch directory for this process, removed at exit.
const std::string &scratch()
{
    static std::string dir;
    if (dir.empty()) {
        char tmpl[] = "/tmp/nuvola-decoder-XXXXXX";
        dir = mkdtemp(tmpl) ? tmpl : "/tmp";
        std::atexit([] { std::error_code e; std::filesystem::remove_all(scratch(), e); });
    }
    return dir;
}

bool run(const std::string &cmd) { return system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

bytes read_file(const std::string &path)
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

void write_file(const std::string &path, const bytes &data)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!data.empty()) fwrite(data.data(), 1, data.size(), f);
    fclose(f);
}

samples raw16(const std::string &path)
{
    bytes b = read_file(path);
    samples s(b.size() / 2);
    for (size_t i = 0; i < s.size(); i++) s[i] = (int16_t)(b[2 * i] | b[2 * i + 1] << 8);
    return s;
}

void put16(bytes &b, unsigned v) { b.push_back(v & 255); b.push_back(v >> 8 & 255); }
void put32(bytes &b, unsigned v) { put16(b, v & 0xffff); put16(b, v >> 16); }
void put_id(bytes &b, const char *id) { b.insert(b.end(), id, id + 4); }

// One chunk, padded to an even size.
bytes chunk(const char *id, const bytes &body, long declared = -1)
{
    bytes c;
    put_id(c, id);
    put32(c, declared < 0 ? (unsigned)body.size() : (unsigned)declared);
    c.insert(c.end(), body.begin(), body.end());
    if (body.size() & 1) c.push_back(0);
    return c;
}

// A fmt chunk's body; extensible puts tag in a WAVE_FORMAT_EXTENSIBLE sub-format.
bytes fmt_body(unsigned tag, unsigned channels, unsigned rate, unsigned bits, bool extensible = false, long block = -1)
{
    bytes f;
    unsigned align = block < 0 ? channels * bits / 8 : (unsigned)block;
    put16(f, extensible ? 0xfffe : tag); put16(f, channels); put32(f, rate); put32(f, rate * align);
    put16(f, align); put16(f, bits);
    if (extensible) {
        put16(f, 22); put16(f, bits); put32(f, channels == 1 ? 4 : 3); put16(f, tag);
        const unsigned char tail[14] = {0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71};
        f.insert(f.end(), tail, tail + 14);
    }
    return f;
}

bytes riff(const std::vector<bytes> &chunks)
{
    bytes b;
    put_id(b, "RIFF");
    put32(b, 0);
    put_id(b, "WAVE");
    for (const bytes &c : chunks) b.insert(b.end(), c.begin(), c.end());
    unsigned size = (unsigned)b.size() - 8;
    memcpy(&b[4], &size, 4);
    return b;
}

// "fLaC" and a STREAMINFO block of these fields (last unless more follows), then tail.
bytes flac_head(unsigned min_block, unsigned max_block, unsigned rate, unsigned channels, unsigned bits,
                unsigned long long total, const bytes &tail = {}, bool last = true)
{
    bytes b = {'f', 'L', 'a', 'C', (unsigned char)(last ? 0x80 : 0), 0, 0, 34};
    b.insert(b.end(), {(unsigned char)(min_block >> 8), (unsigned char)min_block, (unsigned char)(max_block >> 8),
                       (unsigned char)max_block, 0, 0, 0, 0, 0, 0});
    b.push_back((unsigned char)(rate >> 12));
    b.push_back((unsigned char)(rate >> 4));
    b.push_back((unsigned char)((rate & 15) << 4 | ((channels - 1) & 7) << 1 | ((bits - 1) >> 4 & 1)));
    b.push_back((unsigned char)(((bits - 1) & 15) << 4 | (total >> 32 & 15)));
    for (int i = 3; i >= 0; i--) b.push_back((unsigned char)(total >> (8 * i)));
    b.resize(b.size() + 16, 0);
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

// Repeatable noise bytes.
bytes noise(size_t n, unsigned seed)
{
    bytes r(n);
    for (auto &b : r) b = (unsigned char)((seed = seed * 1103515245u + 12345u) >> 23);
    return r;
}

// Sample bytes that reach every rounding and clipping edge of the conversion to 16 bits, then noise.
bytes edge_samples(unsigned bits, bool is_float, size_t frames, int channels)
{
    bytes d;
    size_t count = frames * channels;
    std::vector<double> floats = {0.0, -0.0, 1.0, -1.0, 1.5, -1.5, 1e30, -1e30, 0.5 / 32768, -0.5 / 32768,
                                  1.5 / 32768, -1.5 / 32768, 32767.5 / 32768, -32768.5 / 32768, 0.99999, -0.99999,
                                  1.0 / 65536, 3.0 / 65536, -1.0 / 65536, -3.0 / 65536};
    std::vector<long long> ints = {0, 1, -1, 127, 128, -128, -129, 0x7fff, 0x8000, -0x8000, 0x7fff7f, 0x7fff80,
                                   0x7fffff, -0x800000, 0x7fff7fff, 0x7fff8000, 0x7fffffff, -0x7fffffffll - 1,
                                   0x8000, 0x17fff, -0x18000};
    bytes r = noise(count * 8, bits * 7 + channels);
    for (size_t i = 0; i < count; i++) {
        if (is_float) {
            double f;
            if (i < floats.size()) f = floats[i];
            else {
                uint32_t u;
                memcpy(&u, &r[i * 4], 4);
                f = (u / 4294967296.0 * 2.2 - 1.1);
            }
            if (bits == 32) {
                float g = (float)f;
                uint32_t u;
                memcpy(&u, &g, 4);
                put32(d, u);
            } else {
                uint64_t u;
                memcpy(&u, &f, 8);
                put32(d, (uint32_t)u);
                put32(d, (uint32_t)(u >> 32));
            }
        } else {
            long long v = 0;
            if (i < ints.size() && (bits == 32 || (bits == 24 && std::llabs(ints[i]) <= 0x800000))) v = ints[i];
            else memcpy(&v, &r[i * 8], 4);
            for (unsigned k = 0; k < bits / 8; k++) d.push_back((unsigned char)(v >> (8 * k)));
        }
    }
    return d;
}

// Makes the named fixture once per process and returns its path.
//   Vorbis: v_<rate>_<channels> (3 s of sweeps), chain_same (two 44.1 kHz stereo links),
//   chain_rate (44.1 kHz stereo, then 22.05 kHz stereo).
//   Opus: o_<rate>_<channels> (2 s of sweeps at that rate, which opusenc resamples to 48 kHz but at
//   48 kHz), o_chain (o_48000_2, then o_44100_2), o_chain_mono (o_48000_2, then o_48000_1),
//   o_loop_length and o_loop_end (o_48000_1 with LOOPSTART and LOOPLENGTH or LOOPEND tags).
//   WAV by sox: w_<bits>[f] (2 s stereo 44.1 kHz), w_mono8; written here: e_<bits>[f][x] (every edge
//   of the conversion, then noise; x: WAVE_FORMAT_EXTENSIBLE), cut (w_16 cut mid-frame),
//   endless (data size 0xFFFFFFFF), fmt_last (fmt after data, padded odd chunks before it).
//   FLAC: f<bits>_<rate>_<channels>[n][b<block size>] (2 s of sweeps; a seek table of a point every
//   0.25 s, n: none), f_cut (f16_44100_2 cut mid-frame), f_crc (f16_44100_2 with a frame's
//   sample bits damaged), f_loop / f_loopend (f16_44100_2 tagged LOOPSTART with LOOPLENGTH / LOOPEND).
std::string fixture(const std::string &name)
{
    std::string d = scratch() + "/", path = d + name;
    if (access(path.c_str(), F_OK) == 0) return path;
    bool ok = true;
    if (name.rfind("v_", 0) == 0) {
        int rate = 0, channels = 0;
        sscanf(name.c_str(), "v_%d_%d", &rate, &channels);
        ok = run("sox -R -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -b 16 " + path +
                 ".wav synth 3 sine 200-" + std::to_string(rate / 3) + " sine 300-900 vol 0.7") &&
             run("oggenc -Q -q 4 -o " + path + " " + path + ".wav");
    } else if (name == "chain_same") {
        bytes a = read_file(fixture("v_44100_2")), b = read_file(fixture("long"));
        a.insert(a.end(), b.begin(), b.end());
        write_file(path, a);
    } else if (name == "chain_rate") {
        bytes a = read_file(fixture("v_44100_2")), b = read_file(fixture("v_22050_2"));
        a.insert(a.end(), b.begin(), b.end());
        write_file(path, a);
    } else if (name.rfind("o_loop", 0) == 0) {
        std::string tags = name == "o_loop_length" ? "--comment LOOPSTART=1000 --comment LOOPLENGTH=2000"
                                                   : "--comment LOOPSTART=1000 --comment LOOPEND=5000";
        fixture("o_48000_1");
        ok = run("opusenc --quiet " + tags + " " + d + "o_48000_1.wav " + path);
    } else if (name.rfind("o_chain", 0) == 0) {
        bytes a = read_file(fixture("o_48000_2")), b = read_file(fixture(name == "o_chain" ? "o_44100_2" : "o_48000_1"));
        a.insert(a.end(), b.begin(), b.end());
        write_file(path, a);
    } else if (name.rfind("o_", 0) == 0) {
        int rate = 0, channels = 0;
        sscanf(name.c_str(), "o_%d_%d", &rate, &channels);
        ok = run("sox -R -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -b 16 " + path +
                 ".wav synth 2 sine 200-" + std::to_string(rate / 3) + " sine 300-900 vol 0.7") &&
             run("opusenc --quiet " + path + ".wav " + path);
    } else if (name == "long") {  // 6 s of pink noise, stereo 44.1 kHz: many pages
        ok = run("sox -R -n -r 44100 -c 2 -b 16 " + path + ".wav synth 6 pinknoise vol 0.5") &&
             run("oggenc -Q -q 2 -o " + path + " " + path + ".wav");
    } else if (name.rfind("w_", 0) == 0) {
        bool is_float = name.back() == 'f';
        int bits = 0, channels = name == "w_mono8" ? 1 : 2;
        sscanf(name.c_str(), name == "w_mono8" ? "w_mono%d" : "w_%d", &bits);
        ok = run("sox -R -n -r 44100 -c " + std::to_string(channels) + " -b " + std::to_string(bits) +
                 (is_float ? " -e floating-point " : " -e " + std::string(bits == 8 ? "unsigned" : "signed")) + " -t wav " +
                 path + " synth 2 sine 200-2000 sine 300-900 vol 0.9");
    } else if (name.rfind("e_", 0) == 0) {
        bool extensible = name.back() == 'x';
        bool is_float = name.find('f') != std::string::npos;
        unsigned bits = (unsigned)atoi(name.c_str() + 2);
        write_file(path, riff({chunk("fmt ", fmt_body(is_float ? 3 : 1, 2, 48000, bits, extensible)),
                               chunk("data", edge_samples(bits, is_float, 20000, 2))}));
    } else if (name == "cut") {
        bytes w = read_file(fixture("w_16"));
        w.resize(w.size() / 2 + 3);
        write_file(path, w);
    } else if (name == "endless") {
        bytes w = riff({chunk("fmt ", fmt_body(1, 2, 44100, 24)), chunk("data", edge_samples(24, false, 10001, 2), 0xffffffff)});
        w.resize(w.size() - 4);  // whole frames but one partial
        write_file(path, w);
    } else if (name[0] == 'f' && isdigit((unsigned char)name[1])) {
        int bits = 0, rate = 0, channels = 0, block = 0;
        sscanf(name.c_str(), "f%d_%d_%d", &bits, &rate, &channels);
        size_t b = name.find('b');
        if (b != std::string::npos) block = atoi(name.c_str() + b + 1);
        bool table = name.find('n') == std::string::npos;
        ok = run("sox -R -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -b " + std::to_string(bits) +
                 " -e " + (bits == 8 ? "unsigned" : "signed") + " -t wav " + path +
                 ".src.wav synth 2 sine 200-2000 sine 300-900 vol 0.9") &&
             run("flac -s -f " + std::string(table ? "-S 0.25s " : "--no-seektable ") +
                 (block ? "-b " + std::to_string(block) + " " : "") + "-o " + path + " " + path + ".src.wav");
    } else if (name == "f_cut") {
        bytes f = read_file(fixture("f16_44100_2"));
        f.resize(f.size() * 3 / 5);
        write_file(path, f);
    } else if (name == "f_crc") {
        bytes f = read_file(fixture("f16_44100_2"));
        f[f.size() / 2] ^= 0x10;
        write_file(path, f);
    } else if (name == "f_loop" || name == "f_loopend") {
        ok = run("cp " + fixture("f16_44100_2") + " " + path) &&
             run("metaflac --set-tag=LOOPSTART=1000 --set-tag=" + std::string(name == "f_loop" ? "LOOPLENGTH=5000 " : "LOOPEND=6000 ") + path);
    } else if (name == "fmt_last") {
        bytes smpl(60, 0);
        smpl[28] = 1;  // one loop, from frame 1000 to 5000
        smpl[44] = 1000 & 255; smpl[45] = 1000 >> 8; smpl[48] = 5000 & 255; smpl[49] = 5000 >> 8;
        write_file(path, riff({chunk("LIST", bytes(7, 'x')), chunk("data", edge_samples(16, false, 9001, 1)),
                               chunk("smpl", smpl), chunk("junk", bytes(3, 0)), chunk("fmt ", fmt_body(1, 1, 8000, 16))}));
    }
    EXPECT_TRUE(ok) << "could not make fixture " << name;
    return path;
}

// The reference decode of a fixture: oggdec's raw 16-bit output (first link only for chain_rate,
// which ends at its change of rate); opusdec's raw 16-bit output at 48 kHz with its dither off
// (--no-dither: libopusfile's float decode, soft-clipped and rounded, the samples the Opus decoder
// makes; op_read's own 16-bit output is dithered, so no decode matches it), first link only for
// o_chain_mono, which ends at its change of channels; or sox's 16-bit conversion without dither (cut: the
// uncut file's, to its whole frames present).
samples reference(const std::string &name)
{
    std::string path = fixture(name), out = path + ".ref.raw";
    if (name == "chain_rate") return reference("v_44100_2");
    if (name == "o_chain_mono") return reference("o_48000_2");
    if (name.rfind("o_", 0) == 0) {
        EXPECT_TRUE(run("opusdec --quiet --rate 48000 --no-dither " + path + " " + out)) << "no reference decode of " << name;
        return raw16(out);
    }
    if (name == "cut") {
        samples s = reference("w_16");
        s.resize((read_file(path).size() - 44) / 4 * 2);
        return s;
    }
    if (name == "endless") {  // sox reads a data size of 0xFFFFFFFF as "to the end"
        bytes w = read_file(path);
        std::string whole = path + ".whole.wav";
        write_file(whole, riff({chunk("fmt ", fmt_body(1, 2, 44100, 24)), chunk("data", bytes(w.begin() + 44, w.end() - (w.size() - 44) % 6))}));
        EXPECT_TRUE(run("sox -D " + whole + " -b 16 -e signed -t raw " + out));
        return raw16(out);
    }
    if (name == "fmt_last") {  // sox looks for fmt before data: the same samples, fmt first
        std::string plain = path + ".plain.wav";
        write_file(plain, riff({chunk("fmt ", fmt_body(1, 1, 8000, 16)), chunk("data", edge_samples(16, false, 9001, 1))}));
        EXPECT_TRUE(run("sox -D " + plain + " -b 16 -e signed -t raw " + out));
        return raw16(out);
    }
    if (name[0] == 'f' && isdigit((unsigned char)name[1])) {  // flac's WAV, to 16 bits as sox converts it
        EXPECT_TRUE(run("flac -s -f -d -o " + path + ".dec.wav " + path) &&
                    run("sox -D " + path + ".dec.wav -b 16 -e signed -t raw " + out))
            << "no reference decode of " << name;
        return raw16(out);
    }
    bool ogg = name.rfind("v_", 0) == 0 || name.rfind("chain", 0) == 0 || name == "long";
    EXPECT_TRUE(run(ogg ? "oggdec -Q -R -b 16 -e 0 -s 1 -o " + out + " " + path
                        : "sox -D " + path + " -b 16 -e signed -t raw " + out))
        << "no reference decode of " << name;
    return raw16(out);
}

std::unique_ptr<music::Decoder> open_file(const std::string &path, std::string *why)
{
    return music::open_decoder(music::file_source(path, why), why);
}

// Everything the decoder gives from where it stands, read in stretches of step frames.
samples read_all(music::Decoder &d, long step)
{
    samples all, buf((size_t)step * d.format().channels);
    long n;
    while ((n = d.read(buf.data(), step)) > 0) all.insert(all.end(), buf.begin(), buf.begin() + n * d.format().channels);
    EXPECT_EQ(n, 0) << d.why();
    return all;
}

// Where two decodes first differ, or "" when they are the same.
std::string first_difference(const samples &got, const samples &want, int channels, long long from = 0)
{
    size_t n = std::min(got.size(), want.size());
    for (size_t i = 0; i < n; i++)
        if (got[i] != want[i])
            return "sample frame " + std::to_string(from + (long long)(i / channels)) + " channel " +
                   std::to_string(i % channels) + ": " + std::to_string(got[i]) + " vs " + std::to_string(want[i]);
    if (got.size() != want.size())
        return "lengths differ: " + std::to_string(got.size() / channels) + " vs " + std::to_string(want.size() / channels) +
               " sample frames";
    return "";
}

// Granule positions that end OGG pages (sample frames where a page boundary lies).
std::vector<long long> page_ends(const bytes &d)
{
    std::vector<long long> ends;
    for (size_t at = 0; at + 27 <= d.size() && memcmp(&d[at], "OggS", 4) == 0;) {
        long long g;
        memcpy(&g, &d[at + 6], 8);
        size_t body = 0;
        for (int i = 0; i < d[at + 26]; i++) body += d[at + 27 + i];
        if (g > 0) ends.push_back(g);
        at += 27 + d[at + 26] + body;
    }
    return ends;
}

struct Kind {
    const char *name;
    int rate, channels;
};

class Decodes : public testing::TestWithParam<Kind> {};

// The whole read, the length, and reads after seeks to a table of targets all equal the reference.
TEST_P(Decodes, AsTheReferenceDecodeDoes)
{
    Kind k = GetParam();
    std::string why, path = fixture(k.name);
    samples want = reference(k.name);
    ASSERT_FALSE(want.empty());
    auto d = open_file(path, &why);
    ASSERT_TRUE(d) << why;
    EXPECT_EQ(d->format().rate, k.rate);
    EXPECT_EQ(d->format().channels, k.channels);
    long long len = (long long)want.size() / k.channels;
    EXPECT_EQ(d->length(), len);
    samples got = read_all(*d, 777);
    EXPECT_EQ(first_difference(got, want, k.channels), "");

    std::vector<long long> targets = {0, 1, len / 2, len - 1, len, 4095, 4096};
    std::vector<long long> ends = page_ends(read_file(path));
    if (ends.size() > 4) {
        long long g = ends[ends.size() / 3];
        targets.insert(targets.end(), {g - 1, g, g + 1});
    }
    if (k.name[0] == 'f' && isdigit((unsigned char)k.name[1])) {  // frames' edges and odd places (blocks of 4096, 1152 or 192)
        targets.insert(targets.end(), {4097, 8191, 8192, 12345, 1151, 1153, 191, 193, len / 3 | 1, len - 4097});
    }
    if (std::string(k.name).rfind("chain", 0) == 0) {
        long long link = (long long)reference("v_44100_2").size() / 2;  // where the second link begins
        targets.insert(targets.end(), {link - 1, link, link + 1});
    }
    if (std::string(k.name).rfind("o_chain", 0) == 0) {
        long long link = (long long)reference("o_48000_2").size() / 2;
        targets.insert(targets.end(), {link - 5761, link - 1, link, link + 1, link + 5000});
    }
    for (long long t : targets) {
        if (t < 0 || t > len) continue;
        ASSERT_TRUE(d->seek(t)) << d->why();
        samples from(want.begin() + t * k.channels, want.end());
        EXPECT_EQ(first_difference(read_all(*d, 1000), from, k.channels, t), "") << "after a seek to " << t;
    }
    EXPECT_FALSE(d->seek(len + 1));
    EXPECT_FALSE(d->seek(-1));
    EXPECT_NE(d->why().find(path), std::string::npos) << d->why();
}

INSTANTIATE_TEST_SUITE_P(Vorbis, Decodes,
                         testing::Values(Kind{"v_8000_1", 8000, 1}, Kind{"v_8000_2", 8000, 2}, Kind{"v_22050_1", 22050, 1},
                                         Kind{"v_22050_2", 22050, 2}, Kind{"v_44100_1", 44100, 1},
                                         Kind{"v_44100_2", 44100, 2}, Kind{"v_48000_1", 48000, 1},
                                         Kind{"v_48000_2", 48000, 2}, Kind{"v_192000_2", 192000, 2},
                                         Kind{"chain_same", 44100, 2}, Kind{"chain_rate", 44100, 2}),
                         [](const testing::TestParamInfo<Kind> &i) { return std::string(i.param.name); });
INSTANTIATE_TEST_SUITE_P(Opus, Decodes,
                         testing::Values(Kind{"o_48000_1", 48000, 1}, Kind{"o_48000_2", 48000, 2},
                                         Kind{"o_44100_1", 48000, 1}, Kind{"o_44100_2", 48000, 2},
                                         Kind{"o_chain", 48000, 2}, Kind{"o_chain_mono", 48000, 2}),
                         [](const testing::TestParamInfo<Kind> &i) { return std::string(i.param.name); });
INSTANTIATE_TEST_SUITE_P(Wav, Decodes,
                         testing::Values(Kind{"w_8", 44100, 2}, Kind{"w_mono8", 44100, 1}, Kind{"w_16", 44100, 2},
                                         Kind{"w_24", 44100, 2}, Kind{"w_32", 44100, 2}, Kind{"w_32f", 44100, 2},
                                         Kind{"w_64f", 44100, 2}, Kind{"e_24", 48000, 2}, Kind{"e_32", 48000, 2},
                                         Kind{"e_32f", 48000, 2}, Kind{"e_64f", 48000, 2}, Kind{"e_24x", 48000, 2},
                                         Kind{"e_32fx", 48000, 2}, Kind{"cut", 44100, 2}, Kind{"endless", 44100, 2},
                                         Kind{"fmt_last", 8000, 1}),
                         [](const testing::TestParamInfo<Kind> &i) { return std::string(i.param.name); });
INSTANTIATE_TEST_SUITE_P(Flac, Decodes,
                         testing::Values(Kind{"f16_44100_2", 44100, 2}, Kind{"f16_44100_1n", 44100, 1},
                                         Kind{"f24_48000_2", 48000, 2}, Kind{"f24_96000_1n", 96000, 1},
                                         Kind{"f8_8000_1", 8000, 1}, Kind{"f8_22050_2n", 22050, 2},
                                         Kind{"f16_192000_2b1152", 192000, 2}, Kind{"f24_32000_2nb192", 32000, 2}),
                         [](const testing::TestParamInfo<Kind> &i) { return std::string(i.param.name); });

// A source that reads its prefix, then zeros, up to size bytes, and counts what it hands out: a
// file of gigabytes that takes no memory.
class Endless : public music::ByteSource {
public:
    Endless(const bytes &prefix, long long size, long long *handed) : prefix_(prefix), size_(size), handed_(handed) {}
    long read(void *out, long n) override
    {
        if (n > size_ - at_) n = (long)(size_ - at_);
        for (long i = 0; i < n; i++)
            ((unsigned char *)out)[i] = at_ + i < (long long)prefix_.size() ? prefix_[(size_t)(at_ + i)] : 0;
        at_ += n;
        *handed_ += n;
        return n;
    }
    bool seek(long long offset) override { return offset >= 0 && offset <= size_ && (at_ = offset, true); }
    long long tell() const override { return at_; }
    long long size() const override { return size_; }
    const std::string &name() const override { return name_; }

private:
    bytes prefix_;
    long long size_, at_ = 0, *handed_;
    std::string name_ = "endless.ogg";
};

// The first n pages of an OGG file.
bytes first_pages(const bytes &d, int n)
{
    size_t at = 0;
    for (int p = 0; p < n && at + 27 <= d.size(); p++) {
        size_t body = 0;
        for (int i = 0; i < d[at + 26]; i++) body += d[at + 27 + i];
        at += 27 + d[at + 26] + body;
    }
    return bytes(d.begin(), d.begin() + (long)at);
}

// A valid start followed by 8 GiB of zeros ends in a refusal or a failed read, after reading at
// most the open's and the decoding's byte budgets.
TEST(Decoder, GarbageAfterAValidStartIsReadOnlyAsFarAsTheBudget)
{
    for (const char *name : {"v_44100_2", "o_48000_2"})
    for (int pages : {1, 3, 6}) {
        bytes ogg = read_file(fixture(name));
        long long handed = 0;
        std::string why;
        auto d = music::open_decoder(std::make_unique<Endless>(first_pages(ogg, pages), 8ll << 30, &handed), &why);
        if (d) {
            samples s = read_all(*d, 4096);
            (void)s;
        }
        EXPECT_LE(handed, (64ll << 20) + 2 * music::MAX_BYTES_WITHOUT_SOUND) << name << ", " << pages << " pages";
        if (!d) {
            EXPECT_EQ(why.rfind("endless.ogg: ", 0), 0u) << why;
        }
    }
}

// A page lost mid-stream: the read is the same every time, exactly length() sample frames, the
// same as the whole file's up to the lost page.
TEST(Decoder, APageLostMidStreamKeepsTheLength)
{
    bytes ogg = read_file(fixture("long"));
    samples want = reference("long");
    size_t at = 0, cut_from = 0, cut_to = 0;
    long long before = 0;
    for (int p = 0; at + 27 <= ogg.size(); p++) {
        size_t body = 0;
        for (int i = 0; i < ogg[at + 26]; i++) body += ogg[at + 27 + i];
        size_t next = at + 27 + ogg[at + 26] + body;
        if (p == 10) cut_from = at, cut_to = next;
        if (p == 9) memcpy(&before, &ogg[at + 6], 8);
        at = next;
    }
    ASSERT_GT(cut_to, cut_from);
    ogg.erase(ogg.begin() + (long)cut_from, ogg.begin() + (long)cut_to);
    std::string why;
    samples first;
    for (int pass = 0; pass < 2; pass++) {
        auto d = music::open_decoder(music::memory_source(ogg.data(), ogg.size(), "holed.ogg"), &why);
        ASSERT_TRUE(d) << why;
        EXPECT_EQ(d->length(), (long long)want.size() / 2);
        samples got = read_all(*d, 1000);
        EXPECT_EQ((long long)got.size() / 2, d->length());
        // libvorbis overlaps each block with the next: the last block before the hole differs.
        samples head(got.begin(), got.begin() + (before - 2048) * 2), want_head(want.begin(), want.begin() + (before - 2048) * 2);
        EXPECT_EQ(first_difference(head, want_head, 2), "");
        if (pass == 0) {
            first = got;
        } else {
            EXPECT_EQ(first_difference(got, first, 2), "");
        }
    }
}

// The smpl chunk's first loop is kept.
TEST(Decoder, KeepsTheWavLoopPoints)
{
    std::string why;
    auto d = open_file(fixture("fmt_last"), &why);
    ASSERT_TRUE(d) << why;
    music::LoopPoints loop = {0, 0};
    ASSERT_TRUE(d->loop(&loop));
    EXPECT_EQ(loop.start, 1000);
    EXPECT_EQ(loop.end, 5000);
    EXPECT_FALSE(open_file(fixture("w_16"), &why)->loop(&loop));
}

// A FLAC file cut mid-frame opens and plays its whole frames, then silence to STREAMINFO's length;
// a frame whose CRC fails plays as flac -d -F decodes it (silence of its length); either reads
// the same again after a seek back to the start.
TEST(Decoder, FlacCutOrDamagedKeepsItsLength)
{
    samples want = reference("f16_44100_2");
    long long len = (long long)want.size() / 2;
    for (const char *name : {"f_cut", "f_crc"}) {
        SCOPED_TRACE(name);
        std::string why, path = fixture(name);
        auto d = open_file(path, &why);
        ASSERT_TRUE(d) << why;
        EXPECT_EQ(d->length(), len);
        samples got = read_all(*d, 1000);
        ASSERT_EQ((long long)got.size(), len * 2);
        if (std::string(name) == "f_cut") {
            long long same = 0;
            while (same < len && got[same * 2] == want[same * 2] && got[same * 2 + 1] == want[same * 2 + 1]) same++;
            EXPECT_EQ(same % 4096, 0) << "the sound stops inside a frame, at " << same;
            EXPECT_GT(same, len / 2);
            EXPECT_EQ(std::count(got.begin() + same * 2, got.end(), 0), (long)(got.size() - same * 2)) << "silence after";
        } else {
            std::string out = path + ".dec.raw";
            ASSERT_TRUE(run("flac -s -f -d -F --force-raw-format --endian=little --sign=signed -o " + out + " " + path));
            samples ref = raw16(out);
            EXPECT_NE(first_difference(got, want, 2), "") << "the damage was not seen";
            EXPECT_EQ(first_difference(got, ref, 2), "");
        }
        ASSERT_TRUE(d->seek(0));
        EXPECT_EQ(first_difference(read_all(*d, 4096), got, 2), "") << "read again";
    }
}

// A FLAC file's loop points from its VORBIS_COMMENT block: LOOPSTART with LOOPLENGTH, or with
// LOOPEND (the first sample frame after the loop).
TEST(Decoder, KeepsTheFlacLoopPoints)
{
    for (const char *name : {"f_loop", "f_loopend"}) {
        std::string why;
        auto d = open_file(fixture(name), &why);
        ASSERT_TRUE(d) << why;
        music::LoopPoints loop = {0, 0};
        ASSERT_TRUE(d->loop(&loop)) << name;
        EXPECT_EQ(loop.start, 1000) << name;
        EXPECT_EQ(loop.end, 5999) << name;
    }
    std::string why;
    music::LoopPoints loop;
    EXPECT_FALSE(open_file(fixture("f16_44100_2"), &why)->loop(&loop));
}

// A FLAC start followed by 8 GiB of zeros, and a metadata block claiming 16 MiB of zeros before
// them, end in a failed read after passing at most the decoding's budget of bytes; the metadata
// block is walked past, not read.
TEST(Decoder, FlacGarbageIsReadOnlyAsFarAsTheBudget)
{
    bytes f = read_file(fixture("f16_44100_2"));
    bytes start(f.begin(), f.begin() + 20000);
    bytes padded = flac_head(4096, 4096, 44100, 2, 16, 88200, {0x81, 0xff, 0xff, 0xff}, false);
    for (const bytes &prefix : {start, padded}) {
        long long handed = 0;
        std::string why;
        auto d = music::open_decoder(std::make_unique<Endless>(prefix, 8ll << 30, &handed), &why);
        ASSERT_TRUE(d) << why;
        samples buf(8192);
        long n;
        while ((n = d->read(buf.data(), 4096)) > 0) {
        }
        EXPECT_EQ(n, -1);
        EXPECT_NE(d->why().find("no sound in 4 MiB"), std::string::npos) << d->why();
        EXPECT_LE(handed, (long long)prefix.size() + music::MAX_BYTES_WITHOUT_SOUND + 65536);
    }
}

// An Opus file's LOOPSTART with LOOPLENGTH, or with LOOPEND (the first frame after the loop).
TEST(Decoder, KeepsTheOpusLoopPoints)
{
    std::string why;
    for (const char *name : {"o_loop_length", "o_loop_end"}) {
        auto d = open_file(fixture(name), &why);
        ASSERT_TRUE(d) << why;
        music::LoopPoints loop = {0, 0};
        ASSERT_TRUE(d->loop(&loop)) << name;
        EXPECT_EQ(loop.start, 1000) << name;
        EXPECT_EQ(loop.end, std::string(name) == "o_loop_length" ? 2999 : 4999) << name;
    }
    music::LoopPoints none = {0, 0};
    EXPECT_FALSE(open_file(fixture("o_48000_1"), &why)->loop(&none));
}

struct Bad {
    const char *name;
    bytes data;
    const char *says;  // what the refusal line holds
};

bytes ogg_page_with(const std::string &packet)
{
    bytes p = {'O', 'g', 'g', 'S', 0, 2};
    p.resize(26, 0);
    p.push_back(1);
    p.push_back((unsigned char)packet.size());
    p.insert(p.end(), packet.begin(), packet.end());
    return p;
}

// A Vorbis identification header with the given channels, rate and block-size byte.
std::string vorbis_id(int channels, unsigned rate, int blocksizes)
{
    std::string s("\x01vorbis\0\0\0\0", 11);
    s += (char)channels;
    for (int i = 0; i < 4; i++) s += (char)(rate >> (8 * i));
    s += std::string(12, '\0');
    s += (char)blocksizes;
    s += '\x01';
    return s;
}

// An OpusHead of the given version, channels and mapping family (with a table for family 1 and up).
std::string opus_head(int version, int channels, int family)
{
    std::string s = "OpusHead";
    s += (char)version;
    s += (char)channels;
    s += std::string("\x38\x01\x80\xbb\0\0\0\0", 8);  // pre-skip 312, 48000 Hz, gain 0
    s += (char)family;
    if (family != 0) {
        s += (char)channels;  // streams, none coupled
        s += '\0';
        for (int i = 0; i < channels; i++) s += (char)i;
    }
    return s;
}

std::vector<Bad> bad_files()
{
    bytes ext = fmt_body(1, 2, 44100, 16, true);
    ext.resize(30);
    bytes pcm = edge_samples(16, false, 100, 2), wav16 = riff({chunk("fmt ", fmt_body(1, 2, 44100, 16)), chunk("data", pcm)});
    return {
        {"empty", {}, "is empty"},
        {"oggs_only", {'O', 'g', 'g', 'S'}, "cut off in its first page"},
        {"opus", ogg_page_with("OpusHead\x01\x02"), "OpusHead of 10 bytes, fewer than 19"},
        {"opus_cut", [] { bytes p = read_file(fixture("o_48000_2")); p.resize(40); return p; }(), "cut off in its first page"},
        {"opus_family_2", ogg_page_with(opus_head(1, 2, 2)), "mapping family 2"},
        {"opus_3_channels", ogg_page_with(opus_head(1, 3, 1)), "3 channels"},
        {"opus_0_channels", ogg_page_with(opus_head(1, 0, 0)), "0 channels"},
        {"opus_version_16", ogg_page_with(opus_head(16, 2, 0)), "OpusHead version 16"},
        {"opus_family_1_cut", ogg_page_with(opus_head(1, 2, 1).substr(0, 21)), "before its channel mapping"},
        {"opus_head_only", ogg_page_with(opus_head(1, 2, 0)), "cut off in its Opus headers"},
        {"flac_ogg", ogg_page_with("\x7f" "FLAC\x01\x00"), "FLAC in OGG, which is not read yet"},
        {"theora", ogg_page_with("\x80theora"), "Theora"},
        {"six_channels", ogg_page_with(vorbis_id(6, 44100, 0xb8)), "6 channels"},
        {"zero_channels", ogg_page_with(vorbis_id(0, 44100, 0xb8)), "0 channels"},
        {"rate_4000", ogg_page_with(vorbis_id(2, 4000, 0xb8)), "4000 Hz"},
        {"huge_blocks", ogg_page_with(vorbis_id(2, 44100, 0xfe)), "block sizes"},
        {"id_only", ogg_page_with(vorbis_id(2, 44100, 0xb8)), "cut off in its Vorbis headers"},
        {"id_cut", [] { bytes p = ogg_page_with(vorbis_id(2, 44100, 0xb8)); p.resize(40); return p; }(), "cut off in its first page"},
        {"rifx", {'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, "RIFX"},
        {"rf64", {'R', 'F', '6', '4', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, "RF64"},
        {"w64", {'r', 'i', 'f', 'f', 0x2e, 0x91, 0xcf, 0x11, 0xa5, 0xd6, 0x28, 0xdb, 0x04, 0xc1, 0, 0}, "W64"},
        {"avi", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '}, "not a WAVE"},
        {"mp3", {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0}, "MP3"},
        {"noise", noise(5000, 7), "not a sound file"},
        {"no_fmt", riff({chunk("data", pcm)}), "no fmt chunk"},
        {"no_data", riff({chunk("fmt ", fmt_body(1, 2, 44100, 16))}), "no data chunk"},
        {"fmt_after_endless_data", riff({chunk("data", pcm, 0xffffffff), chunk("fmt ", fmt_body(1, 2, 44100, 16))}), "no fmt chunk"},
        {"block_align", riff({chunk("fmt ", fmt_body(1, 2, 44100, 16, false, 6)), chunk("data", pcm)}), "block_align of 6, not 4"},
        {"zero_channels_wav", riff({chunk("fmt ", fmt_body(1, 0, 44100, 16)), chunk("data", pcm)}), "0 channels"},
        {"six_channels_wav", riff({chunk("fmt ", fmt_body(1, 6, 44100, 16)), chunk("data", pcm)}), "6 channels"},
        {"rate_0", riff({chunk("fmt ", fmt_body(1, 2, 0, 16)), chunk("data", pcm)}), "rate of 0"},
        {"rate_200k", riff({chunk("fmt ", fmt_body(1, 2, 200000, 16)), chunk("data", pcm)}), "200000 Hz"},
        {"bits_12", riff({chunk("fmt ", fmt_body(1, 2, 44100, 12, false, 4)), chunk("data", pcm)}), "12-bit integer"},
        {"float_16", riff({chunk("fmt ", fmt_body(3, 2, 44100, 16)), chunk("data", pcm)}), "16-bit float"},
        {"adpcm", riff({chunk("fmt ", fmt_body(2, 2, 44100, 4, false, 1024)), chunk("data", pcm)}), "ADPCM"},
        {"ima_adpcm", riff({chunk("fmt ", fmt_body(0x11, 2, 44100, 4, false, 1024)), chunk("data", pcm)}), "IMA ADPCM"},
        {"mulaw", riff({chunk("fmt ", fmt_body(7, 2, 44100, 8)), chunk("data", pcm)}), "mu-law"},
        {"alaw", riff({chunk("fmt ", fmt_body(6, 2, 44100, 8)), chunk("data", pcm)}), "A-law"},
        {"alaw_extensible", riff({chunk("fmt ", fmt_body(6, 2, 44100, 8, true)), chunk("data", pcm)}), "A-law"},
        {"fmt_14", riff({chunk("fmt ", bytes(14, 1)), chunk("data", pcm)}), "fewer than 16"},
        {"extensible_short", riff({chunk("fmt ", ext), chunk("data", pcm)}), "cut short"},
        {"fmt_cut", bytes(wav16.begin(), wav16.begin() + 30), "fmt chunk that runs past"},
        {"header_only", bytes(wav16.begin(), wav16.begin() + 12), "no fmt chunk"},
        {"many_chunks", [] { std::vector<bytes> c(2000, chunk("junk", {})); return riff(c); }(), "more than 1024 chunks"},
        // STREAMINFO holds channels less one in three bits: 0 channels cannot be written.
        {"flac_3_channels", flac_head(4096, 4096, 44100, 3, 16, 1000, noise(100, 1)), "3 channels"},
        {"flac_8_channels", flac_head(4096, 4096, 44100, 8, 16, 1000, noise(100, 1)), "8 channels"},
        {"flac_32_bits", flac_head(4096, 4096, 44100, 2, 32, 1000, noise(100, 1)), "32-bit samples"},
        {"flac_4_bits", flac_head(4096, 4096, 44100, 2, 4, 1000, noise(100, 1)), "4-bit samples"},
        {"flac_rate_0", flac_head(4096, 4096, 0, 2, 16, 1000, noise(100, 1)), "rate of 0"},
        {"flac_rate_4000", flac_head(4096, 4096, 4000, 2, 16, 1000, noise(100, 1)), "4000 Hz"},
        {"flac_rate_384k", flac_head(4096, 4096, 384000, 2, 16, 1000, noise(100, 1)), "384000 Hz"},
        {"flac_block_0", flac_head(0, 4096, 44100, 2, 16, 1000, noise(100, 1)), "block size of 0"},
        {"flac_blocks_8", flac_head(8, 4096, 44100, 2, 16, 1000, noise(100, 1)), "block sizes 8 to 4096"},
        {"flac_blocks_backwards", flac_head(4096, 1024, 44100, 2, 16, 1000, noise(100, 1)), "block sizes 4096 to 1024"},
        {"flac_no_length", flac_head(4096, 4096, 44100, 2, 16, 0, noise(100, 1)), "does not give its length"},
        {"flac_mark_only", {'f', 'L', 'a', 'C'}, "cut off in its STREAMINFO"},
        {"flac_cut_in_streaminfo", [] { bytes f = flac_head(4096, 4096, 44100, 2, 16, 1000); f.resize(30); return f; }(),
         "cut off in its STREAMINFO"},
        {"flac_streaminfo_33", [] { bytes f = flac_head(4096, 4096, 44100, 2, 16, 1000); f[7] = 33; return f; }(),
         "STREAMINFO block of 33 bytes"},
        {"flac_comment_first", {'f', 'L', 'a', 'C', 0x84, 0, 0, 0}, "does not begin with a STREAMINFO block"},
        {"flac_cut_in_metadata", flac_head(4096, 4096, 44100, 2, 16, 1000, {}, false), "cut off in its metadata"},
        {"flac_block_past_the_end", flac_head(4096, 4096, 44100, 2, 16, 1000, {0x81, 0xff, 0xff, 0xff, 0, 0}, false),
         "cut off in its metadata"},
        {"flac_no_frames", flac_head(4096, 4096, 44100, 2, 16, 1000), "no audio frames"},
        {"flac_two_streaminfo",
         [] {
             bytes second = flac_head(4096, 4096, 44100, 2, 16, 1000);
             return flac_head(4096, 4096, 44100, 2, 16, 1000, bytes(second.begin() + 4, second.end()), false);
         }(),
         "second STREAMINFO"},
        {"flac_many_blocks",
         [] {
             bytes padding;
             for (int i = 0; i < 2000; i++) padding.insert(padding.end(), {1, 0, 0, 0});
             return flac_head(4096, 4096, 44100, 2, 16, 1000, padding, false);
         }(),
         "more than 1024 metadata blocks"},
    };
}

class Refuses : public testing::TestWithParam<Bad> {};

// Each bad file is refused with one line naming the data and what is wrong, from memory and as a
// file alike.
TEST_P(Refuses, WithOneLineNamingTheData)
{
    const Bad &b = GetParam();
    std::string name = b.name;
    std::string why, path = scratch() + "/" + name;
    auto d = music::open_decoder(music::memory_source(b.data.data(), b.data.size(), name), &why);
    EXPECT_FALSE(d);
    EXPECT_EQ(why.rfind(name + ": ", 0), 0u) << why;
    EXPECT_NE(why.find(b.says), std::string::npos) << why;
    EXPECT_EQ(why.find('\n'), std::string::npos) << why;
    write_file(path, b.data);
    std::string from_file;
    EXPECT_FALSE(open_file(path, &from_file));
    EXPECT_EQ(from_file, path + why.substr(name.size())) << from_file;
}

INSTANTIATE_TEST_SUITE_P(Decoder, Refuses, testing::ValuesIn(bad_files()),
                         [](const testing::TestParamInfo<Bad> &i) { return std::string(i.param.name); });

// Files that are not regular files are refused by name at open, before any read.
TEST(Decoder, RefusesWhatIsNotARegularFile)
{
    std::string fifo = scratch() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        const char *says;
    } cases[] = {{scratch(), "is a directory"}, {fifo, "is a FIFO"}, {"/dev/null", "is a device"},
                 {scratch() + "/missing.ogg", "file not found"}, {"", "no file name given"}};
    for (const Case &c : cases) {
        std::string why;
        EXPECT_FALSE(open_file(c.path, &why));
        EXPECT_EQ(why.rfind(c.path.empty() ? std::string(c.says) : c.path + ": " + c.says, 0), 0u) << why;
    }
}

// Damaged files that open read the same every time, and never past their length.
TEST(Decoder, DamagedFilesReadTheSameEveryTime)
{
    bytes ogg = read_file(fixture("v_22050_2")), wav = read_file(fixture("w_24")), flac = read_file(fixture("f24_48000_2"));
    bytes opus = read_file(fixture("o_44100_2"));
    std::vector<bytes> damaged;
    for (unsigned seed = 1; seed <= 6; seed++) {
        bytes o = ogg, w = wav, f = flac, p = opus;
        bytes r = noise(64, seed);
        for (int i = 0; i < 16; i++) {
            o[4000 + (r[i * 2] << 6 | r[i * 2 + 1]) % (o.size() - 4000)] ^= r[i + 32] | 1;
            w[(r[i * 2] << 8 | r[i * 2 + 1]) % w.size()] ^= r[i + 32] | 1;
            f[8000 + (r[i * 2] << 8 | r[i * 2 + 1]) * 7 % (f.size() - 8000)] ^= r[i + 32] | 1;
            p[200 + (r[i * 2] << 6 | r[i * 2 + 1]) % (p.size() - 200)] ^= r[i + 32] | 1;
        }
        damaged.push_back(p);
        damaged.push_back(o);
        damaged.push_back(w);
        damaged.push_back(f);
    }
    for (size_t i = 0; i < damaged.size(); i++) {
        samples first;
        for (int pass = 0; pass < 2; pass++) {
            std::string why;
            auto d = music::open_decoder(music::memory_source(damaged[i].data(), damaged[i].size(), "damaged"), &why);
            if (!d) {
                EXPECT_EQ(why.rfind("damaged: ", 0), 0u) << why;
                break;
            }
            samples got, buf(2000);
            long n;
            while ((n = d->read(buf.data(), 1000)) > 0) got.insert(got.end(), buf.begin(), buf.begin() + n * d->format().channels);
            EXPECT_LE((long long)got.size(), d->length() * d->format().channels);
            if (n < 0) {
                EXPECT_EQ(d->why().rfind("damaged: ", 0), 0u) << d->why();
            }
            if (pass == 0) {
                first = got;
            } else {
                EXPECT_EQ(got, first) << "damaged file " << i;
            }
        }
    }
}

}  // namespace
