// The loop points a file's own tags mark: comments of the form KEY=value (Vorbis comments, Opus
// tags, FLAC's Vorbis comment block) and an MP3's ID3v2 TXXX frames of the same keys. Pure steps
// over outside data, bounded by what they are handed. Not installed.
//
// The keys, in any case: LOOPSTART (the loop's first sample frame) with LOOPLENGTH (its sample
// frames) or LOOPEND (the sample frame just after it; of LOOPLENGTH and LOOPEND the one given last
// counts). Values are whole decimal sample frames, spaces around them allowed; anything else is
// not a loop tag.
#pragma once

#include "audio/decoder.h"

#include <cstddef>

namespace music {

// What loop keys have been seen so far; -1 where none.
struct LoopTags {
    long long start = -1;
    long long length = -1;  // from LOOPLENGTH
    long long end = -1;     // from LOOPEND: one past the loop's last sample frame
    bool length_last = false;  // LOOPLENGTH came after LOOPEND
};

// Takes one comment "KEY=value" of n bytes (not NUL-terminated); true when it was a loop key with
// a whole value.
bool loop_tag(LoopTags *tags, const char *comment, size_t n);

// The loop the tags mark in a music of length sample frames (LoopPoints: both ends inside the
// loop); false when they mark none, or one that does not fit (it must start before it ends and end
// inside the music).
bool loop_from_tags(const LoopTags &tags, long long length, LoopPoints *out);

// Both steps over count comments: comments[i] of lengths[i] bytes (the layout of libvorbis's and
// libopusfile's comment lists; null entries are skipped).
bool loop_from_comments(const char *const *comments, const int *lengths, int count, long long length,
                        LoopPoints *out);

// The most bytes of an ID3v2 tag worth reading for its loop frames: a tag may hold pictures of
// megabytes; frames past this are not seen.
const size_t MAX_ID3V2_LOOP_BYTES = 1 << 20;

// Gathers into tags the TXXX frames (TXX in version 2.2) of the ID3v2 tag whose first n bytes
// (its "ID3" header on; the tag may be cut short at n) are at tag: versions 2.2 to 2.4, any text
// encoding, unsynchronised or not; compressed and encrypted frames are skipped. False when the
// bytes do not begin an ID3v2 tag.
bool loop_tags_from_id3v2(const unsigned char *tag, size_t n, LoopTags *tags);

}  // namespace music
