// GeoTIFF 1.0 tags:
//   33550 ModelPixelScaleTag   doubles  scalar_x, -scalar_y, 0
//   33922 ModelTiepointTag     doubles  0, 0, 0, offset_x, offset_y, 0 (pixel 0,0 -> model point)
//   34735 GeoKeyDirectoryTag   u16      {KeyDirectoryVersion 1, KeyRevision 1, MinorRevision 0,
//                                       NumberOfKeys N}, then N x {KeyID, TIFFTagLocation,
//                                       Count, Value_Offset}, sorted by KeyID; location 0 holds
//                                       the value itself, location 34736 indexes the doubles
//   34736 GeoDoubleParamsTag   doubles  lon0 and lat0 in degrees, each when not zero
// Keys used: 1024 GTModelType (1 projected, 2 geographic), 2048 GeographicType (4326),
// 2054 GeogAngularUnits (9101 radians, 9102 degrees), 3072 ProjectedCSType (EPSG code),
// 3075 ProjCoordTrans (14 stereographic), 3088 ProjCenterLong, 3089 ProjCenterLat.

#include "projection/geotiff.h"

#include "core/logger.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <tiffio.h>
#include <vector>

namespace corvane
{
    namespace geotiff
    {
        namespace
        {
            constexpr uint32_t TAG_PIXEL_SCALE = 33550, TAG_TIEPOINT = 33922, TAG_KEY_DIRECTORY = 34735, TAG_DOUBLE_PARAMS = 34736;
            constexpr uint16_t KEY_MODEL_TYPE = 1024, KEY_GEOGRAPHIC_TYPE = 2048, KEY_ANGULAR_UNITS = 2054;
            constexpr uint16_t KEY_PROJECTED_CS_TYPE = 3072, KEY_COORD_TRANS = 3075, KEY_CENTER_LONG = 3088, KEY_CENTER_LAT = 3089;
            // The projection holds lon0 and lat0 in radians while the file holds degrees, so
            // reading and writing convert in opposite directions.
            constexpr double DEG_TO_RAD = 0.017453292519943295, RAD_TO_DEG = 57.29577951308232;

            // libtiff keeps pointers into this table, so it lives as long as the program.
            const TIFFFieldInfo FIELD_INFO[] = {
                {TAG_PIXEL_SCALE, -1, -1, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, (char *)"ModelPixelScaleTag"},
                {TAG_TIEPOINT, -1, -1, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, (char *)"ModelTiepointTag"},
                {TAG_KEY_DIRECTORY, -1, -1, TIFF_SHORT, FIELD_CUSTOM, 1, 1, (char *)"GeoKeyDirectoryTag"},
                {TAG_DOUBLE_PARAMS, -1, -1, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, (char *)"GeoKeysDoubles"},
            };

            // Indexed directly by the key's value, so the order is fixed and the bound of 4 used
            // when tracing must match the number of entries.
            const char *const MODEL_TYPE_NAMES[] = {"Unknown", "ModelTypeProjected", "ModelTypeGeographic", "ModelTypeGeocentric"};
            // Position equals the ProjCoordTrans code, for example 14 for CT_Stereographic. The 28
            // entries cover codes 0 to 27, and the check before the lookup must change together
            // with this table.
            const char *const COORD_TRANS_NAMES[] = {
                "Unknown",
                "CT_TransverseMercator",
                "CT_TransvMercator_Modified_Alaska",
                "CT_ObliqueMercator",
                "CT_ObliqueMercator_Laborde",
                "CT_ObliqueMercator_Rosenmund",
                "CT_ObliqueMercator_Spherical",
                "CT_Mercator",
                "CT_LambertConfConic_2SP",
                "CT_LambertConfConic_Helmert",
                "CT_LambertAzimEqualArea",
                "CT_AlbersEqualArea",
                "CT_AzimuthalEquidistant",
                "CT_EquidistantConic",
                "CT_Stereographic",
                "CT_PolarStereographic",
                "CT_ObliqueStereographic",
                "CT_Equirectangular",
                "CT_CassiniSoldner",
                "CT_Gnomonic",
                "CT_MillerCylindrical",
                "CT_Orthographic",
                "CT_Polyconic",
                "CT_Robinson",
                "CT_Sinusoidal",
                "CT_VanDerGrinten",
                "CT_NewZealandMapGrid",
                "CT_TransvMercator_SouthOriented",
            };

            // The key directory tag stands for all four: if libtiff already knows it, nothing is
            // added. The last argument is the number of entries in FIELD_INFO and must follow its
            // size.
            void register_fields(TIFF *tif)
            {
                if (TIFFFindField(tif, TAG_KEY_DIRECTORY, TIFF_ANY) == nullptr)
                    TIFFMergeFieldInfo(tif, FIELD_INFO, 4);
            }

            // The values of an array tag; false when the file has none.
            template <typename T>
            bool get_array(TIFF *tif, uint32_t tag, std::vector<T> &out)
            {
                // T must be the tag's element type, uint16_t for the key directory and double for
                // the other three, because libtiff hands the array back through an untyped
                // argument.
                const TIFFField *field = TIFFFindField(tif, tag, TIFF_ANY);
                if (field == nullptr)
                    return false;
                // Tags libtiff met only in the file arrive with a 32-bit count, tags registered
                // with a variable count (ours) with a 16-bit one.
                T *values = nullptr;
                uint32_t count = 0;
                int ok;
                // TIFFGetField writes the count through a variadic pointer, so the variable's
                // width has to be the one libtiff uses for this field; a mismatch would leave a
                // wrong count or overwrite memory beside it.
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
                // The array belongs to libtiff, so its values are copied out and the result does
                // not depend on the file staying open.
                out.assign(values, values + count);
                return true;
            }

            // For tracing only: {1, 0.5} becomes "1.000000, 0.500000, " with the trailing
            // separator kept. A value too long for the buffer is cut by snprintf.
            std::string list_values(const std::vector<double> &values)
            {
                std::string text;
                char buf[64];
                for (double v : values)
                {
                    std::snprintf(buf, sizeof(buf), "%f, ", v);
                    text += buf;
                }
                return text;
            }
        } // namespace

        // Returns true only when a tiepoint, a pixel scale and a known projection type were all
        // found. The target is reset at the start and filled along the way, so after false it may
        // hold partial values and must not be used.
        bool try_read_geotiff(proj::projection_t *projection, TIFF *tif)
        {
            *projection = proj::projection_t();
            std::vector<uint16_t> keys;
            if (!get_array(tif, TAG_KEY_DIRECTORY, keys))
                return false;
            logger->trace("GeoTIFF Tags :");

            bool have_tiepoint = false, have_scale = false;
            std::vector<double> tiepoint, scale, doubles;
            if (get_array(tif, TAG_TIEPOINT, tiepoint))
            {
                // Six numbers make one tiepoint, three for the pixel and three for the model.
                // Indexes 3 and 4 are the model X and Y, so a shorter array counts as no tiepoint.
                if (tiepoint.size() > 5)
                {
                    projection->offset_x = tiepoint[3];
                    projection->offset_y = tiepoint[4];
                    have_tiepoint = true;
                }
                logger->trace(" - ModelTiepointTag : " + list_values(tiepoint));
            }
            if (get_array(tif, TAG_PIXEL_SCALE, scale))
            {
                // The file stores a positive height per pixel, while rows run downwards here, so
                // the vertical step is negated: {0.9, 0.9, 0} gives 0.9 and -0.9.
                if (scale.size() >= 2)
                {
                    projection->scalar_x = scale[0];
                    projection->scalar_y = -scale[1];
                    have_scale = true;
                }
                logger->trace(" - ModelPixelScaleTag : " + list_values(scale));
            }

            // The directory header takes four values. With fewer, keys[3] would not exist and the
            // unsigned keys.size() - 4 below would wrap to a huge count.
            if (keys.size() <= 3)
            {
                logger->trace(!have_tiepoint ? "No tiepoint!" : (!have_scale ? "No pixel scale!" : "No Geokeys!"));
                return false;
            }
            // The result can be ignored: without the tag the list stays empty, and the index check
            // in the loop then rejects every reference into it.
            get_array(tif, TAG_DOUBLE_PARAMS, doubles);

            logger->trace(" - GeoKeyDirectoryTag :");
            logger->trace(" --- KeyDirectoryVersion : %d", keys[0]);
            logger->trace(" --- KeyRevision : %d", keys[1]);
            logger->trace(" --- MinorRevision : %d", keys[2]);
            logger->trace(" --- NumberOfKeys : %d", keys[3]);

            // Neither the key count nor the double indexes are trusted: reading stops at the
            // end of the data, and only the double parameters may be pointed at.
            const size_t count = std::min<size_t>(keys[3], (keys.size() - 4) / 4);
            // A directory of 20 values has room for (20 - 4) / 4 = 4 entries, so a header claiming
            // 6 is cut to 4.
            for (size_t k = 0; k < count; k++)
            {
                // Entry k starts at 4 + 4 * k, after the header: for k = 1 the id is at 8, the
                // location at 9 and the value at 11.
                const uint16_t id = keys[4 + 4 * k], location = keys[5 + 4 * k], value = keys[7 + 4 * k];
                if (location != 0)
                {
                    // For these keys the value is an index into the doubles and not the angle
                    // itself. An entry failing a condition is traced as unread and leaves the
                    // centre as it was.
                    if ((id == KEY_CENTER_LONG || id == KEY_CENTER_LAT) && location == TAG_DOUBLE_PARAMS && value < doubles.size())
                    {
                        (id == KEY_CENTER_LONG ? projection->lon0 : projection->lat0) = doubles[value] * DEG_TO_RAD;
                        logger->trace(" --- [%d] : %f", id, doubles[value]);
                    }
                    else
                        logger->trace(" --- [%d] : NOT_READ", id);
                    continue;
                }
                // Keys are handled in file order, and a later key may override the type set by an
                // earlier one. GeographicType has no case and falls to the default, so the datum
                // has no influence on the result.
                switch (id)
                {
                case KEY_MODEL_TYPE:
                    // Only the geographic model settles the type here; a projected one waits for
                    // ProjectedCSType or ProjCoordTrans.
                    if (value == 2)
                        projection->type = proj::ProjType_Equirectangular;
                    logger->trace(" --- [GTModelTypeGeoKey] : %s", value < 4 ? MODEL_TYPE_NAMES[value] : "Other");
                    break;
                case KEY_ANGULAR_UNITS:
                    // Depends on GTModelType (1024) having been handled already, which the
                    // ascending key order of GeoTIFF provides.
                    if (projection->type != proj::ProjType_Equirectangular)
                        break;
                    if (value == 9101)
                    {
                        logger->trace(" --- [GeogAngularUnitsGeoKey] : Radians");
                        // Tiepoint and scale were read before the loop, so they can be converted
                        // in place: an offset of -3.14159 radians becomes about -180 degrees. If
                        // either is missing the function returns false later anyway.
                        if (have_tiepoint && have_scale)
                        {
                            projection->offset_x *= RAD_TO_DEG;
                            projection->offset_y *= RAD_TO_DEG;
                            projection->scalar_x *= RAD_TO_DEG;
                            projection->scalar_y *= RAD_TO_DEG;
                        }
                    }
                    else if (value == 9102)
                        logger->trace(" --- [GeogAngularUnitsGeoKey] : Degrees");
                    else
                        logger->trace(" --- [GeogAngularUnitsGeoKey] : Unsupported!");
                    break;
                case KEY_PROJECTED_CS_TYPE:
                    // The EPSG code carries the UTM zone: 32633 is zone 33 north and 32733 is zone
                    // 33 south. The lower bounds are exclusive because 32600 and 32700 would mean
                    // zone 0.
                    if (value > 32600 && value <= 32660)
                    {
                        projection->type = proj::ProjType_UniversalTransverseMercator;
                        projection->zone = value - 32600;
                        projection->south = false;
                    }
                    else if (value > 32700 && value <= 32760)
                    {
                        projection->type = proj::ProjType_UniversalTransverseMercator;
                        projection->zone = value - 32700;
                        projection->south = true;
                    }
                    else if (value == 3857)
                        projection->type = proj::ProjType_WebMercator;
                    logger->trace(" --- [ProjectedCSTypeGeoKey] : %d", value);
                    break;
                case KEY_COORD_TRANS:
                    if (value == 14)
                        projection->type = proj::ProjType_Stereographic;
                    logger->trace(" --- [ProjCoordTransGeoKey] : %s", value < 28 ? COORD_TRANS_NAMES[value] : "Other");
                    break;
                default:
                    break;
                }
            }

            // Checked after the loop so that the keys of an unusable file still appear in the
            // trace.
            if (!have_tiepoint)
            {
                logger->trace("No tiepoint!");
                return false;
            }
            if (!have_scale)
            {
                logger->trace("No pixel scale!");
                return false;
            }
            // Offsets and scale alone are not enough: a file whose keys select none of the handled
            // projections is refused.
            if (projection->type == proj::ProjType_Invalid)
            {
                logger->trace("Projection not set!");
                return false;
            }
            logger->trace("End of GeoTIFF");
            return true;
        }

        // The return value has the opposite sense to try_read_geotiff: true means the projection
        // cannot be expressed and no tag was set, false means the tags were set. All refusals come
        // before the first change to the file.
        bool try_write_geotiff(TIFF *tif, proj::projection_t *projection)
        {
            const uint32_t type = projection->type;
            if (type == proj::ProjType_Invalid)
            {
                logger->trace("Projection is invalid!");
                return true;
            }
            if (type != proj::ProjType_Equirectangular && type != proj::ProjType_Stereographic &&
                type != proj::ProjType_UniversalTransverseMercator && type != proj::ProjType_WebMercator)
            {
                logger->trace("Unsupported projection!");
                return true;
            }
            // An automatic UTM zone (-1) is the one the projection's own setup would pick.
            int zone = projection->zone;
            if (type == proj::ProjType_UniversalTransverseMercator && zone == -1)
                zone = proj::utm_zone_for_longitude(projection->lon0);
            // Keeps the EPSG code written below within 32601 to 32660 or 32701 to 32760, the
            // ranges the reader accepts.
            if (type == proj::ProjType_UniversalTransverseMercator && (zone < 1 || zone > 60))
            {
                logger->trace("Unsupported projection!");
                return true;
            }
            // Must precede the TIFFSetField calls, since libtiff rejects tags it has no definition
            // for.
            register_fields(tif);

            double tiepoint[6] = {0, 0, 0, projection->offset_x, projection->offset_y, 0};
            // Undoes the sign convention of the image: a scalar_y of -0.9 is stored as 0.9, and
            // the reader negates it again.
            double scale[3] = {projection->scalar_x, -projection->scalar_y, 0};
            TIFFSetField(tif, TAG_TIEPOINT, 6, tiepoint);
            TIFFSetField(tif, TAG_PIXEL_SCALE, 3, scale);

            // Each entry is {KeyID, location, count, value}. They are gathered in any order and
            // sorted before the directory is built.
            std::vector<std::array<uint16_t, 4>> entries;
            std::vector<double> doubles;
            entries.push_back({KEY_MODEL_TYPE, 0, 1, (uint16_t)(type == proj::ProjType_Equirectangular ? 2 : 1)});
            if (type == proj::ProjType_UniversalTransverseMercator)
            {
                logger->trace("ZONE IS %d", zone);
                // Zone 33 gives 32733 when south is set and 32633 otherwise.
                entries.push_back({KEY_PROJECTED_CS_TYPE, 0, 1, (uint16_t)((projection->south ? 32700 : 32600) + zone)});
            }
            else if (type == proj::ProjType_WebMercator)
                entries.push_back({KEY_PROJECTED_CS_TYPE, 0, 1, 3857});
            else if (type == proj::ProjType_Stereographic)
                entries.push_back({KEY_COORD_TRANS, 0, 1, 14});
            if (projection->lon0 != 0)
            {
                // The size before the push is the index the new value will get. With both angles
                // present lon0 gets 0 and lat0 gets 1; with lon0 at zero, lat0 moves to index 0.
                // The push must therefore follow its entry.
                entries.push_back({KEY_CENTER_LONG, (uint16_t)TAG_DOUBLE_PARAMS, 1, (uint16_t)doubles.size()});
                doubles.push_back(projection->lon0 * RAD_TO_DEG);
            }
            if (projection->lat0 != 0)
            {
                entries.push_back({KEY_CENTER_LAT, (uint16_t)TAG_DOUBLE_PARAMS, 1, (uint16_t)doubles.size()});
                doubles.push_back(projection->lat0 * RAD_TO_DEG);
            }
            // States degrees whenever the file holds angles, either as the map's own coordinates
            // or as a projection centre.
            if (type == proj::ProjType_Equirectangular || projection->lon0 != 0 || projection->lat0 != 0)
                entries.push_back({KEY_ANGULAR_UNITS, 0, 1, 9102});
            entries.push_back({KEY_GEOGRAPHIC_TYPE, 0, 1, 4326});

            // GeoTIFF readers may rely on the keys being in ascending order.
            std::stable_sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) { return a[0] < b[0]; });
            // The header's key count is taken once all entries are in. An equirectangular map with
            // a zero centre has keys 1024, 2048 and 2054, which makes 4 + 3 * 4 = 16 values.
            std::vector<uint16_t> directory = {1, 1, 0, (uint16_t)entries.size()};
            for (const auto &entry : entries)
                directory.insert(directory.end(), entry.begin(), entry.end());

            TIFFSetField(tif, TAG_KEY_DIRECTORY, (uint32_t)directory.size(), directory.data());
            // With lon0 and lat0 both zero no key points into the doubles, so the tag is left out
            // instead of being written empty.
            if (!doubles.empty())
                TIFFSetField(tif, TAG_DOUBLE_PARAMS, (uint32_t)doubles.size(), doubles.data());
            return false;
        }
    } // namespace geotiff
} // namespace corvane
