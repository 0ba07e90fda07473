#pragma once

#include <map>
#include <string>
#include <vector>

// The handle types as the OpenCL headers declare them, so users of this header need not
// include those.
typedef struct _cl_platform_id *cl_platform_id;
typedef struct _cl_device_id *cl_device_id;
typedef struct _cl_context *cl_context;
typedef struct _cl_program *cl_program;

namespace corvane
{
    namespace opencl
    {
        // The device the user chose (corvane_general.opencl_device); -1 means CPU.
        extern int platform_id;
        extern int device_id;
        extern bool context_is_init;
        extern cl_device_id ocl_device;
        extern cl_context ocl_context;
        extern std::map<std::string, cl_program> cached_kernels;

        struct OCLDevice
        {
            int platform_id;
            int device_id;
            // As CL_DEVICE_NAME gives it, terminating zero byte included.
            std::string name;
        };

        bool useCL();
        // Creates the context for the chosen device if there is none; throws
        // corvane_exception_t on every failure, including a choice that names no device.
        void setupOCLContext();
        // Every device of every platform; empty without OpenCL. Never throws.
        std::vector<OCLDevice> getAllDevices();
        // A program built from the OpenCL C source at `path`; cached by path when asked.
        cl_program buildCLKernel(std::string path, bool use_cache = true);
        // Drops the context and the cached programs, re-reads the choice from the
        // configuration and returns the device list (CPU when there is none).
        std::vector<OCLDevice> resetOCLContext();
        void initOpenCL();
    } // namespace opencl
} // namespace corvane
