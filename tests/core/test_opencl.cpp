// OpenCL set-up on whatever the machine offers (the CPU driver of pocl in CI), and the
// refusals that need no device at all.

#include "core/config.h"
#include "core/opencl.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

using namespace corvane;

namespace
{
    void chooseDevice(int platform, int device)
    {
        auto lock = corvane_cfg.lockForEdit();
        corvane_cfg.main_cfg["corvane_general"]["opencl_device"] = {{"platform", platform}, {"device", device}};
    }

    std::string errorOf(std::function<void()> f)
    {
        try
        {
            f();
        }
        catch (std::exception &e)
        {
            return e.what();
        }
        return "";
    }
} // namespace

TEST(OpenCL, ChoicesThatNameNoDeviceAreRefused)
{
    chooseDevice(-1, -1);
    opencl::resetOCLContext();
    EXPECT_FALSE(opencl::useCL());
    EXPECT_EQ(errorOf(opencl::setupOCLContext).rfind("User specified CPU processing", 0), 0u);

    std::vector<opencl::OCLDevice> devices = opencl::getAllDevices();
    if (devices.empty())
        GTEST_SKIP() << "no OpenCL device on this machine";
    chooseDevice(100, 0);
    opencl::resetOCLContext();
    EXPECT_NE(errorOf(opencl::setupOCLContext).find("OpenCL platform 100 does not exist!"), std::string::npos);
    chooseDevice(devices[0].platform_id, 1000);
    opencl::resetOCLContext();
    EXPECT_NE(errorOf(opencl::setupOCLContext).find("OpenCL device 1000 does not exist!"), std::string::npos);
    EXPECT_FALSE(opencl::context_is_init);

    // A malformed choice is the JSON library's error.
    {
        auto lock = corvane_cfg.lockForEdit();
        corvane_cfg.main_cfg["corvane_general"]["opencl_device"] = {{"platform", "first"}};
    }
    EXPECT_THROW(opencl::resetOCLContext(), nlohmann::json::exception);
}

TEST(OpenCL, BuildsAndCachesKernelsOnTheChosenDevice)
{
    std::vector<opencl::OCLDevice> devices = opencl::getAllDevices();
    if (devices.empty())
        GTEST_SKIP() << "no OpenCL device on this machine";
    EXPECT_EQ(devices[0].name.back(), '\0'); // the name as reported, with its zero byte

    chooseDevice(devices[0].platform_id, devices[0].device_id);
    opencl::resetOCLContext();
    ASSERT_TRUE(opencl::useCL());
    opencl::setupOCLContext();
    ASSERT_TRUE(opencl::context_is_init);
    opencl::setupOCLContext(); // second call: nothing new

    test_support::TempDir dir;
    std::string good = dir.path + "/scale.cl", bad = dir.path + "/broken.cl";
    std::ofstream(good) << "__kernel void scale(__global float *v, float k) { v[get_global_id(0)] *= k; }\n";
    std::ofstream(bad) << "__kernel void broken(__global float *v) { v[0] = undefined_name; }\n";

    cl_program first = opencl::buildCLKernel(good, true);
    cl_program again = opencl::buildCLKernel(good, true);
    EXPECT_EQ(first, again);
    EXPECT_EQ(opencl::cached_kernels.size(), 1u);
    cl_program uncached = opencl::buildCLKernel(good, false);
    EXPECT_NE(uncached, first);

    std::string error = errorOf([&] { opencl::buildCLKernel(bad, true); });
    EXPECT_EQ(error.rfind("Error building: ", 0), 0u) << error;
    EXPECT_NE(error.find("undefined_name"), std::string::npos) << error;

    opencl::resetOCLContext();
    EXPECT_FALSE(opencl::context_is_init);
    EXPECT_TRUE(opencl::cached_kernels.empty());
}

// Under LeakSanitizer: the OpenCL driver and the C library's locale loader keep a few
// allocations for the life of the process; those are theirs, not leaks of ours.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libpocl\nleak:libOpenCL\nleak:__argz_add_sep\nleak:_nl_find_locale\nleak:_nl_load_locale\n";
}
