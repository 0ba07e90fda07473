#pragma once

// Punctiform products: point measurements, one series of values per channel, each value
// taken at a time and a place.
//
// Keys added to "product.cbor":
//   "data"  array of series: "channel_name" (text), "timestamps" (numbers), "positions"
//           (objects "lat", "lon", "alt", "is_radians", one per value, or empty), "data"
//           (numbers)
//   "tle"   optional two-line elements ("norad", "name", "line1", "line2") giving the
//           positions of series stored without them

#include "common/geodetic/geodetic.h"
#include "products/product.h"

#include <memory>
#include <string>
#include <vector>

namespace corvane
{
    class SatelliteTracker;

    namespace products
    {
        class PunctiformProduct : public Product
        {
        public:
            struct DataHolder
            {
                std::string channel_name;
                std::vector<double> timestamps;
                std::vector<geodetic::geodetic_coords_t> positions;
                std::vector<double> data;
            };

            std::vector<DataHolder> data;

        private:
            std::unique_ptr<SatelliteTracker> position_source;

        public:
            PunctiformProduct();
            ~PunctiformProduct() override;

            void save(std::string directory) override;
            void load(std::string path) override;

            // Place of sample `index` of the series at `channel`: stored, or propagated from
            // "tle" at the sample's time.
            geodetic::geodetic_coords_t get_sample_position(int channel, int index);
        };
    } // namespace products
} // namespace corvane
