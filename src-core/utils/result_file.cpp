#include "utils/result_file.h"
#include "utils/bounded_wait.h"
#include "utils/process_stat.h"
#include "utils/save_journal.h"
#include "utils/small_files.h"
#include "core/exception.h"
#include "core/logger.h"
#include "core/net/http.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace corvane
{
    namespace
    {
        // Created new, never through a link: a partial name planted as a link to another file
        // would otherwise have that file overwritten, and the result's name become the link.
        // Readable too: some encoders read back what they wrote.
        int createNew(const std::string &path, mode_t mode) { return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode); }

        // createNew(), with the writer's lock (see reportLeftover) taken before the file has its
        // name: a run looking at the folder in between would take a file without a lock for
        // one that a killed run left, and its look could keep this writer from the lock. The
        // file is made nameless in its folder, locked, then linked to its name, which fails
        // when the name is taken, as createNew does. Where the file system makes no nameless
        // files, it is created and then locked, waiting a bounded while for a run's look.
        int createLockedNew(const std::string &path, mode_t mode)
        {
            const size_t slash = path.rfind('/');
            const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
            int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
            if (fd >= 0)
            {
                ::flock(fd, LOCK_EX | LOCK_NB); // nobody else can reach it yet
                const std::string self = "/proc/self/fd/" + std::to_string(fd);
                if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0)
                    return fd;
                const int err = errno;
                ::close(fd);
                // Taken, or a reason the creation would give too.
                if (err != ENOENT && err != EPERM && err != EOPNOTSUPP && err != EXDEV)
                {
                    errno = err;
                    return -1;
                }
            }
            fd = createNew(path, mode);
            if (fd < 0)
                return -1;
            // A run's look holds a shared lock for a moment only; on a loaded machine that
            // moment lasts as long as the scheduler leaves the look waiting, a few slices of a
            // few milliseconds each.
            waitBriefly([fd] { return ::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK; }, std::chrono::seconds(1),
                        std::chrono::milliseconds(1));
            return fd;
        }

        const size_t TAG_SIZE = 8;

        std::string randomTag()
        {
            static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
            std::random_device rd;
            std::string tag(TAG_SIZE, 'x');
            for (char &c : tag)
                c = letters[rd() % (sizeof(letters) - 1)];
            return tag;
        }

        // `stem` + `suffix`, the last part of `stem` shortened (never inside a UTF-8
        // character) when the name would otherwise be longer than its folder allows: a name
        // near that limit may still take a partial or a numbered name beside it.
        std::string fitName(const std::string &stem, const std::string &suffix)
        {
            const size_t slash = stem.rfind('/');
            const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : stem.substr(0, slash));
            const size_t start = slash == std::string::npos ? 0 : slash + 1;
            long longest = ::pathconf(folder.c_str(), _PC_NAME_MAX);
            if (longest <= 0)
                longest = NAME_MAX;
            size_t keep = stem.size() - start;
            if (keep + suffix.size() <= (size_t)longest || (size_t)longest <= suffix.size())
                return stem + suffix;
            keep = (size_t)longest - suffix.size();
            while (keep > 0 && ((unsigned char)stem[start + keep] & 0xC0) == 0x80)
                keep--;
            return stem.substr(0, start + keep) + suffix;
        }

        // The partial name of `name`: "<name>.part", or "<name>.<tag>.part" with a tag,
        // shortened to fit its folder.
        std::string partialName(const std::string &name, const std::string &tag) { return fitName(name, (tag.empty() ? "" : "." + tag) + ".part"); }

        std::string describeAge(long long seconds)
        {
            auto count = [](long long n, const char *unit) { return std::to_string(n) + " " + unit + (n == 1 ? "" : "s"); };
            if (seconds < 0)
                seconds = 0;
            if (seconds < 120)
                return count(seconds, "second");
            if (seconds < 120 * 60)
                return count(seconds / 60, "minute");
            if (seconds < 48 * 3600)
                return count(seconds / 3600, "hour");
            return count(seconds / 86400, "day");
        }

        // What a partial file holds, for the runs that find it left behind. It is marked
        // unfinished as it is made, and a finished result that could not take its name loses
        // that mark as it is kept under its partial name (see PartialFile::keep), and gains
        // the name it was written for. Removing a mark needs no room on the disk, where
        // adding one may: a full disk, the likeliest reason for such a result, may leave it
        // with neither mark, and then nothing says it can be deleted.
        const char UNFINISHED_MARK[] = "user.tessary.unfinished";
        const char FINISHED_MARK[] = "user.tessary.finished_for";

        // A partial file found in the way: while its writer runs, it holds a lock on it (see
        // PartialFile::open), so a file whose lock can be taken was left by a run that ended
        // without committing it: killed, stopped by a failure that kept what it wrote, or
        // finished with a result that could not take its name. The user is told once which
        // of these it is; nothing here ever removes it, as it may hold the only copy of what
        // that run wrote. Only a file known unfinished and empty is said to be deletable
        // without a second thought.
        void reportLeftover(const std::string &path)
        {
            // Anything else there (a folder, a named pipe, a socket, a device) is nobody's
            // partial file, and is not even opened: opening a pipe wakes its writer, and a
            // device may act on being opened.
            struct stat there;
            if (::lstat(path.c_str(), &there) != 0 || !S_ISREG(there.st_mode))
                return;
            const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0)
                return; // a link, or not ours to read: nothing to tell
            struct stat st;
            const bool left = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_SH | LOCK_NB) == 0;
            char meant[NAME_MAX + 1];
            const ssize_t n = left ? ::fgetxattr(fd, FINISHED_MARK, meant, sizeof(meant) - 1) : -1;
            int mark_error = n < 0 ? errno : 0;
            bool unfinished = false;
            if (left && n < 0 && mark_error == ENODATA)
            {
                char none[1];
                unfinished = ::fgetxattr(fd, UNFINISHED_MARK, none, sizeof(none)) >= 0 || errno == ERANGE;
                mark_error = unfinished ? 0 : errno;
            }
            ::close(fd);
            if (!left)
                return;
            // Kept allocated for the whole process (as every registry here): a result may be
            // committed by a run that ends while the program exits, after static destruction.
            static std::mutex &mtx = *new std::mutex;
            static std::set<std::string> &reported = *new std::set<std::string>;
            {
                std::lock_guard<std::mutex> lock(mtx);
                if (!reported.insert(path).second)
                    return;
            }
            const std::string age = describeAge((long long)std::time(nullptr) - (long long)st.st_mtime);
            if (n >= 0 || mark_error == ERANGE)
            {
                // Anybody who may write the file may have set the mark: it is shown, never
                // printed as it is.
                const std::string name = n > 0 ? " " + printable_for_log(std::string(meant, (size_t)n)) : "";
                logger->warn("%s holds a finished result that could not take its name%s (last written %s ago): nothing uses it; rename it to keep it",
                             path.c_str(), name.c_str(), age.c_str());
            }
            else if (unfinished && st.st_size == 0)
                logger->warn("%s was left by a run that did not finish (last written %s ago): it holds nothing, and can be deleted", path.c_str(), age.c_str());
            else if (unfinished)
                // A run stopped (Ctrl-C, a failure, a kill) leaves what it made up to then: the
                // frames it decoded, the start of an image. That may be all there is of it.
                logger->warn("%s was left by a run that did not finish (last written %s ago): it holds the %lld bytes that run made before it stopped, "
                             "which nothing uses; rename it to keep them, or delete it",
                             path.c_str(), age.c_str(), (long long)st.st_size);
            else
                logger->warn("%s was left by a run that did not finish, or holds a finished result that could not take its name (last written %s ago): "
                             "nothing uses it, and %s, so look at it before deleting it",
                             path.c_str(), age.c_str(),
                             mark_error == EOPNOTSUPP ? "its file system keeps no mark that tells which" : "no mark on it tells which");
        }

        // The partial files of a folder ("*.part"), as last read. Reading a folder of many
        // files again for each result written into it would cost more than the results: it is
        // read again once it changed, at most once a second.
        std::vector<std::string> partialsIn(const std::string &folder, bool fresh)
        {
            struct Known
            {
                long long changed_ns;
                std::chrono::steady_clock::time_point read_at;
                std::vector<std::string> partials;
            };
            static std::mutex &mtx = *new std::mutex;
            static std::map<std::string, Known> &known = *new std::map<std::string, Known>;
            struct stat st;
            if (::stat(folder.c_str(), &st) != 0)
                return {};
            const long long changed = (long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
            const auto now = std::chrono::steady_clock::now();
            std::lock_guard<std::mutex> lock(mtx);
            auto it = known.find(folder);
            if (!fresh && it != known.end() && (it->second.changed_ns == changed || now - it->second.read_at < std::chrono::seconds(1)))
                return it->second.partials;
            std::vector<std::string> partials;
            if (DIR *dir = ::opendir(folder.c_str()))
            {
                while (dirent *entry = ::readdir(dir))
                {
                    const size_t length = std::strlen(entry->d_name);
                    if (length > 5 && std::strcmp(entry->d_name + length - 5, ".part") == 0)
                        partials.emplace_back(entry->d_name, length);
                }
                ::closedir(dir);
            }
            if (known.size() >= 256)
                known.clear(); // a program that writes into ever new folders
            known[folder] = {changed, now, partials};
            return partials;
        }

        // Every partial file of `name` left in its folder: "<name>.part" when it was found
        // taken (`plain_taken`), and the "<name>.<tag>.part" of runs that found that one taken,
        // also once it is free again.
        void reportLeftovers(const std::string &name, bool plain_taken)
        {
            if (plain_taken)
                reportLeftover(partialName(name, ""));
            const std::string tagged = partialName(name, std::string(TAG_SIZE, 'x'));
            const size_t slash = tagged.rfind('/');
            const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : tagged.substr(0, slash));
            const std::string file = slash == std::string::npos ? tagged : tagged.substr(slash + 1);
            const std::string prefix = file.substr(0, file.size() - TAG_SIZE - 5);
            // Only a tag randomTag() could have made: any other file of that shape is not a
            // partial file of ours, and its name (a line end in it, say) is nobody's to print.
            auto ourTag = [&](const std::string &found) {
                return std::all_of(found.begin() + (long)prefix.size(), found.end() - 5, [](char c) {
                    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
                });
            };
            for (const std::string &found : partialsIn(folder, plain_taken))
                if (found.size() == file.size() && found.compare(0, prefix.size(), prefix) == 0 && ourTag(found))
                    reportLeftover(slash == std::string::npos ? found : tagged.substr(0, slash + 1) + found);
        }

        bool isDirectory(const std::string &path)
        {
            struct stat st;
            return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }

        // rename() that fails with EEXIST rather than replace, on file systems without
        // RENAME_NOREPLACE too (a hard link fails the same way; the last resort checks first).
        int renameNoReplace(const std::string &from, const std::string &to)
        {
            if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
                return 0;
            if (errno != EINVAL && errno != ENOSYS)
                return -1;
            if (::link(from.c_str(), to.c_str()) == 0)
            {
                ::unlink(from.c_str());
                return 0;
            }
            if (errno == EEXIST || (errno != EPERM && errno != EOPNOTSUPP))
                return -1;
            struct stat st;
            if (::lstat(to.c_str(), &st) == 0)
            {
                errno = EEXIST;
                return -1;
            }
            return std::rename(from.c_str(), to.c_str());
        }
    } // namespace

    namespace
    {
        // Read from the clock the kernel stamps change times with: a file changed right after
        // it is never stamped earlier.
        long long coarseNow()
        {
            struct timespec now;
            ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
            return (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
        }

        // How far behind the true time a change may be stamped: change times come from a
        // clock that moves a step at a time (a tick of the kernel), stands at the last step
        // taken, and takes a step up to a step late, so a change may carry a time up to two
        // steps before it was made. (A machine whose ticks come later still, a virtual one
        // held up by its host, stamps changes earlier than that too: no stamp tells them
        // apart.) -1 when the step cannot be read.
        long long stampLag()
        {
            struct timespec step;
            if (::clock_getres(CLOCK_REALTIME_COARSE, &step) != 0)
                return -1;
            return 2 * ((long long)step.tv_sec * 1000000000LL + step.tv_nsec);
        }

        // How much earlier than the true start processStartStamp may place it, and a little
        // for its reading of the clocks: a tick of the clock that counts starts, and the lag
        // of change times.
        long long startRounding()
        {
            const long hz = ::sysconf(_SC_CLK_TCK);
            const long long lag = stampLag();
            return hz <= 0 || lag < 0 ? 0 : 1000000000LL / hz + lag + 1000000LL;
        }

        // When this process was started (forked), from the kernel: not the later moment its
        // library loaded at, as a busy machine may take half a second from one to the other,
        // and a result committed in between is no earlier run's. Where /proc cannot tell, the
        // load.
        long long processStart(long long loaded)
        {
            const long long started = processStartStamp(0);
            return started >= 0 ? std::min(started, loaded) : loaded;
        }

        const long long PROCESS_LOADED_NS = coarseNow();
        const long long PROCESS_START_NS = processStart(PROCESS_LOADED_NS);

        // A committed result is marked with the process of the command which wrote it and the
        // processes that started it: its parent, the parent's parent and so on, each as
        // "<id>:<start>" (the start in clock ticks since boot, which tells a process from a
        // later one given the same id), after the boot's id; an ancestor still there as the
        // result is committed also with the program it runs then, "@<device>.<inode>" of its
        // executable, followed by "!" when that is no longer the program it ran as the writer
        // started. What a later command makes of it: see runMarkOf.
        const char RUN_MARK[] = "user.tessary.started_by";
        // A chain of processes deeper than this is cut: only a command's own ancestors matter,
        // and a mark stays well within what a file system keeps of an attribute.
        constexpr int MOST_MARKED_ANCESTORS = 32;

        std::string bootId()
        {
            char id[64];
            const ssize_t n = readSmallFile("/proc/sys/kernel/random/boot_id", id, sizeof(id));
            std::string text(id, n > 0 ? (size_t)n : 0);
            while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
                text.pop_back();
            return text;
        }

        // The program process `pid` (0: this one) runs, as "<device>.<inode>" of its
        // executable; empty when that cannot be told (it ended, or is another user's).
        std::string programOf(pid_t pid)
        {
            struct stat st;
            const std::string exe = pid == 0 ? "/proc/self/exe" : "/proc/" + std::to_string(pid) + "/exe";
            if (::stat(exe.c_str(), &st) != 0)
                return "";
            return std::to_string((unsigned long long)st.st_dev) + "." + std::to_string((unsigned long long)st.st_ino);
        }

        // This process, as a mark names it, and the processes that started it.
        struct Lineage
        {
            pid_t pid = 0;
            std::string boot;
            std::string self; // "<id>:<start>"; empty when /proc cannot tell
            struct Ancestor
            {
                pid_t id;
                unsigned long long start;
                std::string program; // as this process started
            };
            std::vector<Ancestor> ancestors;
        };

        Lineage readLineage()
        {
            Lineage lineage;
            lineage.pid = ::getpid();
            const std::string boot = bootId();
            ProcessStat stat;
            if (boot.empty() || !readProcessStat(0, stat))
                return lineage;
            lineage.boot = boot;
            lineage.self = std::to_string(lineage.pid) + ":" + std::to_string(stat.start_ticks);
            pid_t next = stat.parent;
            for (int depth = 0; depth < MOST_MARKED_ANCESTORS && next > 0; depth++)
            {
                ProcessStat ancestor;
                if (!readProcessStat(next, ancestor))
                    break;
                lineage.ancestors.push_back({next, ancestor.start_ticks, programOf(next)});
                next = ancestor.parent;
            }
            return lineage;
        }

        // Read as the program loads, while the processes that started it are surely there
        // (a parent that ends later hands its children on to another); read again in a
        // child that forked without becoming another program.
        Lineage lineage()
        {
            static std::mutex &mtx = *new std::mutex;
            static Lineage &known = *new Lineage(readLineage());
            std::lock_guard<std::mutex> lock(mtx);
            if (known.pid != ::getpid())
                known = readLineage();
            return known;
        }

        [[maybe_unused]] const bool LINEAGE_READ_AT_LOAD = !lineage().self.empty();

        // Marks the file open as `fd` as it is committed: the programs the ancestors run are
        // those of that moment.
        void markRun(int fd)
        {
            const Lineage known = lineage();
            // Where the file system keeps no such attribute, a later command judges the
            // result as any other run's (see runMarkOf).
            if (known.self.empty())
                return;
            std::string mark = known.boot + " " + known.self;
            for (const auto &ancestor : known.ancestors)
            {
                mark += " " + std::to_string(ancestor.id) + ":" + std::to_string(ancestor.start);
                ProcessStat now;
                if (readProcessStat(ancestor.id, now) && now.start_ticks == ancestor.start)
                    if (const std::string program = programOf(ancestor.id); !program.empty())
                        mark += "@" + program + (!ancestor.program.empty() && ancestor.program != program ? "!" : "");
            }
            ::fsetxattr(fd, RUN_MARK, mark.data(), mark.size(), 0);
        }

        // What a result's mark tells the command judging it (see runMarkOf).
        enum class RunMark
        {
            ANOTHER_RUNS, // marked by a run started from elsewhere, or not marked
            AN_EARLIER_PROGRAM_OF_THIS_PROCESS, // an earlier command of its shell, run in this process
            NONE_KEPT_HERE, // its file system keeps no marks
        };

        // Whether "<id>:<start>" names a child of this process, running or ended and not
        // waited for.
        bool stillAChildOfThisProcess(const std::string &process)
        {
            const size_t colon = process.find(':');
            char *end = nullptr;
            const long id = colon != std::string::npos ? std::strtol(process.c_str(), &end, 10) : 0;
            ProcessStat child;
            return id > 0 && end == process.c_str() + colon && readProcessStat((pid_t)id, child) && child.parent == ::getpid() &&
                   std::to_string(child.start_ticks) == process.substr(colon + 1);
        }

        // Which result a command replaces, of another command that the same shell line started
        // ("a" commits the result, then "b" commits its own under the same name). A command of
        // the command-line program judges results from when its process was started (see
        // ResultRun::WITH_THE_PROCESS), but a shell runs b in its own process, started before a
        // ran; so the mark of a's result (see RUN_MARK) tells b whether a is an earlier command
        // of that process, whose result is judged from when b's program was loaded instead, and
        // replaced. This is the one statement of the rule: the tests follow it, case by case.
        //
        //   shell line               a commits      b's process, in a's mark           a's result
        //   a; b                     before b       started a and waited for it (5)    replaced
        //   a; exec b                before b       the same (5)                       replaced
        //   a && exec b              before b       the same (5)                       replaced
        //   a & wait; exec b         before b       the same (5)                       replaced
        //   a; exec env b            before b       the same; became env after it (5)  replaced
        //   a & exec b               whenever       started a and did not wait (4)     kept
        //   ( a & ); exec b          as b starts    was already b as a committed (3)   kept
        //   exec env b while a runs  as b starts    became env while a ran (3)         kept
        //   a; b, on a file system   before b       not told: no mark is kept (1)      kept, and
        //   without marks (ramfs)                                                      the log says why
        //
        // "Kept" is as for any other run's result: kept when committed after b's process was
        // started. The numbers are the steps below that decide.
        RunMark runMarkOf(const std::string &name)
        {
            char text[4096];
            const ssize_t n = ::lgetxattr(name.c_str(), RUN_MARK, text, sizeof(text));
            // (1) No mark, or none kept by the file system.
            if (n < 0)
                return errno == EOPNOTSUPP ? RunMark::NONE_KEPT_HERE : RunMark::ANOTHER_RUNS;
            const Lineage self = lineage();
            if (self.self.empty())
                return RunMark::ANOTHER_RUNS;
            // "<boot> <id>:<start>[@<program>] ...": this process among the writer's ancestors,
            // in this boot.
            const std::string mark(text, (size_t)n);
            const size_t boot_end = mark.find(' ');
            if (boot_end == std::string::npos || mark.compare(0, boot_end, self.boot) != 0)
                return RunMark::ANOTHER_RUNS;
            std::vector<std::string> chain, programs;
            for (size_t at = boot_end + 1; at < mark.size() && chain.size() <= MOST_MARKED_ANCESTORS + 1;)
            {
                const size_t end = std::min(mark.find(' ', at), mark.size());
                const std::string entry = mark.substr(at, end - at);
                const size_t program = entry.find('@');
                chain.push_back(entry.substr(0, program));
                programs.push_back(program == std::string::npos ? "" : entry.substr(program + 1));
                at = end + 1;
            }
            const size_t found = (size_t)(std::find(chain.begin(), chain.end(), self.self) - chain.begin());
            // (2) Not among them, or the writer itself: what this very process committed
            // before is judged as any other run's, as it always was.
            if (found == chain.size() || found == 0)
                return RunMark::ANOTHER_RUNS;
            // (3) This process already ran this program as the result was committed, or
            // became another program while the writer ran.
            const std::string &then = programs[found];
            if (!then.empty() && (then.back() == '!' || then == programOf(0)))
                return RunMark::ANOTHER_RUNS;
            // (4) The process on the way from the writer to this one is still this process's
            // child (running, or ended and never waited for): started alongside, what it
            // committed may well have come after this command was started.
            if (stillAChildOfThisProcess(chain[found - 1]))
                return RunMark::ANOTHER_RUNS;
            // (5) An earlier command of this process.
            return RunMark::AN_EARLIER_PROGRAM_OF_THIS_PROCESS;
        }

        // `path` as an absolute path without "." and ".." parts or a last "/": one spelling for
        // a run's folder and the names written under it.
        std::string absoluteNormal(const std::string &path)
        {
            std::error_code ec;
            std::filesystem::path whole = std::filesystem::absolute(path.empty() ? "." : path, ec);
            std::string text = (ec ? std::filesystem::path(path) : whole).lexically_normal().string();
            while (text.size() > 1 && text.back() == '/')
                text.pop_back();
            return text;
        }

        // Whether a change stamped `changed_ns` may have been made at or after `began_ns`, a
        // moment the clock change times are stamped from has reached.
        bool changedSince(long long changed_ns, long long began_ns)
        {
            // A file system keeping whole seconds only stamps a change made just after the
            // start with the second the start fell in.
            const long long SECOND = 1000000000LL;
            if (changed_ns % SECOND == 0)
                return changed_ns >= began_ns / SECOND * SECOND;
            return changed_ns >= began_ns;
        }

        bool covers(const std::string &folder, const std::string &name)
        {
            return name.size() > folder.size() && name.compare(0, folder.size(), folder) == 0 && (folder == "/" || name[folder.size()] == '/');
        }

        // The runs of this process, and the files it committed while any ran: a run replaces
        // its own earlier result, not another program's.
        struct Runs
        {
            struct Run
            {
                unsigned long long id;
                std::string folder;
                long long start_ns;
                // When its program was loaded: what an earlier program of this process
                // committed before then is an earlier run's (see runMarkOf).
                long long loaded_ns;
            };
            std::mutex mtx;
            std::vector<Run> active;
            unsigned long long next_id = 1;
            // (device, inode) -> the change time the commit gave it: an inode number the file
            // system hands out again later is not taken for ours.
            std::map<std::pair<dev_t, ino_t>, long long> committed;
            // The change time of the last commit during a run; -1 for none.
            long long latest_commit_ns = -1;

            // Kept allocated for the whole process: a run held by something the program keeps
            // in a global (a live run, by the status callback of its server) ends during static
            // destruction, after a registry destroyed there would be gone.
            static Runs &all()
            {
                static Runs &runs = *new Runs;
                return runs;
            }

            bool committedHere(const FileIdentity &found)
            {
                std::lock_guard<std::mutex> lock(mtx);
                auto it = committed.find({found.device, found.inode});
                return found.exists && it != committed.end() && it->second == found.changed_ns;
            }

            // A file of ours that is gone: a file system may give its inode number to another.
            void forget(dev_t device, ino_t inode)
            {
                std::lock_guard<std::mutex> lock(mtx);
                committed.erase({device, inode});
            }

            void noteCommitted(const std::string &name, dev_t device, ino_t inode)
            {
                const FileIdentity now = FileIdentity::of(name);
                std::lock_guard<std::mutex> lock(mtx);
                // Outside every run nothing is judged by it.
                if (!active.empty() && now.exists && now.device == device && now.inode == inode)
                {
                    committed[{device, inode}] = now.changed_ns;
                    latest_commit_ns = std::max(latest_commit_ns, now.changed_ns);
                }
            }

            // Waits until a command started from now on places its start (see
            // processStartStamp) after the last commit of this process.
            void letTheLastCommitPass()
            {
                long long latest;
                {
                    std::lock_guard<std::mutex> lock(mtx);
                    latest = latest_commit_ns;
                }
                if (latest < 0)
                    return;
                struct timespec now;
                ::clock_gettime(CLOCK_REALTIME, &now);
                const long long left = latest + startRounding() - ((long long)now.tv_sec * 1000000000LL + now.tv_nsec);
                // Bounded: a clock set back meanwhile would otherwise hold the end for as long.
                const long long MOST = 100000000LL;
                if (left > 0)
                {
                    const long long wait = std::min(left, MOST);
                    struct timespec pause = {(time_t)(wait / 1000000000LL), (long)(wait % 1000000000LL)};
                    while (::nanosleep(&pause, &pause) != 0 && errno == EINTR)
                    {
                    }
                }
            }

            // Whether `found` under `name` was committed by another program after the earliest
            // run covering `name` began: after this process was started, or, for a result of a
            // program this process ran before it became this command (see runMarkOf), after
            // the program of this one was loaded.
            bool committedSinceARunBegan(const std::string &name, const FileIdentity &found)
            {
                if (!found.exists)
                    return false;
                const std::string whole = absoluteNormal(name);
                // Read before the lock: a file system may take its time to answer.
                const bool ours_earlier = runMarkOf(name) == RunMark::AN_EARLIER_PROGRAM_OF_THIS_PROCESS;
                std::lock_guard<std::mutex> lock(mtx);
                long long earliest = -1;
                for (const Run &run : active)
                    if (covers(run.folder, whole))
                    {
                        const long long began = ours_earlier ? run.loaded_ns : run.start_ns;
                        if (earliest < 0 || began < earliest)
                            earliest = began;
                    }
                if (earliest < 0)
                    return false;
                auto it = committed.find({found.device, found.inode});
                if (it != committed.end() && it->second == found.changed_ns)
                    return false;
                return changedSince(found.changed_ns, earliest);
            }

            unsigned long long begin(const std::string &folder, long long start_ns, long long loaded_ns)
            {
                const std::string whole = absoluteNormal(folder);
                std::lock_guard<std::mutex> lock(mtx);
                active.push_back({next_id, whole, start_ns, loaded_ns});
                return next_id++;
            }

            void end(unsigned long long id)
            {
                std::lock_guard<std::mutex> lock(mtx);
                active.erase(std::remove_if(active.begin(), active.end(), [id](const Run &run) { return run.id == id; }), active.end());
                // What was committed before every remaining run began no longer tells anything.
                long long earliest = -1;
                for (const Run &run : active)
                    if (earliest < 0 || run.start_ns < earliest)
                        earliest = run.start_ns;
                for (auto it = committed.begin(); it != committed.end();)
                    it = earliest < 0 || it->second < earliest ? committed.erase(it) : std::next(it);
            }
        };
    } // namespace

    namespace
    {
        // The save this thread's commits belong to (see FolderSave::Joined).
        thread_local FolderSave *joined_save = nullptr;
    } // namespace

    namespace
    {
        // The bytes of a save's folder that saves lock, for reading, to tell each other what
        // they do: the kernel lets the locks go with the process however it ends, so a save
        // killed leaves nothing behind. A save under way holds UNDER_WAY; one that numbered its
        // files with n holds the byte n (from 2 on).
        constexpr off_t UNDER_WAY = 0;

        bool lockByte(int fd, off_t byte, short type)
        {
            struct flock lock = {};
            lock.l_type = type;
            lock.l_whence = SEEK_SET;
            lock.l_start = byte;
            lock.l_len = 1;
            return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
        }

        // Whether another open of the folder (another save) holds `byte`.
        bool heldByAnother(int fd, off_t byte)
        {
            struct flock lock = {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            lock.l_start = byte;
            lock.l_len = 1;
            return ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
        }

        // `name` numbered as a taken name is (see firstFreeName): "x_2.png" for "x.png".
        std::string numberedName(const std::string &name, int number)
        {
            const std::string extension = std::filesystem::path(name).extension().string();
            return fitName(name.substr(0, name.size() - extension.size()), "_" + std::to_string(number) + extension);
        }

        // Whether the kind of a file kept under a name is another writer's file (which numbers
        // the whole save), not something that is no file or a file this one may not replace
        // (which numbers this file alone).
        bool anotherWritersFile(KeptName kept)
        {
            switch (kept)
            {
            case KeptName::TAKEN_MEANWHILE:
            case KeptName::CHANGED_MEANWHILE:
            case KeptName::CHANGED_SINCE_A_RUN_BEGAN:
            case KeptName::SAVED_SINCE_THE_SAVE_BEGAN:
            case KeptName::ANOTHER_SAVE_UNDER_WAY:
                return true;
            default:
                return false;
            }
        }
    } // namespace

    namespace
    {
        // The journal of the one save at a time that replaces files of its folder: a save that
        // replaces files began when no other save into the folder was under way, and every
        // save begun after it takes a number.
        const char SAVE_JOURNAL[] = ".tessary-save-journal";

        std::string inFolder(const std::string &folder, const std::string &name) { return (folder == "/" ? "" : folder) + "/" + name; }

        std::string plainNameOf(const std::string &path) { return std::filesystem::path(path).filename().string(); }

        bool holdsFile(const std::string &path, dev_t device, ino_t inode)
        {
            const FileIdentity there = FileIdentity::of(path);
            return there.exists && there.device == device && there.inode == inode;
        }

        // A folder's look for a save's files that took a name of their own goes through at most
        // this many entries: more than any folder of products holds.
        constexpr long MOST_FOLDER_ENTRIES = 10000000;

        // Whether every file of the save left its partial name, and each file to come holds
        // its name: then the files set aside are the ones it replaced.
        bool gaveAllTheirNames(const std::string &folder, const SaveJournal &journal)
        {
            for (const SaveJournal::Written &file : journal.written)
                if (holdsFile(inFolder(folder, file.partial), file.device, file.inode))
                    return false;
            for (const std::string &name : journal.to_come)
            {
                const std::string path = inFolder(folder, name);
                if (std::none_of(journal.written.begin(), journal.written.end(),
                                 [&](const SaveJournal::Written &file) { return holdsFile(path, file.device, file.inode); }))
                    return false;
            }
            return true;
        }

        // Removes the files set aside: what the save replaced.
        void removeSetAside(const std::string &folder, const SaveJournal &journal)
        {
            for (const SaveJournal::SetAside &file : journal.set_aside)
                if (const std::string aside = inFolder(folder, file.aside); holdsFile(aside, file.device, file.inode))
                    ::unlink(aside.c_str());
        }

        // Moves `path` to the first free numbered name beside it ("c0_2.png" for "c0.png"):
        // false, with errno, when none could be taken.
        bool moveToANumberedName(const std::string &path, std::string &moved_to)
        {
            const std::string extension = std::filesystem::path(path).extension().string();
            const std::string base = path.substr(0, path.size() - extension.size());
            // Each attempt lost the free name it found to another writer.
            for (int attempt = 0; attempt < 100; attempt++)
            {
                try
                {
                    moved_to = firstFreeName(base, extension, nullptr, Numbering{});
                }
                catch (const std::exception &)
                {
                    errno = EEXIST;
                    return false;
                }
                if (renameNoReplace(path, moved_to) == 0)
                    return true;
                if (errno != EEXIST)
                    return false;
            }
            errno = EEXIST;
            return false;
        }

        // Puts the files set aside back under their names, the product file last: it names
        // the others. A file of the save that took such a name is kept, under a numbered name
        // beside it: a save that did not finish keeps what it wrote, as one into an empty
        // folder does. Only a name an earlier file waits to take again is cleared, and only of a
        // file the save wrote: a journal is a file of the folder, and steers nothing else
        // there. (A partial file stays, as what any run that did not finish leaves.) True when
        // every file set aside is back.
        bool putBack(const std::string &folder, const SaveJournal &journal)
        {
            bool all_back = true;
            for (auto file = journal.set_aside.rbegin(); file != journal.set_aside.rend(); file++)
            {
                const std::string aside = inFolder(folder, file->aside), name = inFolder(folder, file->name);
                if (!holdsFile(aside, file->device, file->inode))
                    continue;
                for (const SaveJournal::Written &written : journal.written)
                    if (holdsFile(name, written.device, written.inode))
                    {
                        std::string kept;
                        if (moveToANumberedName(name, kept))
                            logger->warn("%s, written by a save that did not finish, is kept as %s: the file it replaced takes its name again",
                                         name.c_str(), kept.c_str());
                        break;
                    }
                if (renameNoReplace(aside, name) != 0)
                {
                    all_back = false;
                    logger->warn("Could not put %s back as %s, where a save that did not finish had set it aside: %s", aside.c_str(), name.c_str(),
                                 std::strerror(errno));
                }
            }
            return all_back;
        }

        // Whether a journal read has the shape this program's saves give one: files set aside
        // under hidden names of theirs, files written under partial names, and no more of them
        // than a save of the largest products notes.
        bool shapedAsASavesJournal(const SaveJournal &journal)
        {
            constexpr size_t MOST_RECORDS = 4096;
            if (journal.set_aside.size() + journal.written.size() + journal.to_come.size() > MOST_RECORDS)
                return false;
            for (const SaveJournal::SetAside &file : journal.set_aside)
                if (file.aside[0] != '.' || file.aside.find(".replaced-by-save-") == std::string::npos)
                    return false;
            for (const SaveJournal::Written &file : journal.written)
                if (file.partial.size() < 5 || file.partial.compare(file.partial.size() - 5, 5, ".part") != 0)
                    return false;
            return true;
        }

        enum class Interrupted
        {
            NONE,     // no save left a journal, or what it left is finished now
            UNDER_WAY, // its journal is held: the save, or another process finishing it
        };

        // Finishes what a save killed in `folder` left (see FolderSave), waiting up to `bound`
        // for another process that is finishing it.
        Interrupted finishInterrupted(const std::string &folder, std::chrono::steady_clock::duration bound)
        {
            const std::string path = inFolder(folder, SAVE_JOURNAL);
            const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0)
                return Interrupted::NONE;
            struct stat st = {};
            bool locked = false;
            // The journal steers removals and renames in the folder: one another user could
            // have written (theirs, or one they may change) is never followed, as it could
            // name this user's files there. It is left as it is, and so are the files.
            if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0))
            {
                logger->warn("%s is not a journal of this user's saves: the files it names are left as they are", path.c_str());
                ::close(fd);
                return Interrupted::NONE;
            }
            if (S_ISREG(st.st_mode))
                waitBriefly(
                    [&] {
                        locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
                        return locked || errno != EWOULDBLOCK;
                    },
                    bound, std::chrono::milliseconds(1));
            // A journal no lock can be taken on is nobody's to finish: one that is no file is
            // not this program's, and one locked is that of a save under way.
            if (!locked)
            {
                ::close(fd);
                return S_ISREG(st.st_mode) ? Interrupted::UNDER_WAY : Interrupted::NONE;
            }
            // Finished by the process that held it, which removed it first.
            if (::fstat(fd, &st) != 0 || st.st_nlink == 0 || !holdsFile(path, st.st_dev, st.st_ino))
            {
                ::close(fd);
                return Interrupted::NONE;
            }
            std::string bytes(std::min<size_t>((size_t)st.st_size, SaveJournal::MOST_BYTES + 1), '\0');
            const ssize_t n = ::pread(fd, bytes.data(), bytes.size(), 0);
            SaveJournal journal;
            std::string why_not;
            if (n < 0)
                why_not = std::strerror(errno);
            else if (SaveJournal::parse(bytes.data(), (size_t)n, journal, why_not) && !shapedAsASavesJournal(journal))
                why_not = "its records are not those of a save";
            else if (why_not.empty())
            {
                if (gaveAllTheirNames(folder, journal))
                    removeSetAside(folder, journal);
                else if (putBack(folder, journal))
                {
                    if (!journal.set_aside.empty())
                        logger->warn("A save into %s stopped as it replaced files there: the files it replaced are back under their names", folder.c_str());
                }
                else
                {
                    // Kept, so that a later look may finish what this one could not.
                    logger->warn("A save into %s stopped as it replaced files there: not every file it replaced could be put back", folder.c_str());
                    ::close(fd);
                    return Interrupted::NONE;
                }
            }
            // A save killed as it made its journal leaves it empty, having moved nothing.
            if (!why_not.empty() && n != 0)
                logger->warn("%s, left by a save that did not finish, cannot be read (%s): the files it names are left as they are", path.c_str(),
                             why_not.c_str());
            ::unlink(path.c_str());
            ::close(fd);
            return Interrupted::NONE;
        }
    } // namespace

    void finishInterruptedSave(const std::string &folder) { finishInterrupted(absoluteNormal(folder), std::chrono::steady_clock::duration::zero()); }

    struct FolderSave::Journal
    {
        SaveJournal notes;
        int fd = -1;
        off_t size = 0;
        std::set<std::string> to_come_left;
    };

    struct FolderSave::Waiting
    {
        std::string name;
        KeptWording wording;
        PartialFile file;
    };

    FolderSave::FolderSave(const std::string &folder)
        : d_folder(absoluteNormal(folder))
    {
        // Under way first, and only then looking for another save: of two saves beginning at
        // once, at least the second to look finds the first, and numbers its files.
        d_lock_fd = ::open(d_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (d_lock_fd >= 0 && !lockByte(d_lock_fd, UNDER_WAY, F_RDLCK))
        {
            // A file system that locks no folders: a save goes by the time it began alone.
            ::close(d_lock_fd);
            d_lock_fd = -1;
        }
        d_beside_another = d_lock_fd >= 0 && heldByAnother(d_lock_fd, UNDER_WAY);
        // What a killed save left is finished before this one looks at any file, and before it
        // begins: the files put back are an earlier save's. While another process finishes it,
        // this save takes a number, as beside a save under way.
        if (d_lock_fd >= 0 && finishInterrupted(d_folder, d_beside_another ? std::chrono::seconds(0) : std::chrono::seconds(2)) == Interrupted::UNDER_WAY)
            d_beside_another = true;
        // A change is stamped from a clock that stands up to a tick of the kernel behind the
        // true time, or, where the system stamps some changes finer, from the true time. So
        // the save's start is the true time read here, and it begins once that clock has
        // reached it: a file changed before carries an earlier stamp, and one changed from
        // then on this stamp or a later one. A save that ended before the look above committed
        // its files before this start. A tick is 4 ms at most on today's kernels (10 ms on the
        // oldest); the bound, a second, only guards a clock that stands.
        struct timespec now;
        ::clock_gettime(CLOCK_REALTIME, &now);
        d_began_ns = (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
        waitBriefly([this] { return coarseNow() >= d_began_ns; }, std::chrono::seconds(1), std::chrono::microseconds(500));
    }

    FolderSave::~FolderSave()
    {
        for (auto &waiting : d_waiting)
            waiting->file.discard();
        // Its files to come did not all take their names.
        if (d_journal)
            endJournal(false);
        if (d_lock_fd >= 0)
            ::close(d_lock_fd);
    }

    FolderSave::Joined::Joined(FolderSave &save)
        : d_outer(joined_save)
    {
        joined_save = &save;
    }

    FolderSave::Joined::~Joined() { joined_save = d_outer; }

    FolderSave *FolderSave::joinedFor(const std::string &name)
    {
        FolderSave *save = joined_save;
        if (save == nullptr)
            return nullptr;
        const std::string whole = absoluteNormal(name);
        const size_t slash = whole.rfind('/');
        if (slash == std::string::npos)
            return nullptr;
        return whole.substr(0, slash == 0 ? 1 : slash) == save->d_folder ? save : nullptr;
    }

    bool FolderSave::keeps(const FileIdentity &found) const
    {
        if (!found.exists)
            return false;
        return d_beside_another || changedSince(found.changed_ns, d_began_ns);
    }

    bool FolderSave::settled() const
    {
        std::lock_guard<std::mutex> lock(d_mtx);
        return d_settled;
    }

    void FolderSave::wait(PartialFile &file, const std::string &name, KeptWording wording)
    {
        auto waiting = std::make_unique<Waiting>();
        waiting->name = name;
        waiting->wording = wording;
        file.handOverTo(waiting->file, name);
        std::lock_guard<std::mutex> lock(d_mtx);
        d_waiting.push_back(std::move(waiting));
    }

    int FolderSave::chooseNumber(const std::vector<std::string> &names)
    {
        // One save at a time looks for its number, so two never go for the same one and step
        // aside together. The folder's own lock is held for the look alone, and waited for a
        // while at most: the bytes a save holds keep the number its own even without it.
        bool looking_alone = false;
        if (d_lock_fd >= 0)
            waitBriefly(
                [&] {
                    looking_alone = ::flock(d_lock_fd, LOCK_EX | LOCK_NB) == 0;
                    return looking_alone || errno != EWOULDBLOCK;
                },
                std::chrono::seconds(2), std::chrono::milliseconds(1));
        int chosen = 0;
        for (int number = 2; number < 2 + MOST_NUMBERED_NAMES && chosen == 0; number++)
        {
            if (d_lock_fd >= 0 && heldByAnother(d_lock_fd, number))
                continue;
            bool free = true;
            for (size_t i = 0; i < names.size() && free; i++)
            {
                struct stat st;
                free = ::lstat(numberedName(names[i], number).c_str(), &st) != 0 && errno == ENOENT;
            }
            if (!free)
                continue;
            if (d_lock_fd < 0 || !lockByte(d_lock_fd, number, F_RDLCK))
                chosen = number;
            else if (!heldByAnother(d_lock_fd, number)) // another save that took it meanwhile, without the folder's lock
                chosen = number;
            else
                lockByte(d_lock_fd, number, F_UNLCK);
        }
        if (looking_alone)
            ::flock(d_lock_fd, LOCK_UN);
        if (chosen == 0)
            throw TESSARY_ERROR("No number is free for every file of a save into " + d_folder + ": each of the " + std::to_string(MOST_NUMBERED_NAMES) +
                                " after the names asked for is taken");
        return chosen;
    }

    bool FolderSave::setAside(const std::vector<std::string> &to_come)
    {
        // The files replaced: the product file first (while it is there, so are all the files
        // it names), then those of the files waiting. Only what a rename replaces: a folder or
        // a named pipe is not (see PartialFile::commit).
        struct Replaced
        {
            std::string path;
            FileIdentity found;
        };
        std::vector<Replaced> replaced;
        auto replaces = [&](const std::string &path, bool will) {
            const FileIdentity found = FileIdentity::of(path);
            if (will && found.exists && (S_ISREG(found.mode) || S_ISLNK(found.mode)))
                replaced.push_back({path, found});
        };
        for (const std::string &path : to_come)
            replaces(path, true);
        for (auto &waiting : d_waiting)
            replaces(waiting->name, waiting->file.whyKept(waiting->name, FileIdentity::of(waiting->name), this) == KeptName::NONE);
        // One file takes its name in one step.
        if (replaced.empty() || d_waiting.size() + to_come.size() < 2)
            return false;

        auto journal = std::make_unique<Journal>();
        const std::string tag = randomTag();
        for (const Replaced &file : replaced)
        {
            const std::string name = plainNameOf(file.path);
            const std::string aside = plainNameOf(fitName(inFolder(d_folder, "." + name), ".replaced-by-save-" + tag));
            journal->notes.set_aside.push_back({name, aside, file.found.device, file.found.inode});
        }
        for (auto &waiting : d_waiting)
            journal->notes.written.push_back({plainNameOf(waiting->file.d_partial), waiting->file.d_device, waiting->file.d_inode});
        for (const std::string &path : to_come)
        {
            journal->notes.to_come.push_back(plainNameOf(path));
            journal->to_come_left.insert(plainNameOf(path));
        }
        // Noted, under a lock held from before it has its name, before anything moves.
        const std::string path = inFolder(d_folder, SAVE_JOURNAL);
        const std::string bytes = journal->notes.encode();
        journal->fd = createLockedNew(path, 0644);
        if (journal->fd < 0)
            return false;
        // Where the lock came after the name, a process looking meanwhile may have taken the
        // journal, empty, for a killed save's, and removed it.
        struct stat st = {};
        const bool noted = ::flock(journal->fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(journal->fd, &st) == 0 && st.st_nlink > 0 &&
                           ::write(journal->fd, bytes.data(), bytes.size()) == (ssize_t)bytes.size();
        if (!noted)
        {
            if (st.st_nlink > 0 && holdsFile(path, st.st_dev, st.st_ino))
                ::unlink(path.c_str());
            ::close(journal->fd);
            return false;
        }
        journal->size = (off_t)bytes.size();
        size_t moved = 0;
        for (; moved < replaced.size(); moved++)
        {
            const SaveJournal::SetAside &file = journal->notes.set_aside[moved];
            const std::string aside = inFolder(d_folder, file.aside);
            if (renameNoReplace(replaced[moved].path, aside) != 0)
                break;
            // Another writer's file, put there since it was looked at, goes back.
            if (!holdsFile(aside, file.device, file.inode))
            {
                renameNoReplace(aside, replaced[moved].path);
                break;
            }
        }
        d_journal = std::move(journal);
        if (moved < replaced.size())
        {
            // Replaced in place, as where no file can be set aside (another user's, in a
            // folder that lets only a file's owner move it).
            d_journal->notes.set_aside.resize(moved);
            endJournal(false);
            return false;
        }
        return true;
    }

    void FolderSave::endJournal(bool replaced)
    {
        if (replaced)
            removeSetAside(d_folder, d_journal->notes);
        else
            putBack(d_folder, d_journal->notes);
        // Removed while it is still locked: a process that finds it later finds it gone.
        ::unlink(inFolder(d_folder, SAVE_JOURNAL).c_str());
        ::close(d_journal->fd);
        d_journal.reset();
    }

    bool FolderSave::noteToCome(const PartialFile &file, const std::string &name)
    {
        std::lock_guard<std::mutex> lock(d_mtx);
        if (!d_journal || d_journal->to_come_left.count(plainNameOf(name)) == 0)
            return true;
        const SaveJournal::Written written = {plainNameOf(file.d_partial), file.d_device, file.d_inode};
        const std::string record = SaveJournal::encodeWritten(written);
        if (::pwrite(d_journal->fd, record.data(), record.size(), d_journal->size) != (ssize_t)record.size())
            return false;
        d_journal->size += (off_t)record.size();
        d_journal->notes.written.push_back(written);
        return true;
    }

    void FolderSave::committedToCome(const std::string &name)
    {
        std::lock_guard<std::mutex> lock(d_mtx);
        if (d_journal && d_journal->to_come_left.erase(plainNameOf(name)) > 0 && d_journal->to_come_left.empty())
            endJournal(true);
    }

    void FolderSave::settle(const std::vector<std::string> &to_come, const std::vector<std::string> &free_too)
    {
        std::lock_guard<std::mutex> lock(d_mtx);
        if (d_settled)
            return;
        d_settled = true;
        // Another writer's file under any name numbers them all: a product file names only the
        // files of its own save, and a later save that replaces the files of this one replaces
        // its product file with them.
        d_numbered_because = d_beside_another ? KeptName::ANOTHER_SAVE_UNDER_WAY : KeptName::NONE;
        for (size_t i = 0; i < d_waiting.size() && d_numbered_because == KeptName::NONE; i++)
        {
            const KeptName kept = d_waiting[i]->file.whyKept(d_waiting[i]->name, FileIdentity::of(d_waiting[i]->name), this);
            if (anotherWritersFile(kept))
                d_numbered_because = kept, d_kept_name = d_waiting[i]->name;
        }
        std::vector<std::string> names = to_come;
        names.insert(names.end(), free_too.begin(), free_too.end());
        for (size_t i = 0; i < names.size() && d_numbered_because == KeptName::NONE; i++)
            if (!isDirectory(names[i]) && keeps(FileIdentity::of(names[i])))
                d_numbered_because = KeptName::SAVED_SINCE_THE_SAVE_BEGAN, d_kept_name = names[i];
        if (d_numbered_because != KeptName::NONE)
        {
            for (auto &waiting : d_waiting)
                names.push_back(waiting->name);
            d_number = chooseNumber(names);
        }
        // A numbered save replaces nothing; one that cannot lock its folder cannot tell a
        // killed save's journal from a live one's.
        else if (d_lock_fd >= 0)
            setAside(to_come);
        for (auto &waiting : d_waiting)
        {
            PartialFile &file = waiting->file;
            const bool committed =
                d_number != 0 ? file.commitNumbered(waiting->name, numberedName(waiting->name, d_number), *this) : file.commitHere(waiting->name, this);
            if (!committed)
            {
                logger->error("%s", file.error().c_str());
                file.discard();
            }
            else if (const std::string why = whyItTookAnotherName(file, waiting->name, waiting->wording); !why.empty())
                logger->warn("%s", why.c_str());
        }
        // With nothing to come, the save is whole once every file took a name.
        if (d_journal && d_journal->to_come_left.empty() &&
            std::all_of(d_waiting.begin(), d_waiting.end(), [](const auto &waiting) { return !waiting->file.committed().empty(); }))
            endJournal(true);
    }

    FolderSave::Settled FolderSave::settledFor(const std::string &name) const
    {
        std::lock_guard<std::mutex> lock(d_mtx);
        for (auto &waiting : d_waiting)
            if (waiting->name == name)
            {
                const CommittedFile file = waiting->file.committed_file();
                return {file, file.name.empty() ? waiting->file.error() : ""};
            }
        return {};
    }

    std::string FolderSave::nameFor(const std::string &name) const
    {
        std::lock_guard<std::mutex> lock(d_mtx);
        return d_number != 0 ? numberedName(name, d_number) : name;
    }

    long long processStartStamp(pid_t pid)
    {
        ProcessStat stat;
        if (!readProcessStat(pid, stat))
            return -1;
        const unsigned long long ticks = stat.start_ticks;
        const long hz = ::sysconf(_SC_CLK_TCK);
        if (hz <= 0)
            return -1;
        // When the system booted, on the wall clock: the clock since boot read after the
        // wall clock, so the difference is never later than the true one. A thread put aside
        // between the two readings makes it earlier by that while: of a few tries, the one
        // whose readings since boot lie closest together is taken.
        constexpr long long SECOND = 1000000000LL;
        auto ns = [](const struct timespec &t) { return (long long)t.tv_sec * SECOND + t.tv_nsec; };
        long long booted = 0, closest = -1;
        for (int attempt = 0; attempt < 8 && closest != 0; attempt++)
        {
            struct timespec first, wall, boot;
            if (::clock_gettime(CLOCK_BOOTTIME, &first) != 0 || ::clock_gettime(CLOCK_REALTIME, &wall) != 0 || ::clock_gettime(CLOCK_BOOTTIME, &boot) != 0)
                return -1;
            const long long apart = ns(boot) - ns(first);
            if (closest < 0 || apart < closest)
                closest = apart, booted = ns(wall) - ns(boot);
        }
        const long long lag = stampLag();
        if (lag < 0)
            return -1;
        // The ticks are the start rounded down.
        const unsigned long long whole = ticks / (unsigned long long)hz, part = ticks % (unsigned long long)hz;
        if (whole > (unsigned long long)(LLONG_MAX / SECOND / 2))
            return -1;
        const long long started = booted + (long long)whole * SECOND + (long long)(part * (unsigned long long)SECOND / (unsigned long long)hz);
        // A change made just after the start may be stamped a little before it.
        return started - lag;
    }

    ResultRun::ResultRun(const std::string &folder, Start start)
        : d_start(start)
    {
        const long long now = coarseNow();
        d_id = Runs::all().begin(folder, start == WITH_THE_PROCESS ? PROCESS_START_NS : now, start == WITH_THE_PROCESS ? PROCESS_LOADED_NS : now);
    }

    ResultRun::~ResultRun()
    {
        Runs::all().end(d_id);
        if (d_start == WITH_THE_PROCESS)
            Runs::all().letTheLastCommitPass();
    }

    FileIdentity FileIdentity::of(const std::string &name)
    {
        FileIdentity id;
        struct stat st;
        if (::lstat(name.c_str(), &st) != 0)
            return id;
        id.exists = true;
        id.device = st.st_dev;
        id.inode = st.st_ino;
        id.changed_ns = (long long)st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec;
        id.mode = st.st_mode;
        return id;
    }

    PartialFile::~PartialFile()
    {
        if (d_fd >= 0)
            ::close(d_fd);
        if (d_created && !d_done)
            ::unlink(d_partial.c_str());
        unlock();
    }

    void PartialFile::unlock()
    {
        if (d_lock_fd >= 0)
            ::close(d_lock_fd);
        d_lock_fd = -1;
    }

    bool PartialFile::failWith(int err, std::string what)
    {
        if (d_errno == 0)
        {
            d_errno = err != 0 ? err : EIO;
            d_error = std::move(what);
        }
        return false;
    }

    bool PartialFile::open(const std::string &name, const PartialFileOptions &options)
    {
        d_name = name;
        d_options = options;
        d_found_at_open = FileIdentity::of(name);
        const mode_t mode = options.owner_only ? 0600 : 0666;
        d_partial = partialName(name, "");
        d_fd = createLockedNew(d_partial, mode);
        bool plain_taken = false;
        if (d_fd < 0 && errno == EEXIST)
        {
            plain_taken = true;
            errno = EEXIST;
            for (int attempt = 0; attempt < 100 && d_fd < 0 && errno == EEXIST; attempt++)
            {
                d_partial = partialName(name, randomTag());
                d_fd = createLockedNew(d_partial, mode);
            }
        }
        if (d_fd < 0)
        {
            const int err = errno;
            return failWith(err, "cannot write " + d_partial + ": " + std::strerror(err));
        }
        d_created = true;
        struct stat own;
        if (::fstat(d_fd, &own) == 0)
            d_device = own.st_dev, d_inode = own.st_ino;
        // The lock (taken as it was made) is held while this file is written and until it has
        // its final name: a run that finds it knows it is no leftover. Where the file system
        // has no locks, leftovers are only reported less surely.
        d_lock_fd = ::fcntl(d_fd, F_DUPFD_CLOEXEC, 0);
        // Unfinished until a commit gives it its name or keeps it whole (see UNFINISHED_MARK).
        ::fsetxattr(d_fd, UNFINISHED_MARK, "", 0, 0);
        // Looked for once this file is locked, so it is never taken for a leftover itself.
        reportLeftovers(name, plain_taken);
        // The file it replaces keeps who may read it (a private product stays private). Where
        // the bits cannot be set (a file system without them), the file is still written.
        if (S_ISREG(d_found_at_open.mode))
            ::fchmod(d_fd, d_found_at_open.mode & (options.owner_only ? 0700 : 0777));
        return true;
    }

    bool PartialFile::write(const void *data, size_t size)
    {
        if (d_fd < 0 || d_errno != 0)
            return false;
        const char *p = (const char *)data;
        while (size > 0)
        {
            ssize_t n = ::write(d_fd, p, size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
            {
                const int err = n < 0 ? errno : ENOSPC;
                return failWith(err, "cannot write " + d_partial + ": " + std::strerror(err));
            }
            p += n;
            size -= (size_t)n;
            d_written += (size_t)n;
        }
        return true;
    }

    bool PartialFile::close()
    {
        if (d_fd < 0)
            return d_errno == 0;
        if (d_options.sync && d_errno == 0 && ::fsync(d_fd) != 0)
        {
            const int err = errno;
            failWith(err, "cannot write " + d_partial + ": " + std::strerror(err));
        }
        // A network file system may report a failed write only here.
        const int result = ::close(d_fd);
        d_fd = -1;
        if (result != 0 && errno != EINTR)
        {
            const int err = errno;
            return failWith(err, "cannot write " + d_partial + ": " + std::strerror(err));
        }
        return d_errno == 0;
    }

    bool PartialFile::renameInto(const std::string &name, bool replace)
    {
        // Under its name it is a result like any other, whoever later copies it.
        if (d_lock_fd >= 0)
            ::fremovexattr(d_lock_fd, UNFINISHED_MARK);
        else
            ::lremovexattr(d_partial.c_str(), UNFINISHED_MARK);
        markRun(d_lock_fd);
        if ((replace ? std::rename(d_partial.c_str(), name.c_str()) : renameNoReplace(d_partial, name)) == 0)
        {
            d_done = true;
            d_committed = name;
            d_took_a_free_name = !replace;
            unlock();
            Runs::all().noteCommitted(name, d_device, d_inode);
            return true;
        }
        return false;
    }

    namespace
    {
        // Whether a rename over the file there failed because that file is not this one's to
        // replace (another user's, in a folder that lets only a file's owner replace it; a
        // mount point; a program running), not because the disk failed (EIO, ENOSPC, EDQUOT,
        // EROFS...): the folder still takes this file under a name of its own. A folder under
        // the name never comes to a rename of a result (see commit), and fails a document's,
        // whoever owns it (see failedRename).
        bool refusedToReplace(int err)
        {
            switch (err)
            {
            case EPERM:
            case EACCES:
            case EBUSY:
            case ETXTBSY:
                return true;
            default:
                return false;
            }
        }
    } // namespace

    bool PartialFile::failedRename(int err, const std::string &name)
    {
        // A folder under the name is the reason, whoever owns it: a sticky folder refuses
        // another user's name before the system looks at what the name holds.
        struct stat there;
        if (refusedToReplace(err) && ::lstat(name.c_str(), &there) == 0 && S_ISDIR(there.st_mode))
            err = EISDIR;
        return failWith(err, "Could not rename " + d_partial + " to " + name + ": " + std::strerror(err));
    }


    KeptName PartialFile::whyKept(const std::string &name, const FileIdentity &now, const FolderSave *save) const
    {
        // Opened for another name, nothing is known of what held this one then. A pipe, a
        // device or a socket is no earlier result: it is never replaced. What this process
        // committed there is its own to replace, whenever it was.
        Runs &runs = Runs::all();
        const bool unchanged = name == d_name && now == d_found_at_open;
        const bool earlier = unchanged && !runs.committedSinceARunBegan(name, now);
        const char *in_the_way = notAResult(name);
        // Within a save of several files, what another save may name is kept, whoever wrote it.
        const bool kept_for_the_save = save != nullptr && in_the_way == nullptr && save->keeps(now);
        if (!now.exists || (in_the_way == nullptr && !kept_for_the_save && (runs.committedHere(now) || earlier)))
            return KeptName::NONE;
        if (in_the_way != nullptr)
            return KeptName::NOT_A_FILE;
        if (kept_for_the_save)
            return save->d_beside_another ? KeptName::ANOTHER_SAVE_UNDER_WAY : KeptName::SAVED_SINCE_THE_SAVE_BEGAN;
        if (unchanged)
            return KeptName::CHANGED_SINCE_A_RUN_BEGAN;
        if (name == d_name && d_found_at_open.exists && now.device == d_found_at_open.device && now.inode == d_found_at_open.inode)
            return KeptName::CHANGED_MEANWHILE; // the same file, touched or written in place
        return KeptName::TAKEN_MEANWHILE;
    }

    bool PartialFile::commit(const std::string &name)
    {
        if (!d_created || !close())
            return false;
        d_whole = true;
        FolderSave *save = FolderSave::joinedFor(name);
        if (save != nullptr && !save->settled())
        {
            save->wait(*this, name, KeptWording::IMAGE);
            return true;
        }
        if (save != nullptr && save->nameFor(name) != name)
            return commitNumbered(name, save->nameFor(name), *save);
        return commitHere(name, save);
    }

    bool PartialFile::commitHere(const std::string &name, const FolderSave *save)
    {
        const FileIdentity now = FileIdentity::of(name);
        d_kept = whyKept(name, now, save);
        if (d_kept == KeptName::NONE)
        {
            if (renameInto(name, now.exists))
                return true;
            const int err = errno;
            if (!now.exists && err == EEXIST)
                d_kept = KeptName::TAKEN_MEANWHILE; // in the moment between the look and the rename: by another run
            else if (err == EISDIR && notAResult(name) != nullptr)
                d_kept = KeptName::NOT_A_FILE; // a folder made in that moment, kept as one found before
            else if (now.exists && refusedToReplace(err) && !S_ISDIR(now.mode))
            {
                d_kept = KeptName::NOT_ITS_TO_REPLACE;
                d_kept_because = err;
            }
            else
                return failedRename(err, name);
        }
        const std::string extension = std::filesystem::path(name).extension().string();
        if (commitFirstFree(name.substr(0, name.size() - extension.size()), extension))
            return true;
        // Each failure of commitFirstFree begins so.
        const std::string renaming = "Could not rename " + d_partial + " to ";
        if (d_kept == KeptName::NOT_ITS_TO_REPLACE && d_error.compare(0, renaming.size(), renaming) == 0)
            d_error = renaming + name + " (" + std::strerror(d_kept_because) + "), nor to " + d_error.substr(renaming.size());
        return false;
    }

    bool PartialFile::commitNumbered(const std::string &name, const std::string &numbered, const FolderSave &save)
    {
        // Told by what is under its own name when that is what is kept.
        const KeptName own = whyKept(name, FileIdentity::of(name), &save);
        if (anotherWritersFile(own))
            d_kept = own;
        else
        {
            d_kept = KeptName::NUMBERED_WITH_ITS_SAVE;
            d_save_numbered_because = save.d_numbered_because;
            d_save_numbered_beside = save.d_kept_name;
        }
        if (renameInto(numbered, false))
            return true;
        if (const int err = errno; err != EEXIST)
            return failedRename(err, numbered);
        const std::string extension = std::filesystem::path(name).extension().string();
        return commitFirstFree(name.substr(0, name.size() - extension.size()), extension);
    }

    void PartialFile::handOverTo(PartialFile &to, const std::string &name)
    {
        to.d_name = d_name;
        to.d_partial = d_partial;
        to.d_found_at_open = d_found_at_open;
        to.d_device = d_device;
        to.d_inode = d_inode;
        to.d_options = d_options;
        to.d_written = d_written;
        to.d_created = d_created;
        to.d_whole = d_whole;
        // Its lock goes with it: it is no leftover while it waits.
        to.d_lock_fd = d_lock_fd;
        d_lock_fd = -1;
        d_done = true;
        d_committed = name;
    }

    bool PartialFile::commitReplacing(const std::string &name)
    {
        if (!d_created || !close())
            return false;
        d_whole = true;
        // Whatever a document replaces, it is not what somebody reads from or the system's own.
        // A document's name is how it is found: one that may not take it fails, with the
        // reason, rather than go under another.
        if (const char *kind = notAFile(name))
            return failWith(EEXIST, "Could not write " + name + ": it is " + kind + ", not a file");
        FolderSave *save = FolderSave::joinedFor(name);
        if (save != nullptr)
        {
            // A document is found by its name, and is one with the files it names: they take
            // their names with it, if they have not yet.
            save->settle({name});
            if (const std::string numbered = save->nameFor(name); numbered != name)
                return commitNumbered(name, numbered, *save);
            // Noted before it takes its name: a process finding the save killed then knows
            // whether it had.
            if (!save->noteToCome(*this, name))
            {
                const int err = errno;
                return failWith(err, "Could not note " + name + " in the journal of its save: " + std::strerror(err));
            }
            // What another save may name is kept, and so is a file that takes the name while
            // this one looks: a free name is taken without replacing.
            const FileIdentity now = FileIdentity::of(name);
            const bool kept = !isDirectory(name) && save->keeps(now);
            if (kept)
                d_kept = save->d_beside_another ? KeptName::ANOTHER_SAVE_UNDER_WAY : KeptName::SAVED_SINCE_THE_SAVE_BEGAN;
            else if (!now.exists)
            {
                if (renameInto(name, false))
                {
                    save->committedToCome(name);
                    return true;
                }
                if (const int err = errno; err != EEXIST)
                    return failedRename(err, name);
                d_kept = KeptName::TAKEN_MEANWHILE;
            }
            if (d_kept != KeptName::NONE)
            {
                const std::string extension = std::filesystem::path(name).extension().string();
                if (!commitFirstFree(name.substr(0, name.size() - extension.size()), extension))
                    return false;
                save->committedToCome(name);
                return true;
            }
        }
        if (renameInto(name, true))
        {
            if (save != nullptr)
                save->committedToCome(name);
            return true;
        }
        const int err = errno;
        return failedRename(err, name);
    }

    bool PartialFile::commitFirstFree(const std::string &base, const std::string &extension)
    {
        if (!d_created || !close())
            return false;
        d_whole = true;
        // A name another writer takes between the look and the rename fails the rename, and the
        // next free one is looked for.
        const int ATTEMPTS = 1000;
        try
        {
            for (int attempt = 0; attempt < ATTEMPTS; attempt++)
            {
                const std::string candidate = firstFreeName(base, extension);
                if (renameInto(candidate, false))
                    return true;
                if (const int err = errno; err != EEXIST)
                    return failedRename(err, candidate);
            }
        }
        catch (const std::exception &e)
        {
            return failWith(EEXIST, "Could not rename " + d_partial + " to a free name: " + reasonOf(e));
        }
        return failWith(EEXIST, "Could not rename " + d_partial + " to a free name beside " + base + extension + ": other writers took each free one first, " +
                                    std::to_string(ATTEMPTS) + " times");
    }

    CommittedFile PartialFile::committed_file() const
    {
        if (d_committed.empty())
            return {};
        return {d_committed, d_device, d_inode, d_took_a_free_name, d_kept};
    }

    bool withdrawCommitted(const CommittedFile &file, std::string &why_not)
    {
        why_not.clear();
        if (file.name.empty())
        {
            why_not = "nothing was committed";
            return false;
        }
        // The system removes by name alone: a file another writer puts there between this look
        // and the removal would go instead, a moment no longer than the two calls.
        const FileIdentity there = FileIdentity::of(file.name);
        if (!there.exists || there.device != file.device || there.inode != file.inode)
        {
            why_not = there.exists ? "another file holds its name now" : std::string(std::strerror(ENOENT));
            return false;
        }
        if (::unlink(file.name.c_str()) != 0)
        {
            why_not = std::strerror(errno);
            return false;
        }
        Runs::all().forget(file.device, file.inode);
        return true;
    }

    void PartialFile::keep()
    {
        close();
        // A whole file that could not take its name says so to the runs that find it, which
        // would otherwise take it for the partial file of a run that never finished.
        if (d_whole && d_created && !d_done)
        {
            const std::string meant = std::filesystem::path(d_name).filename().string();
            if (d_lock_fd >= 0)
            {
                ::fremovexattr(d_lock_fd, UNFINISHED_MARK);
                ::fsetxattr(d_lock_fd, FINISHED_MARK, meant.data(), meant.size(), 0);
            }
            else
            {
                ::lremovexattr(d_partial.c_str(), UNFINISHED_MARK);
                ::lsetxattr(d_partial.c_str(), FINISHED_MARK, meant.data(), meant.size(), 0);
            }
        }
        d_done = true;
        unlock(); // left for the user: a later run reports it
    }

    void PartialFile::discard()
    {
        close();
        if (d_created && !d_done)
            ::unlink(d_partial.c_str());
        d_done = true;
        unlock();
    }

    namespace
    {
        // What was written stays under the partial name: a full disk must not take the frames
        // already decoded with it, and the final name still only ever holds a whole result.
        [[noreturn]] void failWith(PartialFile &file, const std::string &what)
        {
            file.close();
            if (file.written() > 0)
            {
                file.keep();
                throw TESSARY_ERROR(what + " (what was written is kept in " + file.partial() + ")");
            }
            file.discard();
            throw TESSARY_ERROR(what);
        }
    } // namespace

    const char *notAFile(const std::string &name)
    {
        struct stat st;
        if (::lstat(name.c_str(), &st) != 0)
            return nullptr;
        if (S_ISFIFO(st.st_mode))
            return "a named pipe";
        if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
            return "a device";
        if (S_ISSOCK(st.st_mode))
            return "a socket";
        return nullptr;
    }

    const char *notAResult(const std::string &name)
    {
        if (const char *kind = notAFile(name))
            return kind;
        return isDirectory(name) ? "a folder" : nullptr;
    }

    void openResult(PartialFile &file, const std::string &name)
    {
        if (!file.open(name))
            throw TESSARY_ERROR("Could not create " + name + ": " + std::strerror(file.error_number()));
    }

    void writeResult(PartialFile &file, const std::string &name, const void *data, size_t size)
    {
        if (!file.is_open())
            return;
        if (!file.write(data, size))
            failWith(file, "Could not write " + name + ": " + std::strerror(file.error_number()));
    }

    std::string whyItTookAnotherName(const PartialFile &file, const std::string &name, KeptWording wording)
    {
        const KeptName kept = file.kept();
        const std::string &taken = file.committed();
        if (kept == KeptName::NONE || taken.empty() || taken == name)
            return "";
        const bool run = wording == KeptWording::RESULT;
        const std::string self = wording == KeptWording::IMAGE ? "this image" : wording == KeptWording::DOCUMENT ? "this file" : "this run's result";
        // What is under `there`, kept, as `kind` tells.
        auto keptThere = [&](const std::string &there, KeptName kind) -> std::string {
            switch (kind)
            {
            case KeptName::NOT_ITS_TO_REPLACE:
                return there + " may not be replaced (" + std::strerror(file.kept_because()) + ")";
            case KeptName::CHANGED_SINCE_A_RUN_BEGAN:
                return there + " changed after this run began";
            case KeptName::SAVED_SINCE_THE_SAVE_BEGAN:
                return there + " was saved by another writer after this save began";
            case KeptName::ANOTHER_SAVE_UNDER_WAY:
                return there + " may be part of another save into its folder, under way as this one began";
            case KeptName::CHANGED_MEANWHILE:
                return there + (run ? " changed after this run began" : " changed while " + self + " was written");
            default:
                return there + (run ? " was written by another run while this one ran" : " was saved by another writer while " + self + " was written");
            }
        };
        const std::string is_taken = ": " + self + " is " + taken;
        if (kept == KeptName::NUMBERED_WITH_ITS_SAVE)
        {
            const std::string &beside = file.save_numbered_beside();
            const std::string why = beside.empty() ? "another save into its folder was under way as this one began"
                                                   : keptThere(beside, file.save_numbered_because()) + ", and is kept";
            return name + " takes the number of the other files of its save, as " + why + is_taken;
        }
        if (const char *kind = notAResult(name))
            return name + " is " + kind + ", not a file, and is kept" + is_taken;
        return keptThere(name, kept) + ", and is kept" + is_taken;
    }

    std::string commitResult(PartialFile &file, const std::string &name)
    {
        if (!file.is_open())
            return name;
        if (!file.close())
            failWith(file, "Could not write " + name + ": " + std::strerror(file.error_number()));
        const FileIdentity before = FileIdentity::of(name);
        const bool earlier_result = before.exists && !Runs::all().committedHere(before);
        if (!file.commit(name))
        {
            file.keep(); // whole, only not under its name
            throw TESSARY_ERROR(file.error() + " (the finished result is kept in " + file.partial() + ")");
        }
        if (const std::string why = whyItTookAnotherName(file, name, KeptWording::RESULT); !why.empty())
        {
            logger->warn("%s", why.c_str());
            if (file.kept() == KeptName::CHANGED_SINCE_A_RUN_BEGAN && notAResult(name) == nullptr && runMarkOf(name) == RunMark::NONE_KEPT_HERE)
                logger->warn("The file system of %s keeps no mark of the command that wrote a result, so a result an earlier command of the same "
                             "shell wrote there while this process was started is kept too",
                             name.c_str());
        }
        else if (file.committed() == name && earlier_result)
            logger->warn("Replacing %s, the result of an earlier run", name.c_str());
        return file.committed();
    }

    std::string writeFileAtomically(const std::string &path, const std::string &bytes, bool private_file)
    {
        PartialFile file;
        PartialFileOptions options;
        options.owner_only = private_file;
        options.sync = true;
        if (!file.open(path, options))
            throw TESSARY_ERROR("Could not write " + path + ": " + std::strerror(file.error_number()));
        if (!file.write(bytes.data(), bytes.size()) || !file.close())
        {
            file.discard();
            throw TESSARY_ERROR("Could not write " + path + ": " + std::strerror(file.error_number()));
        }
        if (!file.commitReplacing(path))
        {
            file.discard();
            throw TESSARY_ERROR(file.error());
        }
        if (const std::string why = whyItTookAnotherName(file, path, KeptWording::DOCUMENT); !why.empty())
            logger->warn("%s", why.c_str());
        return file.committed();
    }

    std::string firstFreeName(const std::string &base, const std::string &extension, const std::function<bool(const std::string &)> &taken,
                              Numbering numbering)
    {
        auto in_use = [&](const std::string &candidate) {
            if (taken)
                return taken(candidate);
            struct stat st;
            return ::lstat(candidate.c_str(), &st) == 0;
        };
        // A numbered name is shortened where it would be longer than the folder allows: the
        // name asked for may be as long as that.
        std::string path = base + extension;
        for (int n = numbering.first; in_use(path); n++)
        {
            if (n - numbering.first >= MOST_NUMBERED_NAMES)
                throw TESSARY_ERROR("No free name beside " + base + extension + ": it and the " + std::to_string(MOST_NUMBERED_NAMES) +
                                    " numbered names after it are all taken");
            path = fitName(base, numbering.separator + std::to_string(n) + extension);
        }
        return path;
    }

    int createFirstFree(const std::string &base, const std::string &extension, std::string &chosen, Numbering numbering)
    {
        // Each attempt lost a free name to another writer between the look and the creation.
        const int ATTEMPTS = 1000;
        for (int attempt = 0; attempt < ATTEMPTS; attempt++)
        {
            const std::string candidate = firstFreeName(base, extension, nullptr, numbering);
            const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd >= 0)
            {
                chosen = candidate;
                return fd;
            }
            if (errno != EEXIST)
                return -1;
        }
        throw TESSARY_ERROR("No free name beside " + base + extension + ": other writers took each free one first, " + std::to_string(ATTEMPTS) +
                            " times");
    }
} // namespace corvane
