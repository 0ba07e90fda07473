#pragma once

// Results (frames, soft symbols, images) and documents (settings, flowgraphs, products) are
// written under a partial name of their own beside their name and take that name only once
// complete: a file under a result's name is always whole, whatever stopped a run, and two runs
// writing the same result never write into each other's file. Every write and the close are
// checked.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <sys/types.h>

namespace corvane
{
    // What holds a name, looked at without following a link.
    struct FileIdentity
    {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        long long changed_ns = 0; // the change time: a rename sets it, and nobody can set it back
        mode_t mode = 0;
        bool operator==(const FileIdentity &) const = default;
        static FileIdentity of(const std::string &name);
    };

    // A run that produces results into one folder: an offline pipeline run, a live run, a
    // station's pass, a command of the command-line program. Another program may commit a
    // result of the same name into that folder after this run began, even before this run
    // opens its own partial file (a second program started a moment after the first). While
    // this object lives, PartialFile::commit keeps every file under the folder that was
    // committed (or otherwise changed) after the earliest of this process's runs covering it
    // began, unless this process committed it itself: the result takes a numbered name beside
    // it. A run saving a result again still replaces its own earlier file. Outside every run
    // (a save from the explorer), only what took the name or changed while the partial file
    // was written is kept.
    class ResultRun
    {
    public:
        enum Start
        {
            NOW,
            // With this process, from the moment it was started (see processStartStamp): a
            // command of the command-line program, whose results are judged from before the
            // time it takes to start, however long the system took to run it. Such a run,
            // as it ends, lets the clock pass its last commit by as much as a start is rounded
            // down (a few hundredths of a second at most): the next command, started once
            // this one has ended, takes that result for an earlier run's, and replaces it.
            // A process may have run other programs before it became this one (a shell runs
            // the last command of "a; b" in its own process, started before a): which of
            // their results it replaces, and which it keeps, is the table beside runMarkOf
            // (result_file.cpp).
            WITH_THE_PROCESS,
        };
        // A run into `folder` (its subfolders included).
        explicit ResultRun(const std::string &folder, Start start = NOW);
        ~ResultRun();
        ResultRun(const ResultRun &) = delete;
        ResultRun &operator=(const ResultRun &) = delete;

    private:
        unsigned long long d_id = 0;
        Start d_start;
    };

    // Why a committed file did not take the name it was written for (see PartialFile::commit).
    enum class KeptName
    {
        NONE, // it took the name
        NOT_A_FILE, // a named pipe, a device, a socket or a folder is there (see notAResult)
        TAKEN_MEANWHILE, // another file took the name while this one was written
        CHANGED_MEANWHILE, // the file there changed while this one was written (a write in place, a touch, a chmod)
        CHANGED_SINCE_A_RUN_BEGAN, // the file there was committed or changed after a run into its folder began
        // The system would not let it replace the file there (another user's file, in a folder
        // that lets only a file's owner replace it), for the reason PartialFile::kept_because
        // tells.
        NOT_ITS_TO_REPLACE,
        SAVED_SINCE_THE_SAVE_BEGAN, // another writer's file, committed after this one's FolderSave began
        ANOTHER_SAVE_UNDER_WAY, // another save into the folder was under way as this one's FolderSave began
        // Its name was free to take, but the FolderSave it belongs to numbered all its files
        // together, for the reason PartialFile::numbered_with_its_save tells.
        NUMBERED_WITH_ITS_SAVE,
    };

    // A file a commit gave its name, as withdrawCommitted finds it again.
    struct CommittedFile
    {
        std::string name; // empty: nothing was committed
        dev_t device = 0;
        ino_t inode = 0;
        // No file held the name when this one took it: nothing but its writer knows of it, and
        // taking it back loses nothing.
        bool new_name = false;
        // Why it took another name than the one it was written for (NONE: it took that name).
        KeptName kept = KeptName::NONE;
    };

    // What a file that took another name is to the user, in whyItTookAnotherName.
    enum class KeptWording
    {
        RESULT,   // "this run's result", of a run
        IMAGE,    // "this image", of any writer of images
        DOCUMENT, // "this file", of a document
    };

    class PartialFile;

    // A save of files that belong together into one folder: a product's channel images and the
    // "product.cbor" that names them. Other saves into the same folder may run at the same time
    // (two scripts, two threads), and each must end with a product file naming only files it
    // wrote itself. So what a thread that joined the save (Joined) commits directly into the
    // folder waits, whole, under its partial name, until settle() gives every such file its
    // name at once, together with the names still to come (the product file): the names asked
    // for, or, when another writer's file must be kept under any of them, one number for all
    // ("ch0_2.png", "ch1_2.png", "product_2.cbor"), which no file of the folder and no other
    // save holds. Kept is a file another writer committed or changed after this save began, and
    // every file, when another save into the folder was under way as this one began: that one
    // gives its files their names later. What the folder held before, from a save or a run that
    // has ended, is replaced as ever. The other rules of PartialFile::commit hold for each file
    // too: one that finds no file under its name (a folder, a named pipe), or a file it may not
    // replace, alone takes a numbered name.
    //
    // A save that replaces earlier files with more than one of its own sets them aside first,
    // under hidden names (".ch0.png.replaced-by-save-<tag>"), the product file first, after
    // noting them and its own files in a hidden journal (".tessary-save-journal") that it holds
    // locked: the files it replaces leave their names before any of its own takes one, so no
    // product file ever names a mix. Once its last file to come has its name, the files set
    // aside are removed, as a replacement removes them. A save that fails before puts them
    // back; one that is killed leaves them, and the next save into the folder, or the next
    // load of a product from it, finds the journal unlocked and puts them back (removing the
    // killed save's files that took a name), or removes them when that save had given all its
    // files their names. Where the folder cannot be locked, earlier files are replaced in place.
    class FolderSave
    {
    public:
        explicit FolderSave(const std::string &folder);
        // Files still waiting are removed.
        ~FolderSave();
        FolderSave(const FolderSave &) = delete;
        FolderSave &operator=(const FolderSave &) = delete;

        // While it lives, the calling thread's commits into the save's folder are the save's.
        class Joined
        {
        public:
            explicit Joined(FolderSave &save);
            ~Joined();
            Joined(const Joined &) = delete;
            Joined &operator=(const Joined &) = delete;

        private:
            FolderSave *d_outer;
        };

        // The save the calling thread joined, when `name` lies directly in its folder.
        static FolderSave *joinedFor(const std::string &name);

        // Gives each file waiting its name (logging one that took another, and why), and chooses
        // those of `to_come`, paths in the folder of the documents the save commits from now on
        // (PartialFile::commitReplacing: its product file), and of `free_too`, names without a
        // file (an empty channel), which the number must find free too. A file that cannot take
        // a name is removed, and settledFor() tells why. Once only: later calls do nothing.
        void settle(const std::vector<std::string> &to_come = {}, const std::vector<std::string> &free_too = {});
        bool settled() const;
        // What the file that waited for `name` became: the file committed, or why none was.
        struct Settled
        {
            CommittedFile file; // an empty name when it took none
            std::string error;  // why it took none
        };
        Settled settledFor(const std::string &name) const;
        // The name `name` takes in this save, once settled: numbered with the save's files.
        std::string nameFor(const std::string &name) const;

    private:
        friend class PartialFile;
        // Whether the file found under a name of the folder is another writer's, to keep.
        bool keeps(const FileIdentity &found) const;
        // Takes the committed file of `name` to wait for settle().
        void wait(PartialFile &file, const std::string &name, KeptWording wording);
        // The first number every one of `names` is free under, held for this save; throws when
        // none is.
        int chooseNumber(const std::vector<std::string> &names);
        // Sets aside what the save's files will replace, once its journal notes it (see the
        // class); false, with nothing moved, when it cannot.
        bool setAside(const std::vector<std::string> &to_come);
        // For a document to come that `file` commits as `name`: notes it in the journal before
        // it takes its name (false when it cannot), and, once it has, finishes the save when it
        // was the last.
        bool noteToCome(const PartialFile &file, const std::string &name);
        void committedToCome(const std::string &name);
        // Ends the journal: the files set aside removed (`replaced`) or put back.
        void endJournal(bool replaced);

        struct Journal;
        std::unique_ptr<Journal> d_journal; // while the save has files set aside

        struct Waiting;
        std::string d_folder;
        long long d_began_ns = 0;
        int d_lock_fd = -1;
        bool d_beside_another = false;
        mutable std::mutex d_mtx;
        std::vector<std::unique_ptr<Waiting>> d_waiting;
        bool d_settled = false;
        int d_number = 0; // 0: the names asked for
        KeptName d_numbered_because = KeptName::NONE;
        std::string d_kept_name; // the file kept, that numbered the save (empty: another save under way)
    };

    // Finishes, in `folder`, what a save killed as it replaced files there left (see
    // FolderSave): the files it set aside back under their names, or, when it had given all
    // its own files their names, removed. Nothing is done while that save, or another process
    // finishing it, still holds its journal.
    void finishInterruptedSave(const std::string &folder);

    // Removes `file` again while its name still holds that file (one put there since is
    // another writer's, and stays): a save of several files that failed after some were
    // committed takes back those of a new name. False, with why_not set, when it did not.
    bool withdrawCommitted(const CommittedFile &file, std::string &why_not);

    // The earliest change time (as FileIdentity::changed_ns) that a file changed after process
    // `pid` (0: this process) was started can carry: the start the kernel noted, rounded down
    // to its clock ticks (never later than the true start), less two steps of the coarse clock
    // the kernel stamps change times from (which stands up to that far behind while the
    // kernel's ticks come on time). -1 when the process's /proc entry cannot be read or
    // understood.
    long long processStartStamp(pid_t pid = 0);

    // How a partial file is made.
    struct PartialFileOptions
    {
        // Readable and writable by its owner only (settings holding passwords), whatever the
        // file it replaces allowed.
        bool owner_only = false;
        // Stored on the disk before it takes its name, so a power cut leaves the earlier file
        // rather than an empty one under the name (documents a user cannot make again).
        bool sync = false;
    };

    // A result's file while it is written. The partial file is created new, "<name>.part" or,
    // when something is already there (another run's partial file, a leftover, a link, a
    // folder, a named pipe, a socket, a device), "<name>.<random>.part": nothing found in its
    // place is ever followed, reused or removed, and only a file is opened (to tell whether a
    // run left it). A partial file that another run left behind (killed, stopped by Ctrl-C,
    // or ended by a failure) is reported once, with its age and what it holds: the bytes that
    // run made before it stopped, for the user to keep or delete, nothing, for the user to
    // delete, or, when it holds a finished result that could not take its name (see keep), that
    // result, to rename; one that a running writer still holds is not. A partial name longer than the folder allows is
    // shortened. The partial file takes the permission bits of the file it is to replace. A
    // partial file neither committed nor kept is removed when the object goes.
    class PartialFile
    {
    public:
        PartialFile() = default;
        ~PartialFile();
        PartialFile(const PartialFile &) = delete;
        PartialFile &operator=(const PartialFile &) = delete;

        // Creates the partial file of `name`; false, with the reason in error(), when it cannot.
        bool open(const std::string &name, const PartialFileOptions &options = {});
        bool is_open() const { return d_fd >= 0; }
        // True once a write, the close (or the sync before it) or the rename failed.
        bool fail() const { return d_errno != 0; }

        const std::string &partial() const { return d_partial; }
        int fd() const { return d_fd; }
        size_t written() const { return d_written; }

        // Appends all `size` bytes; false when the system took fewer.
        bool write(const void *data, size_t size);
        // Closes the file (synced first when the options ask); false when its last bytes could
        // not be stored.
        bool close();
        // Closes the file and gives it the name `name`. The result of an earlier, finished run
        // there is replaced, and so is a file this process committed there itself (a run
        // saving a result again). Another run's result is not: one that took the name while
        // this file was written, or, under the folder of a ResultRun, one committed after that
        // run began; nor is a file changed meanwhile (touched, its permissions changed). Nor is
        // a named pipe, a device, a socket or a folder (see notAResult), nor a file the system
        // will not let this one replace (another user's, in a folder that lets only a file's
        // owner replace it), as long as the disk did not fail. This file then takes the first
        // free numbered name beside it ("x_2.png"); committed() tells which, and kept() why.
        // Directly in the folder of a FolderSave the calling thread joined, the file instead
        // waits, whole, for the save to settle (committed() tells the name asked for, and
        // FolderSave::settledFor the one it took); once the save settled, it takes the name
        // the save chose for it.
        bool commit(const std::string &name);
        // Closes the file and gives it `name`, replacing whatever is there but a pipe, a
        // device or a socket (see notAFile), which fail it: for documents and caches, whose
        // latest save is the one to keep. They are found by their name, so one that may not
        // take it fails with the system's reason rather than go under another name. Only in a
        // FolderSave the calling thread joined is it given the save's number, or a numbered name
        // when the save keeps the file there (the save settles first, with this name to come).
        bool commitReplacing(const std::string &name);
        // Closes the file and gives it the first free name of `base` + `extension`, `base`_2 +
        // `extension`, ... (see firstFreeName): nothing is ever replaced, and a name another
        // writer takes at the same moment makes this one go on to the next.
        bool commitFirstFree(const std::string &base, const std::string &extension);
        // The name the file took, once committed.
        const std::string &committed() const { return d_committed; }
        // The file committed, for withdrawCommitted; an empty name before a commit.
        CommittedFile committed_file() const;
        // Why commit() gave it another name than the one asked for.
        KeptName kept() const { return d_kept; }
        // The system's reason (an error number) for KeptName::NOT_ITS_TO_REPLACE.
        int kept_because() const { return d_kept_because; }
        // For KeptName::NUMBERED_WITH_ITS_SAVE: why the save numbered its files
        // (SAVED_SINCE_THE_SAVE_BEGAN and the like, or ANOTHER_SAVE_UNDER_WAY), and the file
        // kept that made it (empty for ANOTHER_SAVE_UNDER_WAY).
        KeptName save_numbered_because() const { return d_save_numbered_because; }
        const std::string &save_numbered_beside() const { return d_save_numbered_beside; }
        // Closes the file and leaves it under its partial name. A whole file a commit could
        // not give a name is marked so: the runs that find it call it a finished result, not
        // the partial file of a run that never finished.
        void keep();
        // Closes the file and removes it.
        void discard();

        // The first failure: "cannot write <partial>: <reason>", or the rename that failed.
        const std::string &error() const { return d_error; }
        // Its system error number.
        int error_number() const { return d_errno; }

    private:
        friend class FolderSave;
        bool failWith(int err, std::string what);
        // commit() outside a save's wait: gives the closed file `name`, or a numbered one.
        bool commitHere(const std::string &name, const FolderSave *save);
        // Why the file may not take `name`, which holds `now` (NONE: it may, replacing that),
        // in `save` (or none).
        KeptName whyKept(const std::string &name, const FileIdentity &now, const FolderSave *save) const;
        // Gives the closed file `numbered`, the name `save` chose for `name`, taking no other
        // file's name: the next free one beside `name` when another writer took it first.
        bool commitNumbered(const std::string &name, const std::string &numbered, const FolderSave &save);
        // Moves the closed, whole file to `to`, where it waits to be committed as `name`; this
        // object then tells `name` as committed.
        void handOverTo(PartialFile &to, const std::string &name);
        // Fails with "Could not rename <partial> to <name>: <reason>".
        bool failedRename(int err, const std::string &name);

        // Gives the closed file `name` (unless that is taken, without `replace`: errno EEXIST);
        // false, with errno, when the system refuses.
        bool renameInto(const std::string &name, bool replace);
        // Lets the writer's lock go: the file has its final name, or is left or gone.
        void unlock();

        std::string d_name, d_partial, d_error, d_committed;
        FileIdentity d_found_at_open;
        dev_t d_device = 0; // of the partial file, which keeps them once committed
        ino_t d_inode = 0;
        PartialFileOptions d_options;
        KeptName d_kept = KeptName::NONE;
        int d_kept_because = 0;
        KeptName d_save_numbered_because = KeptName::NONE;
        std::string d_save_numbered_beside;
        int d_fd = -1;
        // A second descriptor of the partial file, holding its lock from before the file has
        // its name until it has its final one (or is kept or removed): closing d_fd, which
        // must come before the rename, would let the lock go while the partial name stands.
        int d_lock_fd = -1;
        int d_errno = 0;
        size_t d_written = 0;
        bool d_created = false, d_done = false;
        bool d_took_a_free_name = false; // committed by a rename that replaced nothing
        bool d_whole = false; // closed with every byte stored, for a commit
    };

    // What `name` is when it is something no result or document replaces, found there without
    // following a link: "a named pipe", "a device" or "a socket" (somebody reads it, or it is
    // the system's own, as /dev/null is); nullptr for a file, a link, a folder or nothing.
    const char *notAFile(const std::string &name);
    // What `name` is when it is something no result replaces: what notAFile() names, or "a
    // folder" (somebody's own, made under the name of a result). A document (commitReplacing)
    // still fails on a folder: it is found by its name.
    const char *notAResult(const std::string &name);

    // Opens `file` as the partial file of `name`; throws "Could not create <name>: <reason>".
    void openResult(PartialFile &file, const std::string &name);

    // Appends `size` bytes; on failure throws "Could not write <name>: <reason>", keeping
    // what was written under the partial name (and saying so) rather than losing it.
    void writeResult(PartialFile &file, const std::string &name, const void *data, size_t size);

    // Closes the file and gives it its name (see PartialFile::commit), with a warning when that
    // replaces the result of an earlier run and another when it took a numbered name (see
    // whyItTookAnotherName). Returns the name the result took, which is the one to report and
    // to hand on. Throws when the data cannot be completed or the file not renamed ("Could not
    // rename <partial> to <name>: <reason> (the finished result is kept in <partial>)"), the
    // finished result then left, marked so, under its partial name (see PartialFile::keep).
    std::string commitResult(PartialFile &file, const std::string &name);

    // Why `file`, committed for `name`, took another name, as every writer's log says it:
    // "<name> was written by another run while this one ran, and is kept: this run's result is
    // <the name it took>", or that what is there is a pipe, a device, a socket or a folder, changed, or
    // may not be replaced by it (with the system's reason). Empty when it took `name`, or was
    // given the first free name from the start.
    std::string whyItTookAnotherName(const PartialFile &file, const std::string &name, KeptWording wording);

    // How a taken name is numbered: `base` + separator + number + `extension`, from `first` on.
    struct Numbering
    {
        const char *separator = "_";
        int first = 2;
    };

    // `base` + `extension` when nothing has that name, else the first of `base`_2 + `extension`,
    // `base`_3 + `extension`, ... (or as `numbering` says) that is free, so a new recording or
    // run never replaces an earlier one. Where a numbered name would be longer than its folder
    // allows, the end of `base`'s last part gives way to the number (so a numbered name need
    // not begin with `base`). `taken` (given a candidate) replaces the test "exists,
    // or is a link" (a link leading nowhere takes its name too); what it throws reaches the
    // caller. Throws corvane_exception_t naming `base` when MOST_NUMBERED_NAMES numbered names
    // are all taken.
    constexpr int MOST_NUMBERED_NAMES = 100000;
    std::string firstFreeName(const std::string &base, const std::string &extension = "",
                              const std::function<bool(const std::string &)> &taken = nullptr, Numbering numbering = {});

    // Writes `bytes` as the whole new content of `path` through a partial file (synced, see
    // PartialFileOptions) that then replaces whatever holds the name: for documents found by
    // their name (settings, flowgraphs, a dataset, a product's description), whose latest save
    // is the one to keep (a pipe, a device or a socket under the name is kept, and the save
    // fails). A failed save leaves the earlier file as it was and no partial file,
    // and throws corvane_exception_t naming the file and the reason. `private_file` makes the
    // file readable by its owner only. Returns the name the file took: `path`, unless a
    // FolderSave kept the file there (logged, with why).
    std::string writeFileAtomically(const std::string &path, const std::string &bytes, bool private_file = false);

    // Creates the file of the first free name of `base` + `extension` (as firstFreeName), new
    // and never through a link, so two writers starting at once each get a file of their own.
    // Returns its descriptor (write-only, close-on-exec) and sets `chosen`; -1 with errno when
    // it cannot be created. Throws corvane_exception_t, with the reason, when no free name is
    // left (see firstFreeName) or other writers took every free name it found, again and again.
    int createFirstFree(const std::string &base, const std::string &extension, std::string &chosen, Numbering numbering = {});
} // namespace corvane
