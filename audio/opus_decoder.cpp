// OGG Opus through libopusfile, reading a ByteSource through its callbacks (no stdio).
//
// What it gives:
// - Always 48 kHz (Opus decodes at 48 kHz; the rate the encoder was given is only a note in the
//   header), mono or stereo as the stream is: no downmix, no upmix. A first stream of more channels,
//   or of a channel mapping family other than 0 and 1, is refused by name.
// - The samples the opusdec tool writes with --rate 48000 --no-dither: libopusfile's float decode
//   (the header's output gain applied), opus_pcm_soft_clip over each decoded stretch, then rounded
//   to the nearest 16-bit value. op_read's own 16-bit path is not used: it adds random dither, so
//   no two decodes (nor a seek and a whole decode) would give the same samples.
// - The pre-skip and the end trimming as opusdec applies them: the length is libopusfile's
//   op_pcm_total, the first sample frame is the first after the pre-skip.
// - Chained files (links one after another): every link with the first link's channel count plays
//   on seamlessly and the length is the sum of theirs; the sound ends where a link of another
//   channel count begins, and nothing from that link on is decoded (as the Vorbis decoder does).
// - A seek is op_pcm_seek to one second before the target, then a decode up to it: libopusfile
//   restarts the Opus decoder where it seeks, and the restarted decoder's samples come out unlike a
//   whole decode's at first (grossly in the first packet, by tens of steps after it) and the same
//   bit for bit only after a few hundred milliseconds (measured on tones, sweeps, noise and square
//   waves: all the same from 300 ms on, some not at 200 ms). The sound read after a seek is a whole
//   decode's, but where the music clips (goes past full scale) in the second before the target,
//   where the soft clip may shape the samples otherwise.
// - Damaged data mid-stream (a lost or corrupt page) gives silence in its place as far as the
//   next page's granule position says; a whole read gives exactly length() sample frames.
// - Loop points: the first link's LOOPSTART with LOOPLENGTH or LOOPEND comment tags (decimal
//   sample frames at 48 kHz from the first sample; LOOPEND is the first frame after the loop, as
//   start + length is) when they lie inside the sound.
// Memory: the first page's OpusHead is checked before libopusfile sees the data (version, 1 or
// 2 channels, mapping family 0, or 1 with its table present); at most MAX_BYTES_WITHOUT_SOUND bytes
// are fed between decoded samples, and opening (which reads every link's headers) reads at most
// MAX_OPEN_BYTES.
#include "audio/decoder_internal.h"

#include <opus.h>
#include <opusfile.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace music {

namespace {

const int RATE = 48000;

// Most bytes opening may read: every link's headers and the pages found while locating the links.
const long long MAX_OPEN_BYTES = 64ll << 20;

// Sample frames decoded before a seek's target, for the restarted decoder to reach a whole decode's
// samples: one second, three times the longest restart measured.
const long long SEEK_PREROLL = 48000;

// Sample frames decoded at a time: the longest packet, which op_read_float never splits further.
const int BUFFER_FRAMES = 5760;

const char *opus_error(int code)
{
    switch (code) {
    case OP_EREAD: return "a read failed";
    case OP_EFAULT: return "upset the Opus decoder's state";
    case OP_EIMPL: return "uses an Opus feature that is not read";
    case OP_EINVAL: return "could not be opened";
    case OP_ENOTFORMAT: return "holds no Opus stream";
    case OP_EBADHEADER: return "has a damaged Opus header";
    case OP_EVERSION: return "has an Opus version that is not read";
    case OP_EBADPACKET: return "has a damaged Opus packet";
    case OP_EBADLINK: return "has a damaged link (logical stream)";
    case OP_ENOSEEK: return "cannot be sought";
    case OP_EBADTIMESTAMP: return "has a damaged granule position";
    default: return "could not be decoded";
    }
}

// The first page's bytes (up to what an OpusHead of any size needs) and where its first packet is.
struct FirstPage {
    unsigned char bytes[27 + 255 + 300];
    long n = 0;
    std::string error;        // "" when the page's first packet could be located
    const unsigned char *packet = nullptr;
    long have = 0;            // bytes of the packet present
    long size = 0;            // the packet's size by its lacing, -1 when it runs past the page
};

FirstPage read_first_page(ByteSource &src)
{
    FirstPage p;
    long got = 0;
    while (p.n < (long)sizeof p.bytes && (got = src.read(p.bytes + p.n, (long)sizeof p.bytes - p.n)) > 0) p.n += got;
    if (got < 0) p.error = "cannot be read";
    else if (!src.seek(0)) p.error = "cannot be sought";
    else if (p.n < 28 || p.n < 27 + p.bytes[26]) p.error = "is an OGG file cut off in its first page";
    if (!p.error.empty()) return p;
    int segments = p.bytes[26];
    p.packet = p.bytes + 27 + segments;
    p.have = p.n - 27 - segments;
    p.size = -1;
    long size = 0;
    for (int i = 0; i < segments; i++) {
        size += p.bytes[27 + i];
        if (p.bytes[27 + i] < 255) {
            p.size = size;
            break;
        }
    }
    return p;
}

// Checks the first page of an OGG file holds an OpusHead libopusfile can take and this decoder
// plays; empty when it does, else what is wrong.
std::string check_first_page(ByteSource &src)
{
    FirstPage p = read_first_page(src);
    if (!p.error.empty()) return p.error;
    const unsigned char *h = p.packet;
    if (p.bytes[4] != 0) return "is an OGG file with a damaged first page";
    if (!(p.bytes[5] & 2)) return "is an OGG file whose first page does not begin a stream";
    if (p.size < 0) return "has an OpusHead that runs past its first page";
    if (p.have < p.size) return "is an OGG file cut off in its first page";
    if (p.size < 19) return "has an OpusHead of " + std::to_string(p.size) + " bytes, fewer than 19";
    int version = h[8], channels = h[9], family = h[18];
    if (version > 15) return "has OpusHead version " + std::to_string(version) + "; only versions 0 to 15 are read";
    if (channels == 0) return "has an Opus stream of 0 channels";
    if (channels > 2) return "has " + std::to_string(channels) + " channels; only mono and stereo are read";
    if (family != 0 && family != 1)
        return "has Opus channel mapping family " + std::to_string(family) + "; only families 0 and 1 are read";
    if (family == 1 && p.size < 21 + channels) return "has an OpusHead cut short before its channel mapping";
    return "";
}

// Whether the data ends before the first stream's two header packets do: its pages walked by their
// headers alone (bodies skipped), as far as the open may read.
bool headers_cut_off(ByteSource &src, long long budget)
{
    long long at = 0, size = src.size();
    int packets = 0;
    while (packets < 2 && at < budget) {
        unsigned char header[27 + 255];
        if (!src.seek(at)) return false;
        long n = 0, got = 0;
        while (n < 27 && (got = src.read(header + n, 27 - n)) > 0) n += got;
        if (n < 27) return at + n >= size;
        if (memcmp(header, "OggS", 4) != 0) return false;
        int segments = header[26];
        while (n < 27 + segments && (got = src.read(header + n, 27 + segments - n)) > 0) n += got;
        if (n < 27 + segments) return true;
        long long body = 0;
        for (int i = 0; i < segments; i++) {
            body += header[27 + i];
            if (header[27 + i] < 255) packets++;
        }
        at += 27 + segments + body;
        if (at > size) return true;
    }
    return packets < 2 && at >= size;
}

// A comment tag's value as a count of sample frames: decimal digits only; -1 otherwise.
long long tag_frames(const OpusTags *tags, const char *name)
{
    const char *v = tags ? opus_tags_query(tags, name, 0) : nullptr;
    if (!v || !*v) return -1;
    long long n = 0;
    for (const char *c = v; *c; c++) {
        if (*c < '0' || *c > '9' || n > (1ll << 40)) return -1;
        n = n * 10 + (*c - '0');
    }
    return n;
}

class OpusDecoder : public Decoder {
public:
    explicit OpusDecoder(std::unique_ptr<ByteSource> source) : src_(std::move(source)) {}
    ~OpusDecoder() override
    {
        if (of_) op_free(of_);
    }

    // Opens the stream and finds the playable links; empty when it can play, else what is wrong.
    std::string open()
    {
        budget_ = MAX_OPEN_BYTES;
        OpusFileCallbacks cb = {read_cb, seek_cb, tell_cb, nullptr};
        int r = 0;
        of_ = op_open_callbacks(this, &cb, nullptr, 0, &r);
        if (!of_ && !over_budget_ && headers_cut_off(*src_, MAX_OPEN_BYTES)) return "is cut off in its Opus headers";
        if (!of_) return over_budget_ ? "holds no Opus sound in its first " + mib(MAX_OPEN_BYTES) : opus_error(r);
        const OpusHead *first = op_head(of_, 0);
        if (!first) return "holds no Opus stream";
        if (first->channel_count < 1 || first->channel_count > 2)
            return "has " + std::to_string(first->channel_count) + " channels; only mono and stereo are read";
        channels_ = first->channel_count;
        int links = op_link_count(of_);
        for (int i = 0; i < links; i++) {
            const OpusHead *h = op_head(of_, i);
            if (!h || h->channel_count != channels_) break;
            playable_links_ = i + 1;
            ogg_int64_t frames = op_pcm_total(of_, i);
            if (frames < 0) return "has a link whose length cannot be known";
            length_ += frames;
        }
        read_loop();
        floats_.resize((size_t)BUFFER_FRAMES * channels_);
        buffer_.resize((size_t)BUFFER_FRAMES * channels_);
        budget_ = MAX_BYTES_WITHOUT_SOUND;
        fed_ = 0;
        return "";
    }

    const std::string &name() const { return src_->name(); }
    SoundFormat format() const override { return {RATE, channels_}; }
    long long length() const override { return length_; }
    const char *format_name() const override { return "OGG Opus"; }
    const std::string &why() const override { return why_; }
    bool loop(LoopPoints *out) const override
    {
        if (has_loop_ && out) *out = loop_;
        return has_loop_;
    }

    long read(int16_t *out, long frames) override
    {
        if (failed_) return -1;
        return read_buffered(out, frames, channels_, length_, pos_, silence_, buffered_, taken_,
                             [this] { return (const int16_t *)buffer_.data(); }, [this] { return decode(); });
    }

    bool seek(long long position) override
    {
        if (position < 0 || position > length_) {
            why_ = src_->name() + ": seek to sample frame " + std::to_string(position) + " outside 0 to " +
                   std::to_string(length_);
            return false;
        }
        silence_ = 0;
        buffered_ = taken_ = 0;
        failed_ = false;
        fed_ = 0;
        over_budget_ = false;
        clip_[0] = clip_[1] = 0;
        if (position < length_) {
            long long from = position > SEEK_PREROLL ? position - SEEK_PREROLL : 0;
            int r = op_pcm_seek(of_, from);
            if (r < 0) {
                why_ = src_->name() + ": seek to sample frame " + std::to_string(position) + " failed: " + opus_error(r);
                failed_ = true;
                return false;
            }
        }
        pos_ = position;
        return true;
    }

private:
    // Decodes the next stretch into the buffer (the part from pos_ on), or owes silence where data
    // is lost or the stream ends short; false (why_ set) on a failure.
    bool decode()
    {
        for (;;) {
            int link = 0;
            int got = op_read_float(of_, floats_.data(), (int)floats_.size(), &link);
            if (got == OP_HOLE) continue;  // the budget bounds a run of holes
            if (got < 0) {
                fail(over_budget_ ? "no sound in " + mib(MAX_BYTES_WITHOUT_SOUND) + " of data" : opus_error(got));
                return false;
            }
            // The end, or a link of another channel count: silence up to the length.
            if (got == 0 || link >= playable_links_) {
                silence_ = length_ - pos_;
                return true;
            }
            fed_ = 0;
            to_16_bits(got);
            // Where libopusfile says this stretch begins: later than pos_ after a hole, earlier
            // after a seek's pre-roll.
            long long start = op_pcm_tell(of_) - got;
            buffered_ = got;
            taken_ = 0;
            if (start > pos_) {
                silence_ = start - pos_;
            } else if (start < pos_) {
                long long skip = pos_ - start;
                taken_ = skip < got ? (long)skip : got;
            }
            if (buffered_ > taken_ || silence_ > 0) return true;
        }
    }

    // As opusdec --no-dither makes 16-bit samples: the soft clip over the stretch, then rounding.
    void to_16_bits(int frames)
    {
        opus_pcm_soft_clip(floats_.data(), frames, channels_, clip_);
        for (size_t i = 0; i < (size_t)frames * channels_; i++) {
            float x = floats_[i] * 32768.0f;
            if (!(x > -32768.0f)) x = -32768.0f;  // NaN too
            if (x > 32767.0f) x = 32767.0f;
            buffer_[i] = (int16_t)lrintf(x);
        }
    }

    void read_loop()
    {
        const OpusTags *tags = op_tags(of_, 0);
        long long start = tag_frames(tags, "LOOPSTART"), count = tag_frames(tags, "LOOPLENGTH"),
                  end = tag_frames(tags, "LOOPEND");
        if (start < 0) return;
        long long last = count > 0 ? start + count - 1 : end > 0 ? end - 1 : -1;
        if (last < start || last >= length_) return;
        loop_ = {start, last};
        has_loop_ = true;
    }

    void fail(const std::string &what)
    {
        why_ = src_->name() + ": " + what + " at sample frame " + std::to_string(pos_);
        failed_ = true;
    }

    static std::string mib(long long bytes) { return std::to_string(bytes >> 20) + " MiB"; }

    static int read_cb(void *self, unsigned char *ptr, int n)
    {
        OpusDecoder *d = (OpusDecoder *)self;
        if (n <= 0) return 0;
        return (int)read_within_budget(*d->src_, ptr, n, d->fed_, d->budget_, d->over_budget_);
    }

    static int seek_cb(void *self, opus_int64 offset, int whence)
    {
        return seek_from(*((OpusDecoder *)self)->src_, offset, whence);
    }

    static opus_int64 tell_cb(void *self) { return ((OpusDecoder *)self)->src_->tell(); }

    std::unique_ptr<ByteSource> src_;
    OggOpusFile *of_ = nullptr;
    int channels_ = 0;
    long long length_ = 0;    // sample frames of the links that share the first link's channel count
    int playable_links_ = 0;  // how many links those are
    long long pos_ = 0;       // the next sample frame read gives
    long long silence_ = 0;   // sample frames of silence owed before the buffer's
    std::vector<float> floats_;
    std::vector<int16_t> buffer_;
    float clip_[2] = {0, 0};         // the soft clip's state per channel
    long buffered_ = 0, taken_ = 0;  // sample frames in the buffer, and handed out of them
    long long fed_ = 0;              // bytes fed since the last decoded samples (or the open)
    long long budget_ = 0;           // most bytes fed so
    bool over_budget_ = false;
    bool failed_ = false;
    bool has_loop_ = false;
    LoopPoints loop_ = {0, 0};
    std::string why_;
};

}  // namespace

bool starts_ogg_opus(ByteSource &source)
{
    FirstPage p = read_first_page(source);
    return p.error.empty() && p.have >= 8 && memcmp(p.packet, "OpusHead", 8) == 0;
}

std::unique_ptr<Decoder> open_opus(std::unique_ptr<ByteSource> source, std::string *why)
{
    std::string what = check_first_page(*source);
    if (what.empty()) {
        std::unique_ptr<OpusDecoder> d(new OpusDecoder(std::move(source)));
        what = d->open();
        if (what.empty()) return d;
        if (why) *why = d->name() + ": " + what;
        return nullptr;
    }
    if (why) *why = source->name() + ": " + what;
    return nullptr;
}

}  // namespace music
