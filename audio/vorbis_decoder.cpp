// OGG Vorbis through libvorbisfile, reading a ByteSource through its callbacks (no stdio).
//
// What it gives:
// - 16-bit signed samples in host byte order from ov_read, the samples the oggdec tool writes
//   with -b 16; mono and stereo at 8 to 192 kHz. A first stream with more channels is refused
//   by name (no downmix).
// - Chained files (logical streams one after another): every link that has the first link's
//   rate and channels plays through seamlessly, and the length is the sum of theirs. The sound
//   ends where a link of another rate or channel count begins: converting it would make a sound
//   no reference decoder gives, and a game's music file of two formats is a mistake to hear as
//   such, not to paper over. Everything from that link on is never decoded.
// - The length is libvorbisfile's exact ov_pcm_total per link; a seek is ov_pcm_seek, exact to
//   the sample frame.
// - Loop points from the first link's comments LOOPSTART with LOOPLENGTH or LOOPEND (loop()).
// - Damaged data mid-stream (a hole: a lost or corrupt page) is not an error: libvorbisfile skips
//   it and this decoder gives silence in its place, as far as the next page's granule position
//   says, so the sound keeps its timing and a whole read still gives exactly length() sample
//   frames (a stream that ends short is made up with silence, one that runs long is cut there).
// Memory: the first page's identification header is checked before libvorbisfile sees the
// data (a Vorbis stream, 1 or 2 channels, a rate in range, block sizes libvorbis allows); at
// most MAX_BYTES_WITHOUT_SOUND bytes are fed between decoded samples, and opening (which reads
// every link's headers) reads at most MAX_OPEN_BYTES.
#include "audio/decoder_internal.h"
#include "audio/loop_tags.h"

#include <vorbis/vorbisfile.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace music {

namespace {

// Most bytes opening may read: every link's headers and the pages found while locating the links.
const long long MAX_OPEN_BYTES = 64ll << 20;

// Sample frames decoded at a time into the decoder's own buffer.
const int BUFFER_FRAMES = 4096;

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
const int HOST_BIG_ENDIAN = 1;
#else
const int HOST_BIG_ENDIAN = 0;
#endif

// What libvorbisfile's error codes mean, for the error line.
const char *vorbis_error(long code)
{
    switch (code) {
    case OV_EREAD: return "a read failed";
    case OV_ENOTVORBIS: return "holds no Vorbis stream";
    case OV_EVERSION: return "has a Vorbis version that is not read";
    case OV_EBADHEADER: return "has a damaged Vorbis header";
    case OV_EFAULT: return "upset the Vorbis decoder's state";
    case OV_EBADLINK: return "has a damaged link (logical stream)";
    case OV_ENOSEEK: return "cannot be sought";
    case OV_EINVAL: return "has an invalid stream section";
    default: return "could not be decoded";
    }
}

unsigned get32(const unsigned char *p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | (unsigned)p[3] << 24;
}

// Checks the first page of an OGG file holds a Vorbis identification header libvorbis can take
// with bounded memory; empty when it does, else what is wrong (naming the codec found).
std::string check_first_page(ByteSource &src)
{
    unsigned char page[27 + 255 + 30];
    long n = 0, got = 0;
    while (n < (long)sizeof page && (got = src.read(page + n, (long)sizeof page - n)) > 0) n += got;
    if (got < 0) return "cannot be read";
    if (!src.seek(0)) return "cannot be sought";
    if (n < 28) return "is an OGG file cut off in its first page";
    if (page[4] != 0) return "is an OGG file with a damaged first page";
    if (!(page[5] & 2)) return "is an OGG file whose first page does not begin a stream";
    int segments = page[26];
    if (n < 27 + segments) return "is an OGG file cut off in its first page";
    const unsigned char *packet = page + 27 + segments;
    long have = n - 27 - segments;
    auto starts = [&](const char *sig, long len) { return have >= len && memcmp(packet, sig, (size_t)len) == 0; };
    if (starts("OpusHead", 8)) return "is OGG Opus, not OGG Vorbis";
    if (starts("\x7f" "FLAC", 5)) return "is FLAC in OGG, which is not read yet";
    if (starts("Speex   ", 8)) return "is OGG Speex, which is not read";
    if (starts("\x80theora", 7)) return "is an OGG file whose first stream is Theora video, not Vorbis";
    if (!starts("\x01vorbis", 7)) return "is an OGG file whose first stream is not Vorbis";
    if (segments >= 1 && page[27] == 30 && have < 30) return "is an OGG file cut off in its first page";
    if (segments < 1 || page[27] != 30) return "has a Vorbis identification header of the wrong size";
    unsigned version = get32(packet + 7), rate = get32(packet + 12);
    int channels = packet[11], small = packet[28] & 15, large = packet[28] >> 4;
    if (version != 0) return "has Vorbis version " + std::to_string(version) + ", not 0";
    if (channels == 0) return "has a Vorbis stream of 0 channels";
    if (channels > 2)
        return "has " + std::to_string(channels) + " channels; only mono and stereo are read";
    if (rate < 8000 || rate > 192000)
        return "has a sampling rate of " + std::to_string(rate) + " Hz, outside 8000 to 192000";
    if (small < 6 || large > 13 || small > large)
        return "has Vorbis block sizes " + std::to_string(1 << small) + " and " + std::to_string(1 << large) +
               ", outside 64 to 8192";
    if (!(packet[29] & 1)) return "has a Vorbis identification header without its framing bit";
    return "";
}

// Whether the data ends before the first stream's three header packets do: its pages walked by their
// headers alone (bodies skipped), as far as the open may read.
bool headers_cut_off(ByteSource &src, long long budget)
{
    long long at = 0, size = src.size();
    int packets = 0;
    while (packets < 3 && at < budget) {
        unsigned char header[27 + 255];
        if (!src.seek(at)) return false;
        long n = 0, got = 0;
        while (n < 27 && (got = src.read(header + n, 27 - n)) > 0) n += got;
        if (n < 27) return at + n >= size;  // cut inside a page header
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
        if (at > size) return true;  // the page's body runs past the end
    }
    return packets < 3 && at >= size;
}

class VorbisDecoder : public Decoder {
public:
    explicit VorbisDecoder(std::unique_ptr<ByteSource> source) : src_(std::move(source)) { memset(&vf_, 0, sizeof vf_); }
    ~VorbisDecoder() override
    {
        if (opened_) ov_clear(&vf_);
    }

    // Opens the stream and finds the playable links; empty when it can play, else what is wrong.
    std::string open()
    {
        budget_ = MAX_OPEN_BYTES;
        ov_callbacks cb = {read_cb, seek_cb, nullptr, tell_cb};
        int r = ov_open_callbacks(this, &vf_, nullptr, 0, cb);
        if (r < 0 && !over_budget_ && headers_cut_off(*src_, MAX_OPEN_BYTES)) return "is cut off in its Vorbis headers";
        if (r < 0) return over_budget_ ? "holds no Vorbis sound in its first " + mib(MAX_OPEN_BYTES) : vorbis_error(r);
        opened_ = true;
        vorbis_info *first = ov_info(&vf_, 0);
        if (!first) return "holds no Vorbis stream";
        format_ = {(int)first->rate, first->channels};
        int links = (int)ov_streams(&vf_);
        for (int i = 0; i < links; i++) {
            vorbis_info *vi = ov_info(&vf_, i);
            if (!vi || vi->rate != first->rate || vi->channels != first->channels) break;
            playable_links_ = i + 1;
            ogg_int64_t frames = ov_pcm_total(&vf_, i);
            if (frames < 0) return "has a link whose length cannot be known";
            length_ += frames;
        }
        buffer_.resize((size_t)BUFFER_FRAMES * format_.channels);
        budget_ = MAX_BYTES_WITHOUT_SOUND;
        // The loop the first link's comments mark (LOOPSTART with LOOPLENGTH or LOOPEND).
        vorbis_comment *vc = ov_comment(&vf_, 0);
        if (vc && vc->comments > 0)
            has_loop_ = loop_from_comments(vc->user_comments, vc->comment_lengths, vc->comments, length_, &loop_);
        return "";
    }

    const std::string &name() const { return src_->name(); }
    SoundFormat format() const override { return format_; }
    long long length() const override { return length_; }
    const char *format_name() const override { return "OGG Vorbis"; }
    bool loop(LoopPoints *out) const override
    {
        if (has_loop_ && out) *out = loop_;
        return has_loop_;
    }
    const std::string &why() const override { return why_; }

    long read(int16_t *out, long frames) override
    {
        if (failed_) return -1;
        return read_buffered(out, frames, format_.channels, length_, pos_, silence_, buffered_, taken_,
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
        if (position < length_) {
            int r = ov_pcm_seek(&vf_, position);
            if (r < 0) {
                why_ = src_->name() + ": seek to sample frame " + std::to_string(position) + " failed: " +
                       vorbis_error(r);
                failed_ = true;
                return false;
            }
        }
        pos_ = position;
        return true;
    }

private:
    // Decodes the next stretch into the buffer, or owes silence where data is lost or the stream
    // ends short; false (why_ set) on a failure.
    bool decode()
    {
        int ch = format_.channels;
        for (;;) {
            int link = 0;
            long bytes = ov_read(&vf_, (char *)buffer_.data(), (int)(buffer_.size() * sizeof(int16_t)), HOST_BIG_ENDIAN, 2,
                                 1, &link);
            if (bytes == OV_HOLE) continue;  // the budget bounds a run of holes
            if (bytes < 0) {
                fail(over_budget_ ? "no sound in " + mib(MAX_BYTES_WITHOUT_SOUND) + " of data" : vorbis_error(bytes));
                return false;
            }
            // The end, or a link of another format reached early (its first links ended short
            // of their granule positions): silence up to the length.
            if (bytes == 0 || link >= playable_links_) {
                silence_ = length_ - pos_;
                return true;
            }
            fed_ = 0;
            long got = bytes / (2 * ch);
            // Where libvorbisfile says this stretch begins: later than pos_ after a hole.
            long long start = ov_pcm_tell(&vf_) - got;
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

    void fail(const std::string &what)
    {
        why_ = src_->name() + ": " + what + " at sample frame " + std::to_string(pos_);
        failed_ = true;
    }

    static std::string mib(long long bytes) { return std::to_string(bytes >> 20) + " MiB"; }

    static size_t read_cb(void *ptr, size_t size, size_t count, void *self)
    {
        VorbisDecoder *d = (VorbisDecoder *)self;
        long got = read_within_budget(*d->src_, ptr, (long long)(size * count), d->fed_, d->budget_, d->over_budget_);
        // libvorbisfile takes 0 with errno set as a failed read, else as the end.
        errno = got < 0 ? EIO : 0;
        return got > 0 && size ? (size_t)got / size : 0;
    }

    static int seek_cb(void *self, ogg_int64_t offset, int whence)
    {
        return seek_from(*((VorbisDecoder *)self)->src_, offset, whence);
    }

    static long tell_cb(void *self) { return (long)((VorbisDecoder *)self)->src_->tell(); }

    std::unique_ptr<ByteSource> src_;
    OggVorbis_File vf_;
    bool opened_ = false;
    SoundFormat format_ = {0, 0};
    long long length_ = 0;  // sample frames of the links that share the first link's format
    int playable_links_ = 0;  // how many links those are
    bool has_loop_ = false;   // the first link's comments mark loop_
    LoopPoints loop_ = {0, 0};
    long long pos_ = 0;     // the next sample frame read gives
    long long silence_ = 0; // sample frames of silence owed before the buffer's
    std::vector<int16_t> buffer_;
    long buffered_ = 0, taken_ = 0;  // sample frames in the buffer, and handed out of them
    long long fed_ = 0;              // bytes fed since the last decoded samples (or the open)
    long long budget_ = 0;           // most bytes fed so
    bool over_budget_ = false;
    bool failed_ = false;
    std::string why_;
};

}  // namespace

std::unique_ptr<Decoder> open_vorbis(std::unique_ptr<ByteSource> source, std::string *why)
{
    std::string what = check_first_page(*source);
    if (what.empty()) {
        std::unique_ptr<VorbisDecoder> d(new VorbisDecoder(std::move(source)));
        what = d->open();
        if (what.empty()) return d;
        if (why) *why = d->name() + ": " + what;
        return nullptr;
    }
    if (why) *why = source->name() + ": " + what;
    return nullptr;
}

}  // namespace music
