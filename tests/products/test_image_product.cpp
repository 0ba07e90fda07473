// Image products: channels and their keys through save and load (the fixture was written by
// PIL and cbor2), matrix mode, re-saving, unsafe and damaged entries, projection keys and the
// choice of a channel by wavelength.

#include "image/io/image_io.h"
#include "products/image_product.h"
#include "products_fixture.h"
#include "support/error_text.h"
#include "support/files.h"
#include "support/full_disk.h"
#include "support/other_users.h"
#include "support/temp_dir.h"
#include "support/traced_child.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <random>

#include <set>

#include <omp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>

using namespace corvane::products;
using test_support::error_of;
using test_support::TempDir;

namespace
{
    ImageProduct::ImageHolder channel(int index, std::string name, int depth, size_t w, size_t h, int seed)
    {
        ImageProduct::ImageHolder holder;
        holder.abs_index = index;
        holder.channel_name = name;
        holder.filename = "c" + name;
        holder.image.init(depth, w, h, 1);
        for (size_t i = 0; i < w * h; i++)
            holder.image.set(i, (int)((i * 7919 + seed) % (depth > 8 ? 65536 : 256)));
        holder.bit_depth = depth;
        return holder;
    }

    bool samePixels(const corvane::image::Image &a, const corvane::image::Image &b)
    {
        if (a.width() != b.width() || a.height() != b.height() || a.channels() != b.channels() || a.depth() != b.depth())
            return false;
        for (size_t i = 0; i < a.size(); i++)
            if (a.get(i) != b.get(i))
                return false;
        return true;
    }

    // A product of three channels whose pixels tell it from another made with another seed.
    ImageProduct threeChannels(int seed)
    {
        ImageProduct p;
        p.instrument_name = "i";
        for (int c = 0; c < 3; c++)
            p.images.push_back(channel(c, std::to_string(c), 8, 16, 8, seed + 10 * c));
        return p;
    }

    // Which of `saved` each product file of the folder holds: the index of the product whose
    // pixels every channel it names holds, or -1 when they mix products or name another's.
    std::map<std::string, int> productFilesOf(const std::string &folder, const std::vector<const ImageProduct *> &saved)
    {
        std::map<std::string, int> found;
        for (auto &e : std::filesystem::directory_iterator(folder))
        {
            const std::string name = e.path().filename().string();
            if (name.rfind("product", 0) != 0 || e.path().extension() != ".cbor")
                continue;
            ImageProduct back;
            back.load(e.path().string());
            int owner = -1;
            for (size_t k = 0; k < saved.size() && owner < 0; k++)
            {
                bool all = back.images.size() == saved[k]->images.size();
                for (size_t c = 0; all && c < back.images.size(); c++)
                    all = samePixels(back.images[c].image, saved[k]->images[c].image);
                if (all)
                    owner = (int)k;
            }
            found[name] = owner;
        }
        return found;
    }

    bool isRename(long call)
    {
        return
#ifdef SYS_rename
            call == SYS_rename ||
#endif
#ifdef SYS_renameat
            call == SYS_renameat ||
#endif
            call == SYS_renameat2;
    }

    // A child process, traced, that saves `made` into `folder` (see startTracedChild), its exit
    // status 0 when the save succeeded; -1 when this system lets no process trace its child.
    pid_t savingInATracedChild(const ImageProduct &made, const std::string &folder)
    {
        return test_support::startTracedChild([&] {
            // Only this thread is stopped where it calls: no parallel loop.
            omp_set_num_threads(1);
            ImageProduct p = made;
            return error_of([&] { p.save(folder); }).empty() ? 0 : 3;
        });
    }

    // Runs the traced child to the entry of its next system call; false once it ended.
    bool toNextEntry(pid_t child, __ptrace_syscall_info &info)
    {
        int status = 0;
        while (test_support::toNextSystemCall(child, status))
        {
            info = {};
            if (::ptrace(PTRACE_GET_SYSCALL_INFO, child, (void *)sizeof(info), &info) > 0 && info.op == PTRACE_SYSCALL_INFO_ENTRY)
                return true;
        }
        return false;
    }

    // Whether a system call changes which file a name of the folder holds: a rename, a link (a
    // file made nameless takes its name so) or a removal.
    bool changesANameHeld(long call)
    {
        return isRename(call) ||
#ifdef SYS_link
               call == SYS_link ||
#endif
#ifdef SYS_unlink
               call == SYS_unlink ||
#endif
               call == SYS_linkat || call == SYS_unlinkat;
    }

    // Runs the traced child to the entry of its `n`th call (from 1) that `counted` picks; false
    // when it ended first. A save makes some hundreds of system calls.
    bool toCall(pid_t child, int n, bool (*counted)(long))
    {
        __ptrace_syscall_info info{};
        for (int seen = 0; seen < n;)
        {
            if (!toNextEntry(child, info))
                return false;
            seen += counted((long)info.entry.nr);
        }
        return true;
    }

    bool toRename(pid_t child, int n) { return toCall(child, n, isRename); }
} // namespace

TEST(ImageProduct, FixtureChannelsAndKeys)
{
    auto p = products_test::fixtureProduct();
    ASSERT_EQ(p->images.size(), 4u);
    // Channels 1 to 3 hold exactly what numpy generated.
    std::vector<uint16_t> rgb = products_test::expectedPlanes("RGB_123");
    const size_t plane = 64 * 48;
    for (int c = 0; c < 3; c++)
        for (size_t i = 0; i < plane; i += 97)
            ASSERT_EQ(p->images[c].image.get(i), rgb[c * plane + i]) << c << " " << i;
    EXPECT_EQ(p->images[3].image.depth(), 8);
    EXPECT_EQ(p->images[3].bit_depth, 8);

    EXPECT_EQ(p->get_channel_wavenumber(0), 925.93);
    EXPECT_EQ(p->get_channel_image(0).calibration_type, "emissive_radiance");
    EXPECT_EQ(p->get_channel_polarization(1), 2u);
    EXPECT_EQ(p->get_channel_bandwidth(1), 1.5e6);
    EXPECT_EQ(p->get_channel_wavenumber(2), -1);
    EXPECT_EQ(p->get_channel_polarization(3), 0u);
    EXPECT_EQ(p->get_channel_image_idx("3"), 2);
    EXPECT_EQ(test_support::without_position(error_of([&] { p->get_channel_image(7); })), "Product Channel Index 7 is not present!");
    EXPECT_EQ(test_support::without_position(error_of([&] { p->get_channel_image("x"); })), "Product Channel Name x is not present!");
}

TEST(ImageProduct, SaveAndLoadKeepChannelsKeysProjectionAndCalibration)
{
    products_test::ScopedSettings settings;
    TempDir dir;
    auto p = products_test::fixtureProduct();
    p->set_calibration("test_cal", {{"coefs", {1.5, 2}}});
    p->save(dir.path);

    ImageProduct back;
    back.load(dir.file("product.cbor"));
    ASSERT_EQ(back.images.size(), 4u);
    for (size_t c = 0; c < 4; c++)
    {
        EXPECT_TRUE(samePixels(back.images[c].image, p->images[c].image)) << c;
        EXPECT_EQ(back.images[c].channel_name, p->images[c].channel_name);
        EXPECT_EQ(back.images[c].abs_index, p->images[c].abs_index);
        EXPECT_EQ(back.images[c].bit_depth, p->images[c].bit_depth);
        EXPECT_EQ(back.images[c].wavenumber, p->images[c].wavenumber);
        EXPECT_EQ(back.images[c].polarization, p->images[c].polarization);
        EXPECT_EQ(back.images[c].bandwidth, p->images[c].bandwidth);
        EXPECT_EQ(back.images[c].calibration_type, p->images[c].calibration_type);
    }
    EXPECT_EQ(back.contents["projection_cfg"], p->contents["projection_cfg"]);
    EXPECT_EQ(back.get_calibration_raw(), (nlohmann::json{{"coefs", {1.5, 2}}, {"calibrator", "test_cal"}}));
    // A channel with every optional value at its default is written with five keys.
    EXPECT_EQ(back.contents["images"][2].size(), 5u);
    EXPECT_EQ(back.contents["images"][0]["file"], "ch1.png");
}

TEST(ImageProduct, ResavingDropsStaleKeysAndChannels)
{
    products_test::ScopedSettings settings;
    TempDir dir;
    ImageProduct p;
    p.instrument_name = "i";
    for (int c = 0; c < 3; c++)
        p.images.push_back(channel(c, std::to_string(c), 16, 8, 4, c));
    p.images[0].wavenumber = 900;
    p.images[0].calibration_type = "albedo";
    p.save(dir.path);
    EXPECT_EQ(p.images[0].filename, "c0.png"); // the extension is added once

    p.images[0].wavenumber = -1;
    p.images[0].calibration_type.clear();
    p.images.pop_back();
    p.save(dir.path);
    EXPECT_EQ(p.images[0].filename, "c0.png");

    ImageProduct back;
    back.load(dir.file("product.cbor"));
    ASSERT_EQ(back.images.size(), 2u);
    EXPECT_EQ(back.images[0].wavenumber, -1);
    EXPECT_EQ(back.images[0].calibration_type, "");
}

TEST(ImageProduct, MatrixModeWritesOneGrid)
{
    products_test::ScopedSettings settings;
    TempDir dir;
    ImageProduct p;
    p.save_as_matrix = true;
    p.d_no_not_save_images = true; // ignored in matrix mode
    for (int c = 0; c < 5; c++)
        p.images.push_back(channel(c, std::to_string(c), 16, 10, 6, c * 11));
    p.save(dir.path);
    EXPECT_EQ(p.contents["img_matrix_size"], 3);
    size_t files = 0;
    for (auto &e : std::filesystem::directory_iterator(dir.path))
        files += e.path().extension() == ".png";
    EXPECT_EQ(files, 1u);

    corvane::image::Image grid;
    corvane::image::load_img(grid, dir.file("c0.png"));
    ASSERT_EQ(grid.width(), 30u);
    EXPECT_EQ(grid.get(0, 10 + 3, 6 + 2), p.images[4].image.get(0, 3, 2)); // channel 4: column 1, row 1

    ImageProduct back;
    back.load(dir.file("product.cbor"));
    ASSERT_EQ(back.images.size(), 5u);
    for (int c = 0; c < 5; c++)
        EXPECT_TRUE(samePixels(back.images[c].image, p.images[c].image)) << c;
}

// A full disk fails the save in every format, J2K included, and leaves no channel image
// under its name.
TEST(ImageProduct, SavingOntoAFullDiskFailsInEveryFormat)
{
    for (const char *format : {"png", "jpg", "j2k", "tif", "qoi", "pbm"})
    {
        SCOPED_TRACE(format);
        products_test::ScopedSettings settings;
        {
            auto lock = corvane::corvane_cfg.lockForEdit();
            corvane::corvane_cfg.main_cfg["corvane_general"]["product_format"]["value"] = format;
        }
        TempDir dir;
        ImageProduct p;
        p.instrument_name = "i";
        p.images.push_back(channel(0, "n", 8, 256, 256, 0));
        std::mt19937 rng(5); // noise: no format makes it small
        for (size_t i = 0; i < p.images[0].image.size(); i++)
            p.images[0].image.set(i, (int)(rng() & 255));
        std::string error;
        {
            test_support::ScopedFileSizeLimit full(4096);
            error = error_of([&] { p.save(dir.path); });
        }
        const std::string file = dir.file(std::string("cn.") + format);
        EXPECT_EQ(error, "Could not write channel image " + file + ": cannot write " + file + ".part: File too large");
        EXPECT_TRUE(std::filesystem::is_empty(dir.path));
    }
}

// A save that fails after some channel images took the names asked for keeps them: each is a
// whole image the user may still want, whether the product's description or another channel
// could not be written. So does one that took a numbered name beside a folder, which is
// nobody's image. The product goes on naming the files asked for.
TEST(ImageProduct, AFailedSaveKeepsTheImagesItWroteUnderTheirNames)
{
    products_test::ScopedSettings settings;
    struct Case
    {
        const char *what;
        std::function<void(TempDir &)> before;
        size_t file_size_limit; // 0: none
        std::string error;      // what the save throws, %s for the folder
        std::vector<std::string> kept;
        std::function<void(ImageProduct &)> alter = nullptr;
    };
    const std::vector<Case> cases = {
        {"a folder at product.cbor", [](TempDir &d) { std::filesystem::create_directory(d.file("product.cbor")); }, 0,
         "Could not rename %s/product.cbor.part to %s/product.cbor: Is a directory", {"c0.png", "c1.png", "c2.png"}},
        // Something under the image's own name, or its partial name, would only make it take
        // another name.
        {"the third channel cannot be written", [](TempDir &) {}, 0,
         "Could not write channel image %s/c2.png: a PNG holds 1 to 4 channels of 8 or 16 bits, not 5 of 8", {"c0.png", "c1.png"},
         [](ImageProduct &p) { p.images[2].image.init(8, 8, 4, 5); }},
        // Each image takes far less than the disk has left, the description far more.
        {"the disk fills at product.cbor", [](TempDir &) {}, 12 * 1024, "Could not write %s/product.cbor: File too large",
         {"c0.png", "c1.png", "c2.png"}},
        {"a folder under the second channel's name and at product.cbor",
         [](TempDir &d) {
             std::filesystem::create_directory(d.file("c1.png"));
             std::filesystem::create_directory(d.file("product.cbor"));
         },
         0, "Could not rename %s/product.cbor.part to %s/product.cbor: Is a directory", {"c0.png", "c1_2.png", "c2.png"}},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        TempDir dir;
        c.before(dir);
        ImageProduct p;
        p.instrument_name = "i";
        for (int ch = 0; ch < 3; ch++)
            p.images.push_back(channel(ch, std::to_string(ch), 8, 8, 4, ch));
        if (c.alter)
            c.alter(p);
        p.contents["projection_cfg"]["timestamps"] = std::vector<double>(4096, 1.7e9 + 0.123456789);
        std::string error;
        {
            std::optional<test_support::ScopedFileSizeLimit> full;
            if (c.file_size_limit != 0)
                full.emplace(c.file_size_limit);
            error = error_of([&] { p.save(dir.path); });
        }
        std::string expected = c.error;
        for (size_t at; (at = expected.find("%s")) != std::string::npos;)
            expected.replace(at, 2, dir.path);
        EXPECT_EQ(error, expected);
        for (const std::string &name : c.kept)
        {
            corvane::image::Image back;
            corvane::image::load_img(back, dir.file(name));
            const int ch = name[1] - '0';
            EXPECT_TRUE(samePixels(back, p.images[ch].image)) << name;
            std::string asked = name;
            if (const size_t numbered = asked.find("_2."); numbered != std::string::npos)
                asked.erase(numbered, 2);
            EXPECT_EQ(p.images[ch].filename, asked);
        }
        std::vector<std::string> left;
        for (auto &e : std::filesystem::directory_iterator(dir.path))
            if (std::filesystem::is_regular_file(e.symlink_status()))
                left.push_back(e.path().filename().string());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, c.kept) << "no description, partial file or numbered image is left";
    }
}

TEST(ImageProduct, SavingWithoutImagesAndWithoutChannels)
{
    products_test::ScopedSettings settings;
    TempDir dir;
    ImageProduct p;
    p.d_no_not_save_images = true;
    p.images.push_back(channel(0, "a", 8, 4, 4, 1));
    p.save(dir.path);
    EXPECT_EQ(p.contents["images"][0]["file"], "ca.png");
    EXPECT_FALSE(std::filesystem::exists(dir.file("ca.png")));
    ImageProduct back; // the missing channel file loads as an empty image
    back.load(dir.file("product.cbor"));
    ASSERT_EQ(back.images.size(), 1u);
    EXPECT_EQ(back.images[0].image.size(), 0u);

    ImageProduct empty;
    empty.save(dir.path);
    EXPECT_FALSE(empty.contents.contains("images"));
    ImageProduct none;
    none.load(dir.file("product.cbor"));
    EXPECT_TRUE(none.images.empty());
}

// Whatever holds a channel image's partial name (a folder, a named pipe, a socket) is
// somebody's own: the image is written under a partial name of its own, takes its name, and
// the product names it; what was there stays as it was.
TEST(ImageProduct, AChannelIsSavedWhateverHoldsItsPartialName)
{
    products_test::ScopedSettings settings;
    const std::vector<std::pair<const char *, std::function<void(const std::string &)>>> cases = {
        {"a folder", [](const std::string &p) { test_support::writeFile(p + "/inside", "the user's"); }},
        {"a named pipe", [](const std::string &p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"a socket", [](const std::string &p) { ASSERT_TRUE(test_support::socketAt(p)); }},
    };
    for (const auto &[what, plant] : cases)
        for (const bool as_matrix : {false, true})
        {
            SCOPED_TRACE(std::string(what) + (as_matrix ? ", one grid" : ""));
            TempDir dir;
            const std::string partial = dir.file("c1.png.part"), grid_partial = dir.file("c0.png.part");
            plant(as_matrix ? grid_partial : partial);
            ImageProduct p = threeChannels(7);
            p.save_as_matrix = as_matrix;
            EXPECT_EQ(error_of([&] { p.save(dir.path); }), "");
            EXPECT_EQ(productFilesOf(dir.path, {&p}), (std::map<std::string, int>{{"product.cbor", 0}}));
            EXPECT_EQ(p.images[as_matrix ? 0 : 1].filename, as_matrix ? "c0.png" : "c1.png");
            const std::string planted = as_matrix ? grid_partial : partial;
            if (std::string(what) == "a folder")
                EXPECT_EQ(test_support::readFile(planted + "/inside"), "the user's");
            else
                EXPECT_FALSE(std::filesystem::is_regular_file(std::filesystem::symlink_status(planted)));
            size_t partials = 0;
            for (auto &e : std::filesystem::directory_iterator(dir.path))
                partials += e.path().extension() == ".part";
            EXPECT_EQ(partials, 1u) << "only what was planted";
        }
}

// Two users save a product into one folder that lets only a file's owner replace it (as /tmp).
// B's channel images may go beside A's under numbered names, but its product.cbor, which is
// found by that name alone, may not replace A's: B's save fails, naming that file and the
// reason, and takes back the images it had written, so it leaves nothing new in the folder
// however often it is tried, and its product still names the files it asked for. A's files
// stay as they were, and A saves over its own again. The same holds for a product saved as
// one grid.
TEST(ImageProduct, ASaveThatMayNotReplaceAnotherUsersProductLeavesNothingBehind)
{
    if (const std::string why = test_support::whyNoOtherUser(); !why.empty())
        GTEST_SKIP() << why;
    products_test::ScopedSettings settings;
    for (const bool as_matrix : {false, true})
    {
        SCOPED_TRACE(as_matrix ? "one grid" : "one image a channel");
        TempDir dir;
        const std::string shared = test_support::stickyFolder(dir.path), product = shared + "/product.cbor";
        auto saveAs = [&](uid_t user, int seed) {
            return test_support::inAChildAs(user, [&](std::string &told) {
                // The threads OpenMP started for earlier tests are not in this copy of the
                // process: a parallel loop would wait for them for ever.
                omp_set_num_threads(1);
                ImageProduct p;
                p.instrument_name = "i";
                p.save_as_matrix = as_matrix;
                for (int c = 0; c < 3; c++)
                    p.images.push_back(channel(c, std::to_string(c), 8, 8, 4, seed + c));
                told += "error: " + test_support::without_position(error_of([&] { p.save(shared); })) + "\n";
                for (auto &holder : p.images)
                    told += "names " + holder.filename + "\n";
                return 0;
            });
        };
        // Each file of the folder: its owner and a digest of its bytes.
        auto folder = [&] {
            std::map<std::string, std::pair<uid_t, size_t>> files;
            for (auto &e : std::filesystem::directory_iterator(shared))
            {
                struct stat st;
                ::lstat(e.path().c_str(), &st);
                files[e.path().filename().string()] = {st.st_uid, std::hash<std::string>{}(test_support::readFile(e.path().string()))};
            }
            return files;
        };

        const test_support::ChildRun a = saveAs(test_support::USER_A, 0);
        ASSERT_NE(a.told.find("error: \n"), std::string::npos) << a.told;
        const auto as_a_left_it = folder();
        ASSERT_EQ(as_a_left_it.size(), as_matrix ? 2u : 4u);
        for (int attempt = 0; attempt < 2; attempt++)
        {
            SCOPED_TRACE("B's attempt " + std::to_string(attempt + 1));
            const test_support::ChildRun b = saveAs(test_support::USER_B, 100 + attempt);
            EXPECT_NE(b.told.find("error: Could not rename " + product + ".part to " + product + ": " + std::strerror(EPERM) + "\n"), std::string::npos)
                << b.told;
            EXPECT_NE(b.told.find("names c0.png\n"), std::string::npos) << b.told;
            EXPECT_EQ(folder(), as_a_left_it);
        }

        const test_support::ChildRun a_again = saveAs(test_support::USER_A, 200);
        EXPECT_NE(a_again.told.find("error: \n"), std::string::npos) << a_again.told;
        const auto now = folder();
        ASSERT_EQ(now.size(), as_a_left_it.size());
        for (auto &[name, file] : as_a_left_it)
        {
            ASSERT_EQ(now.count(name), 1u) << name;
            EXPECT_EQ(now.at(name).first, test_support::USER_A) << name;
        }
        EXPECT_NE(now.at("c0.png").second, as_a_left_it.at("c0.png").second);
    }
}

// Two saves of a product into one folder at once, in two processes (two scripts, say): each
// save's product file names images holding its own pixels, and both products stay, whatever
// order their steps take. The first save, in a child process, is stopped before each of its
// commits in turn (three images, then its product file), and once more after them all, while
// the second saves whole; then it goes on. Saves one after the other replace what the earlier
// one saved, product file and images.
TEST(ImageProduct, TwoSavesIntoOneFolderAtOnceKeepBothProductsWhole)
{
    products_test::ScopedSettings settings;
    const ImageProduct first_made = threeChannels(0), second_made = threeChannels(100);
    const int COMMITS = 4;
    for (int stop = 0; stop <= COMMITS; stop++)
    {
        SCOPED_TRACE(stop < COMMITS ? "the first save stopped before its commit " + std::to_string(stop + 1)
                                    : std::string("the first save stopped once it committed all"));
        TempDir dir;
        const pid_t child = savingInATracedChild(first_made, dir.path);
        if (child < 0)
            GTEST_SKIP() << "this system lets no process trace its child";
        // Runs the child to the entry of its rename number `stop` + 1, or to the exit of its last.
        int renames_done = 0, status = 0;
        bool in_a_rename = false, stopped_there = false;
        // A save makes some hundreds of system calls: far fewer stops than this bound.
        for (int stops = 0; stops < 200000 && !stopped_there; stops++)
        {
            ASSERT_TRUE(test_support::toNextSystemCall(child, status)) << "the first save ended after " << renames_done << " renames";
            __ptrace_syscall_info info{};
            ASSERT_GT(::ptrace(PTRACE_GET_SYSCALL_INFO, child, (void *)sizeof(info), &info), 0);
            if (info.op == PTRACE_SYSCALL_INFO_ENTRY && isRename((long)info.entry.nr))
            {
                in_a_rename = true;
                stopped_there = renames_done == stop;
            }
            else if (info.op == PTRACE_SYSCALL_INFO_EXIT && in_a_rename)
            {
                in_a_rename = false;
                renames_done++;
                stopped_there = stop == COMMITS && renames_done == COMMITS;
            }
        }
        ASSERT_TRUE(stopped_there);

        ImageProduct second = second_made;
        EXPECT_EQ(error_of([&] { second.save(dir.path); }), "");
        ASSERT_EQ(::ptrace(PTRACE_DETACH, child, nullptr, nullptr), 0);
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the first save failed: status " << status;

        const std::map<std::string, int> files = productFilesOf(dir.path, {&first_made, &second_made});
        std::multiset<int> owners;
        for (auto &[name, owner] : files)
            owners.insert(owner);
        EXPECT_EQ(owners, (std::multiset<int>{0, 1})) << "each product file names the images of one save, and both are there";
        // The second save's own product names the files it now holds.
        for (auto &[name, owner] : files)
            if (owner == 1)
            {
                ImageProduct back;
                back.load(dir.file(name));
                for (size_t c = 0; c < back.images.size(); c++)
                    EXPECT_EQ(back.images[c].filename, second.images[c].filename);
            }
    }

    SCOPED_TRACE("one after the other");
    TempDir dir;
    ImageProduct first = first_made, second = second_made;
    first.save(dir.path);
    second.save(dir.path);
    EXPECT_EQ(productFilesOf(dir.path, {&first_made, &second_made}), (std::map<std::string, int>{{"product.cbor", 1}}));
    for (auto &holder : second.images)
        EXPECT_EQ(holder.filename, "c" + holder.channel_name + ".png");
}

// A save that ends while another begins: the first, in a child process, has named its
// images and is stopped before it names its product file; the second, in another, is stopped
// at each of its system calls in turn, from its start until it creates its first file, while
// the first ends. Whichever the second takes the first for (a save under way, or one that ended), every
// product file left names the images of one save, and the second's is among them. Before, the
// second could replace the first's images yet keep its product file, which then named them.
TEST(ImageProduct, ASaveEndingAsAnotherBeginsLeavesEachProductFileNamingItsOwnImages)
{
    products_test::ScopedSettings settings;
    const ImageProduct ending_made = threeChannels(0), beginning_made = threeChannels(100);
    auto finish = [](pid_t child) {
        int status = 0;
        EXPECT_EQ(::ptrace(PTRACE_DETACH, child, nullptr, nullptr), 0);
        EXPECT_EQ(::waitpid(child, &status, 0), child);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    // Whether the call the child stopped at creates a file (a partial file, made nameless).
    auto createsAFile = [](const __ptrace_syscall_info &call) {
        long flags = -1;
        if (call.entry.nr == SYS_openat)
            flags = (long)call.entry.args[2];
#ifdef SYS_open
        if (call.entry.nr == SYS_open)
            flags = (long)call.entry.args[1];
#endif
        return flags >= 0 && ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE);
    };
    // A save makes some tens of system calls before it creates its first file.
    bool reached_its_first_file = false;
    for (int step = 0; step < 1000 && !reached_its_first_file; step++)
    {
        SCOPED_TRACE("the second save stopped at its system call " + std::to_string(step + 1));
        TempDir dir;
        const pid_t ending = savingInATracedChild(ending_made, dir.path);
        if (ending < 0)
            GTEST_SKIP() << "this system lets no process trace its child";
        // At the entry of its fourth rename: its product file's.
        ASSERT_TRUE(toRename(ending, 4)) << "the first save ended before it named its product file";
        const pid_t beginning = savingInATracedChild(beginning_made, dir.path);
        ASSERT_GT(beginning, 0);
        __ptrace_syscall_info info{};
        for (int call = 0; call <= step && !reached_its_first_file; call++)
        {
            ASSERT_TRUE(toNextEntry(beginning, info)) << "the second save ended before it created a file";
            reached_its_first_file = createsAFile(info);
        }
        EXPECT_EQ(finish(ending), 0);
        EXPECT_EQ(finish(beginning), 0);
        // A product file naming another save's images holds that save's pixels, or a mix.
        std::multiset<int> owners;
        for (auto &[name, owner] : productFilesOf(dir.path, {&ending_made, &beginning_made}))
            owners.insert(owner);
        EXPECT_EQ(owners.count(-1), 0u) << "a product file names images of both saves";
        EXPECT_LE(owners.count(0), 1u) << "a product file names the first save's images besides its own";
        EXPECT_EQ(owners.count(1), 1u) << "one product file names the second save's images, its own";
        if (HasFailure())
            break;
    }
    EXPECT_TRUE(reached_its_first_file);
}

// A save killed (kill -9) while its images wait for their names leaves no save under way: the
// next save into the folder takes the names asked for, and the killed one's images are partial
// files a later writer reports.
TEST(ImageProduct, ASaveKilledLeavesNoSaveUnderWay)
{
    products_test::ScopedSettings settings;
    TempDir dir;
    const ImageProduct killed_made = threeChannels(0);
    const pid_t killed = savingInATracedChild(killed_made, dir.path);
    if (killed < 0)
        GTEST_SKIP() << "this system lets no process trace its child";
    ASSERT_TRUE(toRename(killed, 1)) << "the save ended before its first rename";
    ASSERT_EQ(::kill(killed, SIGKILL), 0);
    ASSERT_EQ(::waitpid(killed, nullptr, 0), killed);

    ImageProduct next = threeChannels(100);
    EXPECT_EQ(error_of([&] { next.save(dir.path); }), "");
    EXPECT_EQ(productFilesOf(dir.path, {&next}), (std::map<std::string, int>{{"product.cbor", 0}}));
    for (auto &holder : next.images)
        EXPECT_EQ(holder.filename, "c" + holder.channel_name + ".png");
}

// An image a save that did not finish kept beside a name an earlier product took back:
// "c0_2.png".
static bool isKeptNumberedImage(const std::string &name)
{
    const size_t mark = name.rfind("_2.png");
    return mark != std::string::npos && mark > 0 && mark + 6 == name.size();
}

// A save killed (kill -9) as it replaces a product saved there before, at each of its calls
// that change which file a name holds in turn (its partial files taking their names, the
// earlier files set aside, its own taking their names, the files set aside removed): no
// product file is ever left naming images of the other save. The next load of the product, or
// the next save into the folder, finds the earlier product whole under its names, with its
// images and their pixels, or, once the killed save had given all its files their names, that
// save's; and nothing hidden is left. Before, the earlier product file stayed and named the
// killed save's images.
TEST(ImageProduct, ASaveKilledOverAnEarlierOneLeavesNoProductFileNamingTheOthersImages)
{
    products_test::ScopedSettings settings;
    const ImageProduct earlier_made = threeChannels(0), killed_made = threeChannels(100), next_made = threeChannels(200);
    const std::set<std::string> SET = {"c0.png", "c1.png", "c2.png", "product.cbor"};
    std::multiset<int> found_after;
    bool ended = false;
    // A save over an earlier one makes some twenty such calls.
    for (int change = 1; change <= 200 && !ended; change++)
    {
        const bool by_a_save = change % 2 == 0;
        SCOPED_TRACE("killed at the entry of its call " + std::to_string(change) + ", finished by the next " + (by_a_save ? "save" : "load"));
        TempDir dir;
        ImageProduct earlier = earlier_made;
        ASSERT_EQ(error_of([&] { earlier.save(dir.path); }), "");
        const pid_t killed = savingInATracedChild(killed_made, dir.path);
        if (killed < 0)
            GTEST_SKIP() << "this system lets no process trace its child";
        if (!toCall(killed, change, changesANameHeld))
        {
            ended = true; // every point of the save was tried
            break;
        }
        ASSERT_EQ(::kill(killed, SIGKILL), 0);
        ASSERT_EQ(::waitpid(killed, nullptr, 0), killed);
        for (auto &[name, owner] : productFilesOf(dir.path, {&earlier_made, &killed_made}))
            EXPECT_NE(owner, -1) << name << " names images of both saves";

        ImageProduct next = by_a_save ? next_made : ImageProduct();
        if (by_a_save)
            EXPECT_EQ(error_of([&] { next.save(dir.path); }), "");
        else
            EXPECT_EQ(error_of([&] { next.load(dir.file("product.cbor")); }), "");
        const std::map<std::string, int> files = productFilesOf(dir.path, {&earlier_made, &killed_made, &next_made});
        ASSERT_EQ(files.size(), 1u);
        const int owner = files.begin()->second;
        if (by_a_save)
            EXPECT_EQ(owner, 2);
        else
        {
            EXPECT_TRUE(owner == 0 || owner == 1) << owner;
            found_after.insert(owner);
            for (size_t c = 0; c < next.images.size(); c++)
                EXPECT_EQ(next.images[c].filename, "c" + std::to_string(c) + ".png");
        }
        // The killed save's images that the earlier ones took their names back from are kept,
        // numbered beside them, with its pixels.
        for (auto &e : std::filesystem::directory_iterator(dir.path))
        {
            const std::string name = e.path().filename().string();
            EXPECT_TRUE(SET.count(name) == 1 || e.path().extension() == ".part" || isKeptNumberedImage(name)) << name << " is left";
        }
        if (HasFailure())
            break;
    }
    EXPECT_TRUE(ended);
    EXPECT_GT(found_after.count(0), 0u) << "no kill point left the earlier product";
    EXPECT_GT(found_after.count(1), 0u) << "no kill point came after the killed save had given all its files their names";
}

// A save over a product saved there before that fails at its product file (the disk fills)
// puts back the files its images replaced: the earlier product is whole under its names, with
// its images, one a channel or one grid, and the images the failed save wrote are kept beside
// them under numbered names.
TEST(ImageProduct, ASaveFailingOverAnEarlierOneLeavesTheEarlierWhole)
{
    products_test::ScopedSettings settings;
    for (const bool as_matrix : {false, true})
    {
        SCOPED_TRACE(as_matrix ? "one grid" : "one image a channel");
        TempDir dir;
        ImageProduct earlier_made = threeChannels(0), failing_made = threeChannels(100);
        earlier_made.save_as_matrix = failing_made.save_as_matrix = as_matrix;
        ImageProduct earlier = earlier_made, failing = failing_made;
        ASSERT_EQ(error_of([&] { earlier.save(dir.path); }), "");
        std::set<std::string> before;
        for (auto &e : std::filesystem::directory_iterator(dir.path))
            before.insert(e.path().filename().string());
        // Each image takes far less than the disk has left, the description far more.
        failing.contents["projection_cfg"]["timestamps"] = std::vector<double>(4096, 1.7e9 + 0.123456789);
        std::string error;
        {
            test_support::ScopedFileSizeLimit full(12 * 1024);
            error = error_of([&] { failing.save(dir.path); });
        }
        EXPECT_EQ(error, "Could not write " + dir.file("product.cbor") + ": File too large");
        EXPECT_EQ(productFilesOf(dir.path, {&earlier_made, &failing_made}), (std::map<std::string, int>{{"product.cbor", 0}}));
        // What the failed save wrote is kept, numbered beside the earlier product's images.
        std::set<std::string> after, kept;
        for (auto &e : std::filesystem::directory_iterator(dir.path))
            (isKeptNumberedImage(e.path().filename().string()) ? kept : after).insert(e.path().filename().string());
        EXPECT_EQ(after, before);
        const std::set<std::string> each_channel = {"c0_2.png", "c1_2.png", "c2_2.png"};
        EXPECT_EQ(kept, as_matrix ? std::set<std::string>{"c0_2.png"} : each_channel); // the grid is one image
    }
}

// Three scripts saving a product each into one folder at once, round after round: every product
// file in the folder names images holding the pixels of one save, whichever order their steps
// took (the 150 rounds found three product files naming another save's images). Each
// save of a round has pixels of its own.
TEST(ImageProduct, ThreeSavesIntoOneFolderAtOnceEachNameTheirOwnImages)
{
    products_test::ScopedSettings settings;
    TempDir dir;
    const int ROUNDS = 25, SAVES = 3;
    std::vector<ImageProduct> made;
    for (int i = 0; i < ROUNDS * SAVES; i++)
    {
        ImageProduct p;
        p.instrument_name = "i";
        for (int c = 0; c < 3; c++)
            p.images.push_back(channel(c, std::to_string(c), 8, 200, 150, 1000 * i + 10 * c));
        made.push_back(std::move(p));
    }
    std::vector<const ImageProduct *> all;
    for (auto &p : made)
        all.push_back(&p);
    for (int round = 0; round < ROUNDS; round++)
    {
        SCOPED_TRACE("round " + std::to_string(round + 1));
        // Each waits at the pipe until all are started, then saves.
        int start[2];
        ASSERT_EQ(::pipe(start), 0);
        std::vector<pid_t> savers;
        for (int k = 0; k < SAVES; k++)
        {
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0)
            {
                omp_set_num_threads(1); // the parent's worker threads are not in this copy
                ::close(start[1]);
                char go;
                if (::read(start[0], &go, 1) != 1)
                    ::_exit(4);
                ImageProduct p = made[round * SAVES + k];
                ::_exit(error_of([&] { p.save(dir.path); }).empty() ? 0 : 3);
            }
            savers.push_back(child);
        }
        ::close(start[0]);
        ASSERT_EQ(::write(start[1], "xxx", SAVES), SAVES);
        ::close(start[1]);
        for (pid_t child : savers)
        {
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a save failed: status " << status;
        }
        for (auto &[name, owner] : productFilesOf(dir.path, all))
            EXPECT_NE(owner, -1) << name << " names images of another save";
        if (HasFailure())
            break;
    }
}

TEST(ImageProduct, UnsafeOrDamagedEntriesAreRefused)
{
    TempDir dir;
    auto write = [&](nlohmann::json entry, nlohmann::json extra = nlohmann::json::object()) {
        nlohmann::json doc = {{"instrument", "i"}, {"type", "image"}, {"images", {entry}}};
        doc.update(extra);
        std::vector<uint8_t> bytes = nlohmann::json::to_cbor(doc);
        test_support::writeFile(dir.file("product.cbor"), std::string(bytes.begin(), bytes.end()));
        ImageProduct p;
        return error_of([&] { p.load(dir.file("product.cbor")); });
    };
    nlohmann::json good = {{"file", "a.png"}, {"name", "a"}, {"abs_index", 0}, {"bit_depth", 8}, {"transform", {{"type", 1}}}};
    EXPECT_EQ(write(good), "");
    for (std::string name : {"../a.png", "/etc/passwd", "sub/a.png", ".."})
    {
        nlohmann::json e = good;
        e["file"] = name;
        EXPECT_NE(write(e).find("Invalid channel file name"), std::string::npos) << name;
    }
    for (int depth : {0, 33, -4})
    {
        nlohmann::json e = good;
        e["bit_depth"] = depth;
        EXPECT_NE(write(e).find("Invalid bit depth"), std::string::npos) << depth;
    }
    nlohmann::json no_name = good;
    no_name.erase("name");
    EXPECT_NE(write(no_name).find("type must be string, but is null"), std::string::npos);
    EXPECT_NE(write(good, {{"save_as_matrix", 1}}).find("type must be boolean, but is number"), std::string::npos);
    EXPECT_NE(write(good, {{"save_as_matrix", true}, {"img_matrix_size", 0}}).find("Invalid img_matrix_size"), std::string::npos);
}

TEST(ImageProduct, ProjectionDescription)
{
    ImageProduct p;
    p.images.push_back(channel(3, "a", 8, 12, 7, 0));
    EXPECT_TRUE(p.get_proj_cfg(-1).is_null());

    p.set_proj_cfg({{"type", "equirec"}, {"tle", nullptr}, {"timestamps", {3, 1, 2, 4}}});
    EXPECT_FALSE(p.contents["projection_cfg"].contains("tle"));
    EXPECT_EQ(p.get_product_timestamp(), 3); // median: sorted, element count / 2

    p.set_proj_cfg_tle_timestamps({{"type", "x"}}, {{"name", "NOAA 19"}}, {10});
    EXPECT_EQ(p.get_product_source(), "NOAA 19");
    EXPECT_EQ(p.get_product_timestamp(), 3); // kept once set
    p.set_proj_cfg_tle_timestamps({{"type", "x"}}, {{"name", "Other"}}, {10});
    EXPECT_EQ(p.get_product_source(), "NOAA 19");

    nlohmann::json whole = p.get_proj_cfg(-1);
    EXPECT_EQ(whole["proj_timestamp"], 3.0);
    EXPECT_FALSE(whole.contains("width"));
    nlohmann::json ch = p.get_proj_cfg(3);
    EXPECT_EQ(ch["width"], 12);
    EXPECT_EQ(ch["height"], 7);
    EXPECT_EQ(ch["transform"]["type"], 1);
}

TEST(ImageProduct, RawValuesAtTheChannelsBitDepth)
{
    ImageProduct p;
    p.images.push_back(channel(0, "a", 8, 4, 4, 0));
    p.images.push_back(channel(1, "b", 16, 4, 4, 0));
    p.images[0].bit_depth = 10;
    p.images[1].bit_depth = 10;
    EXPECT_EQ(p.get_raw_channel_val(0, 1, 1), (uint32_t)p.images[0].image.get(5) << 2);
    EXPECT_EQ(p.get_raw_channel_val(1, 2, 1), (uint32_t)p.images[1].image.get(6) >> 6);
}

TEST(ImageProduct, ChannelByWavelengthOrFrequency)
{
    ImageProduct p;
    auto add = [&](std::string name, double wavenumber, uint32_t pol, double bw) {
        ImageProduct::ImageHolder h;
        h.channel_name = name;
        h.wavenumber = wavenumber;
        h.polarization = pol;
        h.bandwidth = bw;
        p.images.push_back(h);
    };
    add("unknown", -1, 0, -1);
    add("11um", 909.09, 0, -1);
    add("10.8um", 925.93, 0, -1);
    add("10.9um", 917.43, 0, -1);
    add("mw_v", 0.0333564 * 89, 2, 2e9);    // 89 GHz, V
    add("mw_h", 0.0333564 * 89, 1, 4e9);    // 89 GHz, H
    add("mw_h2", 0.0333564 * 89.5, 1, 1e9); // 89.5 GHz, H
    add("apt", 0.0333564 * 0.1379, 0, 40e3);

    const std::vector<std::pair<std::string, std::string>> cases = {
        {"10.8um", "10.8um"},        {"10.82um", "10.8um"},  {"11um,*,-1,1", "11um"}, {"89GHz,V", "mw_v"}, {"89GHz,H", "mw_h"},
        {"89GHz,H,1GHz", "mw_h2"},   {"137.9MHz,N", "apt"},  {"89GHz,*,4GHz,5,10", "mw_h"},
    };
    for (auto &[spec, name] : cases)
        EXPECT_EQ(p.get_channel_image_by_unitstr(spec).channel_name, name) << spec;

    EXPECT_EQ(test_support::without_position(error_of([&] { p.get_channel_image_by_unitstr("10.8um,Q"); })),
              "Invalid polarization Q in token \"10.8um,Q\"");
    EXPECT_EQ(test_support::without_position(error_of([&] { p.get_channel_image_by_unitstr("abc"); })), "Couldn't parse frequency unit and value from abc");
    EXPECT_EQ(test_support::without_position(error_of([&] { p.get_channel_image_by_unitstr("10.8um,*,fast"); })),
              "Couldn't parse bandwidth unit and value from 10.8um,*,fast");
    EXPECT_EQ(test_support::without_position(error_of([&] { p.get_channel_image_by_unitstr("3um"); })),
              "Product Channel Close to Wavelength 3333.333333 is not present!");
    EXPECT_NE(error_of([&] { p.get_channel_image_by_unitstr("10.8um,*,-1,x"); }).find("stod"), std::string::npos);
}
