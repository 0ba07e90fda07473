// Chooses an OpenCL device from the settings, creates the one shared context on it and builds
// programs from source files. resetOCLContext reads the choice and drops the old context;
// setupOCLContext creates the new one on first demand; buildCLKernel then needs that context and
// device. All of them work on the namespace's global variables, in which a negative platform means
// processing without OpenCL. The target version must be defined before the CL header is read.
#define CL_TARGET_OPENCL_VERSION 120
#include "core/opencl.h"
#include "core/config.h"
#include "core/exception.h"
#include "core/logger.h"
#include "utils/files.h"
#include "utils/handed_signals.h"

#include <CL/cl.h>
#include <nlohmann/json.hpp>

namespace corvane
{
    namespace opencl
    {
        // Indexes into the lists the OpenCL driver returns, not handles. They are checked against
        // those lists only when setupOCLContext uses them.
        int platform_id = 0;
        int device_id = 0;
        // True only while ocl_context and ocl_device hold a usable pair; setupOCLContext sets it
        // last and resetOCLContext clears it first.
        bool context_is_init = false;
        cl_device_id ocl_device = nullptr;
        cl_context ocl_context = nullptr;
        // Built programs by source path. They belong to the current context and are released with
        // it.
        std::map<std::string, cl_program> cached_kernels;

        namespace
        {
            // Size of the fixed arrays for platforms and devices; entries beyond it are ignored.
            constexpr cl_uint MAX_ENTRIES = 100;

        } // namespace

        bool useCL() { return platform_id >= 0; }

        // Creates the shared context if there is none; further calls return at once. The globals
        // are written only after each step has succeeded, so a call that throws leaves no
        // half-made state and a later one starts afresh.
        void setupOCLContext()
        {
            // Declared ahead of the first driver call and destroyed on return or throw, so its
            // scope covers the whole function.
            const ForeignSignalHandlersUndone driver_signals;
            if (context_is_init)
            {
                logger->trace("OpenCL context already initilized.");
                return;
            }
            // Has its own message because -1 is a valid choice, also set by resetOCLContext when
            // no device is found. Other negative values fail the range check below.
            if (platform_id == -1)
                throw TESSARY_ERROR("User specified CPU processing");
            logger->trace("First OpenCL context request. Initializing...");

            cl_platform_id platforms[MAX_ENTRIES];
            cl_uint platform_count = 0;
            cl_int err = clGetPlatformIDs(MAX_ENTRIES, platforms, &platform_count);
            if (err != CL_SUCCESS)
                throw TESSARY_ERROR("Could not get OpenCL platform IDs! Code " + std::to_string(err));
            if (platform_count == 0)
                throw TESSARY_ERROR("No platforms found. Check OpenCL installation!");
            // The driver reports how many platforms exist, not how many it wrote: with 120
            // present, only 100 entries of the array are filled.
            if (platform_count > MAX_ENTRIES)
                platform_count = MAX_ENTRIES;
            // The choice comes from a settings file: an index past the list is an error,
            // not a read out of bounds.
            if (platform_id < 0 || (cl_uint)platform_id >= platform_count)
                throw TESSARY_ERROR("OpenCL platform " + std::to_string(platform_id) + " does not exist!");
            cl_platform_id platform = platforms[platform_id];

            char name[200];
            // The name serves only the log, so a failure here does not stop the set-up.
            err = clGetPlatformInfo(platform, CL_PLATFORM_NAME, sizeof(name), name, nullptr);
            if (err != CL_SUCCESS)
                logger->error("Could not get platform name! Code %d", err);
            else
                logger->info("Using platform: %s", name);

            cl_device_id devices[MAX_ENTRIES];
            cl_uint device_count = 0;
            err = clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, MAX_ENTRIES, devices, &device_count);
            if (err != CL_SUCCESS)
                throw TESSARY_ERROR("Could not get OpenCL devices IDs! Code " + std::to_string(err));
            if (device_count == 0)
                throw TESSARY_ERROR("No devices found. Check OpenCL installation!");
            if (device_count > MAX_ENTRIES)
                device_count = MAX_ENTRIES;
            if (device_id < 0 || (cl_uint)device_id >= device_count)
                throw TESSARY_ERROR("OpenCL device " + std::to_string(device_id) + " does not exist!");
            cl_device_id device = devices[device_id];

            if (clGetDeviceInfo(device, CL_DEVICE_NAME, sizeof(name), name, nullptr) == CL_SUCCESS)
                logger->info("Using device: %s", name);

            cl_context context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &err);
            if (err != CL_SUCCESS)
                throw TESSARY_ERROR("Could not init OpenCL context! Code " + std::to_string(err));
            ocl_device = device;
            ocl_context = context;
            context_is_init = true;
        }

        // Lists the devices of every platform that answers. Failures shorten the list instead of
        // throwing, so an empty result can mean either no driver or no device.
        std::vector<OCLDevice> getAllDevices()
        {
            const ForeignSignalHandlersUndone driver_signals;
            std::vector<OCLDevice> found;
            cl_platform_id platforms[MAX_ENTRIES];
            cl_uint platform_count = 0;
            if (clGetPlatformIDs(MAX_ENTRIES, platforms, &platform_count) != CL_SUCCESS)
                return found;
            if (platform_count > MAX_ENTRIES)
                platform_count = MAX_ENTRIES;
            for (cl_uint p = 0; p < platform_count; p++)
            {
                cl_device_id devices[MAX_ENTRIES];
                cl_uint device_count = 0;
                // A platform without devices reports an error here, which must not hide the
                // devices of the next platforms.
                if (clGetDeviceIDs(platforms[p], CL_DEVICE_TYPE_ALL, MAX_ENTRIES, devices, &device_count) != CL_SUCCESS)
                    continue;
                if (device_count > MAX_ENTRIES)
                    device_count = MAX_ENTRIES;
                for (cl_uint d = 0; d < device_count; d++)
                {
                    char name[200];
                    size_t length = 0;
                    if (clGetDeviceInfo(devices[d], CL_DEVICE_NAME, sizeof(name), name, &length) != CL_SUCCESS)
                        continue;
                    if (length > sizeof(name))
                        length = sizeof(name);
                    // p and d are the driver's own positions, unaffected by skipped entries, so
                    // they can serve as platform_id and device_id. The length counts the
                    // terminating zero, so the stored name ends in one: "GPU" is kept as four
                    // characters.
                    found.push_back({(int)p, (int)d, std::string(name, length)});
                }
            }
            return found;
        }

        // Needs setupOCLContext to have run. With use_cache the program stays owned by the cache,
        // and the caller must not release it; without, the caller owns it, since resetOCLContext
        // knows only cached programs.
        cl_program buildCLKernel(std::string path, bool use_cache)
        {
            const ForeignSignalHandlersUndone driver_signals;
            if (use_cache)
            {
                // The path alone is the key: a source file changed on disk is not built again
                // until resetOCLContext empties the cache.
                auto it = cached_kernels.find(path);
                if (it != cached_kernels.end())
                    return it->second;
            }

            std::string source = loadFileToString(path);
            const char *text = source.c_str();
            size_t length = source.size();
            cl_int err = CL_SUCCESS;
            cl_program program = clCreateProgramWithSource(ocl_context, 1, &text, &length, &err);
            // When no program was created there is nothing to build, and the error from its
            // creation is kept.
            err = program == nullptr ? err : clBuildProgram(program, 1, &ocl_device, nullptr, nullptr, nullptr);
            if (err != CL_SUCCESS)
            {
                std::vector<char> log(100000, '\0');
                size_t log_length = 0;
                // Must come before the release below, as the log belongs to the program. One byte
                // is held back so that the text always ends in a zero; a log too long for the
                // buffer makes the query fail and leads to the general message.
                bool have_log = program != nullptr &&
                                clGetProgramBuildInfo(program, ocl_device, CL_PROGRAM_BUILD_LOG, log.size() - 1, log.data(), &log_length) == CL_SUCCESS;
                if (program != nullptr)
                    clReleaseProgram(program);
                if (!have_log)
                    throw TESSARY_ERROR("Error building, and could not read error log!");
                throw TESSARY_ERROR(std::string("Error building: ") + log.data());
            }
            if (use_cache)
                cached_kernels.emplace(path, program);
            return program;
        }

        // Does not create a new context: the next setupOCLContext does, with the choice read here.
        // Cached programs handed out earlier are released, so callers must fetch them again.
        std::vector<OCLDevice> resetOCLContext()
        {
            const ForeignSignalHandlersUndone driver_signals;
            if (context_is_init)
            {
                context_is_init = false;
                for (auto &entry : cached_kernels)
                {
                    // A failed release is only logged, so that the remaining programs and the
                    // context still get their turn.
                    cl_int err = clReleaseProgram(entry.second);
                    if (err != CL_SUCCESS)
                        logger->error("Could not release CL program! Code %d", err);
                }
                cached_kernels.clear();
                cl_int err = clReleaseContext(ocl_context);
                if (err != CL_SUCCESS)
                    logger->error("Could not release old context! Code %d", err);
                ocl_context = nullptr;
                ocl_device = nullptr;
            }

            {
                // The braces end the lock before the slow device search. A missing key makes at()
                // throw, by which time the old context is already gone.
                auto lock = corvane_cfg.lockForRead();
                nlohmann::ordered_json &choice = corvane_cfg.main_cfg.at("corvane_general").at("opencl_device");
                platform_id = choice.at("platform").get<int>();
                device_id = choice.at("device").get<int>();
            }

            std::vector<OCLDevice> devices = getAllDevices();
            // Overrides the settings when nothing was found: useCL then returns false and
            // setupOCLContext throws.
            if (devices.empty())
                platform_id = device_id = -1;
            return devices;
        }

        // Reads the choice and logs what is present; the context itself waits for the first
        // setupOCLContext.
        void initOpenCL()
        {
            std::vector<OCLDevice> devices = resetOCLContext();
            logger->info("Found OpenCL Devices (%d) :", (int)devices.size());
            for (auto &device : devices)
            {
                std::string name = device.name;
                // Drops the terminating zero that getAllDevices keeps in the name; pop_back on an
                // empty string would be undefined.
                if (!name.empty())
                    name.pop_back();
                logger->debug(" - %s", name.c_str());
            }
        }
    } // namespace opencl
} // namespace corvane
