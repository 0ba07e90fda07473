#pragma once

// What a save that replaces the files of an earlier one notes in their folder before the first
// of them moves (see FolderSave): the earlier files it sets aside under hidden names, its own
// files, and those still to come (its product file). Whoever finds the note of a save that was
// killed reads from it whether that save gave all its files their names (then the files set
// aside are what it replaced) or not (then they go back under their names).

#include <cstddef>
#include <string>
#include <vector>

#include <sys/types.h>

namespace corvane
{
    struct SaveJournal
    {
        // An earlier file of the folder, moved from `name` to the hidden `aside`.
        struct SetAside
        {
            std::string name, aside;
            dev_t device = 0;
            ino_t inode = 0;
        };
        // A file of the save, waiting under `partial` until it takes its name.
        struct Written
        {
            std::string partial;
            dev_t device = 0;
            ino_t inode = 0;
        };
        // Every name is a plain name in the folder.
        std::vector<SetAside> set_aside;
        std::vector<Written> written;
        std::vector<std::string> to_come; // names the save commits after its other files

        std::string encode() const;
        // The record that adds `file` to an encoded journal.
        static std::string encodeWritten(const Written &file);
        // False, with why not, when `bytes` are not a whole journal (a record cut short, a name
        // that is no plain name, a number that is none), or are more than MOST_BYTES.
        static bool parse(const char *bytes, size_t size, SaveJournal &journal, std::string &why_not);

        // A save of the largest products (some 25 channels, each name at most as long as a
        // folder allows) notes some 30 kB; a note longer than this is no save's.
        static constexpr size_t MOST_BYTES = 1 << 20;
    };
} // namespace corvane
