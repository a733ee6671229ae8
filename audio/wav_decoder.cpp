// WAV (RIFF WAVE, little-endian) read by our own chunk walk, each field read once with its bounds
// checked.
//
// What it reads: integer PCM of 8 (unsigned), 16, 24 and 32 bits, IEEE float of 32 and 64 bits,
// plain or in WAVE_FORMAT_EXTENSIBLE; mono and stereo; 8000 to 192000 Hz. Samples wider than 16
// bits come out as the sox tool converts them with -b 16 and no dither: to its 32-bit sample
// (floats scaled by 2^31, rounded half away from zero, clipped), then (s + 2^15) >> 16, clipped at
// 32767. NaN plays as silence.
// Chunks may come in any order (fmt after data too, when data's size is known); odd sizes are
// padded; unknown chunks are skipped. A data chunk running past the end of the file (a cut-off
// file, or the size 0xFFFFFFFF a streaming writer leaves) plays the whole sample frames there.
// The smpl chunk's first loop is kept (loop(): its first and last sample frame, both played).
// Refused by name: no fmt or no data chunk, 0 or more than 2 channels, a rate out of range, other
// sample depths, a block_align that is not channels x bytes per sample, compressed formats.
#include "audio/decoder_internal.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace music {

namespace {

// Most chunks walked looking for fmt and data: a file of millions of empty chunks is refused
// instead of walked for seconds.
const int MAX_CHUNKS = 1024;

// Sample frames read from the source at a time.
const long READ_FRAMES = 4096;

// The last 14 bytes of every WAVE_FORMAT_EXTENSIBLE sub-format GUID; the first two are the tag.
const unsigned char GUID_TAIL[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                     0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
const bool HOST_LITTLE_ENDIAN = false;
#else
const bool HOST_LITTLE_ENDIAN = true;
#endif

const int TAG_PCM = 1, TAG_FLOAT = 3, TAG_EXTENSIBLE = 0xfffe;

unsigned get16(const unsigned char *p) { return p[0] | p[1] << 8; }
unsigned get32(const unsigned char *p) { return p[0] | p[1] << 8 | p[2] << 16 | (unsigned)p[3] << 24; }

// The name of a format tag that is refused.
std::string tag_name(unsigned tag)
{
    switch (tag) {
    case 2: return "ADPCM (format 2)";
    case 6: return "A-law";
    case 7: return "mu-law";
    case 0x11: return "IMA ADPCM";
    case 0x31: return "GSM 6.10";
    case 0x50: return "MPEG audio";
    case 0x55: return "MPEG layer III";
    default: {
        char s[32];
        snprintf(s, sizeof s, "format tag 0x%04x", tag);
        return s;
    }
    }
}

// A 32-bit sample as sox holds it, to 16 bits as sox writes it without dither.
int16_t to16(int32_t s)
{
    return s > INT32_MAX - (1 << 15) ? 32767 : (int16_t)((s + (1 << 15)) >> 16);
}

// A float sample to sox's 32-bit sample: scaled by 2^31, rounded half away from zero, clipped.
int32_t from_float(double f)
{
    if (std::isnan(f)) return 0;
    double x = f * 2147483648.0;
    if (x < 0) return x <= INT32_MIN - 0.5 ? INT32_MIN : (int32_t)(x - 0.5);
    return x >= INT32_MAX + 0.5 ? INT32_MAX : (int32_t)(x + 0.5);
}

// What the chunk walk finds.
struct Layout {
    bool have_fmt = false, have_data = false, have_loop = false;
    unsigned tag = 0;  // TAG_PCM or TAG_FLOAT once checked
    int channels = 0, rate = 0, bits = 0, block = 0;
    long long data_at = 0, frames = 0;
    LoopPoints loop = {0, 0};
};

bool read_at(ByteSource &src, long long offset, unsigned char *out, long n)
{
    if (!src.seek(offset)) return false;
    long done = 0;
    while (done < n) {
        long got = src.read(out + done, n - done);
        if (got <= 0) return false;
        done += got;
    }
    return true;
}

// Checks a fmt chunk's first bytes (n of them) and keeps the format; empty when it is read.
std::string parse_fmt(const unsigned char *f, long n, Layout *l)
{
    if (n < 16) return "has a fmt chunk of " + std::to_string(n) + " bytes, fewer than 16";
    unsigned tag = get16(f), channels = get16(f + 2), rate = get32(f + 4), block = get16(f + 12), bits = get16(f + 14);
    if (tag == TAG_EXTENSIBLE) {
        if (n < 40 || get16(f + 16) < 22) return "has a WAVE_FORMAT_EXTENSIBLE fmt chunk cut short";
        if (memcmp(f + 26, GUID_TAIL, sizeof GUID_TAIL) != 0) return "has an unknown WAVE_FORMAT_EXTENSIBLE sub-format";
        unsigned valid = get16(f + 18);
        if (valid > bits) return "has " + std::to_string(valid) + " valid bits in samples of " + std::to_string(bits);
        tag = get16(f + 24);
    }
    if (tag != TAG_PCM && tag != TAG_FLOAT) return "holds " + tag_name(tag) + " samples, which are not read";
    if (channels == 0) return "has 0 channels";
    if (channels > 2) return "has " + std::to_string(channels) + " channels; only mono and stereo are read";
    if (rate == 0) return "has a sampling rate of 0";
    if (rate < 8000 || rate > 192000)
        return "has a sampling rate of " + std::to_string(rate) + " Hz, outside 8000 to 192000";
    bool known = tag == TAG_PCM ? bits == 8 || bits == 16 || bits == 24 || bits == 32 : bits == 32 || bits == 64;
    if (!known)
        return "has " + std::to_string(bits) + "-bit " + (tag == TAG_PCM ? "integer" : "float") +
               " samples, which are not read";
    if (block != channels * bits / 8)
        return "has a block_align of " + std::to_string(block) + ", not " + std::to_string(channels * bits / 8) +
               " for " + std::to_string(channels) + " channels of " + std::to_string(bits) + " bits";
    l->tag = tag;
    l->channels = (int)channels;
    l->rate = (int)rate;
    l->bits = (int)bits;
    l->block = (int)block;
    return "";
}

// Walks the chunks after "RIFF....WAVE"; empty when fmt and data are found and read.
std::string walk(ByteSource &src, Layout *l)
{
    long long size = src.size(), at = 12;
    unsigned char head[8];
    for (int chunks = 0; at + 8 <= size; chunks++) {
        if (chunks == MAX_CHUNKS) {
            if (l->have_fmt && l->have_data) break;
            return "has more than " + std::to_string(MAX_CHUNKS) + " chunks before its fmt and data";
        }
        if (!read_at(src, at, head, 8)) return "cannot be read at byte " + std::to_string(at);
        long long body = at + 8, bytes = get32(head + 4), end = body + bytes;
        bool cut = end > size;
        if (memcmp(head, "data", 4) == 0 && !l->have_data) {
            l->have_data = true;
            l->data_at = body;
            l->frames = cut ? size - body : bytes;  // bytes for now; frames once fmt is known
        } else if (memcmp(head, "fmt ", 4) == 0 && !l->have_fmt) {
            if (cut) return "has a fmt chunk that runs past the end of the file";
            unsigned char f[40];
            long n = bytes < 40 ? (long)bytes : 40;
            if (!read_at(src, body, f, n)) return "cannot be read at byte " + std::to_string(body);
            std::string what = parse_fmt(f, n, l);
            if (!what.empty()) return what;
            l->have_fmt = true;
        } else if (memcmp(head, "smpl", 4) == 0 && !cut && bytes >= 36 + 24) {
            unsigned char s[36 + 24];
            if (!read_at(src, body, s, sizeof s)) return "cannot be read at byte " + std::to_string(body);
            if (get32(s + 28) > 0) {
                l->have_loop = true;
                l->loop = {get32(s + 36 + 8), get32(s + 36 + 12)};
            }
        }
        if (cut) break;  // a chunk running past the end ends the walk
        at = end + (bytes & 1);
    }
    if (!l->have_fmt) return "has no fmt chunk before the end of the file";
    if (!l->have_data) return "has no data chunk";
    l->frames /= l->block;
    return "";
}

class WavDecoder : public Decoder {
public:
    WavDecoder(std::unique_ptr<ByteSource> source, const Layout &layout) : src_(std::move(source)), l_(layout)
    {
        raw_.resize((size_t)READ_FRAMES * l_.block);
    }
    SoundFormat format() const override { return {l_.rate, l_.channels}; }
    long long length() const override { return l_.frames; }
    const char *format_name() const override { return "WAV"; }
    const std::string &why() const override { return why_; }
    bool loop(LoopPoints *out) const override
    {
        if (l_.have_loop && out) *out = l_.loop;
        return l_.have_loop;
    }

    long read(int16_t *out, long frames) override
    {
        long done = 0;
        while (done < frames && pos_ < l_.frames) {
            long n = frames - done;
            if (n > READ_FRAMES) n = READ_FRAMES;
            if (n > l_.frames - pos_) n = (long)(l_.frames - pos_);
            int16_t *to = out + (size_t)done * l_.channels;
            // 16-bit samples on a little-endian host are read straight into place.
            bool as_is = HOST_LITTLE_ENDIAN && l_.tag == TAG_PCM && l_.bits == 16;
            if (!read_at(*src_, l_.data_at + pos_ * l_.block, as_is ? (unsigned char *)to : raw_.data(), n * l_.block)) {
                why_ = src_->name() + ": cannot be read at sample frame " + std::to_string(pos_);
                return done ? done : -1;
            }
            if (!as_is) convert(raw_.data(), to, (size_t)n * l_.channels);
            done += n;
            pos_ += n;
        }
        return done;
    }

    bool seek(long long position) override
    {
        if (position < 0 || position > l_.frames) {
            why_ = src_->name() + ": seek to sample frame " + std::to_string(position) + " outside 0 to " +
                   std::to_string(l_.frames);
            return false;
        }
        pos_ = position;
        return true;
    }

private:
    // Converts count samples of the file's kind at in to 16 bits.
    void convert(const unsigned char *in, int16_t *out, size_t count) const
    {
        switch (l_.tag == TAG_FLOAT ? -l_.bits : l_.bits) {
        case 8:
            for (size_t i = 0; i < count; i++) out[i] = (int16_t)((in[i] - 128) * 256);
            break;
        case 16:
            for (size_t i = 0; i < count; i++) out[i] = (int16_t)get16(in + 2 * i);
            break;
        case 24:
            for (size_t i = 0; i < count; i++) {
                const unsigned char *p = in + 3 * i;
                out[i] = to16((int32_t)((unsigned)p[0] << 8 | (unsigned)p[1] << 16 | (unsigned)p[2] << 24));
            }
            break;
        case 32:
            for (size_t i = 0; i < count; i++) out[i] = to16((int32_t)get32(in + 4 * i));
            break;
        case -32:
            for (size_t i = 0; i < count; i++) {
                uint32_t u = get32(in + 4 * i);
                float f;
                memcpy(&f, &u, 4);
                out[i] = to16(from_float(f));
            }
            break;
        case -64:
            for (size_t i = 0; i < count; i++) {
                uint64_t u = get32(in + 8 * i) | (uint64_t)get32(in + 8 * i + 4) << 32;
                double f;
                memcpy(&f, &u, 8);
                out[i] = to16(from_float(f));
            }
            break;
        }
    }

    std::unique_ptr<ByteSource> src_;
    Layout l_;
    long long pos_ = 0;  // the next sample frame read gives
    std::vector<unsigned char> raw_;
    std::string why_;
};

}  // namespace

std::unique_ptr<Decoder> open_wav(std::unique_ptr<ByteSource> source, std::string *why)
{
    Layout layout;
    std::string what = walk(*source, &layout);
    if (!what.empty()) {
        if (why) *why = source->name() + ": " + what;
        return nullptr;
    }
    return std::make_unique<WavDecoder>(std::move(source), layout);
}

}  // namespace music
