// Image files take their name only once complete: a write that fails (a full disk, here the
// partial name leading to /dev/full) or is killed midway never leaves a damaged file under
// the final name, and never destroys the file it was to replace.

#include "image/io/image_io.h"
#include "image_io_pattern.h"

#include "support/files.h"
#include "support/temp_dir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <string>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace corvane::image;
using namespace image_io_test;
namespace fs = std::filesystem;

TEST(PartialWrites, AFullDiskLeavesTheEarlierFileAsItWas)
{
    test_support::TempDir dir;
    Image first = patterned(8, 3), second = patterned(16, 3);
    // Not J2K: OpenJPEG does not come back from a write to a full device.
    for (const char *ext : {".png", ".jpg", ".tif", ".qoi", ".ppm"})
    {
        const std::string path = dir.file(std::string("product") + ext), partial = path + ".part";
        save_img(first, path);
        ASSERT_TRUE(fs::is_regular_file(path)) << ext;
        ASSERT_FALSE(fs::exists(partial)) << ext;
        const std::string before = test_support::readFile(path);

        // Every byte written from here on fails with "No space left on device".
        fs::create_symlink("/dev/full", partial);
        save_img(second, path);
        EXPECT_EQ(test_support::readFile(path), before) << ext;
        EXPECT_FALSE(fs::is_symlink(partial)) << ext;

        // A new name is not created at all.
        const std::string fresh = dir.file(std::string("fresh") + ext);
        fs::create_symlink("/dev/full", fresh + ".part");
        EXPECT_EQ(save_img_safe(second, fresh), "") << ext;
        EXPECT_FALSE(fs::exists(fresh)) << ext;
        EXPECT_FALSE(fs::is_symlink(fresh + ".part")) << ext;
    }
}

// The writer is killed while its bytes are in flight: they go into a pipe that the test reads
// from, so the kill lands after the write began and before it ended, on any machine.
TEST(PartialWrites, AWriterKilledMidwayLeavesNothingUnderTheName)
{
    test_support::TempDir dir;
    const std::string path = dir.file("pass.png"), partial = path + ".part";
    ASSERT_EQ(mkfifo(partial.c_str(), 0600), 0);

    // Noise does not compress: far more bytes than a pipe holds.
    Image noise(8, 1024, 1024, 1);
    std::mt19937 rng(3);
    for (size_t i = 0; i < noise.size(); i++)
        noise.set(i, (int)(rng() & 255));

    const int reader = open(partial.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        close(reader);
        save_png(noise, path, true);
        _exit(0);
    }

    // The first bytes of the file, as the writer sends them.
    std::string head;
    while (head.size() < 8)
    {
        pollfd pfd{reader, POLLIN, 0};
        if (poll(&pfd, 1, 20000) <= 0)
            break; // the writer never opened the partial name
        char buf[8];
        ssize_t n = read(reader, buf, sizeof(buf) - head.size());
        if (n > 0)
            head.append(buf, (size_t)n);
        else if (n == 0 && (pfd.revents & POLLHUP))
            break;
    }
    EXPECT_EQ(head, std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_FALSE(fs::exists(path)) << "named while still being written";

    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(reader);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_FALSE(fs::exists(path));
}
