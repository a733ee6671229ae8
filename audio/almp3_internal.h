// The MP3 decoding stream of audio/almp3.h: the MP3 decoder and the output it plays through.
// Not installed.
#pragma once

#include "almp3.h"
#include "audio/mp3_decoder_internal.h"
#include "audio/output_internal.h"

struct ALMP3_MP3STREAM {
    mp3stream::Mp3Decoder *decoder;  // owned
    music::Output output;            // plays decoder
};
