#pragma once

// Image products: the channel images of an imaging instrument for one pass.
//
// Keys added to "product.cbor" (see product.h for the common ones):
//   "images"          array, one entry per channel in order:
//                       "file" (text, a plain file name beside product.cbor), "name" (text),
//                       "abs_index" (int), "bit_depth" (int, 1..32), "transform" (channel
//                       transform object); optional "wavenumber" (cm^-1, absent = -1),
//                       "polarization" (0 none, 1 H, 2 V, 3 R, 4 L), "bandwidth" (Hz, absent
//                       = -1), "calibration_type" (calibration unit id)
//   "save_as_matrix"  bool: all channels are cells of one grid image, named by entry 0
//   "img_matrix_size" int: cells per row and column of that grid
//   "projection_cfg"  object: projection description of the pass
//   "calibration"     object: calibration description, "calibrator" naming the calibrator

#include "image/channel_transform.h"
#include "image/image.h"
#include "products/product.h"

#include <optional>
#include <string>
#include <vector>

namespace corvane
{
    namespace products
    {
        class ImageProduct : public Product
        {
        public:
            struct ImageHolder
            {
                int abs_index = -1;
                std::string filename;
                std::string channel_name;
                image::Image image;
                int bit_depth = 16;
                ChannelTransform ch_transform = ChannelTransform().init_none();
                double wavenumber = -1;
                uint32_t polarization = 0;
                double bandwidth = -1;
                std::string calibration_type;
                // Why the channel has no image, when load() or load_channel_image() left it
                // empty: its file is missing or could not be decoded (what renders the channel
                // says so rather than render nothing).
                std::string no_image_why;
                // Why the channel's transform maps nothing, when load() read one whose point
                // pairs no fit maps through, naming the product and the channel: it is kept as
                // read (a save writes it back), and what renders the channel fails with this.
                std::string unfitted_transform_why;
            };

            std::vector<ImageHolder> images;
            bool save_as_matrix = false;
            bool d_no_not_save_images = false;
            bool d_no_not_load_images = false;

        public:
            ImageProduct() { type = "image"; }

            void save(std::string directory) override;
            void load(std::string path) override;

            // What a product's channel images may hold together: load() refuses a product past
            // it, before the image that would pass it is decoded.
            static size_t images_bound();
            // The folder a composite loads the channels it needs from, when the document names
            // one ("lazyload_path": a text, else the JSON library's type error); none when it
            // names none. A product read over HTTP reads nothing outside its own location:
            // only its own folder's URL, or a folder below it, is followed; any other (a
            // folder of this machine, another server) is named in an error line and read
            // nothing from (said once), and the product's channels are those downloaded with it.
            std::optional<std::string> lazy_channel_folder();
            // Decodes the holder's file (the holder is one of this product's) from `folder` (a
            // URL within its own location for a product read over HTTP, which is downloaded),
            // as a channel loaded after the product: within what its images may hold together,
            // with what its other channels hold; past it, throws refusing the product, named by
            // the folder. A file name that is no plain name is refused.
            void load_channel_image(ImageHolder &holder, const std::string &folder);

            // For what renders a channel: throws, naming the channel and why, when it holds no
            // image (a render of it would be empty, or a composite's plane all zeros), or when
            // its transform maps nothing.
            void require_channel(const ImageHolder &holder) const;

            // Lookups: the first match in list order; throw corvane_exception_t when none.
            ImageHolder &get_channel_image(int abs_index);
            ImageHolder &get_channel_image(std::string name);
            int get_channel_image_idx(std::string name);
            // A channel by wavelength or frequency: "10.8um", "137.9MHz,N", "10.8um,*,-1,1"
            // (value with unit, polarisation N/H/V/R/L/*, bandwidth with unit or -1,
            // wavenumber tolerance %, bandwidth tolerance %).
            ImageHolder &get_channel_image_by_unitstr(std::string spec);

            // Raw value of pixel (x, y) of the channel at `position`, brought from the image's
            // storage depth to the channel's bit depth. Unchecked.
            uint32_t get_raw_channel_val(int position, int x, int y);

            void set_channel_wavenumber(int abs_index, double wavenumber);
            double get_channel_wavenumber(int abs_index);
            void set_channel_frequency(int abs_index, double frequency);
            double get_channel_frequency(int abs_index);
            void set_channel_unit(int abs_index, std::string unit);
            uint32_t get_channel_polarization(int abs_index);
            double get_channel_bandwidth(int abs_index);

            bool has_proj_cfg();
            void set_proj_cfg(nlohmann::json cfg);
            void set_proj_cfg_tle_timestamps(nlohmann::json cfg, nlohmann::json tle, nlohmann::json timestamps);
            // The pass's projection description; for abs_index other than -1 with that
            // channel's "transform", "width" and "height"; "proj_timestamp" when the product
            // has a timestamp. Null without a description.
            nlohmann::json get_proj_cfg(int abs_index = -1);

            bool has_calibration();
            void set_calibration(std::string calibrator, nlohmann::json cfg);
            nlohmann::json get_calibration_raw();

        private:
            // The URL the product was read from over HTTP; "" for one read from a folder or
            // made here.
            std::string d_remote_path;
            bool d_outside_folder_said = false;
        };

        // A raw count brought from the image's storage depth to `bit_depth` bits.
        inline uint32_t rescale_raw_count(uint32_t sample, int image_depth, int bit_depth)
        {
            return bit_depth <= image_depth ? sample >> (image_depth - bit_depth) : sample << (bit_depth - image_depth);
        }
    } // namespace products
} // namespace corvane
