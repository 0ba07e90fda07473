// ESRI shapefile geometry (.shp):
//   header, 100 bytes: 0 file code (BE i32, 9994), 4 five unused BE i32, 24 file length in
//     16-bit words (BE i32), 28 version (LE i32, 1000), 32 shape type (LE i32), 36 x_min,
//     y_min, x_max, y_max, z_min, z_max, m_min, m_max (LE f64 each)
//   then records: record number (BE i32), content length in 16-bit words (BE i32), and
//     the content, which opens with the shape type (LE i32):
//     1 Point       16 bytes: x, y
//     8 MultiPoint  box (4 x f64), num_points (i32), points (2 x f64 each)
//     3 PolyLine,   box (4 x f64), num_parts (i32), num_points (i32), the index of each
//     5 Polygon     part's first point (i32 each), points (2 x f64 each)
//     0 null, 11/13/15/18 Z, 21/23/25/28 M and 31 multipatch shapes are skipped whole.
// Every count is checked against the record's own length before it is used.

#include "projection/shapefile.h"

#include "core/logger.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <string>

namespace shapefile
{
    namespace
    {
        constexpr int SHAPE_POINT = 1, SHAPE_POLYLINE = 3, SHAPE_POLYGON = 5, SHAPE_MULTIPOINT = 8;
        constexpr size_t HEADER_SIZE = 100, RECORD_HEADER_SIZE = 12;
        // Lengths claimed by a record are believed only as far as the data goes: the buffer
        // grows by at most this much ahead of the bytes actually read.
        constexpr size_t READ_CHUNK = 1 << 20;

        int32_t be32(const uint8_t *p) { return (int32_t)((uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | (uint32_t)p[3]); }
        int32_t le32(const uint8_t *p) { return (int32_t)((uint32_t)p[3] << 24 | (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | (uint32_t)p[0]); }
        double le64f(const uint8_t *p)
        {
            uint64_t v = 0;
            for (int i = 7; i >= 0; i--)
                v = v << 8 | p[i];
            double d;
            std::memcpy(&d, &v, 8);
            return d;
        }

        // Reads up to n bytes; returns how many came.
        size_t read_up_to(std::istream &stream, uint8_t *out, size_t n)
        {
            stream.read(reinterpret_cast<char *>(out), (std::streamsize)n);
            return (size_t)stream.gcount();
        }

        std::string record_name(const RecordHeader &h) { return "record " + std::to_string(h.record_number); }

        // The record's content after its shape type, all of it or a truncated_error.
        void read_content(std::istream &stream, const RecordHeader &h, std::vector<uint8_t> &buffer)
        {
            const size_t length = (size_t)h.content_length;
            buffer.clear();
            size_t got = 0;
            while (got < length)
            {
                const size_t want = std::min(length - got, READ_CHUNK);
                buffer.resize(got + want);
                const size_t n = read_up_to(stream, buffer.data() + got, want);
                got += n;
                if (n < want)
                    throw truncated_error("Shapefile ends inside " + record_name(h) + ": " + std::to_string(got) + " of its " +
                                          std::to_string(length) + " bytes are there");
            }
        }

        void copy_header(RecordHeader &to, const RecordHeader &from)
        {
            to.record_number = from.record_number;
            to.content_length = from.content_length;
            to.shape_type = from.shape_type;
        }

        void read_points(const uint8_t *p, size_t count, point_t *out)
        {
            if (count == 0)
                return; // out may be null then
            if constexpr (std::endian::native == std::endian::little && sizeof(point_t) == 16)
                std::memcpy(out, p, count * 16);
            else
                for (size_t i = 0; i < count; i++)
                    out[i] = {le64f(p + 16 * i), le64f(p + 16 * i + 8)};
        }

        void read_box(const uint8_t *p, std::array<double, 4> &box)
        {
            for (int i = 0; i < 4; i++)
                box[i] = le64f(p + 8 * i);
        }

        // One buffer per thread for record contents: most records are small and alike.
        std::vector<uint8_t> &content_buffer()
        {
            thread_local std::vector<uint8_t> buffer;
            return buffer;
        }

        RecordHeader parse_record_header(const uint8_t *b)
        {
            RecordHeader h;
            h.record_number = be32(b);
            // Content length in words, less the shape type's four bytes, in 64 bits so a
            // lying length cannot wrap around.
            const int64_t length = (int64_t)be32(b + 4) * 2 - 4;
            h.shape_type = le32(b + 8);
            if (length < 0 || length > std::numeric_limits<int32_t>::max())
                throw std::runtime_error("Shapefile " + record_name(h) + " has an impossible content length of " + std::to_string(be32(b + 4)) +
                                         " words");
            h.content_length = (int32_t)length;
            return h;
        }
    } // namespace

    ShapefileHeader::ShapefileHeader(std::istream &stream)
    {
        uint8_t b[HEADER_SIZE];
        const size_t got = read_up_to(stream, b, HEADER_SIZE);
        if (got < HEADER_SIZE)
            throw truncated_error("Shapefile header is cut short: " + std::to_string(got) + " of 100 bytes");
        file_code = be32(b);
        for (int i = 0; i < 5; i++)
            unused_words[i] = be32(b + 4 + 4 * i);
        file_length = (int32_t)((uint32_t)be32(b + 24) * 2u);
        file_version = le32(b + 28);
        shape_type = le32(b + 32);
        double *bounds[8] = {&x_min, &y_min, &x_max, &y_max, &z_min, &z_max, &m_min, &m_max};
        for (int i = 0; i < 8; i++)
            *bounds[i] = le64f(b + 36 + 8 * i);
    }

    RecordHeader::RecordHeader(std::istream &stream)
    {
        uint8_t b[RECORD_HEADER_SIZE];
        const size_t got = read_up_to(stream, b, RECORD_HEADER_SIZE);
        if (got < RECORD_HEADER_SIZE)
            throw truncated_error("Shapefile ends inside a record header");
        *this = parse_record_header(b);
    }

    NullShapeRecord::NullShapeRecord(std::istream &, const RecordHeader &header) { copy_header(*this, header); }

    PointRecord::PointRecord(std::istream &stream, const RecordHeader &header)
    {
        copy_header(*this, header);
        if (content_length != 16)
            throw std::runtime_error("Point record should be 16-bytes, but is " + std::to_string(content_length) + "!");
        uint8_t b[16];
        if (read_up_to(stream, b, 16) < 16)
            throw truncated_error("Shapefile ends inside " + record_name(header));
        point = {le64f(b), le64f(b + 8)};
    }

    MultiPointRecord::MultiPointRecord(std::istream &stream, const RecordHeader &header)
    {
        copy_header(*this, header);
        std::vector<uint8_t> &buffer = content_buffer();
        read_content(stream, header, buffer);
        const size_t length = buffer.size();
        if (length < 36)
            throw std::runtime_error("MultiPoint " + record_name(header) + " is too short for its box and count: " + std::to_string(length) + " bytes");
        read_box(buffer.data(), bounding_box);
        num_points = le32(buffer.data() + 32);
        if (num_points < 0 || 36 + 16 * (uint64_t)num_points > length)
            throw std::runtime_error("MultiPoint " + record_name(header) + " claims " + std::to_string(num_points) + " points in " +
                                     std::to_string(length) + " bytes");
        points.resize((size_t)num_points);
        read_points(buffer.data() + 36, points.size(), points.data());
    }

    PolyLineRecord::PolyLineRecord(std::istream &stream, const RecordHeader &header)
    {
        copy_header(*this, header);
        std::vector<uint8_t> &buffer = content_buffer();
        read_content(stream, header, buffer);
        const size_t length = buffer.size();
        const std::string kind = header.shape_type == SHAPE_POLYGON ? "Polygon " : "PolyLine ";
        if (length < 40)
            throw std::runtime_error(kind + record_name(header) + " is too short for its box and counts: " + std::to_string(length) + " bytes");
        const uint8_t *b = buffer.data();
        read_box(b, bounding_box);
        num_parts = le32(b + 32);
        num_points = le32(b + 36);
        if (num_parts < 0 || num_points < 0 || 40 + 4 * (uint64_t)num_parts + 16 * (uint64_t)num_points > length)
            throw std::runtime_error(kind + record_name(header) + " claims " + std::to_string(num_parts) + " parts and " +
                                     std::to_string(num_points) + " points in " + std::to_string(length) + " bytes");

        const uint8_t *starts = b + 40;
        const uint8_t *coordinates = starts + 4 * (size_t)num_parts;
        parts.resize((size_t)num_parts);
        int32_t previous = 0;
        for (int32_t i = 0; i < num_parts; i++)
        {
            const int32_t start = le32(starts + 4 * (size_t)i);
            const int32_t end = i + 1 < num_parts ? le32(starts + 4 * (size_t)(i + 1)) : num_points;
            if (start < previous || start > end || end > num_points)
                throw std::runtime_error(kind + record_name(header) + ": part " + std::to_string(i) + " spans points " + std::to_string(start) +
                                         " to " + std::to_string(end) + ", outside its " + std::to_string(num_points) + " points or out of order");
            parts[(size_t)i].resize((size_t)(end - start));
            read_points(coordinates + 16 * (size_t)start, (size_t)(end - start), parts[(size_t)i].data());
            previous = start;
        }
    }

    Shapefile::Shapefile(std::istream &stream)
    {
        if (!stream.good())
            throw std::runtime_error("Shapefile cannot be read: the file is not open or cannot be read");
        // An empty stream holds no shapes.
        if (stream.peek() == std::char_traits<char>::eof())
            return;
        try
        {
            header = ShapefileHeader(stream);
            while (true)
            {
                uint8_t b[RECORD_HEADER_SIZE];
                const size_t got = read_up_to(stream, b, RECORD_HEADER_SIZE);
                if (got == 0)
                    break;
                if (got < RECORD_HEADER_SIZE)
                    throw truncated_error("Shapefile ends inside the header of the record after " + std::to_string(point_records.size() + multipoint_records.size() + polyline_records.size() + polygon_records.size()) + " kept ones");
                const RecordHeader h = parse_record_header(b);
                switch (h.shape_type)
                {
                case SHAPE_POINT:
                    point_records.emplace_back(stream, h);
                    break;
                case SHAPE_MULTIPOINT:
                    multipoint_records.emplace_back(stream, h);
                    break;
                case SHAPE_POLYLINE:
                    polyline_records.emplace_back(stream, h);
                    break;
                case SHAPE_POLYGON:
                    polygon_records.emplace_back(stream, h);
                    break;
                default:
                    // Null shapes and the M, Z and multipatch types are not kept.
                    stream.ignore(h.content_length);
                    if (stream.gcount() < h.content_length)
                        throw truncated_error("Shapefile ends inside " + record_name(h));
                    break;
                }
            }
        }
        catch (const truncated_error &e)
        {
            // What was complete stays usable; a partly written or cut file is common enough.
            logger->warn("%s", e.what());
        }
        if (stream.bad())
            logger->error("Shapefile could not be read to its end: read error after %d records",
                          (int)(point_records.size() + multipoint_records.size() + polyline_records.size() + polygon_records.size()));
    }
} // namespace shapefile
