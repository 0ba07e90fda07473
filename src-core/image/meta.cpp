/*
 * Keeps an image's metadata in one heap-allocated JSON value that the image points to. Setters
 * allocate it on first use, getters return a null JSON when there is nothing to read, and freeing
 * it returns the image to the state without metadata.
 */
#include "image/meta.h"

#include <nlohmann/json.hpp>

namespace corvane
{
    namespace image
    {
        namespace
        {
            bool has_key(const nlohmann::json *metadata, const char *key)
            {
                // The getters rely on this test before they index.
                return metadata != nullptr && metadata->is_object() && metadata->contains(key);
            }
        } // namespace

        // Stays true after a null JSON has been stored.
        bool has_metadata(const Image &img) { return img.metadata_obj != nullptr; }

        void free_metadata(Image &img)
        {
            delete img.metadata_obj;
            // Makes a second call harmless and lets setters allocate again.
            img.metadata_obj = nullptr;
        }

        void set_metadata(Image &img, const nlohmann::json &metadata)
        {
            // The assignment replaces the whole value, so earlier proj_cfg and calib_cfg entries
            // go too.
            if (img.metadata_obj == nullptr)
                img.metadata_obj = new nlohmann::json();
            *img.metadata_obj = metadata;
        }

        nlohmann::json get_metadata(const Image &img) { return img.metadata_obj != nullptr ? *img.metadata_obj : nlohmann::json(); }

        bool has_metadata_proj_cfg(const Image &img) { return has_key(img.metadata_obj, "proj_cfg"); }

        nlohmann::json get_metadata_proj_cfg(const Image &img)
        {
            // Indexing a missing key here would insert it, changing a const image's metadata.
            return has_key(img.metadata_obj, "proj_cfg") ? (*img.metadata_obj)["proj_cfg"] : nlohmann::json();
        }

        void set_metadata_proj_cfg(Image &img, const nlohmann::json &proj_cfg)
        {
            // A new JSON is null and becomes an object when indexed by key; other keys are kept.
            if (img.metadata_obj == nullptr)
                img.metadata_obj = new nlohmann::json();
            (*img.metadata_obj)["proj_cfg"] = proj_cfg;
        }

        bool has_metadata_calib_cfg(const Image &img) { return has_key(img.metadata_obj, "calib_cfg"); }

        nlohmann::json get_metadata_calib_cfg(const Image &img)
        {
            return has_key(img.metadata_obj, "calib_cfg") ? (*img.metadata_obj)["calib_cfg"] : nlohmann::json();
        }

        void set_metadata_calib_cfg(Image &img, const nlohmann::json &calib_cfg)
        {
            if (img.metadata_obj == nullptr)
                img.metadata_obj = new nlohmann::json();
            (*img.metadata_obj)["calib_cfg"] = calib_cfg;
        }
    } // namespace image
} // namespace corvane
