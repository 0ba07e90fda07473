#pragma once

// Results (frames, soft symbols, images) are written under a partial name of their own beside
// their name and take that name only once complete: a file under a result's name is always
// whole, whatever stopped a run, and two runs writing the same result never write into each
// other's file. Every write and the close are checked.

#include <cstddef>
#include <string>

namespace corvane
{
    // A result's file while it is written. The partial file is created new, "<name>.part" or,
    // when something is already there (another run's partial file, a leftover, a link),
    // "<name>.<random>.part": nothing found in its place is ever followed, reused or removed.
    // A folder in its place is an error. A partial file neither committed nor kept is removed
    // when the object goes.
    class PartialFile
    {
    public:
        PartialFile() = default;
        ~PartialFile();
        PartialFile(const PartialFile &) = delete;
        PartialFile &operator=(const PartialFile &) = delete;

        // Creates the partial file of `name`; false, with the reason in error(), when it cannot.
        bool open(const std::string &name);
        bool is_open() const { return d_fd >= 0; }
        // True once a write, the close or the rename failed.
        bool fail() const { return d_errno != 0; }

        const std::string &partial() const { return d_partial; }
        int fd() const { return d_fd; }
        size_t written() const { return d_written; }

        // Appends all `size` bytes; false when the system took fewer.
        bool write(const void *data, size_t size);
        // Closes the file; false when its last bytes could not be stored.
        bool close();
        // Closes the file and gives it the name `name`, replacing what is there, or, when
        // `replace` is false, failing with EEXIST (nothing logged, the partial file kept for
        // another name) when the name is taken.
        bool commit(const std::string &name, bool replace = true);
        // Closes the file and leaves it under its partial name.
        void keep();
        // Closes the file and removes it.
        void discard();

        // The first failure: "cannot write <partial>: <reason>", or the rename that failed.
        const std::string &error() const { return d_error; }
        // Its system error number.
        int error_number() const { return d_errno; }

    private:
        bool failWith(int err, std::string what);

        std::string d_partial, d_error;
        int d_fd = -1;
        int d_errno = 0;
        size_t d_written = 0;
        bool d_created = false, d_done = false;
    };

    // Opens `file` as the partial file of `name`; throws "Could not create <name>: <reason>".
    void openResult(PartialFile &file, const std::string &name);

    // Appends `size` bytes; on failure throws "Could not write <name>: <reason>", keeping
    // what was written under the partial name (and saying so) rather than losing it.
    void writeResult(PartialFile &file, const std::string &name, const void *data, size_t size);

    // Closes the file and gives it its name, with a warning when that replaces the result of an
    // earlier run. Throws when the data cannot be completed or the file not renamed ("Could not
    // rename <partial> to <name>: <reason>").
    void commitResult(PartialFile &file, const std::string &name);
} // namespace corvane
