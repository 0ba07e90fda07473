#include "libs/gl3w/gl3w.h"

#include <GL/gl.h>
#include <dlfcn.h>

namespace
{
    typedef void (*GenerateMipmapProc)(GLenum target);
    typedef void *(*GetProcAddressProc)(const unsigned char *name);
    typedef void (*GetIntegervProc)(GLenum pname, GLint *data);

    GenerateMipmapProc generate_mipmap = nullptr;
} // namespace

int gl3wInit()
{
    // The library stays loaded for the life of the process, as the context's driver does.
    void *lib = dlopen("libGL.so.1", RTLD_LAZY | RTLD_GLOBAL);
    if (lib == nullptr)
        return GL3W_ERROR_INIT;
    auto get_proc = (GetProcAddressProc)dlsym(lib, "glXGetProcAddressARB");
    if (get_proc == nullptr)
        get_proc = (GetProcAddressProc)dlsym(lib, "glXGetProcAddress");
    if (get_proc == nullptr)
        return GL3W_ERROR_LIBRARY_OPEN;

    // GL_MAJOR_VERSION only exists from 3.0 on: an older context leaves the value at 0.
    auto get_integer = (GetIntegervProc)get_proc((const unsigned char *)"glGetIntegerv");
    GLint major = 0;
    if (get_integer != nullptr)
        get_integer(0x821B /* GL_MAJOR_VERSION */, &major);
    while (glGetError() != GL_NO_ERROR)
    {
    }
    generate_mipmap = (GenerateMipmapProc)get_proc((const unsigned char *)"glGenerateMipmap");
    if (major < 3 || generate_mipmap == nullptr)
    {
        generate_mipmap = nullptr;
        return GL3W_ERROR_OPENGL_VERSION;
    }
    return GL3W_OK;
}

namespace gl3w
{
    void generateMipmap(unsigned int target) { generate_mipmap(target); }
} // namespace gl3w
