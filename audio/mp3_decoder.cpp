// The MP3 decoder: libmpg123 in feed mode behind the music layer's decoder interface.
// libmpg123's feed mode never reports the end of the data and reads random bytes as "need more",
// so the decoder keeps its own account: the last block, and how much went in without any sound out.
// It reads MPEG frame headers itself into an index (from the blocks it is fed, and from pieces a
// caller scans ahead), and trims the encoder's delay and padding itself, as libmpg123's gapless
// mode would. Seeking starts a fresh decoder a few frames before the target, so that the bit
// reservoir and the overlap are primed exactly as in a whole play; the caller then feeds from the
// byte offset the decoder names.
#include "audio/mp3_decoder_internal.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

using mp3stream::Decoding;
using mp3stream::Feed;
using mp3stream::Index;

namespace {

// What the decoder can do next (the outcomes of decode_mpeg_frame).
enum { GOT_SOUND, AT_END, NEEDS_BLOCK, CORRUPT };

// libmpg123's layer III decoder delay, in sample frames, which its gapless trim adds to the
// encoder's delay and padding.
const long DECODER_DELAY = 529;

// Set once libmpg123 has been initialised (required by versions before 1.27).
bool library_ready = false;

std::string printed(const char *format, long a, long b = 0)
{
    char line[256];
    snprintf(line, sizeof line, format, a, b);
    return line;
}

}  // namespace

namespace mp3stream {

namespace {

// Kilobits per second by bitrate index: MPEG-1 layers I, II, III, then MPEG-2 layer I, II and III.
const short BITRATES[5][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
};

// Sample rates by rate index for MPEG-1, MPEG-2 and MPEG-2.5.
const int RATES[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};

long big_endian_32(const unsigned char *p)
{
    return (long)((unsigned long)p[0] << 24 | (unsigned long)p[1] << 16 | (unsigned long)p[2] << 8 | p[3]);
}

// Adds the MPEG frame at byte offset at (available bytes of it at p) to the index; the data's first
// frame is kept out of it when it is an Info frame.
void add_frame(Index *index, const unsigned char *p, long available, const MpegHeader &header, long at)
{
    InfoHeader info;
    bool is_info = read_info_header(p, available, header, &info);
    index->last_end = at + header.bytes;
    if (!index->started) {
        index->started = 1;
        if (is_info) {
            index->leading_info = 1;
            index->info = info;
            return;
        }
    }
    if (index->failed) return;
    if (index->count == index->capacity) {
        long capacity = index->capacity ? index->capacity * 2 : 64;
        IndexEntry *entries = (IndexEntry *)realloc(index->entries, sizeof(IndexEntry) * (size_t)capacity);
        if (!entries) {
            index->failed = 1;
            return;
        }
        index->entries = entries;
        index->capacity = capacity;
    }
    IndexEntry &entry = index->entries[index->count++];
    entry.offset = at;
    entry.start = lround(index->raw_total);
    entry.info = is_info;
    entry.reach = -1;
    entry.body = 0;
    entry.side_at = entry.side_bytes = entry.wide = 0;
    if (header.layer == 3) {
        int checksum = p[1] & 1 ? 0 : 2, at_side = 4 + checksum, body = header.bytes - at_side - header.side_info;
        entry.side_at = (unsigned char)at_side;
        entry.side_bytes = (unsigned char)header.side_info;
        entry.wide = !header.lsf;
        entry.body = (short)(body > 0 ? body : 0);
        // A frame cut off before its main_data_begin is taken to reach as far as it can.
        if (available >= at_side + 2) entry.reach = (short)(header.lsf ? p[at_side] : p[at_side] << 1 | p[at_side + 1] >> 7);
        else entry.reach = header.lsf ? 255 : 511;
    }
    int freq = index->freq > 0 ? index->freq : header.freq;
    index->raw_total += (double)header.samples * freq / header.freq;
}

}  // namespace

bool read_mpeg_header(const unsigned char *p, MpegHeader *header)
{
    if (p[0] != 0xff || (p[1] & 0xe0) != 0xe0) return false;
    int version = p[1] >> 3 & 3, layer = 4 - (p[1] >> 1 & 3), bitrate = p[2] >> 4, rate = p[2] >> 2 & 3;
    if (version == 1 || layer == 4 || bitrate == 0 || bitrate == 15 || rate == 3) return false;
    int lsf = version != 3, padding = p[2] >> 1 & 1;
    header->layer = layer;
    header->lsf = lsf;
    header->freq = RATES[version == 3 ? 0 : version == 2 ? 1 : 2][rate];
    header->channels = (p[3] >> 6) == 3 ? 1 : 2;
    long bits_per_second = 1000L * BITRATES[lsf ? (layer == 1 ? 3 : 4) : layer - 1][bitrate];
    if (layer == 1) {
        header->bytes = (int)((12 * bits_per_second / header->freq + padding) * 4);
        header->samples = 384;
    } else {
        int samples = layer == 3 && lsf ? 576 : 1152;
        header->bytes = (int)(samples / 8 * bits_per_second / header->freq + padding);
        header->samples = samples;
    }
    header->side_info = header->channels == 2 ? (lsf ? 17 : 32) : (lsf ? 9 : 17);
    return header->bytes >= 4;
}

bool read_info_header(const unsigned char *frame, long available, const MpegHeader &header, InfoHeader *info)
{
    // As libmpg123 looks for it: in layer III, right after the side information, which must be
    // zero apart from a checksum's two bytes.
    long tag = 4 + header.side_info;
    if (header.layer != 3 || header.bytes < tag + 8 || available < tag + 8) return false;
    for (long i = 6; i < tag; i++)
        if (frame[i] != 0) return false;
    if (memcmp(frame + tag, "Xing", 4) != 0 && memcmp(frame + tag, "Info", 4) != 0) return false;
    long flags = big_endian_32(frame + tag + 4), at = tag + 8;
    info->mpeg_frames = info->bytes = -1;
    long end = available < header.bytes ? available : header.bytes;
    if (flags & 1) {
        if (at + 4 > end) return true;
        info->mpeg_frames = big_endian_32(frame + at);
        at += 4;
    }
    if ((flags & 2) && at + 4 <= end) info->bytes = big_endian_32(frame + at);
    return true;
}

void scan_piece(Index *index, const unsigned char *data, long len, bool end)
{
    if (index->complete) return;
    if (!data || len < 0) len = 0;
    // The work: what was carried, then the piece; small pieces join the carry where it lies.
    long n = index->carry_len + len;
    unsigned char *joined = NULL;
    const unsigned char *work = data;
    bool in_carry = n <= (long)sizeof index->carry;
    if (in_carry) {
        if (len > 0) memcpy(index->carry + index->carry_len, data, (size_t)len);
        work = index->carry;
    } else if (index->carry_len > 0) {
        joined = (unsigned char *)malloc((size_t)n);
        if (!joined) {
            index->failed = 1;
            index->complete = end;
            return;
        }
        memcpy(joined, index->carry, (size_t)index->carry_len);
        memcpy(joined + index->carry_len, data, (size_t)len);
        work = joined;
    }
    long work_at = index->scan_at - index->carry_len, work_end = work_at + n;
    long at = index->next_header >= 0 ? index->next_header : work_at;
    long keep = -1;  // the first byte still needed, kept for the next piece
    while (at < work_end) {
        long i = at - work_at;
        MpegHeader header;
        if (index->next_header >= 0) {
            // Where the last frame says the next one starts: a valid header is taken.
            if (i + 4 > n) {
                keep = end ? -1 : at;
                break;
            }
            if (!read_mpeg_header(work + i, &header)) {
                index->next_header = -1;
                at++;
                continue;
            }
            long look = header.bytes < 48 ? header.bytes : 48;
            if (i + look > n && !end) {
                keep = at;
                break;
            }
        } else {
            // Searching: a header counts when the frame it starts is followed by another like it.
            const unsigned char *sync = (const unsigned char *)memchr(work + i, 0xff, (size_t)(n - i));
            if (!sync) {
                at = work_end;
                break;
            }
            at += sync - (work + i);
            i = at - work_at;
            if (i + 4 > n) {
                keep = end ? -1 : at;
                break;
            }
            if (!read_mpeg_header(work + i, &header)) {
                at++;
                continue;
            }
            long next = i + header.bytes;
            MpegHeader after;
            if (next + 4 <= n) {
                if (!read_mpeg_header(work + next, &after) || after.layer != header.layer || after.freq != header.freq) {
                    at++;
                    continue;
                }
            } else if (!end) {
                keep = at;
                break;
            } else if (next > n) {
                at++;
                continue;
            }
        }
        add_frame(index, work + i, n - i, header, at);
        index->next_header = at + header.bytes;
        at = index->next_header;
    }
    index->carry_len = 0;
    if (keep >= 0 && work_end - keep <= (long)sizeof index->carry) {
        index->carry_len = (int)(work_end - keep);
        if (!in_carry || keep > work_at) memmove(index->carry, work + (keep - work_at), (size_t)index->carry_len);
    }
    index->scan_at = work_end;
    free(joined);
    if (end) {
        index->complete = 1;
        // A last frame cut off by the end of the data is not decoded.
        if (index->count > 0 && index->last_end > work_end) {
            index->count--;
            index->raw_total = (double)index->entries[index->count].start;
        }
    }
}

long entry_holding(const Index &index, long raw)
{
    if (index.count == 0 || raw < index.entries[0].start || raw >= lround(index.raw_total)) return -1;
    long low = 0, high = index.count - 1;
    while (low < high) {
        long middle = (low + high + 1) / 2;
        if (index.entries[middle].start <= raw) low = middle;
        else high = middle - 1;
    }
    return low;
}

long priming_entry(const Index &index, long target)
{
    // A layer III frame's first granule overlaps the frame before it, whose own sound (the
    // synthesis's history) overlaps the one before that: frames target - 2 on must have all their
    // main data. libmpg123's synthesis steps through a ring of 16 places once every 32 sample
    // frames and rounds a little differently at each, so a fresh decoder (which starts at the
    // ring's first place) gives the very same samples only from a frame that a whole play reaches
    // after a multiple of 16 steps: 512 sample frames. Four MPEG frames of 1152, eight of 576.
    // Bounded: data too odd to meet this within 128 frames starts at the aligned frame found there.
    if (target < 3 || target >= index.count) return 0;
    for (long start = target - 3; start > 0; start--) {
        const IndexEntry &entry = index.entries[start];
        if (entry.info || entry.start % 512 != 0) continue;
        bool primed = true;
        for (long k = target - 2; k <= target && primed; k++)
            primed = index.entries[k].reach <= reservoir_from(index, start, k);
        if (primed || target - start >= 128) return start;
    }
    return 0;
}

int reservoir_from(const Index &index, long start, long k)
{
    int have = 0;
    for (long i = start; i < k; i++) {
        const IndexEntry &entry = index.entries[i];
        if (entry.reach < 0) {
            have = 0;
            continue;
        }
        // What the next frame may reach: this frame's body and what this frame itself held.
        int kept = entry.reach <= have ? entry.reach : have, most = entry.wide ? 511 : 255;
        have = kept + entry.body < most ? kept + entry.body : most;
    }
    return have;
}

void silence_starved(const Index &index, long start, unsigned char *block, long at, long len)
{
    // Only the first frames after a start can be short of main data: once one has all of its
    // own, every later frame of a valid stream does too.
    if (start <= 0) return;
    int have = 0;
    for (long k = start; k < index.count; k++) {
        const IndexEntry &entry = index.entries[k];
        if (entry.offset >= at + len || entry.reach < 0 || entry.reach <= have) return;
        unsigned char side[32] = {0};
        side[0] = (unsigned char)(entry.wide ? have >> 1 : have);
        if (entry.wide) side[1] = (unsigned char)((have & 1) << 7);
        for (long i = 0; i < entry.side_bytes; i++) {
            long o = entry.offset + entry.side_at + i - at;
            if (o >= 0 && o < len) block[o] = side[i];
        }
        int most = entry.wide ? 511 : 255;
        have = have + entry.body < most ? have + entry.body : most;
    }
}

void free_index(Index *index)
{
    free(index->entries);
    index->entries = NULL;
    index->count = index->capacity = 0;
}

}  // namespace mp3stream

namespace mp3stream {

Mp3Decoder::Mp3Decoder() : feed(), index(), decoding(), pending(GOT_SOUND)
{
    decoding.length = -1;
    decoding.end_raw = LONG_MAX;
    index.next_header = -1;
}

Mp3Decoder::~Mp3Decoder()
{
    if (decoding.handle) mpg123_delete(decoding.handle);
    free_index(&index);
    free(feed.block);
}

// Asks for the next block unless the last has come.
void Mp3Decoder::ask_for_block()
{
    if (feed.last_given) return;
    feed.want = 1;
    feed.want_poll = feed.polls;
}

// Feeds the held block to the decoder and asks for the next one.
void Mp3Decoder::feed_held()
{
    if (feed.held > 0) {
        silence_starved(index, decoding.base_mpeg_frame, feed.block, feed.offset - feed.held, feed.held);
        mpg123_feed(decoding.handle, feed.block, (size_t)feed.held);
    }
    feed.silent_bytes += feed.held;
    feed.holding = 0;
    feed.held = 0;
    ask_for_block();
}

// Where the music ends, from the Info header's frame count and the encoder's padding; a data that
// holds more frames than the header says is a later part joined on, and ends at its own end.
void Mp3Decoder::update_end()
{
    long frames = index.info.mpeg_frames, padding = decoding.enc_padding;
    decoding.end_raw = LONG_MAX;
    if (frames <= 0 || padding < 0) return;
    if (index.count <= frames)
        decoding.end_raw = frames * decoding.mpeg_frame_samples - padding + DECODER_DELAY;
    else if (index.complete)
        decoding.end_raw = lround(index.raw_total) - padding + DECODER_DELAY;
}

// The length once the whole data has been scanned: what plays, between the trims.
void Mp3Decoder::update_length()
{
    update_end();
    if (!index.complete || index.failed || index.count == 0) return;
    long raw = lround(index.raw_total), end = decoding.end_raw < raw ? decoding.end_raw : raw;
    decoding.length = end > decoding.begin_raw ? end - decoding.begin_raw : 0;
    decoding.length_from_info = 0;
}

// Scans the part of a block (len bytes at byte offset at of the data) that the index has not seen.
void Mp3Decoder::scan_block(const unsigned char *data, long at, long len, bool last)
{
    if (index.complete || at > index.scan_at || at + len < index.scan_at) return;
    long skip = index.scan_at - at;
    scan_piece(&index, data + skip, len - skip, last);
    update_length();
}

// Whether the Info header's frame count fits the data's bytes: no MPEG frame is shorter than
// 8 kbit/s or longer than 448 kbit/s makes it, and when the frames of the first block are all of
// one size (a constant bitrate) the bytes give the count to within a frame. A count that does not
// fit is not believed: the data is scanned for the length instead.
bool Mp3Decoder::info_count_fits(long data_bytes) const
{
    if (index.count < 1 || decoding.freq <= 0) return false;
    double frames = (double)index.info.mpeg_frames, audio = (double)(data_bytes - index.entries[0].offset);
    double per_kbit = decoding.mpeg_frame_samples / 8.0 * 1000.0 / decoding.freq;
    if (frames * (8 * per_kbit - 1) > audio || frames * (448 * per_kbit + 1) < audio) return false;
    if (index.count < 3) return true;
    long smallest = LONG_MAX, largest = 0;
    for (long i = 1; i < index.count; i++) {
        long bytes = index.entries[i].offset - index.entries[i - 1].offset;
        if (bytes < smallest) smallest = bytes;
        if (bytes > largest) largest = bytes;
    }
    if (largest - smallest > 1) return true;  // a variable bitrate: the bounds above are all there is
    double average = (double)(index.entries[index.count - 1].offset - index.entries[0].offset) / (index.count - 1);
    return fabs(frames - audio / average) <= 1.0;
}

// Decodes until an MPEG frame of sound is at decoding.decoded, feeding held data as the decoder
// asks and dropping what lies outside the music (the encoder's delay and padding, a seek's
// priming). GOT_SOUND, or why not.
int Mp3Decoder::decode_mpeg_frame()
{
    Decoding &d = decoding;
    for (;;) {
        off_t mpeg_frame = 0;
        unsigned char *audio = NULL;
        size_t bytes = 0;
        int r = mpg123_decode_frame(d.handle, &mpeg_frame, &audio, &bytes);
        if (r == MPG123_OK) {
            long sample_frames = (long)(bytes / 2 / (size_t)d.channels);
            if (sample_frames == 0) continue;
            feed.silent_bytes = 0;
            long entry = d.base_mpeg_frame + (long)mpeg_frame;
            long raw = entry >= 0 && entry < index.count ? index.entries[entry].start : d.raw_next;
            d.raw_next = raw + sample_frames;
            if (raw >= d.end_raw) return AT_END;
            long from = raw, to = raw + sample_frames;
            if (from < d.skip_to_raw) from = d.skip_to_raw;
            if (from < d.begin_raw) from = d.begin_raw;
            if (to > d.end_raw) to = d.end_raw;
            if (from >= to) continue;
            d.decoded = (const short *)audio + (from - raw) * d.channels;
            d.decoded_left = (int)((to - from) * d.channels);
            return GOT_SOUND;
        }
        if (r == MPG123_NEW_FORMAT) {
            // Only the stream's own format is allowed, so a change mid-stream is converted to it.
            long rate = 0;
            int channels = 0, encoding = 0;
            mpg123_getformat(d.handle, &rate, &channels, &encoding);
            if (rate != d.freq || channels != d.channels || encoding != MPG123_ENC_SIGNED_16) return CORRUPT;
            continue;
        }
        if (r == MPG123_NEED_MORE && feed.holding) {
            feed_held();
            if (feed.silent_bytes > MAX_SILENT_BYTES) return CORRUPT;
            continue;
        }
        if (r == MPG123_NEED_MORE && !feed.last_given) return NEEDS_BLOCK;
        if (r == MPG123_NEED_MORE || r == MPG123_DONE) return AT_END;
        return CORRUPT;
    }
}

// What read answers for a decoding that gave no sound.
long Mp3Decoder::outcome(int status)
{
    if (status == AT_END) return 0;
    if (status == NEEDS_BLOCK) return feed.want_poll < feed.polls ? STARVED : WAITING;
    why_ = printed("damaged MP3 data before byte %ld: the sound stopped there", feed.offset);
    return -1;
}

long Mp3Decoder::read(int16_t *out, long frames)
{
    Decoding &d = decoding;
    if (pending != GOT_SOUND) {
        // An end or damage met after the sound the last read gave: nothing more plays until a seek.
        return outcome(pending);
    }
    long want = frames * d.channels, got = 0;
    while (got < want) {
        if (d.decoded_left == 0) {
            int status = decode_mpeg_frame();
            if (status != GOT_SOUND) {
                if (got == 0) return outcome(status);
                if (status != NEEDS_BLOCK) pending = status;
                break;
            }
        }
        long n = want - got < d.decoded_left ? want - got : d.decoded_left;
        memcpy(out + got, d.decoded, sizeof *out * (size_t)n);
        d.decoded += n;
        d.decoded_left -= (int)n;
        got += n;
    }
    // An MPEG frame holds whole sample frames, so got is a multiple of channels.
    return got / d.channels;
}

// Moves the decoder to `position`: a fresh decoder starts a few MPEG frames before it (their sound
// dropped), what is held is dropped and the next block must come from that frame's offset.
bool Mp3Decoder::seek(long long position)
{
    Decoding &d = decoding;
    long raw = (long)position + d.begin_raw;
    long target = entry_holding(index, raw);
    if (target < 0) {
        why_ = printed("frame %ld lies beyond what the frame index has reached (scan on from byte %ld)", (long)position,
                       index.scan_at);
        return false;
    }
    long start = priming_entry(index, target);
    if (mpg123_open_feed(d.handle) != MPG123_OK) {
        why_ = printed("the decoder could not start again at frame %ld", (long)position);
        return false;
    }
    feed.holding = 0;
    feed.held = 0;
    feed.lent = 0;
    feed.last_given = 0;
    feed.offset = index.entries[start].offset;
    feed.silent_bytes = 0;
    ask_for_block();
    d.base_mpeg_frame = start;
    d.raw_next = index.entries[start].start;
    d.skip_to_raw = raw;
    d.decoded = NULL;
    d.decoded_left = 0;
    pending = GOT_SOUND;
    return true;
}

long id3v2_size(const unsigned char *head, long n)
{
    if (n < 10 || memcmp(head, "ID3", 3) != 0 || head[3] == 0xff || head[4] == 0xff) return 0;
    for (int i = 6; i < 10; i++)
        if (head[i] & 0x80) return 0;  // not a synchsafe size: not a tag
    long size = (long)head[6] << 21 | (long)head[7] << 14 | (long)head[8] << 7 | head[9];
    return 10 + size + (head[5] & 0x10 ? 10 : 0);
}


music::SoundFormat Mp3Decoder::format() const
{
    return music::SoundFormat{decoding.freq, decoding.channels};
}

long long Mp3Decoder::length() const
{
    return decoding.length;
}

const std::string &Mp3Decoder::why() const
{
    return why_;
}

int Mp3Decoder::block_frames() const
{
    return decoding.mpeg_frame_samples;
}

void Mp3Decoder::poll_begins(bool first)
{
    if (first) {
        // A block asked for before play (after a seek, or for a replay) is not late at the first poll.
        feed.polls = 0;
        feed.want_poll = feed.want ? 1 : 0;
    } else {
        feed.polls++;
    }
}

Mp3Decoder *Mp3Decoder::create(const void *first_block, int len, bool last_block, std::string *why)
{
    if (!first_block || len <= 0) {
        *why = "no data";
        return nullptr;
    }
    if (!library_ready) {
        if (mpg123_init() != MPG123_OK) {
            *why = "libmpg123 did not start";
            return nullptr;
        }
        library_ready = true;
    }
    Mp3Decoder *s = new (std::nothrow) Mp3Decoder;
    if (!s) {
        *why = "out of memory";
        return nullptr;
    }
    Feed &feed = s->feed;
    Decoding &d = s->decoding;
    feed.block = (unsigned char *)malloc((size_t)len);
    d.handle = mpg123_new(NULL, NULL);
    if (!feed.block || !d.handle) {
        *why = "out of memory";
        delete s;
        return nullptr;
    }
    feed.block_len = len;
    mpg123_param(d.handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    mpg123_param(d.handle, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0);
    mpg123_format_none(d.handle);
    const long *rates = NULL;
    size_t rate_count = 0;
    mpg123_rates(&rates, &rate_count);
    for (size_t i = 0; i < rate_count; i++)
        mpg123_format(d.handle, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    if (mpg123_open_feed(d.handle) != MPG123_OK) {
        *why = "libmpg123 did not open a feed";
        delete s;
        return nullptr;
    }
    // Feed the first block and look for the first MPEG frame's format.
    memcpy(feed.block, first_block, (size_t)len);
    feed.last_given = last_block;
    feed.held = len;
    feed.holding = 1;
    feed.offset = len;
    s->feed_held();
    for (;;) {
        off_t mpeg_frame = 0;
        unsigned char *audio = NULL;
        size_t bytes = 0;
        int r = mpg123_decode_frame(d.handle, &mpeg_frame, &audio, &bytes);
        if (r == MPG123_NEW_FORMAT) break;
        if (r == MPG123_OK) continue;
        *why = printed("no MP3 frame in its first block (%ld bytes)", len);
        delete s;
        return nullptr;
    }
    long rate = 0;
    int encoding = 0;
    mpg123_getformat(d.handle, &rate, &d.channels, &encoding);
    d.freq = (int)rate;
    d.mpeg_frame_samples = mpg123_spf(d.handle);
    if (d.freq <= 0 || d.channels < 1 || d.channels > 2 || d.mpeg_frame_samples <= 0 || encoding != MPG123_ENC_SIGNED_16) {
        *why = "the first MP3 frame has a format that cannot be played";
        delete s;
        return nullptr;
    }
    // From here on the first MPEG frame's format is the only one: libmpg123 converts rate and
    // channels of any later part to it.
    mpg123_format_none(d.handle);
    mpg123_format(d.handle, d.freq, d.channels == 2 ? MPG123_STEREO : MPG123_MONO, MPG123_ENC_SIGNED_16);
    // The encoder's delay and padding as libmpg123 read them from the LAME header, if any: the
    // decoder trims them itself, so that a decoder started mid-stream trims alike.
    long value = -1;
    double unused = 0;
    d.enc_delay = mpg123_getstate(d.handle, MPG123_ENC_DELAY, &value, &unused) == MPG123_OK ? value : -1;
    value = -1;
    d.enc_padding = mpg123_getstate(d.handle, MPG123_ENC_PADDING, &value, &unused) == MPG123_OK ? value : -1;
    if (d.enc_delay < 0 || d.enc_padding < 0) d.enc_delay = d.enc_padding = -1;
    d.begin_raw = d.enc_delay >= 0 ? d.enc_delay + DECODER_DELAY : 0;
    d.skip_to_raw = d.begin_raw;
    s->index.freq = d.freq;
    s->scan_block(feed.block, 0, len, feed.last_given);
    return s;
}

int Mp3Decoder::scan(const void *data, int len, std::string *why)
{
    if (index.complete) return index.count > 0 && !index.failed ? 0 : -1;
    bool end = !data || len <= 0;
    scan_piece(&index, (const unsigned char *)data, end ? 0 : len, end);
    update_length();
    if (end && (index.count == 0 || index.failed)) {
        *why = index.failed ? "out of memory for the frame index" : "no frame index could be built";
        return -1;
    }
    return 0;
}

long Mp3Decoder::scan_offset() const
{
    return index.complete ? -1 : index.scan_at;
}

// The length from the Info header when its byte count is the data's.
int Mp3Decoder::set_size(long data_bytes)
{
    if (index.complete) return decoding.length >= 0;
    long frames = index.info.mpeg_frames;
    if (!index.leading_info || frames <= 0 || index.info.bytes <= 0 || index.info.bytes != data_bytes) return 0;
    if (!info_count_fits(data_bytes)) return 0;
    long raw = frames * decoding.mpeg_frame_samples, end = decoding.end_raw < raw ? decoding.end_raw : raw;
    if (end <= decoding.begin_raw) return 0;
    decoding.length = end - decoding.begin_raw;
    decoding.length_from_info = 1;
    return 1;
}

void *Mp3Decoder::lend_block()
{
    if (!feed.want || feed.last_given) return nullptr;
    feed.lent = 1;
    return feed.block;
}

long Mp3Decoder::block_offset() const
{
    return feed.offset;
}

// Takes back the refill buffer: -1 a full block, else the byte count of the last block.
void Mp3Decoder::give_back_block(int bytes_used)
{
    if (!feed.lent) return;
    feed.lent = 0;
    feed.want = 0;
    if (bytes_used == -1) {
        bytes_used = feed.block_len;
    } else {
        feed.last_given = 1;
        if (bytes_used < 0) bytes_used = 0;
        if (bytes_used > feed.block_len) bytes_used = feed.block_len;
    }
    feed.held = bytes_used;
    feed.holding = 1;
    scan_block(feed.block, feed.offset, bytes_used, feed.last_given);
    feed.offset += bytes_used;
}

}  // namespace mp3stream
