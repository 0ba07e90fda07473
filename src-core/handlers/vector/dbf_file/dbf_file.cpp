// dBASE III table (.dbf), all numbers little-endian:
//   header, 32 bytes: 0 version, 1 date of last update (year - 1900, month, day), 4 number
//     of records (u32), 8 length of header and descriptors (u16), 10 length of one record
//     with its flag byte (u16), 12 reserved
//   field descriptors, 32 bytes each: 0 name (11 bytes, zero-padded), 11 type letter,
//     12 reserved, 16 length in bytes (u8), 17 decimal count, 18 reserved; the list ends
//     with the byte 0x0D
//   records: a flag byte (' ' live, '*' deleted), then each field's bytes in descriptor
//     order, no separators; the byte 0x1A in place of a flag, or the end of the file, ends
//     the data.
// Records normally follow the 0x0D terminator directly. Some writers put more bytes there
// (a FoxPro back-link area): when the header's lengths and count describe the file's size
// exactly, records start at the header length instead.

#include "handlers/vector/dbf_file/dbf_file.h"

#include "core/exception.h"
#include "core/logger.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <utf8.h>
#include <vector>

namespace dbf_file
{
    namespace
    {
        constexpr uint8_t DESCRIPTORS_END = 0x0D, DATA_END = 0x1A, DELETED = 0x2A;

        // Text for JSON: kept when it is UTF-8, otherwise read as ISO-8859-1 (every byte a
        // code point), the usual code page of tables that are not UTF-8.
        std::string as_utf8(std::string bytes)
        {
            if (utf8::is_valid(bytes.begin(), bytes.end()))
                return bytes;
            std::string out;
            out.reserve(bytes.size() * 2);
            for (unsigned char c : bytes)
            {
                if (c < 0x80)
                    out += (char)c;
                else
                {
                    out += (char)(0xC0 | (c >> 6));
                    out += (char)(0x80 | (c & 0x3F));
                }
            }
            return out;
        }

        // Trailing blanks go while more than one character is left: all blanks give " ".
        std::string field_text(const char *data, size_t length)
        {
            while (length > 1 && data[length - 1] == ' ')
                length--;
            return as_utf8(std::string(data, length));
        }

        // Most descriptors a header can place before its records: its length field is 16 bits.
        constexpr size_t MAX_FIELDS = (65535 - 33) / 32;
        // Each row and each of its values becomes a JSON value of some 100 to 140 bytes,
        // however few bytes it takes in the file (a field may be 0 bytes long). The largest
        // Natural Earth tables make under 2 million (roads: 56,601 rows of 31 fields; populated
        // places: 7,342 rows of 138), some 250 MB read; the bound leaves twice that and keeps
        // a table under 600 MB.
        constexpr uint64_t MAX_VALUES = 4000000;

        uint16_t le16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }
        uint32_t le32(const uint8_t *p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }
    } // namespace

    nlohmann::json readDbfFile(std::string path)
    {
        // A pipe or a device beside a layer is no table, and opening or reading one may never end.
        std::error_code ec;
        const std::filesystem::file_status status = std::filesystem::status(path, ec);
        if (!ec && std::filesystem::is_other(status))
            throw TESSARY_ERROR("DBF " + path + " cannot be read: it is not a regular file");
        std::ifstream file(path, std::ios::binary);
        if (!file.good())
            throw TESSARY_ERROR("DBF File invalid!");
        file.seekg(0, std::ios::end);
        const uint64_t file_size = (uint64_t)std::max<std::streamoff>(file.tellg(), 0);
        file.seekg(0, std::ios::beg);

        nlohmann::json result;
        uint8_t header[32];
        if (!file.read(reinterpret_cast<char *>(header), sizeof(header)))
            return result;

        std::vector<DbfRecord> fields;
        size_t data_length = 0;
        while (true)
        {
            const int first = file.get();
            if (first == std::char_traits<char>::eof() || first == DESCRIPTORS_END)
                break;
            if (fields.size() == MAX_FIELDS)
                throw TESSARY_ERROR("DBF " + path + " lists more than " + std::to_string(MAX_FIELDS) + " fields, the most a dBASE header can hold");
            DbfRecord field;
            reinterpret_cast<char *>(&field)[0] = (char)first;
            if (!file.read(reinterpret_cast<char *>(&field) + 1, sizeof(field) - 1))
                break;
            fields.push_back(field);
            data_length += field.length;
        }
        if (!file.good() || fields.empty())
            return result;

        const uint64_t after_terminator = 32 + 32 * (uint64_t)fields.size() + 1;
        const uint64_t header_length = le16(header + 8), record_length = le16(header + 10), records = le32(header + 4);
        if (header_length > after_terminator && record_length == data_length + 1)
        {
            const uint64_t end = header_length + records * record_length;
            if (end == file_size || end + 1 == file_size)
                file.seekg((std::streamoff)header_length);
            else
                logger->warn("DBF %s: its header places the records at byte %d, which does not match the file; reading them after the field list",
                             path.c_str(), (int)header_length);
        }

        // Refused before anything is built, from the rows the rest of the file holds whatever
        // the header counts (a last row cut short counts, the end marker does not); counted
        // again as rows are read, for a file whose size cannot be learnt.
        const uint64_t max_rows = MAX_VALUES / (fields.size() + 1);
        auto too_many_rows = [&](const std::string &rows) {
            return TESSARY_ERROR("DBF " + path + " holds " + rows + " rows of " + std::to_string(fields.size()) + " fields, more than the " +
                                 std::to_string(MAX_VALUES) + " values (rows and their fields) a table may hold");
        };
        const uint64_t data_start = (uint64_t)std::max<std::streamoff>(file.tellg(), 0);
        uint64_t data_end = file_size;
        if (data_end > data_start)
        {
            file.seekg((std::streamoff)data_end - 1);
            if (file.get() == DATA_END)
                data_end--;
            file.seekg((std::streamoff)data_start);
        }
        const uint64_t file_rows = data_end > data_start ? (data_end - data_start + data_length) / (data_length + 1) : 0;
        if (file_rows > max_rows)
            throw too_many_rows(std::to_string(file_rows));

        std::vector<char> record(data_length);
        std::vector<std::string> names;
        for (const DbfRecord &field : fields)
            names.push_back(as_utf8(std::string(field.name, strnlen(field.name, sizeof(field.name)))));

        nlohmann::json rows = nlohmann::json::array();
        bool any_live = false;
        for (uint64_t row_count = 0;; row_count++)
        {
            const int flag = file.get();
            if (flag == std::char_traits<char>::eof() || flag == DATA_END)
                break;
            if (row_count == max_rows)
                throw too_many_rows("more than " + std::to_string(max_rows));
            if (flag == DELETED)
            {
                // The row keeps its place: rows pair with the shapes by position.
                rows.push_back(nullptr);
                file.ignore((std::streamsize)data_length);
                continue;
            }
            file.read(record.data(), (std::streamsize)data_length);
            const size_t got = (size_t)file.gcount();
            nlohmann::json row = nlohmann::json::object();
            size_t offset = 0;
            for (size_t i = 0; i < fields.size(); i++)
            {
                // A row cut off by the end of the file keeps the bytes that are there.
                const size_t length = fields[i].length;
                const size_t available = offset < got ? std::min(length, got - offset) : 0;
                row[names[i]] = available > 0 ? field_text(record.data() + offset, available) : std::string();
                offset += length;
            }
            rows.push_back(std::move(row));
            any_live = true;
            if (got < data_length)
                break;
        }
        if (any_live)
            result = std::move(rows);
        return result;
    }
} // namespace dbf_file
