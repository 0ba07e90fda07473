/*
 * Implements the texture hooks with plain OpenGL calls: create a name, fill it, replace some of
 * its rows, delete it. Each upload raises texture_uploaded, because new pixels under an unchanged
 * texture name do not show in the frame's digest, and unbinds the texture when done.
 * bindBaseTextureFunctions connects the functions to the hooks and needs a current context, as it
 * queries the size limit at once.
 */
#include "texture_hooks.h"
#include "frame_pacer.h"
#include "widgets/texture.h"

#include <GL/gl.h>

#ifndef GL_GENERATE_MIPMAP
#define GL_GENERATE_MIPMAP 0x8191
#endif
#ifndef GL_CLAMP_TO_EDGE
#define GL_CLAMP_TO_EDGE 0x812F
#endif

namespace corvane
{
    namespace ui
    {
        unsigned int funcMakeImageTexture()
        {
            GLuint texture = 0;
            glGenTextures(1, &texture);
            return texture;
        }

        void funcUpdateImageTexture(unsigned int texture, unsigned int *rgba, int width, int height)
        {
            texture_uploaded = true;
            glBindTexture(GL_TEXTURE_2D, texture);
            // OpenGL's default minifying filter expects mipmaps, and this upload fills level 0
            // alone, so the texture would be incomplete without this setting.
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            // The row length is context state that other code may have changed; 0 means the rows
            // are packed at exactly `width` pixels.
            glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
            glBindTexture(GL_TEXTURE_2D, 0);
        }

        // Overwrites rows in storage that a full upload must already have allocated. `rgba` points
        // at the first replaced row, not at the top of the image: y = 100 with rows = 10 replaces
        // rows 100 to 109. A range beyond the texture's height is an OpenGL error and changes
        // nothing.
        void funcUpdateImageTextureRows(unsigned int texture, unsigned int *rgba, int width, int y, int rows)
        {
            texture_uploaded = true;
            glBindTexture(GL_TEXTURE_2D, texture);
            glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, y, width, rows, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
            glBindTexture(GL_TEXTURE_2D, 0);
        }

        void funcUpdateMMImageTexture_GL2(unsigned int texture, unsigned int *rgba, int width, int height)
        {
            texture_uploaded = true;
            glBindTexture(GL_TEXTURE_2D, texture);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            // Has to be set before glTexImage2D, since the driver then rebuilds the smaller levels
            // whenever level 0 is written.
            glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, 1);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
            glBindTexture(GL_TEXTURE_2D, 0);
        }

        void funcDeleteImageTexture(unsigned int texture)
        {
            GLuint name = texture;
            glDeleteTextures(1, &name);
        }

        int64_t funcGetMaxTextureSize()
        {
            GLint size = 0;
            glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
            return (int64_t)size;
        }

        void bindBaseTextureFunctions()
        {
            maxTextureSize = funcGetMaxTextureSize();
            makeImageTexture = funcMakeImageTexture;
            updateImageTexture = funcUpdateImageTexture;
            updateImageTextureRows = funcUpdateImageTextureRows;
            updateMMImageTexture = funcUpdateMMImageTexture_GL2;
            deleteImageTexture = funcDeleteImageTexture;
        }
    } // namespace ui
} // namespace corvane
