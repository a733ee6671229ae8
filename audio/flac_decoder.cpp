// Native FLAC files ("fLaC" first) through libFLAC's stream decoder, reading a ByteSource through
// its callbacks (no stdio). FLAC in OGG is recognised by the Vorbis decoder and refused there.
//
// What it gives:
// - Mono and stereo of 8 to 24 bits at 8 to 192 kHz. Samples of more than 16 bits come out as the
//   sox tool converts the WAV file `flac -d` writes with -b 16 and no dither: each sample moved up
//   to sox's 32-bit sample, then (s + 2^15) >> 16, clipped at 32767 (as audio/wav_decoder.cpp
//   does, so that a FLAC file and its WAV decode play the same samples); fewer bits are moved up
//   to 16 exactly.
// - The length is STREAMINFO's total samples, exact. A file that leaves it 0 (unknown, as a
//   writer to a pipe does) is refused by name rather than decoded whole at open to find it.
// - A seek is FLAC__stream_decoder_seek_absolute, exact to the sample frame, through the seek
//   table when the file has one and by libFLAC's search when it has none.
// - Damaged data is not an error while frames can still be found: a frame lost to a bad CRC or a
//   bad header is silence of its length (each frame says where it begins, so the sound keeps its
//   timing), and a whole read gives exactly length() sample frames: a file cut short plays its
//   whole frames, then silence to the length; frames past the length are cut there. A frame whose
//   channels or bits differ from STREAMINFO's is taken as damaged (silence).
// - Loop points: LOOPSTART with LOOPLENGTH, or LOOPSTART with LOOPEND (the first sample frame
//   after the loop, as start + length is), in sample frames, from the VORBIS_COMMENT block.
// Memory and work: the metadata is walked here by its block headers (at most MAX_BLOCKS of them);
// STREAMINFO is checked before libFLAC sees anything, and libFLAC is handed a stream made of
// "fLaC", STREAMINFO, the seek table (when at most MAX_SEEKTABLE_BYTES) and the frames: it never
// reads another metadata block. Only a VORBIS_COMMENT block of at most MAX_COMMENT_BYTES is read.
// At most MAX_BYTES_WITHOUT_SOUND bytes are passed to libFLAC between frames that give sound.
#include "audio/decoder_internal.h"
#include "audio/loop_tags.h"

#include <FLAC/stream_decoder.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace music {

namespace {

// Most metadata blocks walked before the first frame.
const int MAX_BLOCKS = 1024;
// The largest seek table handed to libFLAC (8192 points); a larger one is left out and seeks search.
const long MAX_SEEKTABLE_BYTES = 18 * 8192;
// The largest VORBIS_COMMENT block read for its loop points.
const long MAX_COMMENT_BYTES = 64 << 10;

const int TYPE_STREAMINFO = 0, TYPE_SEEKTABLE = 3, TYPE_VORBIS_COMMENT = 4;

unsigned get24(const unsigned char *p) { return (unsigned)p[0] << 16 | p[1] << 8 | p[2]; }
unsigned get32le(const unsigned char *p) { return p[0] | p[1] << 8 | p[2] << 16 | (unsigned)p[3] << 24; }

// A 32-bit sample as sox holds it, to 16 bits as sox writes it without dither (wav_decoder.cpp's).
int16_t to16(int32_t s)
{
    return s > INT32_MAX - (1 << 15) ? 32767 : (int16_t)((s + (1 << 15)) >> 16);
}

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

// What the metadata walk finds.
struct Layout {
    int rate = 0, channels = 0, bits = 0, max_block = 0;
    long long frames = 0;           // STREAMINFO's total samples
    long long audio_at = 0;         // the first byte after the metadata
    std::vector<unsigned char> head;  // what libFLAC is handed before the frames
    bool have_loop = false;
    LoopPoints loop = {0, 0};
};

// Finds LOOPSTART and LOOPLENGTH or LOOPEND in a VORBIS_COMMENT block's n bytes.
void read_loop(const unsigned char *c, long n, Layout *l)
{
    if (n < 8) return;
    unsigned vendor = get32le(c);
    if (vendor > (unsigned)(n - 8)) return;
    long at = 4 + (long)vendor;
    unsigned count = get32le(c + at);
    at += 4;
    LoopTags tags;
    for (unsigned i = 0; i < count && at + 4 <= n; i++) {
        unsigned len = get32le(c + at);
        at += 4;
        if (len > (unsigned)(n - at)) return;
        loop_tag(&tags, (const char *)c + at, len);
        at += (long)len;
    }
    l->have_loop = loop_from_tags(tags, l->frames, &l->loop);
}

// Checks STREAMINFO's 34 bytes; empty when it is read.
std::string check_streaminfo(const unsigned char *s, Layout *l)
{
    unsigned min_block = s[0] << 8 | s[1], max_block = s[2] << 8 | s[3];
    unsigned rate = get24(s + 10) >> 4, channels = ((s[12] >> 1) & 7) + 1, bits = ((s[12] & 1) << 4 | s[13] >> 4) + 1;
    long long total = (long long)(s[13] & 15) << 32 | (long long)((unsigned)s[14] << 24 | s[15] << 16 | s[16] << 8 | s[17]);
    if (min_block == 0 || max_block == 0) return "has a block size of 0 in its STREAMINFO";
    if (min_block < 16 || max_block < min_block)
        return "has STREAMINFO block sizes " + std::to_string(min_block) + " to " + std::to_string(max_block) +
               ", outside 16 to 65535";
    if (channels > 2) return "has " + std::to_string(channels) + " channels; only mono and stereo are read";
    if (bits < 8 || bits > 24)
        return "has " + std::to_string(bits) + "-bit samples; 8 to 24-bit FLAC is read";
    if (rate == 0) return "has a sampling rate of 0";
    if (rate < 8000 || rate > 192000)
        return "has a sampling rate of " + std::to_string(rate) + " Hz, outside 8000 to 192000";
    if (total == 0) return "does not give its length (STREAMINFO's total samples is 0), which is not read";
    l->rate = (int)rate;
    l->channels = (int)channels;
    l->bits = (int)bits;
    l->max_block = (int)max_block;
    l->frames = total;
    return "";
}

// Walks the metadata blocks after "fLaC"; empty when STREAMINFO is read and the frames found.
std::string walk(ByteSource &src, Layout *l)
{
    long long size = src.size(), at = 4;
    unsigned char h[4], info[34];
    std::vector<unsigned char> seektable;
    for (int blocks = 0;; blocks++) {
        if (blocks == MAX_BLOCKS) return "has more than " + std::to_string(MAX_BLOCKS) + " metadata blocks";
        if (at + 4 > size || !read_at(src, at, h, 4))
            return blocks == 0 ? "is cut off in its STREAMINFO" : "is cut off in its metadata";
        int type = h[0] & 127;
        bool last = h[0] & 128;
        long long body = at + 4, bytes = get24(h + 1);
        if (blocks == 0) {
            if (type != TYPE_STREAMINFO) return "does not begin with a STREAMINFO block";
            if (bytes != 34) return "has a STREAMINFO block of " + std::to_string(bytes) + " bytes, not 34";
            if (body + 34 > size || !read_at(src, body, info, 34)) return "is cut off in its STREAMINFO";
            std::string what = check_streaminfo(info, l);
            if (!what.empty()) return what;
        } else if (type == TYPE_STREAMINFO) {
            return "has a second STREAMINFO block";
        } else if (type == 127) {
            return "has a metadata block of the invalid type 127";
        } else if (body + bytes > size) {
            return "is cut off in its metadata";
        } else if (type == TYPE_SEEKTABLE && seektable.empty() && bytes <= MAX_SEEKTABLE_BYTES && bytes % 18 == 0) {
            seektable.resize((size_t)bytes);
            if (!read_at(src, body, seektable.data(), (long)bytes)) return "cannot be read at byte " + std::to_string(body);
        } else if (type == TYPE_VORBIS_COMMENT && bytes <= MAX_COMMENT_BYTES) {
            std::vector<unsigned char> c((size_t)bytes);
            if (!read_at(src, body, c.data(), (long)bytes)) return "cannot be read at byte " + std::to_string(body);
            read_loop(c.data(), (long)bytes, l);
        }
        at = body + bytes;
        if (last) break;
    }
    if (at >= size) return "has no audio frames after its metadata";
    l->audio_at = at;
    // "fLaC", STREAMINFO, and the seek table when there is one, the last block marked so.
    l->head = {'f', 'L', 'a', 'C', (unsigned char)(seektable.empty() ? 0x80 : 0), 0, 0, 34};
    l->head.insert(l->head.end(), info, info + 34);
    if (!seektable.empty()) {
        size_t n = seektable.size();
        l->head.insert(l->head.end(), {(unsigned char)(0x80 | TYPE_SEEKTABLE), (unsigned char)(n >> 16),
                                       (unsigned char)(n >> 8), (unsigned char)n});
        l->head.insert(l->head.end(), seektable.begin(), seektable.end());
    }
    return "";
}

const char *state_name(FLAC__StreamDecoderState s)
{
    switch (s) {
    case FLAC__STREAM_DECODER_MEMORY_ALLOCATION_ERROR: return "out of memory";
    case FLAC__STREAM_DECODER_SEEK_ERROR: return "a seek failed";
    default: return "could not be decoded";
    }
}

class FlacDecoder : public Decoder {
public:
    FlacDecoder(std::unique_ptr<ByteSource> source, Layout layout) : src_(std::move(source)), l_(std::move(layout)) {}
    ~FlacDecoder() override
    {
        if (dec_) FLAC__stream_decoder_delete(dec_);
    }

    // Starts libFLAC on the stream; empty when it can play, else what is wrong.
    std::string open()
    {
        dec_ = FLAC__stream_decoder_new();
        if (!dec_) return "out of memory";
        FLAC__stream_decoder_set_md5_checking(dec_, false);
        FLAC__stream_decoder_set_metadata_ignore_all(dec_);
        if (FLAC__stream_decoder_init_stream(dec_, read_cb, seek_cb, tell_cb, length_cb, eof_cb, write_cb, nullptr,
                                             error_cb, this) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
            return "could not start the FLAC decoder";
        if (!FLAC__stream_decoder_process_until_end_of_metadata(dec_)) return state_name(FLAC__stream_decoder_get_state(dec_));
        buffer_.reset(new int16_t[(size_t)l_.max_block * l_.channels]);  // grown by write_cb for a larger frame
        capacity_ = l_.max_block;
        return "";
    }

    const std::string &name() const { return src_->name(); }
    SoundFormat format() const override { return {l_.rate, l_.channels}; }
    long long length() const override { return l_.frames; }
    const char *format_name() const override { return "FLAC"; }
    const std::string &why() const override { return why_; }
    bool loop(LoopPoints *out) const override
    {
        if (l_.have_loop && out) *out = l_.loop;
        return l_.have_loop;
    }

    long read(int16_t *out, long frames) override
    {
        if (failed_) return -1;
        return read_buffered(out, frames, l_.channels, l_.frames, pos_, silence_, buffered_, taken_,
                             [this] { return (const int16_t *)buffer_.get(); }, [this] { return decode(); });
    }

    bool seek(long long position) override
    {
        if (position < 0 || position > l_.frames) {
            why_ = src_->name() + ": seek to sample frame " + std::to_string(position) + " outside 0 to " +
                   std::to_string(l_.frames);
            return false;
        }
        silence_ = 0;
        buffered_ = taken_ = 0;
        failed_ = false;
        fed_ = 0;
        over_budget_ = false;
        pos_ = position;
        if (position < l_.frames) {
            FLAC__StreamDecoderState s = FLAC__stream_decoder_get_state(dec_);
            if (s == FLAC__STREAM_DECODER_ABORTED || s == FLAC__STREAM_DECODER_SEEK_ERROR) FLAC__stream_decoder_flush(dec_);
            // The frame holding position arrives through write_cb, from position on.
            if (!FLAC__stream_decoder_seek_absolute(dec_, (FLAC__uint64)position)) {
                FLAC__stream_decoder_flush(dec_);
                why_ = src_->name() + ": seek to sample frame " + std::to_string(position) + " failed" +
                       (over_budget_ ? ": no sound in " + mib(MAX_BYTES_WITHOUT_SOUND) + " of data" : "");
                buffered_ = taken_ = 0;
                failed_ = true;
                return false;
            }
            place();
        }
        return true;
    }

private:
    // Decodes frames until one gives sound at or after pos_, or owes silence; false (why_ set)
    // on a failure.
    bool decode()
    {
        for (;;) {
            if (FLAC__stream_decoder_get_state(dec_) == FLAC__STREAM_DECODER_END_OF_STREAM) {
                silence_ = l_.frames - pos_;  // cut short: silence to the length
                return true;
            }
            bool ok = FLAC__stream_decoder_process_single(dec_);
            if (!ok || FLAC__stream_decoder_get_state(dec_) == FLAC__STREAM_DECODER_ABORTED) {
                fail(over_budget_ ? "no sound in " + mib(MAX_BYTES_WITHOUT_SOUND) + " of data"
                                  : state_name(FLAC__stream_decoder_get_state(dec_)));
                return false;
            }
            if (place()) return true;
        }
    }

    // Places the frame write_cb left against pos_: silence before it when it begins later (frames
    // were lost), its first sample frames skipped when it begins earlier. True when it gives sound.
    bool place()
    {
        if (!fresh_) return false;
        fresh_ = false;
        long long end = frame_at_ + buffered_;
        if (end <= pos_) {
            buffered_ = taken_ = 0;
            return false;
        }
        fed_ = 0;
        taken_ = 0;
        if (frame_at_ > pos_) silence_ = frame_at_ - pos_;
        else taken_ = (long)(pos_ - frame_at_);
        return true;
    }

    void fail(const std::string &what)
    {
        why_ = src_->name() + ": " + what + " at sample frame " + std::to_string(pos_);
        failed_ = true;
    }

    static std::string mib(long long bytes) { return std::to_string(bytes >> 20) + " MiB"; }

    // The stream libFLAC reads: l_.head, then the file's bytes from l_.audio_at on.
    long long stream_size() const { return (long long)l_.head.size() + src_->size() - l_.audio_at; }

    static FLAC__StreamDecoderReadStatus read_cb(const FLAC__StreamDecoder *, FLAC__byte out[], size_t *bytes, void *self)
    {
        FlacDecoder *d = (FlacDecoder *)self;
        long long want = (long long)*bytes, head = (long long)d->l_.head.size();
        *bytes = 0;
        if (d->at_ >= d->stream_size()) return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
        if (d->fed_ >= MAX_BYTES_WITHOUT_SOUND) {
            d->over_budget_ = true;
            return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
        }
        if (want > MAX_BYTES_WITHOUT_SOUND - d->fed_) want = MAX_BYTES_WITHOUT_SOUND - d->fed_;
        if (want > 1 << 20) want = 1 << 20;
        long got;
        if (d->at_ < head) {
            got = (long)std::min(want, head - d->at_);
            memcpy(out, d->l_.head.data() + d->at_, (size_t)got);
        } else {
            if (!d->src_->seek(d->l_.audio_at + d->at_ - head)) return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
            got = d->src_->read(out, (long)want);
            if (got < 0) return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
            if (got == 0) return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
        }
        d->at_ += got;
        d->fed_ += got;
        *bytes = (size_t)got;
        return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }

    static FLAC__StreamDecoderSeekStatus seek_cb(const FLAC__StreamDecoder *, FLAC__uint64 offset, void *self)
    {
        FlacDecoder *d = (FlacDecoder *)self;
        if (offset > (FLAC__uint64)d->stream_size()) return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
        d->at_ = (long long)offset;
        return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
    }

    static FLAC__StreamDecoderTellStatus tell_cb(const FLAC__StreamDecoder *, FLAC__uint64 *offset, void *self)
    {
        *offset = (FLAC__uint64)((FlacDecoder *)self)->at_;
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }

    static FLAC__StreamDecoderLengthStatus length_cb(const FLAC__StreamDecoder *, FLAC__uint64 *length, void *self)
    {
        *length = (FLAC__uint64)((FlacDecoder *)self)->stream_size();
        return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
    }

    static FLAC__bool eof_cb(const FLAC__StreamDecoder *, void *self)
    {
        FlacDecoder *d = (FlacDecoder *)self;
        return d->at_ >= d->stream_size();
    }

    // Converts a decoded frame to 16 bits in the buffer; a frame not of STREAMINFO's channels and
    // bits, or of no known place, is silence of its length.
    static FLAC__StreamDecoderWriteStatus write_cb(const FLAC__StreamDecoder *, const FLAC__Frame *frame,
                                                   const FLAC__int32 *const in[], void *self)
    {
        FlacDecoder *d = (FlacDecoder *)self;
        const FLAC__FrameHeader &h = frame->header;
        long n = (long)h.blocksize;
        int ch = d->l_.channels;
        if (n <= 0 || n > 65536) return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
        d->frame_at_ = h.number_type == FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER ? (long long)h.number.sample_number
                                                                               : (long long)h.number.frame_number * n;
        d->buffered_ = n;
        d->taken_ = 0;
        d->fresh_ = true;
        if (n > d->capacity_) {
            d->buffer_.reset(new (std::nothrow) int16_t[(size_t)n * ch]);  // no exception may cross libFLAC
            d->capacity_ = d->buffer_ ? n : 0;
            if (!d->buffer_) return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        int16_t *out = d->buffer_.get();
        if ((int)h.channels != ch || (int)h.bits_per_sample != d->l_.bits) {
            memset(out, 0, (size_t)n * ch * sizeof(int16_t));
            return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
        }
        int shift = 32 - d->l_.bits;
        for (int c = 0; c < ch; c++) {
            const FLAC__int32 *s = in[c];
            int16_t *o = out + c;
            if (d->l_.bits == 16) {
                for (long i = 0; i < n; i++) o[(size_t)i * ch] = (int16_t)s[i];
            } else {
                for (long i = 0; i < n; i++) o[(size_t)i * ch] = to16((int32_t)((uint32_t)s[i] << shift));
            }
        }
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    // Lost sync, a bad header or a bad CRC: libFLAC goes on to the next frame it finds, and the
    // frames' own positions keep the timing.
    static void error_cb(const FLAC__StreamDecoder *, FLAC__StreamDecoderErrorStatus, void *) {}

    std::unique_ptr<ByteSource> src_;
    Layout l_;
    FLAC__StreamDecoder *dec_ = nullptr;
    long long at_ = 0;       // libFLAC's offset in the stream it reads
    long long pos_ = 0;      // the next sample frame read gives
    long long silence_ = 0;  // sample frames of silence owed before the buffer's
    std::unique_ptr<int16_t[]> buffer_;  // one frame as 16-bit samples, interleaved
    long capacity_ = 0;                  // sample frames it holds
    long long frame_at_ = 0;         // where the buffer's frame begins
    long buffered_ = 0, taken_ = 0;  // sample frames in the buffer, and handed out of them
    bool fresh_ = false;             // write_cb has left a frame not yet placed
    long long fed_ = 0;              // bytes passed to libFLAC since the last frame that gave sound
    bool over_budget_ = false;
    bool failed_ = false;
    std::string why_;
};

}  // namespace

std::unique_ptr<Decoder> open_flac(std::unique_ptr<ByteSource> source, std::string *why)
{
    Layout layout;
    std::string what = walk(*source, &layout);
    if (!what.empty()) {
        if (why) *why = source->name() + ": " + what;
        return nullptr;
    }
    std::unique_ptr<FlacDecoder> d(new FlacDecoder(std::move(source), std::move(layout)));
    what = d->open();
    if (what.empty()) return d;
    if (why) *why = d->name() + ": " + what;
    return nullptr;
}

}  // namespace music
