// MP3 background music streamed from a file through Allegro's packed-file layer.
#include "audio/mp3.h"

#include <cstdlib>

static const int MP3_BLOCK = 32768;  // bytes read from the file per block

// Opens filename and starts a stream on its first block; null on any failure, nothing left open.
MP3_HANDLE *open_mp3_file(const char *filename)
{
    MP3_HANDLE *mp3 = (MP3_HANDLE *)malloc(sizeof(MP3_HANDLE));
    if (!mp3) return NULL;
    mp3->file = pack_fopen(filename, "r");
    mp3->stream = NULL;
    char *block = mp3->file ? (char *)malloc(MP3_BLOCK) : NULL;
    if (block) {
        long count = pack_fread(block, MP3_BLOCK, mp3->file);
        if (count > 0 && count < MP3_BLOCK) mp3->stream = almp3_create_mp3stream(block, (int)count, TRUE);
        if (count >= MP3_BLOCK) mp3->stream = almp3_create_mp3stream(block, MP3_BLOCK, FALSE);
        free(block);
    }
    if (mp3->stream) return mp3;
    if (mp3->file) pack_fclose(mp3->file);
    free(mp3);
    return NULL;
}

// Starts the sound; almp3_play_mp3stream's result unchanged.
int play_mp3_file(MP3_HANDLE *mp3, int buffer_len, int vol, int pan)
{
    return almp3_play_mp3stream(mp3->stream, buffer_len, vol, pan);
}

// Reads the next block into the stream when it asks for one, then decodes; poll's result unchanged.
int poll_mp3_file(MP3_HANDLE *mp3)
{
    void *buffer = almp3_get_mp3stream_buffer(mp3->stream);
    if (buffer) {
        long count = pack_fread(buffer, MP3_BLOCK, mp3->file);
        almp3_free_mp3stream_buffer(mp3->stream, count >= MP3_BLOCK ? -1 : (int)(count < 0 ? 0 : count));
    }
    return almp3_poll_mp3stream(mp3->stream);
}

// Closes the file, destroys the stream (stopping its sound) and frees the handle; null is ignored.
void close_mp3_file(MP3_HANDLE *mp3)
{
    if (!mp3) return;
    pack_fclose(mp3->file);
    almp3_destroy_mp3stream(mp3->stream);
    free(mp3);
}
