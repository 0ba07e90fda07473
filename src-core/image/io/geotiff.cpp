// GeoTIFF 1.0 tags:
//   33550 ModelPixelScaleTag   doubles  scalar_x, -scalar_y, 0
//   33922 ModelTiepointTag     doubles  0, 0, 0, offset_x, offset_y, 0 (pixel 0,0 -> model point)
//   34735 GeoKeyDirectoryTag   u16      {1, 1, 0, N} then N x {KeyID, location, count, value};
//                                       location 34736 means value indexes the doubles
//   34736 GeoDoubleParamsTag   doubles  lon0 and lat0 in degrees, when not zero

#include "image/io/geotiff.h"

#include "core/logger.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <tiffio.h>
#include <vector>

namespace proj
{
    namespace
    {
        // Indexed by projection_t::type. Slot 0 stands for no projection and is null, so lookups
        // must keep to 1 to 6.
        const char *const type_names[] = {nullptr, "equirec", "stereo", "utm", "geos", "tpers", "webmerc"};
        constexpr double deg_to_rad = 0.017453292519943295;
        constexpr double rad_to_deg = 57.29577951308232;
    } // namespace

    void to_json(nlohmann::json &j, const projection_t &p)
    {
        // Types outside the table write no "type" at all, and from_json() throws on an object
        // without one.
        if (p.type >= 1 && p.type <= 6)
            j["type"] = type_names[p.type];
        if (p.type == 3)
        {
            j["zone"] = p.zone;
            j["south"] = p.south;
        }
        else if (p.type == 4)
        {
            j["altitude"] = p.altitude;
            j["sweep_x"] = p.sweep_x;
        }
        else if (p.type == 5)
        {
            j["altitude"] = p.altitude;
            j["tilt"] = p.tilt;
            j["azimuth"] = p.azimuth;
        }
        // NaN compares unequal, so it is written too.
        if (!(p.offset_x == 0))
            j["offset_x"] = p.offset_x;
        if (!(p.offset_y == 0))
            j["offset_y"] = p.offset_y;
        if (!(p.scalar_x == 1))
            j["scalar_x"] = p.scalar_x;
        if (!(p.scalar_y == 1))
            j["scalar_y"] = p.scalar_y;
        if (!(p.lon0 == 0))
            j["lon0"] = p.lon0 * rad_to_deg;
        if (!(p.lat0 == 0))
            j["lat0"] = p.lat0 * rad_to_deg;
    }

    void from_json(const nlohmann::json &in, projection_t &p)
    {
        // A working copy, because the short forms below are expanded by writing derived keys into
        // it and the input is const.
        nlohmann::json j = in;
        // A missing type throws: get<std::string>() on a null json raises type_error. A name that
        // is not in the table does not throw and leaves p.type as it was.
        const std::string type = j.contains("type") ? j["type"].get<std::string>() : nlohmann::json().get<std::string>();
        for (uint32_t t = 1; t <= 6; t++)
            if (type == type_names[t])
                p.type = t;

        // Looks into the working copy, so the tests further down also see keys the short forms
        // have added.
        auto has = [&](const char *k) { return j.contains(k); };
        // Centre, scale and size stand in for offsets and scalars, and replace any given beside
        // them. The middle of the image lands on model point 0,0: with width 1000, height 800 and
        // scale 2, offset_x is -1000, offset_y is 800 and each row down subtracts 2.
        if ((type == "stereo" || type == "tpers") && has("center_lon") && has("center_lat") && has("scale") && has("width") && has("height"))
        {
            const double scale = j["scale"].get<double>();
            j["lon0"] = j["center_lon"].get<double>();
            j["lat0"] = j["center_lat"].get<double>();
            j["scalar_x"] = scale;
            j["scalar_y"] = -scale;
            j["offset_x"] = -j["width"].get<double>() * 0.5 * scale;
            j["offset_y"] = j["height"].get<double>() * 0.5 * scale;
        }
        if (type == "utm" && has("scale") && has("width") && has("height"))
        {
            const double scale = j["scale"].get<double>();
            j["scalar_x"] = scale;
            j["scalar_y"] = -scale;
            j["offset_x"] = -j["width"].get<double>() * 0.5 * scale;
            // Unlike in the form above, a given offset_y is added as a shift: height 200, scale 10
            // and offset_y 5000 give 1000 + 5000 = 6000. A given offset_x is overwritten.
            j["offset_y"] = j["height"].get<double>() * 0.5 * scale + (has("offset_y") ? j["offset_y"].get<double>() : 0.0);
        }
        // Parameters of another projection are ignored, and keys that are absent leave the field
        // of p untouched, so p should come in with the values wanted as defaults.
        if (p.type == 3)
        {
            if (has("zone"))
                p.zone = j["zone"].get<int>();
            if (has("south"))
                p.south = j["south"].get<bool>();
        }
        if (p.type == 4)
        {
            if (has("altitude"))
                p.altitude = j["altitude"].get<double>();
            if (has("sweep_x"))
                p.sweep_x = j["sweep_x"].get<bool>();
        }
        if (p.type == 5)
        {
            if (has("altitude"))
                p.altitude = j["altitude"].get<double>();
            if (has("tilt"))
                p.tilt = j["tilt"].get<double>();
            if (has("azimuth"))
                p.azimuth = j["azimuth"].get<double>();
        }
        if (has("offset_x"))
            p.offset_x = j["offset_x"].get<double>();
        if (has("offset_y"))
            p.offset_y = j["offset_y"].get<double>();
        if (has("scalar_x"))
            p.scalar_x = j["scalar_x"].get<double>();
        if (has("scalar_y"))
            p.scalar_y = j["scalar_y"].get<double>();
        // JSON holds degrees, the record radians; the centre keys copied above are in degrees too,
        // so they are converted here, once.
        if (has("lon0"))
            p.lon0 = j["lon0"].get<double>() * deg_to_rad;
        if (has("lat0"))
            p.lat0 = j["lat0"].get<double>() * deg_to_rad;
    }
} // namespace proj

namespace corvane
{
    namespace geotiff
    {
        namespace
        {
            constexpr uint32_t tag_pixel_scale = 33550, tag_tiepoint = 33922, tag_key_directory = 34735, tag_double_params = 34736;

            // libtiff keeps pointers into this table, so it lives as long as the program.
            const TIFFFieldInfo field_info[] = {
                {tag_pixel_scale, -1, -1, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, (char *)"ModelPixelScaleTag"},
                {tag_tiepoint, -1, -1, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, (char *)"ModelTiepointTag"},
                {tag_key_directory, -1, -1, TIFF_SHORT, FIELD_CUSTOM, 1, 1, (char *)"GeoKeyDirectoryTag"},
                {tag_double_params, -1, -1, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, (char *)"GeoKeysDoubles"},
            };

            void register_fields(TIFF *tif)
            {
                // The key directory tag stands for all four: they are registered together, once
                // per open file. The 4 is the length of field_info and must follow it.
                if (TIFFFindField(tif, tag_key_directory, TIFF_ANY) == nullptr)
                    TIFFMergeFieldInfo(tif, field_info, 4);
            }

            template <typename T>
            bool get_array(TIFF *tif, uint32_t tag, std::vector<T> &out)
            {
                uint32_t count = 0;
                T *values = nullptr;
                const TIFFField *field = TIFFFindField(tif, tag, TIFF_ANY);
                if (field == nullptr)
                    return false;
                // Tags libtiff does not know arrive with a 32-bit count, known ones with 16.
                int ok;
                // The two variants make libtiff write a count of different width through the
                // pointer, so asking with the wrong one would overrun the count or leave half of
                // it unset.
                if (TIFFFieldPassCount(field) && TIFFFieldReadCount(field) == TIFF_VARIABLE2)
                    ok = TIFFGetField(tif, tag, &count, &values);
                else
                {
                    uint16_t count16 = 0;
                    ok = TIFFGetField(tif, tag, &count16, &values);
                    count = count16;
                }
                if (!ok || values == nullptr)
                    return false;
                out.assign(values, values + count);
                return true;
            }
        } // namespace

        bool try_read_geotiff(proj::projection_t *projection, TIFF *tif)
        {
            *projection = proj::projection_t();
            std::vector<uint16_t> keys;
            if (!get_array(tif, tag_key_directory, keys))
                return false;

            bool have_tiepoint = false, have_scale = false;
            std::vector<double> tiepoint, scale, doubles;
            if (get_array(tif, tag_tiepoint, tiepoint) && tiepoint.size() > 5)
            {
                projection->offset_x = tiepoint[3];
                projection->offset_y = tiepoint[4];
                have_tiepoint = true;
            }
            if (get_array(tif, tag_pixel_scale, scale) && scale.size() >= 2)
            {
                projection->scalar_x = scale[0];
                // The tag stores the row height as a positive number, while rows run downwards in
                // model space, hence the sign change; try_write_geotiff() undoes it.
                projection->scalar_y = -scale[1];
                have_scale = true;
            }
            get_array(tif, tag_double_params, doubles);
            // Also keeps the unsigned keys.size() - 4 below from wrapping round. With 17 values
            // and a claimed count of 10, (17 - 4) / 4 gives 3 entries.
            if (keys.size() <= 3)
                return false;

            // Trust neither the key count nor the double indexes: stop at the data's end.
            const size_t count = std::min<size_t>(keys[3], (keys.size() - 4) / 4);
            for (size_t k = 0; k < count; k++)
            {
                const uint16_t id = keys[4 + 4 * k], location = keys[5 + 4 * k], value = keys[7 + 4 * k];
                if (location != 0)
                {
                    // The value is here an index into the doubles, checked against their number; a
                    // file without that tag leaves the vector empty and the key is skipped.
                    if ((id == 3088 || id == 3089) && location == tag_double_params && value < doubles.size())
                        (id == 3088 ? projection->lon0 : projection->lat0) = doubles[value] * (M_PI / 180.0);
                    continue;
                }
                // Type 1 must be known before key 2054 is met, or the radian conversion is passed
                // over; the loop takes keys in file order.
                if (id == 1024 && value == 2)
                    projection->type = 1;
                else if (id == 2054 && projection->type == 1 && value == 9101 && have_tiepoint && have_scale)
                {
                    // Value 9101 says the model units are radians, but a type 1 record holds
                    // degrees: a scalar_x of 0.001 becomes about 0.0573.
                    const double f = 180.0 / M_PI;
                    projection->offset_x *= f;
                    projection->offset_y *= f;
                    projection->scalar_x *= f;
                    projection->scalar_y *= f;
                }
                else if (id == 3072)
                {
                    // The code carries zone and hemisphere: 32633 is zone 33 north, 32733 zone 33
                    // south. The bases themselves are left out, as there is no zone 0.
                    if (value > 32600 && value <= 32660)
                        projection->type = 3, projection->zone = value - 32600, projection->south = false;
                    else if (value > 32700 && value <= 32760)
                        projection->type = 3, projection->zone = value - 32700, projection->south = true;
                    else if (value == 3857)
                        projection->type = 6;
                }
                else if (id == 3075 && value == 14)
                    projection->type = 2;
            }
            return have_tiepoint && have_scale && projection->type != 0;
        }

        bool try_write_geotiff(TIFF *tif, proj::projection_t *projection)
        {
            const uint32_t type = projection->type;
            if (type == 0)
            {
                logger->debug("Projection is invalid!");
                return true;
            }
            if (type != 1 && type != 2 && type != 3 && type != 6)
            {
                logger->debug("Unsupported projection!");
                return true;
            }
            // Has to precede the first TIFFSetField(), which rejects tags libtiff has no
            // definition for.
            register_fields(tif);

            double tiepoint[6] = {0, 0, 0, projection->offset_x, projection->offset_y, 0};
            double scale[3] = {projection->scalar_x, -projection->scalar_y, 0};
            TIFFSetField(tif, tag_tiepoint, 6, tiepoint);
            TIFFSetField(tif, tag_pixel_scale, 3, scale);

            // Header of the directory; keys[3] is the number of entries and grows with each add(),
            // so the array is complete only at the end and is set then.
            std::vector<uint16_t> keys = {1, 1, 0, 0};
            std::vector<double> doubles;
            auto add = [&](uint16_t id, uint16_t location, uint16_t value) {
                keys.insert(keys.end(), {id, location, 1, value});
                keys[3]++;
            };
            add(1024, 0, type == 1 ? 2 : 1);
            // The inverse of the reader's ranges: zone 33 south gives 32700 + 33 = 32733.
            if (type == 3)
                add(3072, 0, (uint16_t)((projection->south ? 32700 : 32600) + projection->zone));
            else if (type == 6)
                add(3072, 0, 3857);
            else if (type == 2)
                add(3075, 0, 14);
            if (projection->lon0 != 0)
            {
                // The index is taken before the push, so it names the element about to be added:
                // with both angles set, lon0 gets 0 and lat0 gets 1; with lon0 zero, lat0 gets 0.
                add(3088, (uint16_t)tag_double_params, (uint16_t)doubles.size());
                doubles.push_back(projection->lon0 * 180.0 / M_PI);
            }
            if (projection->lat0 != 0)
            {
                add(3089, (uint16_t)tag_double_params, (uint16_t)doubles.size());
                doubles.push_back(projection->lat0 * 180.0 / M_PI);
            }
            if (type == 1 || projection->lon0 != 0 || projection->lat0 != 0)
                add(2054, 0, 9102);
            add(2048, 0, 4326);

            TIFFSetField(tif, tag_key_directory, (uint32_t)keys.size(), keys.data());
            // Skipped when both angles are zero; the reader then keeps its default of 0 for each.
            if (!doubles.empty())
                TIFFSetField(tif, tag_double_params, (uint32_t)doubles.size(), doubles.data());
            return false;
        }
    } // namespace geotiff
} // namespace corvane
