#pragma once

// The file a new recording goes to. A recording never takes the place of an earlier one, and
// two recorders starting at once (two VFOs in one second, a restart) never share a file: the
// name is chosen and the file created new in one step.

#include <memory>
#include <ostream>
#include <string>

namespace dsp
{
    // A new recording's file, as the stream the writers of its format (raw, WAV, ZIQ) write to.
    class RecordingFile : public std::ostream
    {
    public:
        RecordingFile();
        ~RecordingFile() override;
        RecordingFile(const RecordingFile &) = delete;
        RecordingFile &operator=(const RecordingFile &) = delete;

        // Creates `base` + `extension`, or, when something has that name, the first free of
        // `base`_2 + `extension`, `base`_3 + `extension`, ... (created new, never through a
        // link), saying what holds the name asked for: an earlier recording, a link (whatever it
        // leads to: a device, a pipe, a file or nothing), a socket, a folder. A named pipe or a
        // device that is itself the name asked for is a stream that something reads, not a
        // recording: it is written into as it is. The only link followed is one that leads to a
        // descriptor the process was handed at its start (/dev/stdout, /dev/stderr, /dev/fd/N,
        // /proc/self/fd/N; see handedAtStart): that descriptor is written on from where it
        // stands and never sought, whatever it leads to, unless it is a file of its own still
        // empty (a shell's "> x.wav"). A link to one the program opened itself (its database,
        // its log) is kept like any other, and that name asked for directly is refused (EBADF).
        // Closes what was open first. False, with errno, when nothing was opened (EEXIST, with
        // the reason logged, when no free name was found).
        bool open(const std::string &base, const std::string &extension);
        // The same for a whole path, numbered before its extension ("rec_2.cf32").
        bool open(const std::string &path);

        bool is_open() const;
        // The name written to, once opened.
        const std::string &path() const { return d_path; }
        // Hands the last bytes to the system and closes, as std::ofstream does: false (with
        // failbit and errno) when they could not be stored.
        bool close();
        // Closes and removes the file this open created, while its name still holds it: a
        // recording of nothing is no recording. A named pipe, a device or a descriptor handed
        // at the start keeps what was written into it. True when the file was removed.
        bool discard();

    private:
        class Buffer;
        std::unique_ptr<Buffer> d_buffer;
        std::string d_path;
        bool d_created = false; // the file under d_path was made new by this open
    };
} // namespace dsp
