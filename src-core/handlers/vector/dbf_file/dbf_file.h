#pragma once

// The dBASE III attribute table (.dbf) of a shapefile layer, read into JSON for labels and
// filters: every value is the text stored in the file with its trailing blanks removed;
// field types, decimal counts and code pages are not interpreted.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace dbf_file
{
    // One field descriptor as stored: 32 bytes.
    struct DbfRecord
    {
        char name[11];         // zero-padded
        char type;             // C, N, F, D, L, ...
        uint8_t reserved[4];   // field data address
        uint8_t length;        // bytes per value
        uint8_t decimal_count;
        uint8_t reserved2[14];
    };
    static_assert(sizeof(DbfRecord) == 32);

    // The table as an array with one element per row of the file, in file order: an object
    // mapping each field name to its text for a live row, null for a row marked deleted, so
    // that element i always belongs to shape i of the layer. Null when the table holds no
    // live row or no field. Text that is not valid UTF-8 is taken as ISO-8859-1 and
    // converted, so the table can always be written out as JSON. A table cut off by the end
    // of the file keeps what was read. Throws corvane_exception_t "DBF File invalid!" when
    // the file cannot be opened; one naming the file for a pipe or a device; and
    // one naming the file, its count and the bound for more fields than a dBASE header can
    // place (2046) or more values than a table may hold (4,000,000, a row and each of its
    // fields counting one each), before any row is read when the file's size tells.
    nlohmann::json readDbfFile(std::string path);
} // namespace dbf_file
