#pragma once

// Texture hooks of a test's own: textures are numbered from 100 and their pixels as uploaded
// (whole, with or without mip-maps, or by rows) kept, with a count of the bytes sent, so
// widgets that draw through the hooks can be tested without a window. The program's hooks
// (when the harness runs it in the same process) are put back at the end.

#include "widgets/texture.h"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <vector>

namespace test_ui
{
    struct FakeTextures
    {
        struct Upload
        {
            std::vector<unsigned int> pixels;
            int width = 0, height = 0;
        };
        std::map<unsigned int, Upload> uploads;
        std::vector<unsigned int> deleted;
        unsigned int next = 100;
        int upload_count = 0;
        // Bytes sent to textures by either upload, whole or by rows.
        size_t uploaded_bytes = 0;

        decltype(::makeImageTexture) saved_make = ::makeImageTexture;
        decltype(::updateImageTexture) saved_update = ::updateImageTexture;
        decltype(::updateImageTextureRows) saved_update_rows = ::updateImageTextureRows;
        decltype(::deleteImageTexture) saved_delete = ::deleteImageTexture;
        decltype(::updateMMImageTexture) saved_update_mm = ::updateMMImageTexture;
        int64_t saved_max_size = ::maxTextureSize; // tests may set their own

        FakeTextures()
        {
            ::makeImageTexture = [this]() { return next++; };
            ::updateImageTexture = [this](unsigned int t, unsigned int *rgba, int w, int h) {
                uploads[t] = Upload{std::vector<unsigned int>(rgba, rgba + (size_t)w * h), w, h};
                upload_count++;
                uploaded_bytes += (size_t)w * h * 4;
            };
            // Rows land in the texture's last upload, which must have them.
            ::updateImageTextureRows = [this](unsigned int t, unsigned int *rgba, int w, int y, int rows) {
                Upload &up = uploads.at(t);
                if (w != up.width || y < 0 || rows < 1 || y + rows > up.height)
                    throw std::out_of_range("rows outside the texture");
                std::copy(rgba, rgba + (size_t)w * rows, up.pixels.begin() + (size_t)y * w);
                upload_count++;
                uploaded_bytes += (size_t)w * rows * 4;
            };
            ::deleteImageTexture = [this](unsigned int t) { deleted.push_back(t); };
            ::updateMMImageTexture = ::updateImageTexture;
        }
        ~FakeTextures()
        {
            drainPendingImageTextureDeletes();
            ::makeImageTexture = saved_make;
            ::updateImageTexture = saved_update;
            ::updateImageTextureRows = saved_update_rows;
            ::deleteImageTexture = saved_delete;
            ::updateMMImageTexture = saved_update_mm;
            ::maxTextureSize = saved_max_size;
        }
        FakeTextures(const FakeTextures &) = delete;
        FakeTextures &operator=(const FakeTextures &) = delete;
    };
} // namespace test_ui
