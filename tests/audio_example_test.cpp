// The music example with bad music inputs, started for real with PATH as a user has it (so a
// failure that went to a dialog would hang, not pass): each ends at once with status 1 and one
// line on stderr naming the file and what is wrong with it. The example tells MP3, OGG Vorbis and
// WAV apart by their data, so the inputs are of each of them, and of formats it does not read.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "process.h"
#include "xserver.h"

namespace {

void write_bytes(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// n as a little-endian field of bytes bytes.
std::string le(unsigned long n, int bytes)
{
    std::string s;
    for (int i = 0; i < bytes; i++) s += (char)((n >> (8 * i)) & 255);
    return s;
}

// One OGG page beginning a stream (serial 1) that holds packet whole, with its checksum.
std::string first_ogg_page(const std::string &packet)
{
    std::string page = "OggS" + std::string(1, '\0') + "\2" + le(0, 8) + le(1, 4) + le(0, 4) + le(0, 4) +
                       std::string(1, (char)1) + std::string(1, (char)packet.size()) + packet;
    uint32_t crc = 0;  // polynomial 0x04c11db7, no reflection, over the page with its checksum field 0
    for (unsigned char c : page) {
        crc ^= (uint32_t)c << 24;
        for (int i = 0; i < 8; i++) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04c11db7u : crc << 1;
    }
    return page.replace(22, 4, le(crc, 4));
}

}  // namespace

TEST(open_mp3_file, ExampleRefusesBadMusicWithOneLine)
{
    server x;
    ASSERT_FALSE(x.name.empty()) << "Xvfb did not start";
    char tmpl[] = "/tmp/nuvola-badmusic-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    std::string tag_only(32000, '\0');
    tag_only.replace(0, 10, std::string("ID3\3\0\0\0\1\171\166", 10));  // 31990 bytes of tag body
    std::string noise(100000, '\0');
    unsigned r = 7;
    for (char &c : noise) c = (char)((r = r * 1103515245u + 12345u) >> 23);
    // A WAV of 0.1 s of mono 8 kHz 16-bit samples under a format tag no one has registered.
    std::string wav_fmt = le(0x1234, 2) + le(1, 2) + le(8000, 4) + le(16000, 4) + le(2, 2) + le(16, 2);
    std::string odd_wav = "RIFF" + le(4 + 24 + 8 + 1600, 4) + "WAVEfmt " + le(16, 4) + wav_fmt + "data" + le(1600, 4) +
                          std::string(1600, '\0');
    // A FLAC file's start: its mark and the STREAMINFO block (44.1 kHz stereo 16-bit, of no length).
    std::string flac = "fLaC" + std::string("\x80\0\0\x22", 4) + std::string("\x10\0\x10\0", 4) + std::string(6, '\0') +
                       std::string("\x0a\xc4\x42\xf0", 4) + std::string(20, '\0');
    // An Opus file's first page alone: its identification header (stereo, 48 kHz).
    std::string opus = first_ogg_page("OpusHead" + le(1, 1) + le(2, 1) + le(312, 2) + le(48000, 4) + le(0, 2) + le(0, 1));
    struct Case {
        const char *name;
        const char *reason;
        std::string file;
    } cases[] = {
        {"missing", "file not found", dir + "/missing.mp3"},
        {"directory", "is a directory", dir + "/folder.mp3"},
        {"fifo", "is a FIFO", dir + "/pipe.mp3"},
        {"device", "is a device", "/dev/zero"},
        {"empty", "is empty", dir + "/empty.mp3"},
        {"words", "is not a sound file the music layer reads (MP3, OGG Vorbis, OGG Opus, FLAC or WAV)", dir + "/words.mp3"},
        {"noise", "is not a sound file the music layer reads (MP3, OGG Vorbis, OGG Opus, FLAC or WAV)", dir + "/noise.mp3"},
        {"tag_only", "holds an ID3v2 tag and no audio after it", dir + "/tag.mp3"},
        {"ogg_cut_in_its_headers", "is cut off in its Vorbis headers", dir + "/cut.ogg"},
        {"wav_of_an_unknown_format_tag", "holds format tag 0x1234 samples, which are not read", dir + "/odd.wav"},
        {"flac_named_ogg", "does not give its length (STREAMINFO's total samples is 0)", dir + "/flac.ogg"},
        {"opus_cut_in_its_headers", "is cut off in its Opus headers", dir + "/voice.opus"},
    };
    mkdir((dir + "/folder.mp3").c_str(), 0755);
    mkfifo((dir + "/pipe.mp3").c_str(), 0644);
    write_bytes(dir + "/empty.mp3", "");
    write_bytes(dir + "/words.mp3", "plain words, no sound in them");
    write_bytes(dir + "/noise.mp3", noise);
    write_bytes(dir + "/tag.mp3", tag_only);
    write_bytes(dir + "/odd.wav", odd_wav);
    write_bytes(dir + "/flac.ogg", flac);
    write_bytes(dir + "/voice.opus", opus);
    // A whole OGG Vorbis file cut 200 bytes in: past its 58-byte first page, inside the page of its
    // comment and setup headers.
    std::string whole = dir + "/whole.ogg";
    ASSERT_EQ(system(("sox -R -n -r 22050 -c 1 -b 16 '" + whole + ".wav' synth 1 sine 440 && oggenc -Q -o '" + whole +
                      "' '" + whole + ".wav' && head -c 200 '" + whole + "' > '" + dir + "/cut.ogg'")
                         .c_str()),
              0)
        << "sox and oggenc made no OGG file";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        started_program exmusic(EXMUSIC, {c.file}, "", x.name.c_str(), dir + "/err.txt");
        int status = exmusic.wait_for_exit(std::chrono::seconds(30));
        std::string err = exmusic.output();
        EXPECT_NE(status, -1) << "still running after 30 s";
        EXPECT_EQ(status, 1) << err;
        std::string line = "music: cannot play " + c.file + ": " + c.reason;
        EXPECT_NE(err.find(line), std::string::npos) << "wanted \"" << line << "\" in:\n" << err;
    }
    system(("rm -rf '" + dir + "'").c_str());
}
