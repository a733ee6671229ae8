// The music example with bad music inputs, started for real with PATH as a user has it (so a
// failure that went to a dialog would hang, not pass): each ends at once with status 1 and one
// line on stderr naming the file and what is wrong with it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "xserver.h"

namespace {

// Runs exmusic with file on display, its stderr in a file; kills it after the time allowed.
// The exit status (128 + signal when killed) and what it printed on stderr.
struct Outcome {
    int status = -1;
    bool in_time = false;
    std::string err;
};

Outcome run_exmusic(const std::string &file, const std::string &display, const std::string &err_path,
                    std::chrono::seconds allowed)
{
    Outcome o;
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 2);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        setenv("DISPLAY", display.c_str(), 1);
        execl(EXMUSIC, EXMUSIC, file.c_str(), (char *)nullptr);
        _exit(127);
    }
    auto until = std::chrono::steady_clock::now() + allowed;
    int status = 0;
    while (std::chrono::steady_clock::now() < until) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            o.in_time = true;
            o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!o.in_time) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    std::ifstream f(err_path);
    std::stringstream s;
    s << f.rdbuf();
    o.err = s.str();
    return o;
}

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
        Outcome o = run_exmusic(c.file, x.name, dir + "/err.txt", std::chrono::seconds(30));
        EXPECT_TRUE(o.in_time) << "still running after 30 s";
        EXPECT_EQ(o.status, 1) << o.err;
        std::string line = "music: cannot play " + c.file + ": " + c.reason;
        EXPECT_NE(o.err.find(line), std::string::npos) << "wanted \"" << line << "\" in:\n" << o.err;
    }
    system(("rm -rf '" + dir + "'").c_str());
}
