#pragma once

// The geometry file (.shp) of an ESRI shapefile, read into plain records. Two-dimensional
// points, multipoints, polylines and polygons are kept; every other shape type (null, the
// M and Z variants, multipatch) is skipped. The attribute table (.dbf) is read elsewhere.

#include <array>
#include <cstdint>
#include <istream>
#include <stdexcept>
#include <vector>

namespace shapefile
{
    // The stream ended inside a header or a record.
    struct truncated_error : std::runtime_error
    {
        using std::runtime_error::runtime_error;
    };

    struct point_t
    {
        double x; // longitude in geographic files
        double y; // latitude
    };

    // The 100-byte file header.
    struct ShapefileHeader
    {
        int32_t file_code = 0;
        int32_t unused_words[5] = {0, 0, 0, 0, 0};
        int32_t file_length = 0; // bytes (the file stores 16-bit words)
        int32_t file_version = 0;
        int32_t shape_type = 0;
        double x_min = 0, y_min = 0, x_max = 0, y_max = 0;
        double z_min = 0, z_max = 0, m_min = 0, m_max = 0;

        ShapefileHeader() = default;
        // Reads the header at the stream's position. Throws truncated_error when the stream
        // ends inside it.
        explicit ShapefileHeader(std::istream &stream);
    };

    // The 8-byte record header and the shape type that opens the record's content.
    struct RecordHeader
    {
        int32_t record_number = 0;
        int32_t content_length = 0; // bytes after the shape type
        int32_t shape_type = 0;

        RecordHeader() = default;
        // Throws truncated_error when the stream ends inside the 12 bytes, std::runtime_error
        // when the stored length is too short to hold the shape type.
        explicit RecordHeader(std::istream &stream);
    };

    // Each record reads the content that follows its header's shape type; a stream that
    // ends inside it throws truncated_error, counts that do not fit the content length
    // std::runtime_error.
    struct NullShapeRecord : RecordHeader
    {
        NullShapeRecord() = default;
        NullShapeRecord(std::istream &stream, const RecordHeader &header);
    };

    struct PointRecord : RecordHeader
    {
        point_t point = {0, 0};

        PointRecord() = default;
        // Throws std::runtime_error "Point record should be 16-bytes, but is <n>!" for any
        // other content length.
        PointRecord(std::istream &stream, const RecordHeader &header);
    };

    struct MultiPointRecord : RecordHeader
    {
        std::array<double, 4> bounding_box = {0, 0, 0, 0}; // x_min, y_min, x_max, y_max
        int32_t num_points = 0;
        std::vector<point_t> points;

        MultiPointRecord() = default;
        MultiPointRecord(std::istream &stream, const RecordHeader &header);
    };

    struct PolyLineRecord : RecordHeader
    {
        std::array<double, 4> bounding_box = {0, 0, 0, 0};
        int32_t num_parts = 0;
        int32_t num_points = 0;
        std::vector<std::vector<point_t>> parts;

        PolyLineRecord() = default;
        PolyLineRecord(std::istream &stream, const RecordHeader &header);
    };

    // Same content as a polyline; its parts are the polygon's rings.
    struct PolygonRecord : PolyLineRecord
    {
        PolygonRecord() = default;
        PolygonRecord(std::istream &stream, const RecordHeader &header) : PolyLineRecord(stream, header) {}
    };

    class Shapefile
    {
    public:
        ShapefileHeader header;
        std::vector<PointRecord> point_records;
        std::vector<MultiPointRecord> multipoint_records;
        std::vector<PolyLineRecord> polyline_records;
        std::vector<PolygonRecord> polygon_records;

        Shapefile() = default;
        // Reads the stream (opened in binary mode) to its end; records keep the file's order
        // within each list. The header's file length is not used: reading runs to the end
        // of the stream. A stream that ends inside a record keeps the records before it
        // (with a warning in the log); a stream that fails to read stops there (with an
        // error). Records whose counts do not fit their own length, whose parts start
        // outside their points, or whose length cannot hold their shape type throw
        // std::runtime_error naming the record, as does a stream that is not readable at
        // all; the reader never seeks and never closes the stream.
        explicit Shapefile(std::istream &stream);
    };
} // namespace shapefile
