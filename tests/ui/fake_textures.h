#pragma once

// Texture hooks of a test's own: textures are numbered from 100 and their last upload (with or
// without mip-maps) kept,
// so widgets that draw through the hooks can be tested without a window. The program's hooks
// (when the harness runs it in the same process) are put back at the end.

#include "widgets/texture.h"

#include <map>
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

        decltype(::makeImageTexture) saved_make = ::makeImageTexture;
        decltype(::updateImageTexture) saved_update = ::updateImageTexture;
        decltype(::deleteImageTexture) saved_delete = ::deleteImageTexture;
        decltype(::updateMMImageTexture) saved_update_mm = ::updateMMImageTexture;
        int64_t saved_max_size = ::maxTextureSize; // tests may set their own

        FakeTextures()
        {
            ::makeImageTexture = [this]() { return next++; };
            ::updateImageTexture = [this](unsigned int t, unsigned int *rgba, int w, int h) {
                uploads[t] = Upload{std::vector<unsigned int>(rgba, rgba + (size_t)w * h), w, h};
                upload_count++;
            };
            ::deleteImageTexture = [this](unsigned int t) { deleted.push_back(t); };
            ::updateMMImageTexture = ::updateImageTexture;
        }
        ~FakeTextures()
        {
            drainPendingImageTextureDeletes();
            ::makeImageTexture = saved_make;
            ::updateImageTexture = saved_update;
            ::deleteImageTexture = saved_delete;
            ::updateMMImageTexture = saved_update_mm;
            ::maxTextureSize = saved_max_size;
        }
        FakeTextures(const FakeTextures &) = delete;
        FakeTextures &operator=(const FakeTextures &) = delete;
    };
} // namespace test_ui
