/*
 * Supplies the mip-mapped texture upload for OpenGL 3, where the smaller levels are built by an
 * explicit call. bindAdvancedTextureFunctions overwrites a hook that bindBaseTextureFunctions also
 * sets, so it has to run after it, with a context current.
 */
#include "texture_hooks.h"
#include "frame_pacer.h"
#include "core/logger.h"
#include "libs/gl3w/gl3w.h"
#include "widgets/texture.h"

#include <GL/gl.h>

#include <cstdlib>

#ifndef GL_CLAMP_TO_EDGE
#define GL_CLAMP_TO_EDGE 0x812F
#endif

namespace corvane
{
    namespace ui
    {
        void funcUpdateMMImageTexture_GL3(unsigned int texture, unsigned int *rgba, int width, int height)
        {
            texture_uploaded = true;
            glBindTexture(GL_TEXTURE_2D, texture);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
            // Must follow glTexImage2D, because the smaller levels are computed from the level 0
            // just uploaded. The minifying filter samples them, and without a full set the texture
            // is incomplete.
            gl3w::generateMipmap(GL_TEXTURE_2D);
            glBindTexture(GL_TEXTURE_2D, 0);
        }

        void bindAdvancedTextureFunctions()
        {
            if (gl3wInit() != GL3W_OK)
            {
                logger->critical("Could not init gl3w! Exiting");
                std::exit(1);
            }
            updateMMImageTexture = funcUpdateMMImageTexture_GL3;
        }
    } // namespace ui
} // namespace corvane
