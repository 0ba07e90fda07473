#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace fazzt
{
    struct FazztFile
    {
        // Base name only: everything up to the last '/' or '\' and every control character
        // is removed, and "." and ".." are never accepted, so the name is safe to join to
        // an output folder.
        std::string name;
        uint32_t size = 0;
        int block_count = 0;
        std::vector<bool> received;
        std::vector<uint8_t> data; // block_size x block_count while receiving, size when released
        time_t created = 0;
    };

    // Rebuilds the files of a Fazzt broadcast from its packets (header, numbered data blocks,
    // end). Memory stays bounded whatever the input: a file's storage is tied to its declared
    // size (at most max_file_size), and at most max_files files are assembled at once (the
    // oldest is dropped to make room).
    class FazztProcessor
    {
    public:
        std::map<int, FazztFile> files;
        int packet_counter = 0;
        std::vector<FazztFile> completed;
        int block_size;
        uint32_t max_file_size;
        int timeout;
        size_t max_files;
        // Seconds since the epoch; replaceable so the stale-file rule can be exercised.
        std::function<time_t()> clock = [] { return time(nullptr); };

        FazztProcessor(int block_size, uint32_t max_file_size, int timeout, size_t max_files = 16);

        // One packet. Returns the files it released (usually none); they also stay in
        // `completed` until the next call.
        std::vector<FazztFile> work(std::vector<uint8_t> packet);

        // The base name of a name from the air, or "" when nothing safe is left.
        static std::string safe_file_name(const std::string &raw);

    private:
        void on_header(int id, std::vector<uint8_t> &packet);
        void on_data(FazztFile &file, const std::vector<uint8_t> &packet);
        void drop_stale_files();
    };
} // namespace fazzt
