/*
 * Keeps series of point measurements and converts them between memory and the product's JSON
 * contents. Saving rebuilds the "data" key and then hands over to the base class; loading lets the
 * base class fill the contents first and then decodes that key. Positions are looked up one sample
 * at a time, from the stored list or from an orbit tracker that is created on first need.
 */
#include "products/punctiform_product.h"

#include "core/exception.h"
#include "db/tracker/satellite_tracker.h"

namespace corvane
{
    namespace products
    {
        PunctiformProduct::PunctiformProduct() { type = "punctiform"; }
        // Defined here because the header only forward-declares SatelliteTracker, and unique_ptr
        // needs the complete type to delete it.
        PunctiformProduct::~PunctiformProduct() = default;

        // The "data" key is replaced from the data member on each save, so edits made directly to
        // that key are lost. Other keys of an existing object, such as "tle", stay. The base save
        // must come last to see the new series.
        void PunctiformProduct::save(std::string directory)
        {
            nlohmann::json series = nlohmann::json::array();
            for (auto &holder : data)
            {
                nlohmann::json positions = nlohmann::json::array();
                for (auto &p : holder.positions)
                    positions.push_back({{"lat", p.lat}, {"lon", p.lon}, {"alt", p.alt}, {"is_radians", p.is_radians}});
                series.push_back({{"channel_name", holder.channel_name},
                                  {"timestamps", holder.timestamps},
                                  {"positions", positions},
                                  {"data", holder.data}});
            }
            if (!contents.is_object())
                contents = nlohmann::json::object();
            contents["data"] = series;
            Product::save(directory);
        }

        void PunctiformProduct::load(std::string path)
        {
            Product::load(path);
            // A missing "data" reads as null and fails as "type must be array, but is null".
            const std::vector<nlohmann::json> series = contents["data"].get<std::vector<nlohmann::json>>();
            // Decoding goes into a local list, so a missing key or wrong type throws before the
            // data member is touched.
            std::vector<DataHolder> decoded;
            for (auto &s : series)
            {
                DataHolder holder;
                holder.channel_name = s.at("channel_name").get<std::string>();
                holder.timestamps = s.at("timestamps").get<std::vector<double>>();
                for (auto &p : s.at("positions"))
                    holder.positions.emplace_back(p.at("lat").get<double>(), p.at("lon").get<double>(), p.at("alt").get<double>(), p.at("is_radians").get<bool>());
                holder.data = s.at("data").get<std::vector<double>>();
                decoded.push_back(std::move(holder));
            }
            data = std::move(decoded);
        }

        // Stored positions take precedence over "tle", which serves only series whose position
        // list is empty. The unit is whatever the source gives, so callers must check is_radians.
        geodetic::geodetic_coords_t PunctiformProduct::get_sample_position(int channel, int index)
        {
            if (channel < 0 || channel >= (int)data.size())
                throw TESSARY_ERROR("Invalid channel " + std::to_string(channel) + "!");
            DataHolder &holder = data[channel];
            if (index < 0 || index >= (int)holder.data.size())
                throw TESSARY_ERROR("Invalid sample index " + std::to_string(index) + " our of " + std::to_string(holder.data.size()) + "!");
            if (!holder.positions.empty())
            {
                // A file may hold fewer positions than values: never read past the list.
                if (index >= (int)holder.positions.size())
                    throw TESSARY_ERROR("No position for sample " + std::to_string(index) + " of channel " + holder.channel_name + "!");
                return holder.positions[index];
            }
            if (contents.is_object() && contents.contains("tle"))
            {
                if (index >= (int)holder.timestamps.size())
                    throw TESSARY_ERROR("No timestamp for sample " + std::to_string(index) + " of channel " + holder.channel_name + "!");
                // Built once and reused, so the elements are not parsed again for every sample.
                if (!position_source)
                    position_source = std::make_unique<SatelliteTracker>(contents["tle"].get<TLE>());
                return position_source->get_sat_position_at(holder.timestamps[index]);
            }
            throw TESSARY_ERROR("No positions or TLE/Ephem to provide sample position!");
        }
    } // namespace products
} // namespace corvane
