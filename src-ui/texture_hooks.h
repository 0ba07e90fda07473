#pragma once

// The OpenGL implementations of the core's texture hooks. All run on the main thread, whose
// context is current.

#include <cstdint>

namespace corvane
{
    namespace ui
    {
        // Stores the largest texture size in maxTextureSize (read once, here) and assigns
        // the texture hooks, the mip-mapped upload in its OpenGL 2 form.
        void bindBaseTextureFunctions();
        // Loads the OpenGL 3 entry points and switches the mip-mapped upload to OpenGL 3;
        // ends the process (status 1) when they cannot be loaded.
        void bindAdvancedTextureFunctions();

        unsigned int funcMakeImageTexture();
        void funcUpdateImageTexture(unsigned int texture, unsigned int *rgba, int width, int height);
        void funcUpdateImageTextureRows(unsigned int texture, unsigned int *rgba, int width, int y, int rows);
        void funcUpdateMMImageTexture_GL2(unsigned int texture, unsigned int *rgba, int width, int height);
        void funcUpdateMMImageTexture_GL3(unsigned int texture, unsigned int *rgba, int width, int height);
        void funcDeleteImageTexture(unsigned int texture);
        int64_t funcGetMaxTextureSize();
    } // namespace ui
} // namespace corvane
