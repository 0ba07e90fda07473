#pragma once

// The OpenGL 3 functions the program calls beyond OpenGL 2.1, loaded at run time from the
// current context's driver. Call gl3wInit once the context is current.

enum
{
    GL3W_OK = 0,
    GL3W_ERROR_INIT = -1,          // the OpenGL library could not be opened
    GL3W_ERROR_LIBRARY_OPEN = -2,  // the driver has no address lookup
    GL3W_ERROR_OPENGL_VERSION = -3 // the current context is below OpenGL 3.0 or lacks a function
};

// GL3W_OK when every function below is loaded and the current context is OpenGL 3.0 or newer.
int gl3wInit();

namespace gl3w
{
    // glGenerateMipmap; valid only after gl3wInit returned GL3W_OK.
    void generateMipmap(unsigned int target);
} // namespace gl3w
