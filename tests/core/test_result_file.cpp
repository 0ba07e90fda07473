// Results and documents written under a partial name beside their name: which name a
// finished file takes when another writer got there first, who may read it afterwards,
// names near the longest a folder allows, and partial files that earlier runs left behind.

#include "utils/result_file.h"
#include "utils/save_journal.h"
#include "core/exception.h"

#include "support/error_text.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/other_users.h"
#include "support/temp_dir.h"
#include "support/timing.h"
#include "support/traced_child.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace fs = std::filesystem;
using test_support::TempDir;

namespace
{
    mode_t modeOf(const std::string &path)
    {
        struct stat st;
        return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
    }

    mode_t currentUmask()
    {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        return mask;
    }

    // Every entry of a folder, sorted.
    std::vector<std::string> entries(const std::string &dir)
    {
        std::vector<std::string> names;
        for (auto &entry : fs::directory_iterator(dir))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    bool validUtf8(const std::string &text)
    {
        for (size_t i = 0; i < text.size();)
        {
            const unsigned char lead = (unsigned char)text[i];
            const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
            if (length == 0 || i + length > text.size())
                return false;
            for (size_t k = 1; k < length; k++)
                if (((unsigned char)text[i + k] & 0xC0) != 0x80)
                    return false;
            i += length;
        }
        return true;
    }

    // A socket bound at `name`, as a program listening there makes it.
    void bindSocket(const std::string &name)
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ASSERT_LT(name.size(), sizeof(address.sun_path));
        std::strcpy(address.sun_path, name.c_str());
        EXPECT_EQ(::bind(fd, (sockaddr *)&address, sizeof(address)), 0);
        ::close(fd);
    }

    // A result committed as another program commits one: written beside its name, then
    // renamed over it.
    void commitElsewhere(const std::string &name, const std::string &text)
    {
        test_support::writeFile(name + ".other", text);
        fs::rename(name + ".other", name);
    }

    std::string commitHere(const std::string &name, const std::string &text)
    {
        corvane::PartialFile file;
        if (!file.open(name) || !file.write(text.data(), text.size()))
            return "";
        return corvane::commitResult(file, name);
    }

    // Waits until the clock the kernel stamps change times with has passed the last change of
    // `name`: a run that begins then begins after it.
    bool waitPastTheChangeOf(const std::string &name)
    {
        struct stat st;
        if (::lstat(name.c_str(), &st) != 0)
            return false;
        return test_support::waitUntil([&] {
            struct timespec now;
            ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
            return now.tv_sec > st.st_ctim.tv_sec || (now.tv_sec == st.st_ctim.tv_sec && now.tv_nsec > st.st_ctim.tv_nsec);
        });
    }

    // A run that ends as the program exits, after the library's own objects are gone: made
    // before any of them (at this program's start), it is destroyed after them. A live run
    // held by a callback the program keeps in a global ends so.
    std::unique_ptr<corvane::ResultRun> runEndingAtExit;

    // Sets a file's times to now, as `touch` does: its change time moves with them.
    void touchNow(const std::string &path) { ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), nullptr, AT_SYMLINK_NOFOLLOW), 0); }

    void makeOld(const std::string &path, long long seconds)
    {
        struct timespec times[2];
        times[0].tv_sec = times[1].tv_sec = std::time(nullptr) - seconds;
        times[0].tv_nsec = times[1].tv_nsec = 0;
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    }

    // The result of user A under `name`, as A's run left it.
    void commitAsUserA(const std::string &name, const std::string &text)
    {
        test_support::writeFile(name, text);
        ASSERT_EQ(::chown(name.c_str(), test_support::USER_A, test_support::USER_A), 0);
        ASSERT_EQ(::chmod(name.c_str(), 0644), 0);
    }

    // From now on the system fails this process's renames and links with `err`, as a disk that
    // fails does (the descriptors already open are still written): for a child only, as
    // nothing takes it back. False when the system lets no process do so.
    bool failRenamesWith(int err)
    {
        std::vector<sock_filter> filter = {BPF_STMT(BPF_LD | BPF_W | BPF_ABS, (uint32_t)offsetof(seccomp_data, nr))};
        const long calls[] = {
#ifdef SYS_rename
            SYS_rename,
#endif
#ifdef SYS_renameat
            SYS_renameat,
#endif
#ifdef SYS_link
            SYS_link,
#endif
            SYS_renameat2, SYS_linkat};
        for (const long call : calls)
        {
            filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, (uint32_t)call, 0, 1));
            filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ((uint32_t)err & SECCOMP_RET_DATA)));
        }
        filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
        const sock_fprog program = {(unsigned short)filter.size(), filter.data()};
        return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
    }

} // namespace

// What holds the name when the result is committed decides where it goes: the result of an
// earlier, finished run is replaced (and said so); a result another run committed while this
// one was written is kept, this one taking the first free numbered name, and that name is
// what commitResult returns, for the run to report and hand on. A pipe or a socket under the
// name is never replaced either: the result goes beside it.
TEST(ResultFile, ANameTakenWhileTheResultWasWrittenIsKept)
{
    struct Case
    {
        const char *what;
        std::function<void(const std::string &name)> before_open, before_commit;
        std::string taken; // the name the result takes, within the folder
        std::string warning;
        std::string kept = "other run"; // what a file kept under the name holds
    };
    auto write = [](const std::string &text) { return [text](const std::string &name) { test_support::writeFile(name, text); }; };
    auto nothing = [](const std::string &) {};
    const std::vector<Case> cases = {
        {"a free name", nothing, nothing, "frames.cadu", ""},
        {"an earlier run's result", write("earlier"), nothing, "frames.cadu", "Replacing {dir}/frames.cadu, the result of an earlier run"},
        {"another run committed meanwhile", nothing, write("other run"), "frames_2.cadu",
         "{dir}/frames.cadu was written by another run while this one ran, and is kept: this run's result is {dir}/frames_2.cadu"},
        {"an earlier result replaced meanwhile by another run", write("earlier"),
         [](const std::string &name) {
             test_support::writeFile(name + ".other", "other run");
             fs::rename(name + ".other", name);
         },
         "frames_2.cadu", "this run's result is {dir}/frames_2.cadu"},
        // Somebody reads a pipe or a socket, and a device is the system's: none is an earlier
        // result to replace.
        {"a named pipe", [](const std::string &name) { ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0); }, nothing, "frames_2.cadu",
         "{dir}/frames.cadu is a named pipe, not a file, and is kept: this run's result is {dir}/frames_2.cadu"},
        {"a socket", bindSocket, nothing, "frames_2.cadu", "{dir}/frames.cadu is a socket, not a file, and is kept: this run's result is {dir}/frames_2.cadu"},
        // A folder is somebody's own, not a result, whenever it was made.
        {"a folder", [](const std::string &name) { fs::create_directory(name); }, nothing, "frames_2.cadu",
         "{dir}/frames.cadu is a folder, not a file, and is kept: this run's result is {dir}/frames_2.cadu"},
        {"a folder made while the result was written", nothing, [](const std::string &name) { fs::create_directory(name); }, "frames_2.cadu",
         "{dir}/frames.cadu is a folder, not a file, and is kept: this run's result is {dir}/frames_2.cadu"},
        // The file there is no earlier run's once it changed while this one was written.
        {"the earlier result touched meanwhile", write("earlier"),
         [](const std::string &name) {
             ASSERT_TRUE(waitPastTheChangeOf(name));
             touchNow(name);
         },
         "frames_2.cadu", "{dir}/frames.cadu changed after this run began, and is kept: this run's result is {dir}/frames_2.cadu", "earlier"},
        {"the earlier result's permissions changed meanwhile", write("earlier"), [](const std::string &name) { fs::permissions(name, fs::perms::owner_read | fs::perms::owner_write); },
         "frames_2.cadu", "{dir}/frames.cadu changed after this run began, and is kept: this run's result is {dir}/frames_2.cadu", "earlier"},
        {"numbered names taken too", nothing,
         [](const std::string &name) {
             test_support::writeFile(name, "other run");
             const std::string base = name.substr(0, name.size() - 5);
             test_support::writeFile(base + "_2.cadu", "third run");
             fs::create_symlink("nowhere", base + "_3.cadu"); // a link leading nowhere takes its name too
         },
         "frames_4.cadu", "this run's result is {dir}/frames_4.cadu"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string name = dir.file("frames.cadu");
        auto withDir = [&](std::string text) {
            for (size_t at; (at = text.find("{dir}")) != std::string::npos;)
                text.replace(at, 5, dir.path);
            return text;
        };
        c.before_open(name);
        corvane::PartialFile file;
        ASSERT_TRUE(file.open(name)) << file.error();
        ASSERT_TRUE(file.write("this run", 8));
        c.before_commit(name);
        test_support::LogCapture log;
        const std::string taken = corvane::commitResult(file, name);
        EXPECT_EQ(taken, dir.file(c.taken));
        EXPECT_EQ(file.committed(), taken);
        EXPECT_EQ(test_support::readFile(taken), "this run");
        if (c.warning.empty())
            EXPECT_EQ(log.all(), "");
        else
            EXPECT_TRUE(log.contains(withDir(c.warning))) << log.all();
        if (taken != name && fs::is_regular_file(fs::symlink_status(name)))
            EXPECT_EQ(test_support::readFile(name), c.kept);
        EXPECT_EQ(std::count_if(fs::directory_iterator(dir.path), fs::directory_iterator(), [](const fs::directory_entry &e) { return e.path().extension() == ".part"; }), 0);
    }
}

// A folder under a result's name is kept as a pipe there is, whether it was made before the
// run began or after, and whoever writes the result: this run's result, or an image, takes the
// next free name and the log says why, in the writer's words. A document is found by its name:
// its save still fails on a folder, naming it, and leaves nothing beside it.
TEST(ResultFile, AFolderUnderAResultsNameIsKeptWhenItWasMade)
{
    struct Case
    {
        const char *what;
        bool made_after_the_run_began;
        corvane::KeptWording wording;
        std::string told;
    } cases[] = {
        {"a result, the folder there first", false, corvane::KeptWording::RESULT, "{out}/frames.cadu is a folder, not a file, and is kept: this run's result is {out}/frames_2.cadu"},
        {"a result, the folder made once the run began", true, corvane::KeptWording::RESULT,
         "{out}/frames.cadu is a folder, not a file, and is kept: this run's result is {out}/frames_2.cadu"},
        {"an image", false, corvane::KeptWording::IMAGE, "{out}/frames.cadu is a folder, not a file, and is kept: this image is {out}/frames_2.cadu"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string out = dir.file("out"), name = out + "/frames.cadu";
        fs::create_directory(out);
        if (!c.made_after_the_run_began)
            fs::create_directory(name);
        corvane::ResultRun run(out);
        if (c.made_after_the_run_began)
            fs::create_directory(name);
        corvane::PartialFile file;
        ASSERT_TRUE(file.open(name)) << file.error();
        ASSERT_TRUE(file.write("this run", 8));
        ASSERT_TRUE(file.commit(name)) << file.error();
        EXPECT_EQ(file.committed(), out + "/frames_2.cadu");
        EXPECT_EQ(file.kept(), corvane::KeptName::NOT_A_FILE);
        std::string told = c.told;
        for (size_t at; (at = told.find("{out}")) != std::string::npos;)
            told.replace(at, 5, out);
        EXPECT_EQ(corvane::whyItTookAnotherName(file, name, c.wording), told);
        EXPECT_TRUE(fs::is_directory(name));
        EXPECT_EQ(test_support::readFile(out + "/frames_2.cadu"), "this run");
    }

    TempDir dir;
    const std::string document = dir.file("settings.json");
    fs::create_directory(document);
    EXPECT_EQ(test_support::error_of([&] { corvane::writeFileAtomically(document, "{}"); }),
              "Could not rename " + document + ".part to " + document + ": Is a directory");
    EXPECT_TRUE(fs::is_directory(document));
    EXPECT_EQ(entries(dir.path), std::vector<std::string>{"settings.json"});
}

// Whatever holds the partial name (a folder, a named pipe, a socket, a device) is somebody's
// own: a result, and a document, pass it by for a partial name of their own and take their
// name, and it stays as it was, not even opened (opening a pipe wakes its writer, and a device
// may act on being opened).
TEST(ResultFile, WhateverHoldsThePartialNameIsPassedByUntouched)
{
    struct Case
    {
        const char *what;
        // False when this system lets the test make no such thing.
        std::function<bool(const std::string &partial)> plant;
    };
    const std::vector<Case> cases = {
        {"a folder", [](const std::string &p) { test_support::writeFile(p + "/inside", "the user's"); return true; }},
        {"a named pipe", [](const std::string &p) { return ::mkfifo(p.c_str(), 0600) == 0; }},
        {"a socket", [](const std::string &p) { return test_support::socketAt(p); }},
        {"a device", [](const std::string &p) { return ::mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0; }},
    };
    for (const Case &c : cases)
        for (const bool document : {false, true})
        {
            SCOPED_TRACE(std::string(c.what) + (document ? ", a document" : ", a result"));
            TempDir dir;
            const std::string name = dir.file(document ? "settings.json" : "frames.cadu"), partial = name + ".part";
            if (!c.plant(partial))
            {
                std::cout << "no " << c.what << " can be made here: " << std::strerror(errno) << "\n";
                continue;
            }
            struct stat planted;
            ASSERT_EQ(::lstat(partial.c_str(), &planted), 0);
            const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            ASSERT_GE(watch, 0);
            ASSERT_GE(::inotify_add_watch(watch, partial.c_str(), IN_ALL_EVENTS | IN_DONT_FOLLOW), 0);

            if (document)
                EXPECT_EQ(corvane::writeFileAtomically(name, "this run"), name);
            else
            {
                corvane::PartialFile file;
                corvane::openResult(file, name);
                corvane::writeResult(file, name, "this run", 8);
                EXPECT_EQ(corvane::commitResult(file, name), name);
            }
            EXPECT_EQ(test_support::readFile(name), "this run");
            char events[4096];
            EXPECT_LT(::read(watch, events, sizeof(events)), 0) << "what holds the partial name was opened or changed";
            ::close(watch);
            struct stat after;
            ASSERT_EQ(::lstat(partial.c_str(), &after), 0);
            EXPECT_EQ(after.st_ino, planted.st_ino);
            EXPECT_EQ(after.st_mode, planted.st_mode);
            if (S_ISDIR(planted.st_mode))
                EXPECT_EQ(test_support::readFile(partial + "/inside"), "the user's");
            EXPECT_EQ(entries(dir.path).size(), 2u) << "no partial file of this writer is left";
        }
}

// A save of files that belong together (a product's images and the file that names them): its
// files wait, whole, under their partial names until the save settles, and then take their
// names all at once with the names still to come (the product file), or all the same free
// number: when another writer committed a file under any of the names after the save began,
// or when another save into the folder was under way as it began. The number is free for every
// name, and no other save under way holds it. The log says why each took its name, in the
// writer's words. What a save or a writer that ended before left is replaced, however soon this
// save follows it. A name in a folder below goes by the rules of every result. A save that
// never settles leaves nothing.
TEST(ResultFile, ASaveOfFilesThatBelongTogetherNamesThemTogether)
{
    auto commitInTheSave = [](const std::string &name, const std::string &text) {
        auto file = std::make_unique<corvane::PartialFile>();
        EXPECT_TRUE(file->open(name) && file->write(text.data(), text.size()) && file->commit(name)) << file->error();
        return file;
    };
    auto names = [](const std::string &folder) {
        std::set<std::string> found;
        for (auto &e : fs::directory_iterator(folder))
            found.insert(e.path().filename().string());
        return found;
    };
    auto took = [](const corvane::FolderSave &save, const std::string &name) { return save.settledFor(name).file.name; };

    SCOPED_TRACE("what was there before is replaced, together with the product file");
    {
        TempDir dir;
        test_support::writeFile(dir.file("a.png"), "an earlier save's");
        test_support::writeFile(dir.file("product.cbor"), "an earlier save's");
        corvane::FolderSave save(dir.path);
        const corvane::FolderSave::Joined joined(save);
        commitInTheSave(dir.file("a.png"), "this save");
        commitInTheSave(dir.file("b.png"), "this save");
        EXPECT_EQ(test_support::readFile(dir.file("a.png")), "an earlier save's") << "waits until the save settles";
        EXPECT_FALSE(fs::exists(dir.file("b.png")));
        save.settle({dir.file("product.cbor")});
        EXPECT_EQ(took(save, dir.file("a.png")), dir.file("a.png"));
        EXPECT_EQ(took(save, dir.file("b.png")), dir.file("b.png"));
        EXPECT_EQ(corvane::writeFileAtomically(dir.file("product.cbor"), "this save"), dir.file("product.cbor"));
        for (const char *name : {"a.png", "b.png", "product.cbor"})
            EXPECT_EQ(test_support::readFile(dir.file(name)), "this save") << name;
        EXPECT_EQ(names(dir.path), (std::set<std::string>{"a.png", "b.png", "product.cbor"}));
    }

    // Another writer's file under any of the names, an image's or the product file's.
    for (const std::string kept : {"b.png", "product.cbor"})
    {
        SCOPED_TRACE("another writer committed " + kept + " after the save began");
        TempDir dir;
        test_support::writeFile(dir.file("a.png"), "an earlier save's");
        test_support::writeFile(dir.file("b_2.png"), "someone's"); // so the number is 3
        corvane::FolderSave save(dir.path);
        const corvane::FolderSave::Joined joined(save);
        commitInTheSave(dir.file("a.png"), "this save");
        commitInTheSave(dir.file("b.png"), "this save");
        commitElsewhere(dir.file(kept), "another writer's");
        test_support::LogCapture log;
        save.settle({dir.file("product.cbor")});
        EXPECT_EQ(took(save, dir.file("a.png")), dir.file("a_3.png"));
        EXPECT_EQ(took(save, dir.file("b.png")), dir.file("b_3.png"));
        EXPECT_EQ(corvane::writeFileAtomically(dir.file("product.cbor"), "this save"), dir.file("product_3.cbor"));
        EXPECT_EQ(test_support::readFile(dir.file(kept)), "another writer's");
        EXPECT_EQ(test_support::readFile(dir.file("a.png")), "an earlier save's");
        for (const char *name : {"a_3.png", "b_3.png", "product_3.cbor"})
            EXPECT_EQ(test_support::readFile(dir.file(name)), "this save") << name;
        const std::string because = dir.file(kept) + " was saved by another writer after this save began, and is kept";
        EXPECT_TRUE(log.contains(dir.file("a.png") + " takes the number of the other files of its save, as " + because + ": this image is " +
                                 dir.file("a_3.png")))
            << log.all();
        if (kept == "b.png")
            EXPECT_TRUE(log.contains(because + ": this image is " + dir.file("b_3.png"))) << log.all();
        else
            EXPECT_TRUE(log.contains(because + ": this file is " + dir.file("product_3.cbor"))) << log.all();
    }

    SCOPED_TRACE("saves under way at once, and in a folder below");
    {
        TempDir dir;
        fs::create_directory(dir.file("below"));
        test_support::writeFile(dir.file("shared.png"), "an earlier save's");
        corvane::FolderSave first(dir.path);
        std::optional<corvane::FolderSave> second, third;
        {
            second.emplace(dir.path);
            const corvane::FolderSave::Joined joined(*second);
            commitInTheSave(dir.file("shared.png"), "the second save");
            commitInTheSave(dir.file("own.png"), "the second save");
            test_support::LogCapture log;
            second->settle({dir.file("product.cbor")});
            EXPECT_EQ(took(*second, dir.file("shared.png")), dir.file("shared_2.png"));
            EXPECT_EQ(took(*second, dir.file("own.png")), dir.file("own_2.png"));
            EXPECT_TRUE(log.contains(dir.file("shared.png") + " may be part of another save into its folder, under way as this one began, and is kept: "
                                                               "this image is " +
                                     dir.file("shared_2.png")))
                << log.all();
            EXPECT_TRUE(log.contains(dir.file("own.png") + " takes the number of the other files of its save, as another save into its folder was "
                                                            "under way as this one began: this image is " +
                                     dir.file("own_2.png")))
                << log.all();
        }
        {
            // Its number is held while its product file is still to come.
            third.emplace(dir.path);
            const corvane::FolderSave::Joined joined(*third);
            EXPECT_EQ(corvane::writeFileAtomically(dir.file("product.cbor"), "the third save"), dir.file("product_3.cbor"));
        }
        {
            const corvane::FolderSave::Joined joined(*second);
            EXPECT_EQ(corvane::writeFileAtomically(dir.file("product.cbor"), "the second save"), dir.file("product_2.cbor"));
            commitElsewhere(dir.file("below/deeper.png"), "another writer's");
            EXPECT_EQ(commitInTheSave(dir.file("below/deeper.png"), "this save")->committed(), dir.file("below/deeper.png")) << "not the save's folder";
        }
        {
            const corvane::FolderSave::Joined joined(first);
            commitInTheSave(dir.file("shared.png"), "the first save");
            first.settle({dir.file("product.cbor")});
            EXPECT_EQ(took(first, dir.file("shared.png")), dir.file("shared.png"));
            EXPECT_EQ(corvane::writeFileAtomically(dir.file("product.cbor"), "the first save"), dir.file("product.cbor"));
        }
        EXPECT_EQ(test_support::readFile(dir.file("shared.png")), "the first save");
        EXPECT_EQ(test_support::readFile(dir.file("shared_2.png")), "the second save");
    }

    SCOPED_TRACE("a save that never settles");
    {
        TempDir dir;
        {
            corvane::FolderSave save(dir.path);
            const corvane::FolderSave::Joined joined(save);
            commitInTheSave(dir.file("a.png"), "this save");
        }
        EXPECT_TRUE(fs::is_empty(dir.path));
    }

    // Saves one after the other, each at once, replace what the one before saved.
    TempDir dir;
    for (int round = 0; round < 20; round++)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        corvane::FolderSave save(dir.path);
        const corvane::FolderSave::Joined joined(save);
        commitInTheSave(dir.file("shared.png"), "round " + std::to_string(round));
        EXPECT_EQ(corvane::writeFileAtomically(dir.file("product.cbor"), "round " + std::to_string(round)), dir.file("product.cbor"));
        EXPECT_EQ(took(save, dir.file("shared.png")), dir.file("shared.png"));
        EXPECT_EQ(test_support::readFile(dir.file("shared.png")), "round " + std::to_string(round));
    }
    EXPECT_EQ(names(dir.path), (std::set<std::string>{"shared.png", "product.cbor"}));
}

// A save whose files replace earlier ones sets those aside under hidden names, noted in its
// journal, before any of its own takes a name, and removes them once its last file (the
// product file) has its name: a product file never names a mix. While it lives, nothing else
// touches them. One that ends without its product file puts them back, keeping its own beside
// them under numbered names. A journal nobody holds
// and nobody can read is removed, with a warning, and the files are left as they are.
TEST(ResultFile, ASaveReplacingEarlierFilesSetsThemAsideUntilItsLastFileHasItsName)
{
    auto names = [](const std::string &folder) {
        std::set<std::string> found;
        for (auto &e : fs::directory_iterator(folder))
            found.insert(e.path().filename().string());
        return found;
    };
    auto commitInTheSave = [](const std::string &name, const std::string &text) {
        corvane::PartialFile file;
        EXPECT_TRUE(file.open(name) && file.write(text.data(), text.size()) && file.commit(name)) << file.error();
    };
    const std::set<std::string> SET = {"a.png", "b.png", "product.cbor"};
    auto earlierSave = [&](TempDir &dir) {
        for (const std::string &name : SET)
            test_support::writeFile(dir.file(name), "earlier");
    };
    for (const bool with_product : {true, false})
    {
        SCOPED_TRACE(with_product ? "the save ends with its product file" : "the save ends without it");
        TempDir dir;
        earlierSave(dir);
        {
            corvane::FolderSave save(dir.path);
            const corvane::FolderSave::Joined joined(save);
            commitInTheSave(dir.file("a.png"), "this save");
            commitInTheSave(dir.file("b.png"), "this save");
            save.settle({dir.file("product.cbor")});
            std::set<std::string> now = names(dir.path);
            EXPECT_EQ(now.count("product.cbor"), 0u) << "the earlier product file is set aside first";
            EXPECT_EQ(now.count(".tessary-save-journal"), 1u);
            size_t aside = 0;
            for (const std::string &name : now)
                aside += name.find(".replaced-by-save-") != std::string::npos && name[0] == '.';
            EXPECT_EQ(aside, 3u);
            corvane::finishInterruptedSave(dir.path);
            EXPECT_EQ(names(dir.path), now) << "a save under way is left alone";
            if (with_product)
                EXPECT_EQ(corvane::writeFileAtomically(dir.file("product.cbor"), "this save"), dir.file("product.cbor"));
        }
        // A save that ended without its product file keeps its images, numbered beside the
        // earlier ones.
        std::set<std::string> expected = SET;
        if (!with_product)
            expected.insert({"a_2.png", "b_2.png"});
        EXPECT_EQ(names(dir.path), expected);
        for (const std::string &name : SET)
            EXPECT_EQ(test_support::readFile(dir.file(name)), with_product ? "this save" : "earlier") << name;
        if (!with_product)
            for (const std::string &name : {"a_2.png", "b_2.png"})
                EXPECT_EQ(test_support::readFile(dir.file(name)), "this save") << name;
    }

    // A journal of a killed save, as it made it (empty), or damaged.
    for (const std::string journal : {std::string(), std::string("tessary save journal 1\0set aside\0a.png\0", 33)})
    {
        SCOPED_TRACE(journal.empty() ? "an empty journal" : "a journal cut short");
        TempDir dir;
        earlierSave(dir);
        test_support::writeFile(dir.file(".tessary-save-journal"), journal);
        test_support::LogCapture log;
        { corvane::FolderSave save(dir.path); }
        EXPECT_EQ(names(dir.path), SET);
        EXPECT_EQ(log.contains(dir.file(".tessary-save-journal") + ", left by a save that did not finish, cannot be read (its last record is cut short): "
                                                                     "the files it names are left as they are"),
                  !journal.empty())
            << log.all();
    }
}

// A journal steers removals and renames of files in its folder, so only one of this user's own,
// which no other user may change, is followed: one another user wrote (into a folder all users
// write, as /tmp), or one others may write, is left alone with the files it names. The same
// journal of this user's own is followed, which shows it would have reached the file.
TEST(ResultFile, AJournalAnotherUserCouldHaveWrittenIsNeverFollowed)
{
    struct Case
    {
        std::string name;
        uid_t owner;
        mode_t mode;
        bool followed;
    };
    std::vector<Case> cases = {
        {"this user's", ::geteuid(), 0644, true},
        {"this user's, that others may write", ::geteuid(), 0666, false},
        {"this user's, that its group may write", ::geteuid(), 0664, false},
    };
    if (::geteuid() == 0)
        cases.push_back({"another user's", test_support::USER_A, 0644, false});
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ::chmod(dir.path.c_str(), 01777);
        // As a save that gave all its files their names notes it: the file it set aside is what
        // it replaced, and goes.
        const std::string victim = dir.file(".a.png.replaced-by-save-abcdefgh");
        test_support::writeFile(victim, "the user's own");
        struct stat st = {};
        ASSERT_EQ(::stat(victim.c_str(), &st), 0);
        corvane::SaveJournal journal;
        journal.set_aside.push_back({"a.png", ".a.png.replaced-by-save-abcdefgh", st.st_dev, st.st_ino});
        const std::string path = dir.file(".tessary-save-journal");
        test_support::writeFile(path, journal.encode());
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        ASSERT_EQ(::chown(path.c_str(), c.owner, c.owner), 0);
        test_support::LogCapture log;
        corvane::finishInterruptedSave(dir.path);
        EXPECT_EQ(fs::exists(victim), !c.followed);
        EXPECT_EQ(fs::exists(path), !c.followed);
        EXPECT_EQ(log.contains(path + " is not a journal of this user's saves: the files it names are left as they are"), !c.followed) << log.all();
    }
}

// A journal of this user's own is still a file of the folder, which may have come with it (a
// product folder unpacked from an archive): what it steers is kept to what a save does. One
// naming a file of the user's as set aside, or a written file under no partial name, or more
// files than any save writes, is not followed; and putting an earlier file back clears its name
// only where that earlier file waits, set aside, to take it again.
TEST(ResultFile, AJournalSteersNothingButASavesOwnFiles)
{
    struct Case
    {
        std::string name;
        std::function<corvane::SaveJournal(const struct stat &notes, const struct stat &aside)> journal;
        bool refused; // said to be no save's journal
    };
    const std::vector<Case> cases = {
        {"a file of the user's noted as set aside",
         [](const struct stat &notes, const struct stat &) {
             corvane::SaveJournal j;
             j.set_aside.push_back({"x.png", "notes.txt", notes.st_dev, notes.st_ino});
             return j;
         },
         true},
        {"a file of the user's noted as written, under no partial name, with a name to come that never came",
         [](const struct stat &notes, const struct stat &aside) {
             corvane::SaveJournal j;
             j.set_aside.push_back({"notes.txt", ".b.png.replaced-by-save-abcdefgh", aside.st_dev, aside.st_ino});
             j.written.push_back({"notes.txt", notes.st_dev, notes.st_ino});
             j.to_come.push_back("product.cbor");
             return j;
         },
         true},
        {"more records than a save makes",
         [](const struct stat &notes, const struct stat &) {
             corvane::SaveJournal j;
             for (int i = 0; i < 5000; i++)
                 j.set_aside.push_back({"x.png", ".x.png.replaced-by-save-" + std::to_string(i), notes.st_dev, notes.st_ino + i});
             return j;
         },
         true},
        {"a file of the user's noted as written, under a name no earlier file waits for",
         [](const struct stat &notes, const struct stat &) {
             corvane::SaveJournal j;
             j.set_aside.push_back({"notes.txt", ".notes.txt.replaced-by-save-abcdefgh", notes.st_dev, notes.st_ino + 1});
             j.written.push_back({"c.png.abcdefgh.part", notes.st_dev, notes.st_ino});
             j.to_come.push_back("product.cbor");
             return j;
         },
         false},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        test_support::writeFile(dir.file("notes.txt"), "the user's own");
        test_support::writeFile(dir.file(".b.png.replaced-by-save-abcdefgh"), "a hidden file");
        struct stat notes = {}, aside = {};
        ASSERT_EQ(::stat(dir.file("notes.txt").c_str(), &notes), 0);
        ASSERT_EQ(::stat(dir.file(".b.png.replaced-by-save-abcdefgh").c_str(), &aside), 0);
        test_support::writeFile(dir.file(".tessary-save-journal"), c.journal(notes, aside).encode());
        test_support::LogCapture log;
        corvane::finishInterruptedSave(dir.path);
        EXPECT_EQ(test_support::readFile(dir.file("notes.txt")), "the user's own");
        EXPECT_EQ(test_support::readFile(dir.file(".b.png.replaced-by-save-abcdefgh")), "a hidden file");
        EXPECT_EQ(log.contains("cannot be read (its records are not those of a save): the files it names are left as they are"), c.refused) << log.all();
    }
}

// What a save's journal holds comes back as it was written; anything else is refused with its
// reason, never read as a save's files.
TEST(ResultFile, ASavesJournalIsReadBackOrRefused)
{
    corvane::SaveJournal written;
    written.set_aside = {{"ch0.png", ".ch0.png.replaced-by-save-x", 2049, 123456789012ULL}, {"name\nwith a line end", ".n", 1, 2}};
    written.written = {{"ch0.png.part", 2049, 77}};
    written.to_come = {"product.cbor"};
    const std::string bytes = written.encode() + corvane::SaveJournal::encodeWritten({"product.cbor.Ab3dEf9h.part", 2049, 78});
    corvane::SaveJournal back;
    std::string why;
    ASSERT_TRUE(corvane::SaveJournal::parse(bytes.data(), bytes.size(), back, why)) << why;
    ASSERT_EQ(back.set_aside.size(), 2u);
    EXPECT_EQ(back.set_aside[1].name, "name\nwith a line end");
    EXPECT_EQ(back.set_aside[0].inode, (ino_t)123456789012ULL);
    ASSERT_EQ(back.written.size(), 2u);
    EXPECT_EQ(back.written[1].partial, "product.cbor.Ab3dEf9h.part");
    EXPECT_EQ(back.to_come, std::vector<std::string>{"product.cbor"});

    const std::string header("tessary save journal 1\0", 23);
    auto refused = [&](const std::string &text) {
        corvane::SaveJournal journal;
        std::string why_not;
        return corvane::SaveJournal::parse(text.data(), text.size(), journal, why_not) ? std::string("read") : why_not;
    };
    const std::string NAME = "a record holds a name that is no plain file name, or a number that is none";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "it is cut short"},
        {std::string("tessary save journal 1"), "it is cut short"},
        {std::string("another file\0", 13), "it is no save's journal"},
        {header + std::string("to come\0", 8), "its last record is cut short"},
        {header + std::string("moved\0a\0", 8), "it holds a record of no known kind"},
        {header + std::string("to come\0../a\0", 13), NAME},
        {header + std::string("to come\0..\0", 11), NAME},
        {header + std::string("to come\0\0", 9), NAME},
        {header + std::string("written\0a\0-1\0" "2\0", 15), NAME},
        {header + std::string("written\0a\0" "1\0" "99999999999999999999999\0", 36), NAME},
        {header + std::string(corvane::SaveJournal::MOST_BYTES, 'x'), "it holds more than 1048576 bytes"},
    };
    for (const auto &[text, reason] : cases)
        EXPECT_EQ(refused(text), reason) << text.size();
    EXPECT_EQ(refused(header), "read");
}

// Another program may commit a result of the same name after a run began and before the run
// opened its own partial file (started a moment later, it finished first). While the run
// lasts, such a file under its folder is kept and the run's result takes a numbered name; the
// result of a run that ended before, and the run's own earlier file, are replaced. Outside a
// run, or under another folder, a result is judged as before: by what held the name when its
// partial file was opened.
TEST(ResultFile, AResultAnotherProgramCommittedAfterTheRunBeganIsKept)
{
    using Runs = std::vector<std::unique_ptr<corvane::ResultRun>>;
    struct Case
    {
        const char *what;
        // What happens before this run's partial file is opened, in the folder `dir`, whose
        // "out" holds the name.
        std::function<void(const std::string &dir, const std::string &name, Runs &runs)> before;
        bool kept; // whether the result takes a numbered name
        std::string at_name;
        std::string warning; // empty: none at all
    };
    auto runInto = [](const std::string &folder, corvane::ResultRun::Start start = corvane::ResultRun::NOW) {
        return std::make_unique<corvane::ResultRun>(folder, start);
    };
    const std::string KEPT = "{out}/frames.cadu changed after this run began, and is kept: this run's result is {out}/frames_2.cadu";
    const std::string REPLACED = "Replacing {out}/frames.cadu, the result of an earlier run";
    const std::vector<Case> cases = {
        {"another program's result, committed after the run began",
         [&](const std::string &dir, const std::string &name, Runs &runs) {
             runs.push_back(runInto(dir + "/out"));
             commitElsewhere(name, "other run");
         },
         true, "other run", KEPT},
        {"the result of a run that ended before this one began",
         [&](const std::string &dir, const std::string &name, Runs &runs) {
             commitElsewhere(name, "earlier run");
             ASSERT_TRUE(waitPastTheChangeOf(name));
             runs.push_back(runInto(dir + "/out"));
         },
         false, "this run", REPLACED},
        {"the run's own result, saved again",
         [&](const std::string &dir, const std::string &name, Runs &runs) {
             runs.push_back(runInto(dir + "/out"));
             ASSERT_EQ(commitHere(name, "first save"), name);
         },
         false, "this run", ""},
        {"the run's own result, replaced by another program since",
         [&](const std::string &dir, const std::string &name, Runs &runs) {
             runs.push_back(runInto(dir + "/out"));
             ASSERT_EQ(commitHere(name, "first save"), name);
             commitElsewhere(name, "other run");
         },
         true, "other run", KEPT},
        {"no run", [&](const std::string &, const std::string &name, Runs &) { commitElsewhere(name, "earlier run"); }, false, "this run", REPLACED},
        {"a run into another folder",
         [&](const std::string &dir, const std::string &name, Runs &runs) {
             runs.push_back(runInto(dir + "/elsewhere"));
             runs.push_back(runInto(dir + "/ou"));
             commitElsewhere(name, "earlier run");
         },
         false, "this run", REPLACED},
        {"a run into the folder above",
         [&](const std::string &dir, const std::string &name, Runs &runs) {
             runs.push_back(runInto(dir));
             commitElsewhere(name, "other run");
         },
         true, "other run", KEPT},
        {"a run into the folder spelled with . and .. and a last slash",
         [&](const std::string &dir, const std::string &name, Runs &runs) {
             runs.push_back(runInto(dir + "/elsewhere/.././out/"));
             commitElsewhere(name, "other run");
         },
         true, "other run", KEPT},
        {"two runs: the earlier one's start decides",
         [&](const std::string &dir, const std::string &name, Runs &runs) {
             runs.push_back(runInto(dir + "/out"));
             commitElsewhere(name, "other run");
             ASSERT_TRUE(waitPastTheChangeOf(name));
             runs.push_back(runInto(dir + "/out"));
         },
         true, "other run", KEPT},
        {"a run that has ended",
         [&](const std::string &dir, const std::string &name, Runs &) {
             auto ended = runInto(dir + "/out");
             commitElsewhere(name, "earlier run");
         },
         false, "this run", REPLACED},
        {"a run that began with the process",
         [&](const std::string &dir, const std::string &name, Runs &runs) {
             commitElsewhere(name, "other run");
             runs.push_back(runInto(dir + "/out", corvane::ResultRun::WITH_THE_PROCESS));
         },
         true, "other run", KEPT},
        // Nothing tells a touch or a change of permissions from another run's commit: the
        // file changed after the run began, and the message says no more than that.
        {"an earlier run's result touched after the run began",
         [&](const std::string &dir, const std::string &name, Runs &runs) {
             commitElsewhere(name, "earlier run");
             ASSERT_TRUE(waitPastTheChangeOf(name));
             runs.push_back(runInto(dir + "/out"));
             touchNow(name);
         },
         true, "earlier run", KEPT},
        {"an earlier run's result whose permissions changed after the run began",
         [&](const std::string &dir, const std::string &name, Runs &runs) {
             commitElsewhere(name, "earlier run");
             ASSERT_TRUE(waitPastTheChangeOf(name));
             runs.push_back(runInto(dir + "/out"));
             fs::permissions(name, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
         },
         true, "earlier run", KEPT},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string out = dir.file("out"), name = out + "/frames.cadu";
        fs::create_directories(out);
        Runs runs;
        c.before(dir.path, name, runs);
        test_support::LogCapture log;
        const std::string taken = commitHere(name, "this run");
        EXPECT_EQ(taken, c.kept ? out + "/frames_2.cadu" : name);
        EXPECT_EQ(test_support::readFile(taken), "this run");
        EXPECT_EQ(test_support::readFile(name), c.at_name);
        std::string warning = c.warning;
        for (size_t at; (at = warning.find("{out}")) != std::string::npos;)
            warning.replace(at, 5, out);
        if (warning.empty())
        {
            EXPECT_EQ(log.all(), "");
        }
        else
        {
            EXPECT_TRUE(log.hasLine(warning, slog::LOG_WARN)) << log.all();
        }
        // A run saving its result again still replaces its own file, wherever it went.
        if (!runs.empty())
        {
            EXPECT_EQ(commitHere(taken, "this run again"), taken);
            EXPECT_EQ(test_support::readFile(taken), "this run again");
        }
    }
}

// A command judges results from the moment it was started, as the kernel noted it, not from
// when its program got to run: a file changed after a process was started is never taken for
// one changed before it, whatever name the process goes by (the kernel's line for it holds
// the name, spaces and ')' and all), and a file changed well before the start is.
TEST(ResultFile, AProcessStartIsTakenFromTheKernel)
{
    TempDir dir;
    const std::string before = dir.file("before"), after = dir.file("after");
    test_support::writeFile(before, "earlier run");
    const long long changed_before = corvane::FileIdentity::of(before).changed_ns;
    // What the start may be rounded down by: a tick of the clock that counts starts, two steps
    // of the clock change times are stamped from, and a little for the reading of the two.
    struct timespec step;
    ASSERT_EQ(::clock_getres(CLOCK_REALTIME_COARSE, &step), 0);
    const long long rounding = 1000000000LL / ::sysconf(_SC_CLK_TCK) + 2 * (step.tv_sec * 1000000000LL + step.tv_nsec) + 20000000LL;
    auto now = [](clockid_t clock) {
        struct timespec t;
        ::clock_gettime(clock, &t);
        return t.tv_sec * 1000000000LL + t.tv_nsec;
    };
    ASSERT_TRUE(test_support::waitUntil([&] { return now(CLOCK_REALTIME_COARSE) > changed_before + rounding; }));

    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    const long long forked_after = now(CLOCK_REALTIME_COARSE);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        ::prctl(PR_SET_NAME, "a) b (c) 4 5 6");
        char c = 'x';
        if (::write(ready[1], &c, 1) == 1)
            (void)::read(go[0], &c, 1);
        ::_exit(0);
    }
    const long long forked_before = now(CLOCK_REALTIME);
    ::close(ready[1]);
    ::close(go[0]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    EXPECT_NE(test_support::readFile("/proc/" + std::to_string(child) + "/stat").find(" (a) b (c) 4 5 6) "), std::string::npos);
    // Changed once the clock change times are stamped from has passed the fork.
    ASSERT_TRUE(test_support::waitUntil([&] { return now(CLOCK_REALTIME_COARSE) > forked_before; }));
    test_support::writeFile(after, "later run");
    const long long started = corvane::processStartStamp(child);
    EXPECT_EQ(::write(go[1], &c, 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(ready[0]);
    ::close(go[1]);

    EXPECT_LE(started, forked_before) << "never later than the true start";
    EXPECT_LE(started, corvane::FileIdentity::of(after).changed_ns) << "changed after the start";
    EXPECT_GT(started, changed_before) << "changed before the start";
    EXPECT_GE(started, forked_after - rounding) << "rounded down by no more than the clocks' steps";
    // This process was started before now; a process that is gone has no start to tell.
    const long long self = corvane::processStartStamp();
    EXPECT_GT(self, 0);
    EXPECT_LE(self, now(CLOCK_REALTIME_COARSE));
    EXPECT_EQ(corvane::processStartStamp(child), -1);
}

// A committed result carries the processes that started the command which wrote it, after
// the boot's id, each as its id and its start in the kernel's ticks: a later command of the
// same shell finds its own process there (what it makes of that: the table beside runMarkOf).
TEST(ResultFile, AResultIsMarkedWithItsProcessAndTheProcessesThatStartedItAndWhatTheyRun)
{
    TempDir dir;
    const std::string name = dir.file("frames.cadu");
    corvane::PartialFile file;
    ASSERT_TRUE(file.open(name));
    ASSERT_TRUE(file.write("frames", 6));
    ASSERT_TRUE(file.commit(name));
    char mark[4096];
    const ssize_t n = ::getxattr(name.c_str(), "user.tessary.started_by", mark, sizeof(mark));
    if (n < 0 && errno == EOPNOTSUPP)
        GTEST_SKIP() << "the temporary folder's file system keeps no extended attributes";
    ASSERT_GT(n, 0) << std::strerror(errno);
    std::string boot = test_support::readFile("/proc/sys/kernel/random/boot_id");
    boot.erase(boot.find_last_not_of("\n ") + 1);
    // The start of a process, field 22 of its line, counted after the last ')'.
    auto startTicks = [](pid_t pid) {
        const std::string line = test_support::readFile("/proc/" + std::to_string(pid) + "/stat");
        std::istringstream fields(line.substr(line.rfind(')') + 2));
        std::string field;
        for (int number = 3; number <= 22 && fields >> field; number++)
        {
        }
        return field;
    };
    // The program a process runs: its executable's device and inode.
    auto program = [](pid_t pid) {
        struct stat st;
        return ::stat(("/proc/" + std::to_string(pid) + "/exe").c_str(), &st) == 0
                   ? "@" + std::to_string((unsigned long long)st.st_dev) + "." + std::to_string((unsigned long long)st.st_ino)
                   : std::string();
    };
    const std::string self = std::to_string(::getpid()) + ":" + startTicks(::getpid());
    const std::string parent = std::to_string(::getppid()) + ":" + startTicks(::getppid()) + program(::getppid());
    EXPECT_EQ(std::string(mark, (size_t)n).rfind(boot + " " + self + " " + parent + " ", 0), 0u)
        << std::string(mark, (size_t)n) << "\nwanted first: " << self << " " << parent;
}

// A command's start is rounded down, so a command started at once after another ended would
// take the other's last result for one committed after it began. A command's run, as it
// ends, lets the clock pass its last commit by that much: the next command, started the
// moment the first has ended, finds the result committed before its start, and replaces it.
// The next process is started as a shell starts it, once the first has ended, and sooner
// than any command can be: by the first itself, the moment its run has ended. Without that
// wait the next start falls before the commit in nearly every round (the first would have to
// be put aside between its commit and that start for longer than the rounding): a few rounds
// of each show it every time.
TEST(ResultFile, TheResultOfACommandThatEndedIsAnEarlierRunsForTheNext)
{
    TempDir dir;
    // A process that lives until `go` is closed, so its start can be read meanwhile.
    auto startWaiting = [](int go[2]) {
        const pid_t next = ::fork();
        if (next == 0)
        {
            char c;
            ::close(go[1]); // the end comes when the test closes its own
            (void)::read(go[0], &c, 1);
            ::_exit(0);
        }
        return next;
    };
    for (const bool by_the_first : {false, true})
        for (int round = 0; round < 4; round++)
        {
            SCOPED_TRACE(std::string(by_the_first ? "started by the first as its run ended" : "started once the first ended") + ", round " +
                         std::to_string(round));
            const std::string out = dir.file("out" + std::to_string(by_the_first) + std::to_string(round)), name = out + "/frames.cadu";
            fs::create_directories(out);
            int go[2], report[2];
            ASSERT_EQ(::pipe(go), 0);
            ASSERT_EQ(::pipe(report), 0);
            const pid_t first = ::fork();
            ASSERT_GE(first, 0);
            if (first == 0)
            {
                {
                    const corvane::ResultRun run(out, corvane::ResultRun::WITH_THE_PROCESS);
                    if (commitHere(name, "first command") != name)
                        ::_exit(3);
                }
                const pid_t next = by_the_first ? startWaiting(go) : 0;
                ::_exit(next >= 0 && ::write(report[1], &next, sizeof(next)) == (ssize_t)sizeof(next) ? 0 : 4);
            }
            ::close(report[1]);
            pid_t next = -1;
            const bool reported = ::read(report[0], &next, sizeof(next)) == (ssize_t)sizeof(next);
            ::close(report[0]);
            int status = 0;
            ASSERT_EQ(::waitpid(first, &status, 0), first);
            if (!by_the_first && reported)
                next = startWaiting(go);
            const long long started = reported && next > 0 ? corvane::processStartStamp(next) : -1;
            ::close(go[0]);
            ::close(go[1]);
            if (next > 0)
                ::waitpid(next, nullptr, 0); // (one the first started is not this process's child to wait for)
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
            ASSERT_GT(started, 0);
            EXPECT_LT(corvane::FileIdentity::of(name).changed_ns, started) << "committed before the next command began";
        }
}

// A run may end while the program exits, after the library's own objects are destroyed (a
// live run held by a callback kept in a global): the program still ends, and at once, with
// its status, whatever it committed during the run.
TEST(ResultFile, ARunEndingAsTheProgramExitsLetsItEnd)
{
    TempDir dir;
    const std::string out = dir.file("out");
    fs::create_directories(out);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        runEndingAtExit = std::make_unique<corvane::ResultRun>(out);
        for (int i = 0; i < 20; i++)
            if (commitHere(out + "/frames" + std::to_string(i) + ".cadu", "this run").empty())
                ::_exit(3);
        std::exit(7);
    }
    int status = 0;
    const bool ended = test_support::waitUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; });
    if (!ended)
    {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    ASSERT_TRUE(ended) << "the program did not end within 20 s of its exit";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << "status " << status;
}

// The search for a free name ends when every name it may give is taken, with an error that
// names the name and says why; what the test of a name throws reaches the caller as it is.
TEST(ResultFile, TheSearchForAFreeNameEndsWithItsReason)
{
    TempDir dir;
    const std::string base = dir.file("frames");
    int looked_at = 0;
    try
    {
        corvane::firstFreeName(base, ".cadu", [&](const std::string &) { return ++looked_at > 0; });
        ADD_FAILURE() << "a free name was given";
    }
    catch (const corvane::corvane_exception_t &e)
    {
        EXPECT_EQ(corvane::reasonOf(e), "No free name beside " + base + ".cadu: it and the " + std::to_string(corvane::MOST_NUMBERED_NAMES) +
                                            " numbered names after it are all taken");
    }
    EXPECT_EQ(looked_at, corvane::MOST_NUMBERED_NAMES + 1);

    // The last numbered name that may be given still is.
    const std::string last = base + "_" + std::to_string(corvane::MOST_NUMBERED_NAMES + 1) + ".cadu";
    EXPECT_EQ(corvane::firstFreeName(base, ".cadu", [&](const std::string &name) { return name != last; }), last);

    EXPECT_THROW(corvane::firstFreeName(base, "", [](const std::string &name) -> bool { throw std::runtime_error("cannot look at " + name); }),
                 std::runtime_error);
}

// A replaced file keeps who may read it: a private result stays private. A file for its owner
// only (settings) never becomes more readable than that, whatever it replaces.
TEST(ResultFile, AReplacedFileKeepsItsPermissionBits)
{
    const mode_t fresh = 0666 & ~currentUmask();
    struct Case
    {
        const char *what;
        int before; // the earlier file's mode, -1 for none
        bool owner_only;
        mode_t after;
    };
    const Case cases[] = {
        {"a new file", -1, false, fresh},
        {"over a private file", 0600, false, 0600},
        {"over a group-readable file", 0640, false, 0640},
        {"over a file open to all", 0666, false, 0666},
        {"over an executable", 0750, false, 0750},
        {"a new private file", -1, true, 0600},
        {"private over a file open to all", 0644, true, 0600},
        {"private over a read-only one", 0400, true, 0400},
    };
    for (const Case &c : cases)
        for (bool through_documents : {false, true})
        {
            SCOPED_TRACE(std::string(c.what) + (through_documents ? ", a document" : ", a result"));
            TempDir dir;
            const std::string name = dir.file("product.png");
            if (c.before >= 0)
            {
                test_support::writeFile(name, "earlier");
                ASSERT_EQ(::chmod(name.c_str(), (mode_t)c.before), 0);
            }
            if (through_documents)
                corvane::writeFileAtomically(name, "again", c.owner_only);
            else
            {
                corvane::PartialFileOptions options;
                options.owner_only = c.owner_only;
                corvane::PartialFile file;
                ASSERT_TRUE(file.open(name, options)) << file.error();
                // Never more readable while it is written than once it is done.
                EXPECT_EQ(modeOf(file.partial()), c.after);
                ASSERT_TRUE(file.write("again", 5));
                ASSERT_TRUE(file.commit(name)) << file.error();
            }
            EXPECT_EQ(test_support::readFile(name), "again");
            EXPECT_EQ(modeOf(name), c.after);
        }
}

// A name the folder allows, whatever its length, is saved: its partial name is shortened when
// ".part" (or ".<random>.part", when that is taken) would make it longer than the folder's
// limit, never inside a character.
TEST(ResultFile, ANameNearTheLongestAllowedIsSaved)
{
    TempDir dir;
    const long longest = ::pathconf(dir.path.c_str(), _PC_NAME_MAX);
    ASSERT_GT(longest, 20);
    std::string accented; // two bytes a character, one byte short of the limit
    while (accented.size() + 2 + 4 <= (size_t)longest)
        accented += "\xc3\xa9";
    struct Case
    {
        const char *what;
        std::string file;
        bool partial_taken;
    };
    const Case cases[] = {
        {"252 characters", std::string(248, 'n') + ".png", false},
        {"252 characters, the plain partial name taken", std::string(248, 'n') + ".png", true},
        {"the longest allowed", std::string((size_t)longest - 4, 'l') + ".png", false},
        {"the longest allowed, the plain partial name taken", std::string((size_t)longest - 4, 'l') + ".png", true},
        {"accented", accented + ".png", true},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string name = dir.file(c.file);
        fs::remove(name);
        corvane::PartialFile other; // another writer's, still open
        if (c.partial_taken)
            ASSERT_TRUE(other.open(name)) << other.error();
        corvane::PartialFile file;
        ASSERT_TRUE(file.open(name)) << file.error();
        const std::string partial = fs::path(file.partial()).filename().string();
        EXPECT_LE(partial.size(), (size_t)longest);
        EXPECT_EQ(partial.substr(partial.size() - 5), ".part");
        EXPECT_NE(file.partial(), other.partial());
        // Cut between characters: the partial name is still valid UTF-8.
        EXPECT_TRUE(validUtf8(partial)) << partial;
        ASSERT_TRUE(file.write("whole", 5));
        EXPECT_EQ(corvane::commitResult(file, name), name);
        EXPECT_EQ(test_support::readFile(name), "whole");
        EXPECT_NO_THROW(corvane::writeFileAtomically(name, "document"));
        EXPECT_EQ(test_support::readFile(name), "document");
    }
    EXPECT_EQ(entries(dir.path).size(), 3u) << "no partial file left";
}

// A name as long as the folder allows, already taken, still gets a numbered name beside it: the
// end of the name gives way to the number (never inside a character), whether a result finds
// it taken when it is committed or a recording is made again under it.
TEST(ResultFile, ATakenNameNearTheLongestAllowedGetsANumberedOne)
{
    TempDir dir;
    const long longest = ::pathconf(dir.path.c_str(), _PC_NAME_MAX);
    ASSERT_GT(longest, 20);
    std::string accented;
    while (accented.size() + 2 + 5 <= (size_t)longest)
        accented += "\xc3\xa9";
    struct Case
    {
        const char *what;
        std::string stem, extension;
    };
    const Case cases[] = {
        {"the longest allowed", std::string((size_t)longest - 5, 'l'), ".cadu"},
        {"252 characters", std::string(247, 'n'), ".cadu"},
        {"accented", accented, ".cadu"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string name = dir.file(c.stem + c.extension);
        test_support::writeFile(name, "earlier");

        // A result that another run committed under the name meanwhile.
        corvane::PartialFile file;
        ASSERT_TRUE(file.open(name)) << file.error();
        ASSERT_TRUE(file.write("this run", 8));
        fs::remove(name);
        test_support::writeFile(name, "other run");
        test_support::LogCapture log;
        const std::string taken = corvane::commitResult(file, name);
        // A recording made again under the name, and the next after it.
        std::string second, third;
        const int fd2 = corvane::createFirstFree(dir.file(c.stem), c.extension, second);
        const int fd3 = corvane::createFirstFree(dir.file(c.stem), c.extension, third);
        EXPECT_GE(fd2, 0) << std::strerror(errno);
        EXPECT_GE(fd3, 0) << std::strerror(errno);
        ::close(fd2);
        ::close(fd3);

        std::set<std::string> made = {name};
        for (const std::string &numbered : {taken, second, third})
        {
            const std::string file_name = fs::path(numbered).filename().string();
            EXPECT_LE(file_name.size(), (size_t)longest) << file_name;
            EXPECT_TRUE(validUtf8(file_name)) << file_name;
            EXPECT_EQ(file_name.substr(file_name.size() - c.extension.size()), c.extension);
            EXPECT_TRUE(made.insert(numbered).second) << numbered << " given twice";
        }
        EXPECT_EQ(fs::path(taken).filename().string().substr(fs::path(taken).filename().string().size() - 7), "_2.cadu");
        EXPECT_EQ(test_support::readFile(taken), "this run");
        EXPECT_EQ(test_support::readFile(name), "other run");
        EXPECT_TRUE(log.contains("this run's result is " + taken)) << log.all();
        for (const std::string &made_name : made)
            fs::remove(made_name);
    }
}

// Partial files that runs killed or stopped by a failure left beside a result are reported
// once each, with their age and what they hold, for the user to keep or delete; they are never
// removed. A partial file whose writer still runs is no leftover and is not mentioned.
TEST(ResultFile, PartialFilesLeftByEarlierRunsAreReportedOnce)
{
    TempDir dir;
    const std::string name = dir.file("image.png");
    // As a killed run leaves its partial file: marked unfinished as it was made.
    auto leftByAKilledRun = [](const std::string &path, const std::string &text) {
        test_support::writeFile(path, text);
        ASSERT_EQ(::setxattr(path.c_str(), "user.tessary.unfinished", "", 0, 0), 0) << std::strerror(errno);
    };
    leftByAKilledRun(name + ".part", "killed run");
    makeOld(name + ".part", 3 * 3600 + 60);
    leftByAKilledRun(name + ".Ab3dE6gH.part", "another killed run");
    makeOld(name + ".Ab3dE6gH.part", 200);
    test_support::writeFile(dir.file("other.png.part"), "not beside this result");
    fs::create_symlink(dir.file("victim"), name + ".zzzzzzzz.part");

    test_support::LogCapture log;
    for (int run = 0; run < 3; run++)
    {
        corvane::PartialFile file;
        ASSERT_TRUE(file.open(name)) << file.error();
        ASSERT_TRUE(file.write("x", 1));
        ASSERT_TRUE(file.commit(name));
    }
    EXPECT_EQ(log.count("was left by a run that did not finish"), 2) << log.all();
    // What it holds is said: the bytes that run made may be all there is of them.
    EXPECT_TRUE(log.contains(name + ".part was left by a run that did not finish (last written 3 hours ago): it holds the 10 bytes that run made before it "
                                    "stopped, which nothing uses; rename it to keep them, or delete it"))
        << log.all();
    EXPECT_TRUE(log.contains(name + ".Ab3dE6gH.part was left by a run that did not finish (last written 3 minutes ago)")) << log.all();
    EXPECT_EQ(test_support::readFile(name + ".part"), "killed run");
    EXPECT_EQ(test_support::readFile(name + ".Ab3dE6gH.part"), "another killed run");
    EXPECT_TRUE(fs::is_symlink(name + ".zzzzzzzz.part"));

    // Two writers of one result at once: the second finds the first's partial file in use.
    const std::string busy = dir.file("busy.png");
    corvane::PartialFile first, second;
    ASSERT_TRUE(first.open(busy));
    ASSERT_TRUE(second.open(busy));
    EXPECT_EQ(log.count("busy.png"), 0) << log.all();
    // Ended by a failure, what it wrote is kept: a later run finds it unlocked.
    first.keep();
    corvane::PartialFile third;
    ASSERT_TRUE(third.open(busy));
    EXPECT_EQ(log.count(busy + ".part was left by a run that did not finish (last written 0 seconds ago)"), 1) << log.all();

    // A result under its name carries no such mark, whoever copies it.
    errno = 0;
    EXPECT_LT(::getxattr(name.c_str(), "user.tessary.unfinished", nullptr, 0), 0);
    EXPECT_EQ(errno, ENODATA);

    // A partial file that no mark tells of (its disk had no room for one) may hold a finished
    // result: it is never called deletable.
    const std::string unmarked = dir.file("unmarked.png");
    test_support::writeFile(unmarked + ".part", "whole, or not");
    corvane::PartialFile beside;
    ASSERT_TRUE(beside.open(unmarked));
    ASSERT_TRUE(beside.write("x", 1));
    ASSERT_TRUE(beside.commit(unmarked));
    EXPECT_TRUE(log.contains(unmarked + ".part was left by a run that did not finish, or holds a finished result that could not take its name (last written "))
        << log.all();
    EXPECT_TRUE(log.contains("no mark on it tells which, so look at it before deleting it")) << log.all();
    EXPECT_EQ(log.count(unmarked + ".part was left by a run that did not finish (last"), 0) << log.all();
    EXPECT_EQ(test_support::readFile(unmarked + ".part"), "whole, or not");
}

// A partial file holds its writer's lock whenever it has its name, from the moment it appears
// to the moment it is renamed: a run looking at the folder in between (many runs into one
// folder do) would otherwise take it for one a killed run left, say so, and with its own look
// could keep the writer from taking its lock at all. The writer runs in a child process that
// is stopped at each of its system calls (ptrace), and the folder is looked at then.
TEST(ResultFile, APartialFileIsNeverFoundWithoutItsWritersLock)
{
    for (const bool plain_taken : {false, true})
    {
        SCOPED_TRACE(plain_taken ? "a tagged partial name" : "the plain partial name");
        TempDir dir;
        const std::string name = dir.file("frames.cadu");
        corvane::PartialFile other; // another writer of the name, still at work
        if (plain_taken)
        {
            ASSERT_TRUE(other.open(name));
        }
        const pid_t child = test_support::startTracedChild([&] {
            corvane::PartialFile file;
            return file.open(name) && file.write("x", 1) && file.commit(name) ? 0 : 3;
        });
        if (child < 0)
            GTEST_SKIP() << "this system lets no process trace its child";
        std::set<std::string> unlocked;
        int stops = 0;
        int status = 0;
        // A writer makes some tens of system calls: far fewer stops than this bound.
        for (; stops < 100000 && test_support::toNextSystemCall(child, status); stops++)
        {
            for (const std::string &entry : entries(dir.path))
            {
                if (entry.size() < 5 || entry.compare(entry.size() - 5, 5, ".part") != 0)
                    continue;
                const int fd = ::open(dir.file(entry).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0 && ::flock(fd, LOCK_SH | LOCK_NB) == 0)
                    unlocked.insert(entry);
                if (fd >= 0)
                    ::close(fd);
            }
        }
        ASSERT_LT(stops, 100000) << "the writer did not end";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        EXPECT_TRUE(unlocked.empty()) << "found without a lock: " << *unlocked.begin();
        EXPECT_EQ(test_support::readFile(name), "x");
    }
}

// A run that found "<name>.part" taken wrote "<name>.<tag>.part"; killed, it leaves that one.
// A later result of the name reports it once whether or not "<name>.part" is there, in a
// folder of many files too, and no partial file of another name.
TEST(ResultFile, EveryLeftoverOfANameIsReportedOnceWhateverItsTag)
{
    TempDir dir;
    for (int i = 0; i < 2000; i++)
        test_support::writeFile(dir.file("image_" + std::to_string(i) + ".png"), "");
    const std::string name = dir.file("image.png");
    const std::vector<std::string> leftovers = {name + ".Ab3dE6gH.part", name + ".zz99ZZ00.part"};
    for (const std::string &left : leftovers)
        test_support::writeFile(left, "killed run");
    test_support::writeFile(dir.file("image_1.png.Ab3dE6gH.part"), "another name's");
    test_support::writeFile(name + ".toolongtag.part", "not a tag of ours");

    test_support::LogCapture log;
    for (int run = 0; run < 3; run++)
        EXPECT_EQ(commitHere(name, "whole"), name);
    EXPECT_EQ(log.count("was left by a run that did not finish"), 2) << log.all();
    for (const std::string &left : leftovers)
    {
        EXPECT_EQ(log.count(left + " was left by a run that did not finish"), 1) << log.all();
        EXPECT_EQ(test_support::readFile(left), "killed run");
    }
}

// Whoever may write a partial file left behind may set its mark, and anybody may name a file
// as one of ours: a mark holding line ends and terminal controls is shown with them as spaces,
// never printing a line of its own, and a file whose tag holds such bytes is no partial file of
// ours and is not reported at all.
TEST(ResultFile, AForgedMarkOrTagOnALeftoverPrintsNoLineOfItsOwn)
{
    TempDir dir;
    const std::string name = dir.file("frames.cadu");
    const std::string left = name + ".part", forged_tag = name + ".\n[00:00].part";
    test_support::writeFile(left, "whole");
    test_support::writeFile(forged_tag, "anybody's");
    const std::string mark = "frames.cadu\n[00:00:00] (I) Decoded 24 frames\x1b[2K\r\t\x7f\xc3\xa9";
    if (::setxattr(left.c_str(), "user.tessary.finished_for", mark.data(), mark.size(), 0) != 0 ||
        ::setxattr(forged_tag.c_str(), "user.tessary.unfinished", "", 0, 0) != 0)
        GTEST_SKIP() << "the temporary folder's file system keeps no extended attributes";

    test_support::LogCapture log;
    EXPECT_EQ(commitHere(name, "this run"), name);
    EXPECT_EQ(log.messages().size(), 1u) << log.all();
    EXPECT_TRUE(log.contains(left + " holds a finished result that could not take its name frames.cadu [00:00:00] (I) Decoded 24 frames [2K      (last written "))
        << log.all();
    for (const slog::LogMsg &message : log.messages())
        EXPECT_EQ(std::count_if(message.text.begin(), message.text.end(), [](unsigned char c) { return c < 32 || c == 127; }), 0) << message.text;
    EXPECT_EQ(test_support::readFile(left), "whole");
    EXPECT_EQ(test_support::readFile(forged_tag), "anybody's");
}

// In a folder every user writes into, where only a file's owner may replace it (as /tmp), a
// user's run finds another user's result under its name: the system will not let this run's
// result replace it, so the result takes the next free name, the log says why, naming both,
// and the run succeeds; the other user's file stays as it was. No later run, of either user,
// takes anything there for a partial file left behind.
TEST(ResultFile, AResultThatMayNotReplaceAnotherUsersTakesTheNextFreeName)
{
    if (const std::string why = test_support::whyNoOtherUser(); !why.empty())
        GTEST_SKIP() << why;
    TempDir dir;
    const std::string shared = test_support::stickyFolder(dir.path), name = shared + "/frames.cadu", numbered = shared + "/frames_2.cadu";
    commitAsUserA(name, "A's frames");
    auto commitAs = [&](uid_t user, const std::string &text) {
        return test_support::inAChildAs(user, [&](std::string &told) {
            told += "took " + commitHere(name, text) + "\n";
            return 0;
        });
    };
    const test_support::ChildRun b = commitAs(test_support::USER_B, "B's frames");
    EXPECT_EQ(b.status, 0) << b.told;
    EXPECT_NE(b.told.find("took " + numbered + "\n"), std::string::npos) << b.told;
    EXPECT_NE(b.told.find(name + " may not be replaced (" + std::strerror(EPERM) + "), and is kept: this run's result is " + numbered + "\n"), std::string::npos)
        << b.told;
    EXPECT_EQ(test_support::readFile(numbered), "B's frames");
    EXPECT_EQ(test_support::readFile(name), "A's frames");
    struct stat st;
    ASSERT_EQ(::lstat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, test_support::USER_A);
    EXPECT_EQ(entries(shared), (std::vector<std::string>{"frames.cadu", "frames_2.cadu"}));

    // B's next result goes beside A's again; A replaces its own.
    for (const uid_t later : {test_support::USER_B, test_support::USER_A})
    {
        SCOPED_TRACE(later == test_support::USER_A ? "A's later run" : "B's later run");
        const test_support::ChildRun run = commitAs(later, "later frames");
        EXPECT_EQ(run.status, 0) << run.told;
        EXPECT_EQ(run.told.find(".part"), std::string::npos) << run.told;
    }
    EXPECT_EQ(test_support::readFile(name), "later frames");
    EXPECT_EQ(test_support::readFile(numbered), "B's frames");

    // A folder under the name is no result of another run, whoever owns it: it is kept, as it
    // is under a folder of the writer's own, and the result takes the next free name, the log
    // saying so. A document, which only ever replaces, fails for that reason.
    for (const uid_t owner : {test_support::USER_A, test_support::USER_B})
    {
        SCOPED_TRACE(owner == test_support::USER_A ? "another user's folder" : "the writer's own folder");
        const std::string folder_name = shared + "/folder" + std::to_string(owner) + ".cadu";
        const std::string document_folder = shared + "/document" + std::to_string(owner) + ".json";
        for (const std::string &folder : {folder_name, document_folder})
        {
            ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
            ASSERT_EQ(::chown(folder.c_str(), owner, owner), 0);
        }
        const test_support::ChildRun into_folder = test_support::inAChildAs(test_support::USER_B, [&](std::string &told) {
            try
            {
                corvane::writeFileAtomically(document_folder, "{}");
                told += "wrote " + document_folder + "\n";
            }
            catch (std::exception &e)
            {
                told += std::string("document: ") + e.what() + "\n";
            }
            told += "took " + commitHere(folder_name, "B's frames") + "\n";
            return 0;
        });
        const std::string beside = shared + "/folder" + std::to_string(owner) + "_2.cadu";
        EXPECT_NE(into_folder.told.find(" to " + document_folder + ": " + std::strerror(EISDIR)), std::string::npos) << into_folder.told;
        EXPECT_NE(into_folder.told.find(folder_name + " is a folder, not a file, and is kept: this run's result is " + beside + "\n"), std::string::npos)
            << into_folder.told;
        EXPECT_NE(into_folder.told.find("took " + beside + "\n"), std::string::npos) << into_folder.told;
        EXPECT_EQ(test_support::readFile(beside), "B's frames");
        EXPECT_TRUE(fs::is_directory(folder_name));
        EXPECT_FALSE(fs::exists(folder_name + ".part"));
    }
}

// A finished result may still not take its name: its file system fails the rename, or it may
// not replace the file there and its folder takes no numbered name either. The run fails,
// saying where the result is kept: under its partial name, marked finished, so every later run
// calls it a finished result to rename, never a file to delete.
TEST(ResultFile, AFinishedResultThatCouldNotTakeItsNameIsNeverCalledDeletable)
{
    struct Case
    {
        const char *what;
        bool another_user; // the writer is user B, in a folder every user shares, where A's result is
        std::string error; // {partial}, {name} and {numbered} stand for the names
    };
    const Case cases[] = {
        {"its file system fails the rename", false,
         std::string("Could not rename {partial} to {name}: ") + std::strerror(EIO) + " (the finished result is kept in {partial})"},
        {"another user's result there, and the folder no longer writable", true,
         std::string("Could not rename {partial} to {name} (") + std::strerror(EACCES) + "), nor to {numbered}: " + std::strerror(EACCES) +
             " (the finished result is kept in {partial})"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        // (The case of another user comes last: the one before has run.)
        if (c.another_user)
            if (const std::string why = test_support::whyNoOtherUser(); !why.empty())
                GTEST_SKIP() << why;
        TempDir dir;
        const std::string folder = c.another_user ? test_support::stickyFolder(dir.path) : dir.path;
        const std::string name = folder + "/frames.cadu", partial = name + ".part", numbered = folder + "/frames_2.cadu";
        if (c.another_user)
            commitAsUserA(name, "A's frames");
        const uid_t writer = c.another_user ? test_support::USER_B : 0;
        // The writer waits, its result written, for the folder to be taken from it.
        int ready[2], go[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(go), 0);
        std::thread folder_shut([&] {
            // Bounded: a writer that failed before it was ready never says so.
            struct pollfd ready_end = {ready[0], POLLIN, 0};
            char byte = 0;
            if (::poll(&ready_end, 1, 20000) == 1 && ::read(ready[0], &byte, 1) == 1 && c.another_user)
                ::chmod(folder.c_str(), 01755);
            EXPECT_EQ(::write(go[1], &byte, 1), 1);
        });
        const test_support::ChildRun run = test_support::inAChildAs(writer, [&](std::string &told) {
            corvane::PartialFile file;
            corvane::openResult(file, name);
            corvane::writeResult(file, name, "finished frames", 15);
            char byte = 'x';
            if (::write(ready[1], &byte, 1) != 1 || ::read(go[0], &byte, 1) != 1)
                return 3;
            if (!c.another_user && !failRenamesWith(EIO))
                return 125;
            told += "took " + corvane::commitResult(file, name) + "\n";
            return 0;
        });
        folder_shut.join();
        for (const int fd : {ready[0], ready[1], go[0], go[1]})
            ::close(fd);
        ::chmod(folder.c_str(), c.another_user ? 01777 : 0700);
        if (run.status == 125)
            GTEST_SKIP() << "this system lets no test fail its own renames: " << run.told;
        std::string error = c.error;
        for (const auto &[key, value] : {std::pair<std::string, std::string>{"{partial}", partial}, {"{numbered}", numbered}, {"{name}", name}})
            for (size_t at; (at = error.find(key)) != std::string::npos;)
                error.replace(at, key.size(), value);
        EXPECT_EQ(run.status, 4) << run.told;
        EXPECT_NE(run.told.find("threw: " + error + "\n"), std::string::npos) << "wanted: " << error << "\n" << run.told;
        EXPECT_EQ(test_support::readFile(partial), "finished frames");
        EXPECT_FALSE(fs::exists(numbered));

        // Later runs of the writer find it; not one calls it deletable.
        for (int later = 0; later < 2; later++)
        {
            const test_support::ChildRun next = test_support::inAChildAs(writer, [&](std::string &told) {
                told += "took " + commitHere(name, "later frames") + "\n";
                return 0;
            });
            EXPECT_EQ(next.status, 0) << next.told;
            EXPECT_NE(next.told.find(partial + " holds a finished result that could not take its name frames.cadu (last written "), std::string::npos) << next.told;
            EXPECT_EQ(next.told.find("can be deleted"), std::string::npos) << next.told;
            EXPECT_EQ(test_support::readFile(partial), "finished frames");
        }
    }
}

// Where the file system keeps no marks (ramfs), nothing tells a finished result that could not
// take its name from the partial file of a run that never finished: a later run says both may
// be either, and calls neither deletable.
TEST(ResultFile, WhereNoMarksAreKeptNoLeftoverIsCalledDeletable)
{
    TempDir dir;
    const std::string folder = dir.file("ramfs"), name = folder + "/frames.cadu", killed = folder + "/frames.cadu.Ab3dE6gH.part";
    fs::create_directories(folder);
    // In a mount namespace of its own, so the folder is a ramfs for it alone.
    const test_support::ChildRun run = test_support::inAChildAs(0, [&](std::string &told) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("none", folder.c_str(), "ramfs", 0, nullptr) != 0)
        {
            told += std::string("no ramfs: ") + std::strerror(errno);
            return 125;
        }
        test_support::writeFile(killed, "a killed run's frames");
        const test_support::ChildRun failed = test_support::inAChildAs(0, [&](std::string &inner) {
            corvane::PartialFile file;
            corvane::openResult(file, name);
            corvane::writeResult(file, name, "finished frames", 15);
            if (!failRenamesWith(EIO))
                return 125;
            inner += "took " + corvane::commitResult(file, name) + "\n";
            return 0;
        });
        told += failed.told;
        if (failed.status == 125)
            return 125;
        told += "later run took " + commitHere(name, "later frames") + "\n";
        return 0;
    });
    if (run.status == 125)
        GTEST_SKIP() << "this test cannot mount a ramfs of its own or fail its renames: " << run.told;
    EXPECT_EQ(run.status, 0) << run.told;
    EXPECT_NE(run.told.find("(the finished result is kept in " + name + ".part)"), std::string::npos) << run.told;
    EXPECT_NE(run.told.find("later run took " + name + "\n"), std::string::npos) << run.told;
    for (const std::string &left : {name + ".part", killed})
        EXPECT_NE(run.told.find(left + " was left by a run that did not finish, or holds a finished result that could not take its name (last written "),
                  std::string::npos)
            << left << "\n" << run.told;
    EXPECT_NE(run.told.find("its file system keeps no mark that tells which, so look at it before deleting it"), std::string::npos) << run.told;
    EXPECT_EQ(run.told.find("can be deleted"), std::string::npos) << run.told;
}
