#pragma once

// The file samples or frames are read from: a recording, a module's input, or a named pipe
// another program writes into. Opening a named pipe waits for its writer, as any reader of
// one does; here that wait says so, and whoever waits can still give up (a stop, a time
// limit, Ctrl-C) rather than hang in an open() nothing can interrupt.

#include "utils/named_pipe.h"

#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <string>

namespace dsp
{
    // Asked while an open waits for a named pipe's writer: true ends the wait.
    using GiveUp = std::function<bool()>;

    // How often a waiting open asks whether to give up: a stop is seen within this.
    constexpr int WRITER_WAIT_SLICE_MS = corvane::NAMED_PIPE_WAIT_SLICE_MS;

    // `path` opened to read (not blocking on the open itself, close-on-exec, then blocking
    // reads as usual). A named pipe is waited on until a program writes into it, or opens and
    // closes it (then it reads as ended), or `give_up` holds; the wait is said once in the
    // log, unless what was written is there already. Any other pipe or a device is read as it
    // comes: its open never waited. -1 with errno when nothing was opened: ECANCELED when
    // given up.
    int openToRead(const std::string &path, const GiveUp &give_up = nullptr);

    // The errno an open of `path` to read would fail with; 0 when it would open. Nothing waits
    // here. A named pipe is not opened to find out, only its permission asked: opening it
    // would let a writer already waiting in its own open through, then leave it with nobody
    // reading (its writes failing), and whoever opens it next would wait for another writer.
    int errorOpeningToRead(const std::string &path);

    // "<path> holds no samples: <reason>": the one way every reader refuses a file or stream
    // without a sample (reason "it is empty", ...).
    std::string noSamplesIn(const std::string &path, const std::string &reason);

    // Who makes the reads of a plain file.
    enum class FileReads
    {
        HERE,        // the thread that reads the stream
        BY_A_HELPER, // a helper process of ours, while the reading thread waits for its answer
    };

    // A file read as std::ifstream reads one in binary (a plain file may be sought), opened
    // with openToRead(). A pipe or a device is read as its bytes come; a read that waits for
    // them ends, as at the end of the stream, once `give_up` holds.
    //
    // A plain file read BY_A_HELPER is read by a process forked for it when it is opened: a
    // read that a file system holds in the kernel (a FUSE server that never answers holds it
    // where not even SIGKILL reaches) then holds that helper alone, and the reading thread
    // waits where the end of the process reaches it, so the process can still end. Without
    // the fork (the system refused it), the file is read HERE.
    //
    // A read that fails (a disk's Input/output error) sets badbit, never eofbit: whoever reads
    // tells it from the end of the file with bad(), and says it with read_failure().
    class InputFile : public std::istream
    {
    public:
        InputFile();
        ~InputFile() override;
        InputFile(const InputFile &) = delete;
        InputFile &operator=(const InputFile &) = delete;

        // Closes what was open, then opens `path` (see openToRead). False, with errno, when
        // nothing was opened; the stream is then failed, as an ifstream's would be.
        bool open(const std::string &path, const GiveUp &give_up = nullptr, FileReads reads = FileReads::HERE);
        // Closes what was open and reads from `fd` (open to read), which it now owns.
        void adopt(int fd, const GiveUp &give_up = nullptr, FileReads reads = FileReads::HERE);
        bool is_open() const;
        // The size of the plain file open, in bytes; -1 for a stream (a pipe, a device), or
        // when nothing is open. Asked of what was opened: looking the path up again could
        // open a named pipe a second time, and wait there.
        int64_t size() const;
        // Once reading met the end of the plain file open: "<path> shrank to N bytes while it
        // was read, below the M bytes it held when it was opened", when it is smaller now (cut
        // by someone while it was read, so its end came early); empty otherwise, and for a
        // stream, which has no size to shrink below.
        std::string shrinking(const std::string &path) const;
        // Closes what was open; failbit when there was nothing to close.
        void close();

        // The errno of the read that failed since the file was opened; 0 while none did.
        int read_error() const;
        // "Could not read <path>: <reason>" once a read failed; empty while none did.
        std::string read_failure(const std::string &path) const;

    private:
        std::unique_ptr<std::streambuf> d_buffer;
        int d_fd = -1; // owned by d_buffer
        int64_t d_size_at_open = -1;
    };
} // namespace dsp
