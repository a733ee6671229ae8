// Music opened before Allegro is started (no allegro_init in this process): an MP3 file, read
// through Allegro's packed files, is refused with one line; music in memory and the other formats,
// read without Allegro, open.
#include "audio/music.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

std::vector<unsigned char> read_all(const std::string &path)
{
    std::vector<unsigned char> data;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return data;
    int c;
    while ((c = fgetc(f)) != EOF) data.push_back((unsigned char)c);
    fclose(f);
    return data;
}

TEST(open_music_file, BeforeAllegroIsStartedAnMP3FileIsRefusedWithOneLine)
{
    char tmpl[] = "/tmp/nuvola-before-allegro-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl, mp3 = dir + "/tone.mp3", ogg = dir + "/tone.ogg";
    ASSERT_EQ(system(("sox -R -n -r 44100 -c 2 -b 16 " + dir + "/tone.wav synth 1 sine 440 && lame --quiet " + dir +
                      "/tone.wav " + mp3 + " && oggenc -Q -o " + ogg + " " + dir + "/tone.wav")
                         .c_str()),
              0);
    std::string line = mp3 + ": is MP3, read through Allegro's files: call allegro_init before opening it";
    EXPECT_EQ(open_mp3_file(mp3.c_str()), nullptr);
    EXPECT_EQ(std::string(mp3_error), line);
    EXPECT_EQ(open_music_file(mp3.c_str()), nullptr);
    EXPECT_EQ(std::string(music_error()), line);
    std::vector<unsigned char> data = read_all(mp3);
    MUSIC *from_memory = open_music_memory(data.data(), (long)data.size());
    EXPECT_NE(from_memory, nullptr) << music_error();
    close_music(from_memory);
    MUSIC *vorbis = open_music_file(ogg.c_str());
    EXPECT_NE(vorbis, nullptr) << music_error();
    close_music(vorbis);
    std::error_code e;
    std::filesystem::remove_all(dir, e);
}

}  // namespace
