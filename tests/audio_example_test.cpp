// The music example with bad music inputs, started for real with PATH as a user has it (so a
// failure that went to a dialog would hang, not pass): each ends at once with status 1 and one
// line on stderr naming the file and what is wrong with it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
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
        {"words", "not MP3 audio: no MP3 frame in its first block", dir + "/words.mp3"},
        {"noise", "not MP3 audio", dir + "/noise.mp3"},
        {"tag_only", "holds an ID3v2 tag and no audio after it", dir + "/tag.mp3"},
    };
    mkdir((dir + "/folder.mp3").c_str(), 0755);
    mkfifo((dir + "/pipe.mp3").c_str(), 0644);
    write_bytes(dir + "/empty.mp3", "");
    write_bytes(dir + "/words.mp3", "plain words, no sound in them");
    write_bytes(dir + "/noise.mp3", noise);
    write_bytes(dir + "/tag.mp3", tag_only);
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
