// The MP3 decoding stream: the caller's door to the MP3 decoder fed in blocks, played through the
// music layer's output (an Allegro audio stream or a memory sink).
#include "audio/almp3_internal.h"

#include <new>
#include <string>

using music::say;

// A play takes a longer buffer_len as the music layer's largest buffer, so this check keeps that
// largest buffer equal to the ALMP3_MAX_BUFFER_LEN the header names and stops the build when the
// two differ.
static_assert(ALMP3_MAX_BUFFER_LEN == music::MAX_BUFFER_BYTES, "one largest buffer for every play");

namespace {

// The line of a failure the decoder described.
void say_line(const std::string &why)
{
    // The reason is passed as an argument to "%s", so a '%' inside the decoder's text is printed
    // as it stands and not read as a format directive.
    say("%s", why.c_str());
}

}  // namespace

ALMP3_MP3STREAM *almp3_create_mp3stream(const void *first_data_buffer, int data_buffer_len, int last_block)
{
    std::string why;
    mp3stream::Mp3Decoder *decoder =
        mp3stream::Mp3Decoder::create(first_data_buffer, data_buffer_len, last_block != 0, &why);
    // A null decoder means create failed; the reason it filled into why is the only line said, and
    // no stream is made.
    if (!decoder) {
        say_line(why);
        return NULL;
    }
    // The nothrow form makes running out of memory return null, as a failed create promises,
    // instead of throwing out through the C interface. The decoder is not yet held by any stream,
    // so it is deleted here.
    ALMP3_MP3STREAM *s = new (std::nothrow) ALMP3_MP3STREAM;
    if (!s) {
        delete decoder;
        say("out of memory");
        return NULL;
    }
    s->decoder = decoder;
    // The output is bound to this decoder, and every play, poll and seek below goes through that
    // output.
    music::output_init(&s->output, decoder);
    s->output.background_call = "background_mp3_file";
    return s;
}

int almp3_scan_mp3stream(ALMP3_MP3STREAM *mp3, const void *data, int len)
{
    if (!mp3) return -1;
    std::string why;
    int result = mp3->decoder->scan(data, len, &why);
    // A failing scan that gave no reason says no line of its own.
    if (result != 0 && !why.empty()) say_line(why);
    return result;
}

long almp3_get_mp3stream_scan_offset(ALMP3_MP3STREAM *mp3)
{
    return mp3 ? mp3->decoder->scan_offset() : -1;
}

int almp3_set_mp3stream_size(ALMP3_MP3STREAM *mp3, long data_bytes)
{
    return mp3 ? mp3->decoder->set_size(data_bytes) : -1;
}

// The refill buffer when a block is wanted now (not while the end plays out), else null.
void *almp3_get_mp3stream_buffer(ALMP3_MP3STREAM *mp3)
{
    // Null both for a null stream and while the output wants no block, so the caller skips the
    // read on that poll.
    if (!mp3 || !music::output_wants_data(&mp3->output)) return NULL;
    return mp3->decoder->lend_block();
}

long almp3_get_mp3stream_offset(ALMP3_MP3STREAM *mp3)
{
    return mp3 ? mp3->decoder->block_offset() : -1;
}

void almp3_free_mp3stream_buffer(ALMP3_MP3STREAM *mp3, int bytes_used)
{
    // bytes_used -1 marks a full block with more to follow; any other count marks the last block.
    if (mp3) mp3->decoder->give_back_block(bytes_used);
}

int almp3_play_mp3stream(ALMP3_MP3STREAM *mp3, int buffer_len, int vol, int pan)
{
    if (!mp3) {
        say("no stream");
        return -1;
    }
    return music::output_play(&mp3->output, buffer_len, vol, pan);
}

int almp3_play_mp3stream_memory(ALMP3_MP3STREAM *mp3, int buffer_len, ALMP3_SINK sink, void *ctx)
{
    if (!mp3) {
        say("no stream");
        return -1;
    }
    return music::output_play_memory(&mp3->output, buffer_len, sink, ctx);
}

int almp3_poll_mp3stream(ALMP3_MP3STREAM *mp3)
{
    return mp3 ? music::output_poll(&mp3->output) : -1;
}

int almp3_loop_mp3stream(ALMP3_MP3STREAM *mp3, int times)
{
    if (!mp3) return -1;
    // Any times value is passed on unchecked, so a non-null stream always gets 0.
    music::output_loop(&mp3->output, times);
    return 0;
}

void almp3_pause_mp3stream(ALMP3_MP3STREAM *mp3)
{
    if (mp3) music::output_pause(&mp3->output);
}

void almp3_resume_mp3stream(ALMP3_MP3STREAM *mp3)
{
    if (mp3) music::output_resume(&mp3->output);
}

void almp3_adjust_mp3stream(ALMP3_MP3STREAM *mp3, int vol, int pan)
{
    if (mp3) music::output_adjust(&mp3->output, vol, pan);
}

int almp3_fade_mp3stream(ALMP3_MP3STREAM *mp3, int vol, int ms, int then)
{
    if (!mp3) {
        say("no stream");
        return -1;
    }
    music::output_fade(&mp3->output, vol, ms, then);
    return 0;
}

int almp3_crossfade_mp3stream(ALMP3_MP3STREAM *from, ALMP3_MP3STREAM *to, int buffer_len, int ms)
{
    if (!from || !to) {
        say("no stream");
        return -1;
    }
    return music::output_crossfade(&from->output, &to->output, buffer_len, ms);
}

int almp3_seek_mp3stream(ALMP3_MP3STREAM *mp3, long frame)
{
    if (!mp3) return -1;
    // A negative length means the music's length is not known yet, so the seek is refused before
    // the output is touched.
    if (mp3->decoder->length() < 0) {
        say("the music has no frame index to seek with");
        return -1;
    }
    return music::output_seek(&mp3->output, frame);
}

long almp3_get_mp3stream_length(ALMP3_MP3STREAM *mp3)
{
    return mp3 ? (long)mp3->decoder->length() : -1;
}

long almp3_get_mp3stream_position(ALMP3_MP3STREAM *mp3)
{
    return mp3 ? music::output_position(&mp3->output) : -1;
}

int almp3_get_mp3stream_freq(ALMP3_MP3STREAM *mp3)
{
    // Rate and channels are read from the output's format, not asked of the decoder.
    return mp3 ? mp3->output.format.rate : -1;
}

int almp3_get_mp3stream_channels(ALMP3_MP3STREAM *mp3)
{
    return mp3 ? mp3->output.format.channels : -1;
}

void almp3_destroy_mp3stream(ALMP3_MP3STREAM *mp3)
{
    if (!mp3) return;
    // The output is freed first, while the decoder it was given at create still exists; only then
    // are the decoder and the stream deleted.
    music::output_free(&mp3->output);
    delete mp3->decoder;
    delete mp3;
}
