#pragma once

// The editor of the projection that images and map layers are reprojected into: the output
// size, the projection type (equirectangular, UTM, stereographic, tilted perspective) and its
// parameters. It draws them (drawUI), turns them into a projection description (get_proj, the
// JSON form of the map-projection library) and saves and restores its whole state as JSON.
// The auto mode and auto scale mode are only shown and stored: the owner decides what they
// mean for its bounds search, and takes the scales from "scale_x"/"scale_y" of get_proj.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>

namespace corvane
{
    namespace proj
    {
        class ProjectionConfigUI
        {
        public:
            int32_t image_width = 2048;
            int32_t image_height = 1024;
            int32_t mode_radio = 0; // stored only
            bool auto_mode = false;
            bool auto_scale_mode = false;
            double autoscale_x_m = 1780; // metres per pixel
            double autoscale_y_m = 1780;
            int32_t selected_proj = 0; // 0 equirectangular, 1 UTM, 2 stereographic, 3 tilted perspective

            float equirect_tl_lon = -180;
            float equirect_tl_lat = 90;
            float equirect_br_lon = 180;
            float equirect_br_lat = -90;

            float utm_center_lon = 0; // stored only
            float utm_offset_y = 0;   // northing shift, metres
            float utm_scale = 2400;   // metres per pixel
            int32_t utm_zone = 30;
            bool utm_south = false;

            float stereo_center_lon = 0;
            float stereo_center_lat = 0;
            float stereo_scale = 2400;

            float tpers_lon = 0;
            float tpers_lat = 0;
            float tpers_alt = 30000000; // height of the view point, metres
            float tpers_ang = 0;        // tilt, degrees
            float tpers_azi = 0;        // azimuth, degrees
            float tpers_scale = 8000;

            float azeq_lon = 0; // stored only
            float azeq_lat = 90;

        public:
            // The widgets for the current state; edits go straight into the members.
            void drawUI();
            // The target projection description for the current state.
            nlohmann::json get_proj();
        };

        // All 28 members under their stored keys.
        void to_json(nlohmann::json &out, const ProjectionConfigUI &ui);
        // Every member from its key, or its default when the key is absent; null resets
        // everything. Anything else but an object throws the JSON library's type error.
        void from_json(const nlohmann::json &in, ProjectionConfigUI &ui);
    } // namespace proj
} // namespace corvane
