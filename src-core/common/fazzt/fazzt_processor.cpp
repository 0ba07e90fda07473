#include "common/fazzt/fazzt_processor.h"

#include "core/exception.h"

#include <algorithm>
#include <cstring>
#include <limits>

// Packets of a broadcast file transfer. Every packet (little-endian numbers):
//
//   offset  size  field
//   0       1     (not used here)
//   1       1     type: 3 file header, 1 data block, 0xFF end of file
//   2       2     packet length
//   4       4     file id
//
// A file header packet (read as 1431 bytes, zero-filled when shorter):
//
//   offset  size  field
//   72      2     number of blocks
//   84      N+1   file name, zero-terminated (N >= 5)
//   N+140   4     file size in bytes
//
// A data block packet:
//
//   offset  size  field
//   8       2     block number
//   16      ...   block data (block_size bytes at most)

namespace fazzt
{
    namespace
    {
        constexpr size_t TYPE = 1;
        constexpr size_t PACKET_LENGTH = 2;
        constexpr size_t FILE_ID = 4;
        constexpr size_t COMMON_HEADER_BYTES = 8;

        constexpr uint8_t TYPE_DATA = 1;
        constexpr uint8_t TYPE_HEADER = 3;
        constexpr uint8_t TYPE_END = 0xFF;
        constexpr size_t HEADER_PACKET_BYTES = 1431;
        constexpr size_t NAME_OFFSET = 84;
        constexpr size_t BLOCK_COUNT_OFFSET = 72;
        constexpr size_t SIZE_AFTER_NAME = 140; // size field at N + 140 for a name of N bytes
        constexpr size_t BLOCK_NUMBER_OFFSET = 8;
        constexpr size_t DATA_OFFSET = 16;
        constexpr size_t MIN_NAME_LENGTH = 5;

        uint16_t le16(const uint8_t *p) { return (uint16_t)(p[0] | (p[1] << 8)); }
        uint32_t le32(const uint8_t *p) { return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24); }
    } // namespace

    FazztProcessor::FazztProcessor(int block_size, uint32_t max_file_size, int timeout, size_t max_files)
        : block_size(block_size), max_file_size(max_file_size), timeout(timeout), max_files(max_files)
    {
        if (block_size < 1 || max_files < 1)
            throw TESSARY_ERROR("Invalid Fazzt block size or file limit!");
    }

    std::string FazztProcessor::safe_file_name(const std::string &raw)
    {
        size_t cut = raw.find_last_of("/\\");
        std::string base = cut == std::string::npos ? raw : raw.substr(cut + 1);
        std::string clean;
        for (char c : base)
            if ((unsigned char)c >= 0x20 && c != 0x7F)
                clean += c;
        if (clean == "." || clean == "..")
            return "";
        return clean;
    }

    void FazztProcessor::on_header(int id, std::vector<uint8_t> &packet)
    {
        packet.resize(HEADER_PACKET_BYTES, 0);
        const uint8_t *name_start = packet.data() + NAME_OFFSET;
        const void *terminator = std::memchr(name_start, 0, HEADER_PACKET_BYTES - NAME_OFFSET);
        if (terminator == nullptr)
            return; // no terminated name inside the header
        const size_t name_length = (const uint8_t *)terminator - name_start;
        if (name_length + SIZE_AFTER_NAME + 4 > HEADER_PACKET_BYTES)
            return; // no room left for the size field
        if (name_length < MIN_NAME_LENGTH)
            return;

        const uint32_t size = le32(packet.data() + name_length + SIZE_AFTER_NAME);
        const int declared_blocks = le16(packet.data() + BLOCK_COUNT_OFFSET);
        if (size > max_file_size || (uint64_t)block_size * (uint64_t)declared_blocks < size)
            return;
        const std::string name = safe_file_name(std::string((const char *)name_start, name_length));
        if (name.empty())
            return;
        // Never more blocks than the declared size needs: storage follows the size.
        const int needed_blocks = (int)(((uint64_t)size + block_size - 1) / block_size);
        const int block_count = std::min(declared_blocks, needed_blocks);

        auto it = files.find(id);
        if (it == files.end())
        {
            if (files.size() >= max_files)
            {
                auto oldest = std::min_element(files.begin(), files.end(), [](const auto &a, const auto &b) { return a.second.created < b.second.created; });
                files.erase(oldest);
            }
            FazztFile file;
            file.name = name;
            file.size = size;
            file.block_count = block_count;
            file.received.assign(block_count, false);
            file.data.assign((size_t)block_size * block_count, 0);
            file.created = clock();
            files.emplace(id, std::move(file));
        }
        else
        {
            // A repeated header renames and resizes; blocks already received stay. Storage
            // grows when the new size needs more blocks (still bounded by max_file_size).
            FazztFile &file = it->second;
            file.name = name;
            file.size = size;
            file.block_count = block_count;
            if ((int)file.received.size() < block_count)
                file.received.resize(block_count, false);
            if (file.data.size() < (size_t)block_size * block_count)
                file.data.resize((size_t)block_size * block_count, 0);
        }
    }

    void FazztProcessor::on_data(FazztFile &file, const std::vector<uint8_t> &packet)
    {
        if (packet.size() < DATA_OFFSET)
            return;
        const int block = le16(packet.data() + BLOCK_NUMBER_OFFSET);
        if (block >= file.block_count)
            return;
        const size_t count = std::min(packet.size() - DATA_OFFSET, (size_t)block_size);
        const size_t offset = (size_t)block_size * block;
        if (count == 0 || offset + count > file.data.size())
            return;
        std::memcpy(file.data.data() + offset, packet.data() + DATA_OFFSET, count);
        file.received[block] = true;
    }

    void FazztProcessor::drop_stale_files()
    {
        const time_t now = clock();
        for (auto it = files.begin(); it != files.end();)
        {
            if (it->second.created < now - timeout)
                it = files.erase(it);
            else
                ++it;
        }
    }

    std::vector<FazztFile> FazztProcessor::work(std::vector<uint8_t> packet)
    {
        completed.clear();
        if (packet.size() < COMMON_HEADER_BYTES)
            return {};

        const uint8_t type = packet[TYPE];
        const size_t declared_length = le16(packet.data() + PACKET_LENGTH);
        const int id = (int)le32(packet.data() + FILE_ID);
        auto known = files.find(id);

        if (declared_length <= packet.size())
        {
            if (type == TYPE_HEADER)
            {
                if (packet.size() <= NAME_OFFSET)
                    return {};
                on_header(id, packet);
            }
            else if (type == TYPE_DATA && known != files.end())
            {
                on_data(known->second, packet);
            }
            else if (type == TYPE_END && known != files.end())
            {
                FazztFile &file = known->second;
                if (!file.data.empty() && file.size != 0)
                {
                    file.data.resize(file.size, 0);
                    completed.push_back(std::move(file));
                    files.erase(known);
                }
            }
        }

        packet_counter = packet_counter == std::numeric_limits<int>::max() ? 0 : packet_counter + 1;
        drop_stale_files();
        return completed;
    }
} // namespace fazzt
