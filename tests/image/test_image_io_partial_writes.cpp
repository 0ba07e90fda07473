// Image files take their name only once complete, from a partial file of their own: a write
// that fails (a full disk) or is killed midway never leaves a damaged file under the final
// name, never destroys the file it was to replace, and every writer says whether it
// committed its file. Nothing found where the partial file goes is followed or reused.

#include "image/io/image_io.h"
#include "image/io/io_common.h"
#include "image_io_pattern.h"

#include "support/files.h"
#include "support/full_disk.h"
#include "support/log_capture.h"
#include "support/other_users.h"
#include "support/temp_dir.h"
#include "support/timing.h"
#include "utils/result_file.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace corvane::image;
using namespace image_io_test;
namespace fs = std::filesystem;

namespace
{
    // Every format we write.
    const std::vector<std::string> FORMATS = {".png", ".jpg", ".j2k", ".tif", ".qoi", ".ppm"};

    // Noise does not compress: in every format far more bytes than the limits below.
    Image noise(size_t width, size_t height, int channels)
    {
        Image img(8, width, height, channels);
        std::mt19937 rng(3);
        for (size_t i = 0; i < img.size(); i++)
            img.set(i, (int)(rng() & 255));
        return img;
    }

    // The names of the partial files in a folder.
    std::vector<std::string> partialFiles(const std::string &dir)
    {
        std::vector<std::string> names;
        for (auto &entry : fs::directory_iterator(dir))
        {
            std::string name = entry.path().filename().string();
            if (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0)
                names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // What a name holds, without following a link: its kind and its bytes or target.
    std::string describe(const std::string &path)
    {
        std::error_code ec;
        fs::file_status st = fs::symlink_status(path, ec);
        switch (st.type())
        {
        case fs::file_type::symlink:
            return "link to " + fs::read_symlink(path, ec).string();
        case fs::file_type::regular:
            return "file " + test_support::readFile(path);
        case fs::file_type::directory:
            return "folder holding " + test_support::readFile(path + "/inside");
        case fs::file_type::fifo:
            return "pipe";
        case fs::file_type::socket:
            return "socket";
        default:
            return "nothing";
        }
    }
} // namespace

TEST(PartialWrites, AFullDiskLeavesTheEarlierFileAsItWas)
{
    test_support::TempDir dir;
    Image first = patterned(8, 3), second = noise(256, 256, 3);
    for (const std::string &ext : FORMATS)
    {
        SCOPED_TRACE(ext);
        const std::string path = dir.file("product" + ext), fresh = dir.file("fresh" + ext);
        ASSERT_TRUE(save_img(first, path));
        const std::string before = test_support::readFile(path);

        test_support::LogCapture log;
        {
            test_support::ScopedFileSizeLimit full(4096);
            EXPECT_FALSE(save_img(second, path));
            EXPECT_EQ(save_img_safe(second, fresh).name, "");
        }
        EXPECT_EQ(test_support::readFile(path), before);
        EXPECT_FALSE(fs::exists(fresh));
        EXPECT_EQ(partialFiles(dir.path), std::vector<std::string>{});
        // The log names the file and the system's reason.
        EXPECT_TRUE(log.contains("cannot write " + path + ".part: File too large")) << log.all();
        EXPECT_TRUE(log.contains("cannot write " + fresh + ".part: File too large")) << log.all();
    }
}

// Whatever is found where the partial file goes (another writer's partial file, a link planted
// to have a file of the user's overwritten, a pipe, a folder, a socket) is neither followed,
// nor reused, nor removed: the image goes through a partial file of its own, and its name then
// holds a file, not a link.
TEST(PartialWrites, NothingFoundInThePartialFilesPlaceIsFollowedOrReused)
{
    struct Case
    {
        const char *what;
        std::function<void(const std::string &partial, const std::string &victim)> plant;
    };
    const std::vector<Case> cases = {
        {"another writer's partial file", [](const std::string &p, const std::string &) { test_support::writeFile(p, "half of another image"); }},
        {"a link to a file of the user's", [](const std::string &p, const std::string &v) { fs::create_symlink(v, p); }},
        {"a link leading nowhere", [](const std::string &p, const std::string &v) { fs::create_symlink(v + ".nowhere", p); }},
        {"a named pipe", [](const std::string &p, const std::string &) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
        {"a folder", [](const std::string &p, const std::string &) { test_support::writeFile(p + "/inside", "the user's"); }},
        {"a socket", [](const std::string &p, const std::string &) { ASSERT_TRUE(test_support::socketAt(p)); }},
    };
    Image first = patterned(8, 3), second = patterned(8, 3, 50, 30);
    for (const Case &c : cases)
        for (const std::string &ext : FORMATS)
        {
            SCOPED_TRACE(std::string(c.what) + ", " + ext);
            test_support::TempDir dir;
            const std::string path = dir.file("product" + ext), partial = path + ".part", victim = dir.file("victim");
            test_support::writeFile(victim, "the user's own bytes");
            ASSERT_TRUE(save_img(first, path));
            c.plant(partial, victim);
            const std::string planted = describe(partial);

            EXPECT_EQ(save_img(second, path).name, path);
            EXPECT_EQ(test_support::readFile(victim), "the user's own bytes");
            EXPECT_EQ(describe(partial), planted);
            EXPECT_EQ(partialFiles(dir.path), std::vector<std::string>{"product" + ext + ".part"}) << "only what was planted";
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
            Image back;
            load_img(back, path);
            EXPECT_EQ(back.width(), second.width());
            if (ext != ".jpg")
                EXPECT_EQ(firstDifference(back, second), "");
        }
}

// Each writer tells the caller the name its file took, or why it took none (the reason it
// logged), so that callers report the one and can pass the other on.
TEST(PartialWrites, EveryWriterSaysWhetherItCommittedItsFile)
{
    struct Writer
    {
        const char *name, *ext;
        std::function<SaveResult(Image &, const std::string &)> save;
    };
    const std::vector<Writer> writers = {
        {"save_png", ".png", [](Image &i, const std::string &p) { return save_png(i, p); }},
        {"save_jpeg", ".jpg", [](Image &i, const std::string &p) { return save_jpeg(i, p); }},
        {"save_j2k", ".j2k", [](Image &i, const std::string &p) { return save_j2k(i, p); }},
        {"save_tiff", ".tif", [](Image &i, const std::string &p) { return save_tiff(i, p); }},
        {"save_qoi", ".qoi", [](Image &i, const std::string &p) { return save_qoi(i, p); }},
        {"save_pbm", ".ppm", [](Image &i, const std::string &p) { return save_pbm(i, p); }},
        {"save_img", ".tif", [](Image &i, const std::string &p) { return save_img(i, p); }},
        {"save_img_safe", ".qoi", [](Image &i, const std::string &p) { return save_img_safe(i, p); }},
    };
    test_support::TempDir dir;
    Image img = patterned(8, 3), empty;
    for (const Writer &w : writers)
    {
        SCOPED_TRACE(w.name);
        const std::string good = dir.file(std::string(w.name) + w.ext), bad = dir.file(std::string("no/such/folder/x") + w.ext);
        SaveResult saved = w.save(img, good);
        EXPECT_TRUE(saved);
        EXPECT_EQ(saved.name, good);
        EXPECT_EQ(saved.error, "");
        Image back;
        load_img(back, good);
        EXPECT_EQ(back.width(), img.width());

        test_support::LogCapture log;
        saved = w.save(img, bad);
        EXPECT_FALSE(saved);
        EXPECT_EQ(saved.name, "");
        EXPECT_EQ(saved.error, "cannot write " + bad + ".part: No such file or directory");
        EXPECT_TRUE(log.contains(saved.error)) << log.all();
        saved = w.save(empty, dir.file(std::string("empty") + w.ext));
        EXPECT_FALSE(saved);
        EXPECT_EQ(saved.error, "the image has no samples");
    }
    EXPECT_EQ(partialFiles(dir.path), std::vector<std::string>{});
}

// The encoders' own failure lines stay as they are, with the file and the reason added; the
// reason is also what the caller is told.
TEST(PartialWrites, EachFailureLineKeepsTheEncodersTextWithTheFileAndTheReason)
{
    struct Case
    {
        const char *what;
        std::function<SaveResult(Image &, const std::string &)> save;
        const char *ext;
        Image image;
        bool missing_folder, full_disk;
        const char *line, *reason; // reason empty: the system's, for the partial file
    };
    const Image big = noise(256, 256, 3), twelve(12, 4, 4, 1), five(8, 4, 4, 5), small = patterned(8, 3);
    const std::vector<Case> cases = {
        {"PNG, no folder", [](Image &i, const std::string &p) { return save_png(i, p); }, ".png", small, true, false, "Could not open PNG for writing", ""},
        {"PNG, full disk", [](Image &i, const std::string &p) { return save_png(i, p); }, ".png", big, false, true, "Error writing PNG", ""},
        {"PNG, 12 bits", [](Image &i, const std::string &p) { return save_png(i, p); }, ".png", twelve, false, false, "Error writing PNG",
         "a PNG holds 1 to 4 channels of 8 or 16 bits, not 1 of 12"},
        {"J2K, no folder", [](Image &i, const std::string &p) { return save_j2k(i, p); }, ".j2k", small, true, false, "NULL STREAM", ""},
        {"J2K, full disk", [](Image &i, const std::string &p) { return save_j2k(i, p); }, ".j2k", big, false, true, "ENCODE ERROR", ""},
        {"J2K, 5 channels", [](Image &i, const std::string &p) { return save_j2k(i, p); }, ".j2k", five, false, false, "Error writing J2K",
         "a codestream is written from 1 to 4 channels, not 5"},
        {"JPEG, no folder", [](Image &i, const std::string &p) { return save_jpeg(i, p); }, ".jpg", small, true, false, "Could not open JPEG for writing", ""},
        {"JPEG, full disk", [](Image &i, const std::string &p) { return save_jpeg(i, p); }, ".jpg", big, false, true, "Error writing JPEG", ""},
        {"TIFF, full disk", [](Image &i, const std::string &p) { return save_tiff(i, p); }, ".tif", big, false, true, "Error writing TIFF", ""},
        {"QOI, full disk", [](Image &i, const std::string &p) { return save_qoi(i, p); }, ".qoi", big, false, true, "Error writing QOI", ""},
        {"PBM, full disk", [](Image &i, const std::string &p) { return save_pbm(i, p); }, ".ppm", big, false, true, "Error writing PBM", ""},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        test_support::TempDir dir;
        const std::string path = dir.file(std::string(c.missing_folder ? "no/such/folder/x" : "x") + c.ext);
        const std::string reason = c.reason[0] ? std::string(c.reason)
                                               : "cannot write " + path + ".part: " + (c.missing_folder ? "No such file or directory" : "File too large");
        Image img = c.image;
        test_support::LogCapture log;
        SaveResult saved;
        {
            std::unique_ptr<test_support::ScopedFileSizeLimit> full;
            if (c.full_disk)
                full = std::make_unique<test_support::ScopedFileSizeLimit>(4096);
            saved = c.save(img, path);
        }
        EXPECT_FALSE(saved);
        EXPECT_EQ(saved.error, reason);
        EXPECT_TRUE(log.hasLine(std::string(c.line) + " : " + path + ": " + reason, slog::LOG_ERROR)) << log.all();
        EXPECT_FALSE(fs::exists(path));
    }
}

// Runs saving into one folder at once: each image gets a name of its own (x.png, x_2.png ...)
// and none is lost or replaced by another; the log names each file once.
TEST(PartialWrites, WritersOfOneNameAtOnceEachKeepTheirImage)
{
    test_support::TempDir dir;
    constexpr int WRITERS = 8;
    std::vector<Image> images;
    for (int i = 0; i < WRITERS; i++)
        images.push_back(patterned(8, 3, 40 + i, 30));
    std::vector<std::string> names(WRITERS);
    std::vector<std::thread> threads;
    test_support::LogCapture log;
    for (int i = 0; i < WRITERS; i++)
        threads.emplace_back([&, i] { names[i] = save_img_safe(images[i], dir.file("x.png")).name; });
    for (auto &t : threads)
        t.join();
    for (const std::string &name : names)
        EXPECT_EQ(log.count("Saving " + name + "..."), 1) << name << "\n" << log.all();

    std::set<std::string> expected = {dir.file("x.png")};
    for (int n = 2; n <= WRITERS; n++)
        expected.insert(dir.file("x_" + std::to_string(n) + ".png"));
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected);
    for (int i = 0; i < WRITERS; i++)
    {
        Image back;
        load_img(back, names[i]);
        EXPECT_EQ(firstDifference(back, images[i]), "") << names[i];
    }
    EXPECT_EQ(partialFiles(dir.path), std::vector<std::string>{});
}

namespace
{
    // Writes a PNG during which another writer commits a file under the name this one is to
    // take: that file stays, and this one goes beside it.
    bool pngWhileAnotherCommits(Image &image, io_detail::PartialOutput &out, bool fast)
    {
        const bool written = io_detail::write_png(image, out, fast);
        test_support::writeFile(out.path(), "another writer's image");
        return written;
    }
} // namespace

// The log line and the caller name the file the image went to, not the one it was meant for.
TEST(PartialWrites, TheLogAndTheCallerNameTheFileTheImageTook)
{
    for (bool first_free : {false, true})
    {
        SCOPED_TRACE(first_free ? "numbered" : "replacing");
        test_support::TempDir dir;
        const std::string path = dir.file("x_RGB_123.png"), taken = dir.file("x_RGB_123_2.png");
        Image img = patterned(8, 3);
        test_support::LogCapture log;
        SaveResult saved = io_detail::save_announced(pngWhileAnotherCommits, img, path, true, first_free);
        EXPECT_EQ(saved.name, taken);
        EXPECT_EQ(test_support::readFile(path), "another writer's image");
        Image back;
        load_img(back, taken);
        EXPECT_EQ(firstDifference(back, img), "");
        EXPECT_TRUE(log.hasLine("Saving " + taken + "...", slog::LOG_INFO)) << log.all();
        EXPECT_EQ(log.count("Saving " + path), 0) << log.all();
        // Where the name asked for is not the one taken, a warning says so.
        EXPECT_EQ(log.hasLine(path + " was saved by another writer while this image was written, and is kept: this image is " + taken, slog::LOG_WARN),
                  !first_free)
            << log.all();
    }
}

namespace
{
    // Sets a file's times to now, as `touch` does, once the clock change times are stamped
    // from has passed its last change: its change time moves.
    void touchLater(const std::string &path)
    {
        struct stat st;
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        ASSERT_TRUE(test_support::waitUntil([&] {
            struct timespec now;
            ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
            return now.tv_sec > st.st_ctim.tv_sec || (now.tv_sec == st.st_ctim.tv_sec && now.tv_nsec > st.st_ctim.tv_nsec);
        }));
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), nullptr, AT_SYMLINK_NOFOLLOW), 0);
    }

    // Writes a PNG during which the file under its name is touched.
    bool pngWhileTheFileIsTouched(Image &image, io_detail::PartialOutput &out, bool fast)
    {
        const bool written = io_detail::write_png(image, out, fast);
        touchLater(out.path());
        return written;
    }
} // namespace

// An image whose name holds a file that changed (a touch, as well as another writer's save)
// after a run into its folder began, or while the image was written, leaves that file as it
// is and goes beside it; the warning says the file changed, not that another writer saved it.
TEST(PartialWrites, AFileChangedAfterTheRunBeganIsKeptAndSaidSo)
{
    struct Case
    {
        const char *what;
        bool in_a_run;
        io_detail::Writer writer;
        const char *warning; // {path} and {taken} stand for the names
    };
    const Case cases[] = {
        {"touched after the run began", true, io_detail::write_png, "{path} changed after this run began, and is kept: this image is {taken}"},
        {"touched while the image was written", false, pngWhileTheFileIsTouched, "{path} changed while this image was written, and is kept: this image is {taken}"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        test_support::TempDir dir;
        const std::string path = dir.file("x.png"), taken = dir.file("x_2.png");
        test_support::writeFile(path, "an earlier image");
        std::unique_ptr<corvane::ResultRun> run;
        if (c.in_a_run)
        {
            run = std::make_unique<corvane::ResultRun>(dir.path);
            touchLater(path);
        }
        Image img = patterned(8, 3);
        test_support::LogCapture log;
        const SaveResult saved = io_detail::save_announced(c.writer, img, path, true, false);
        EXPECT_EQ(saved.name, taken);
        EXPECT_EQ(test_support::readFile(path), "an earlier image");
        std::string warning = c.warning;
        warning.replace(warning.find("{path}"), 6, path);
        warning.replace(warning.find("{taken}"), 7, taken);
        EXPECT_TRUE(log.hasLine(warning, slog::LOG_WARN)) << log.all();
        EXPECT_EQ(log.count("another writer"), 0) << log.all();
    }
}

// A named pipe somebody reads, or a socket somebody listens on, under an image's name is no
// earlier image: it stays as it is, the image goes beside it and the log says both, in every
// format. (A device, such as /dev/null, is one more such thing, which only root could make
// here.)
TEST(PartialWrites, APipeOrSocketUnderTheNameIsKept)
{
    struct Case
    {
        const char *what, *kind;
        std::function<void(const std::string &)> plant;
        fs::file_type type;
    };
    const Case cases[] = {
        {"a named pipe", "a named pipe", [](const std::string &p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, fs::file_type::fifo},
        {"a socket", "a socket",
         [](const std::string &p) {
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             ASSERT_LT(p.size(), sizeof(address.sun_path));
             std::strcpy(address.sun_path, p.c_str());
             EXPECT_EQ(::bind(fd, (sockaddr *)&address, sizeof(address)), 0);
             ::close(fd);
         },
         fs::file_type::socket},
    };
    Image img = patterned(8, 3);
    for (const Case &c : cases)
        for (const std::string &ext : FORMATS)
        {
            SCOPED_TRACE(std::string(c.what) + ", " + ext);
            test_support::TempDir dir;
            const std::string path = dir.file("product" + ext), taken = dir.file("product_2" + ext);
            c.plant(path);
            test_support::LogCapture log;
            SaveResult saved = save_img(img, path);
            EXPECT_EQ(saved.name, taken) << saved.error;
            EXPECT_EQ(fs::symlink_status(path).type(), c.type);
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(taken)));
            EXPECT_TRUE(log.hasLine("Saving " + taken + "...", slog::LOG_INFO)) << log.all();
            EXPECT_TRUE(log.hasLine(path + " is " + c.kind + ", not a file, and is kept: this image is " + taken, slog::LOG_WARN)) << log.all();
        }
}

// In a folder every user writes into, where only a file's owner may replace it (as /tmp), an
// image another user saved under the name stays: this one goes beside it, and the log says
// why, naming both.
TEST(PartialWrites, AnImageThatMayNotReplaceAnotherUsersGoesBesideIt)
{
    if (const std::string why = test_support::whyNoOtherUser(); !why.empty())
        GTEST_SKIP() << why;
    test_support::TempDir dir;
    const std::string shared = test_support::stickyFolder(dir.path), path = shared + "/x.png", taken = shared + "/x_2.png";
    test_support::writeFile(path, "another user's image");
    ASSERT_EQ(::chown(path.c_str(), test_support::USER_A, test_support::USER_A), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    Image img = patterned(8, 3);
    const test_support::ChildRun run = test_support::inAChildAs(test_support::USER_B, [&](std::string &told) {
        const SaveResult saved = save_img(img, path);
        told += "took " + saved.name + "\n" + saved.error + "\n";
        return saved ? 0 : 3;
    });
    EXPECT_EQ(run.status, 0) << run.told;
    EXPECT_NE(run.told.find("took " + taken + "\n"), std::string::npos) << run.told;
    EXPECT_NE(run.told.find(path + " may not be replaced (" + std::strerror(EPERM) + "), and is kept: this image is " + taken + "\n"), std::string::npos) << run.told;
    EXPECT_EQ(test_support::readFile(path), "another user's image");
    Image back;
    load_img(back, taken);
    EXPECT_EQ(firstDifference(back, img), "");
    EXPECT_EQ(partialFiles(shared), std::vector<std::string>{});
}

// The writer is killed in the middle of its file, at the same byte on any machine: past 64 KiB
// the system refuses its writes and signals it (a file size limit), and its handler of that
// signal kills it with SIGKILL.
TEST(PartialWrites, AWriterKilledMidwayLeavesNothingUnderTheName)
{
    test_support::TempDir dir;
    const std::string path = dir.file("pass.png");
    Image img = noise(1024, 1024, 1);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        std::signal(SIGXFSZ, [](int) { kill(getpid(), SIGKILL); });
        rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 65536;
        setrlimit(RLIMIT_FSIZE, &limit);
        save_png(img, path, true);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    EXPECT_FALSE(fs::exists(path));
    // What it wrote is there only under its partial name.
    ASSERT_EQ(partialFiles(dir.path), std::vector<std::string>{"pass.png.part"});
    EXPECT_EQ(fs::file_size(path + ".part"), 65536u);
    EXPECT_EQ(test_support::readFile(path + ".part").substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}
