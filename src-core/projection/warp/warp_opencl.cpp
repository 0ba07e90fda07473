// The OpenCL back-ends of the image warper: the source, the output and the fitted spline's
// terms go to the device, the kernel "warp_image_thin_plate_spline" draws every output pixel
// as the CPU back-end does, and the output comes back.
#define CL_TARGET_OPENCL_VERSION 120
#include "projection/warp/warp.h"

#include "core/exception.h"
#include "core/logger.h"
#include "core/opencl.h"
#include "core/resources.h"
#include "utils/handed_signals.h"

#include <CL/cl.h>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace corvane
{
    namespace warp
    {
        namespace
        {
            // Everything one device warp creates, released on every way out. The program
            // belongs to the shared cache and is not released here.
            struct DeviceObjects
            {
                // A handle joins the list only after its creation has been checked, so the
                // destructor meets no failed buffer. The position in the list is also the kernel
                // argument's index, and entry 0 is the output image.
                std::vector<cl_mem> buffers;
                // Queue and kernel stay null until they are created, so an exception halfway
                // through releases just what exists by then.
                cl_command_queue queue = nullptr;
                cl_kernel kernel = nullptr;

                ~DeviceObjects()
                {
                    if (kernel != nullptr)
                        clReleaseKernel(kernel);
                    if (queue != nullptr)
                        clReleaseCommandQueue(queue);
                    for (cl_mem b : buffers)
                        clReleaseMemObject(b);
                }
            };

            // The shared context and the program cache are set up on first use and kept; warps
            // may run on several threads (a reprojection in each of two panels).
            cl_program warpProgram(const std::string &path)
            {
                // A function-local static is initialised once even when two threads arrive
                // together. The lock is held until the return, so it covers the context's setup as
                // well as the program's lookup or build.
                static std::mutex setup;
                std::lock_guard<std::mutex> lock(setup);
                opencl::setupOCLContext();
                return opencl::buildCLKernel(path, true);
            }

            // The messages end in "Code " because the number is appended directly, as in "Couldn't
            // create OpenCL queue! Code -5".
            void check(cl_int err, const std::string &message)
            {
                if (err != CL_SUCCESS)
                    throw TESSARY_ERROR(message + std::to_string(err));
            }

            // The spline's arrays in the kernel's precision.
            template <typename T>
            struct SplineArrays
            {
                // Each coefficient array is three longer than the point arrays: 10 points give 10
                // values in x and y, and 13 in coefs1 and coefs2.
                std::vector<T> x, y, coefs1, coefs2;
                T xmean, ymean;

                // Copies the terms and converts every element to T, so what is uploaded has
                // exactly the element size the chosen kernel expects.
                explicit SplineArrays(const projection::VizGeorefSpline2D::SurfaceTerms &t)
                    : x(t.point_x, t.point_x + t.points), y(t.point_y, t.point_y + t.points), coefs1(t.coefs[0], t.coefs[0] + t.points + 3),
                      coefs2(t.coefs[1], t.coefs[1] + t.points + 3), xmean((T)t.mean_x), ymean((T)t.mean_y)
                {
                }
            };
        } // namespace

        void ImageWarper::warpOnGPU_fp64(WarpResult &result) { warpOnGPU(result, true); }
        void ImageWarper::warpOnGPU_fp32(WarpResult &result) { warpOnGPU(result, false); }

        // Every failure is thrown, and the host's output and result.backend are written only after
        // the read-back has succeeded. The output image must already have its final size, since
        // that size sets the buffer and the read.
        void ImageWarper::warpOnGPU(WarpResult &result, bool fp64)
        {
            // Until the last of the device's objects is released.
            const ForeignSignalHandlersUndone driver_signals;
            // The kernel evaluates a fitted thin-plate surface over 16-bit samples; a spline
            // of fewer or collinear points, or 8-bit samples, are drawn by the CPU.
            projection::VizGeorefSpline2D::SurfaceTerms terms;
            if (!tps->get_surface_terms(terms))
                throw TESSARY_ERROR("The spline is not a solved surface: the device cannot evaluate it!");
            const image::Image &src = *op.input_image;
            image::Image &out = result.output_image;
            // The byte counts below are samples times 2 and the result is copied as uint16_t, so
            // another depth would give wrong sizes.
            if (src.depth() != 16 || out.depth() != 16)
                throw TESSARY_ERROR("The device warps 16-bit images only!");

            const std::string kernel_path =
                resources::getResourcePath(fp64 ? "opencl/warp_image_thin_plate_spline_fp64.cl" : "opencl/warp_image_thin_plate_spline_fp32.cl");
            // This must precede any use of ocl_context, which it sets up. The clock starts after
            // it, so a first-time kernel build is not counted in the logged time.
            cl_program program = warpProgram(kernel_path);
            const auto start = std::chrono::steady_clock::now();

            // The kernel receives a bare array of twelve integers, so position alone tells the
            // values apart: a change of order here needs the same change in both kernel files.
            const int32_t settings[12] = {op.output_width,        op.output_height,  (int32_t)src.width(),  (int32_t)src.height(),
                                          src.channels(),         out.channels(),    crop_set.y_min,        crop_set.y_max,
                                          crop_set.x_min,         crop_set.x_max,    op.shift_lon,          op.shift_lat};
            const int32_t npoints = terms.points;
            // Both precisions are built, though one is uploaded. They have to outlive the upload
            // table, which holds raw pointers into them.
            SplineArrays<double> arrays64(terms);
            SplineArrays<float> arrays32(terms);
            const size_t S = fp64 ? sizeof(double) : sizeof(float);
            auto data = [&](const std::vector<double> &d, const std::vector<float> &f) -> const void * { return fp64 ? (const void *)d.data() : (const void *)f.data(); };
            const void *xmean = fp64 ? (const void *)&arrays64.xmean : (const void *)&arrays32.xmean;
            const void *ymean = fp64 ? (const void *)&arrays64.ymean : (const void *)&arrays32.ymean;

            struct Upload
            {
                const char *name;
                size_t size;
                const void *data;
            };
            // Entry i becomes dev.buffers[i] and kernel argument i, so the order is part of the
            // kernel's interface. With 10 points, buffer_tps_x takes 40 bytes in fp32 and 80 in
            // fp64, and buffer_tps_coefs1 takes 52 and 104.
            const Upload uploads[10] = {
                {"buffer_map", out.size() * 2, out.sample_buffer()},
                {"buffer_img", src.size() * 2, src.sample_buffer()},
                {"buffer_tps_npoints", sizeof(int32_t), &npoints},
                {"buffer_tps_x", S * terms.points, data(arrays64.x, arrays32.x)},
                {"buffer_tps_y", S * terms.points, data(arrays64.y, arrays32.y)},
                {"buffer_tps_coefs1", S * (terms.points + 3), data(arrays64.coefs1, arrays32.coefs1)},
                {"buffer_tps_coefs2", S * (terms.points + 3), data(arrays64.coefs2, arrays32.coefs2)},
                {"buffer_tps_xmean", S, xmean},
                {"buffer_tps_ymean", S, ymean},
                {"buffer_img_settings", sizeof(settings), settings},
            };

            // Declared after driver_signals, and so destroyed before it: the release calls still
            // run under that guard.
            DeviceObjects dev;
            cl_int err = CL_SUCCESS;
            for (const Upload &u : uploads)
            {
                cl_mem b = clCreateBuffer(opencl::ocl_context, CL_MEM_READ_WRITE, u.size, nullptr, &err);
                check(err, std::string("Couldn't load ") + u.name + "! Code ");
                dev.buffers.push_back(b);
            }
            // Properties of 0 give an in-order queue: the kernel starts after the writes and the
            // read waits for the kernel, with no events needed.
            dev.queue = clCreateCommandQueue(opencl::ocl_context, opencl::ocl_device, 0, &err);
            check(err, "Couldn't create OpenCL queue! Code ");
            for (size_t i = 0; i < 10; i++)
                check(clEnqueueWriteBuffer(dev.queue, dev.buffers[i], CL_TRUE, 0, uploads[i].size, uploads[i].data, 0, nullptr, nullptr),
                      std::string("Couldn't write ") + uploads[i].name + "! Code ");

            dev.kernel = clCreateKernel(program, "warp_image_thin_plate_spline", &err);
            check(err, "Couldn't create OpenCL kernel! Code ");
            for (cl_uint i = 0; i < 10; i++)
                check(clSetKernelArg(dev.kernel, i, sizeof(cl_mem), &dev.buffers[i]), "Couldn't set OpenCL kernel argument! Code ");

            size_t workgroup = 0;
            cl_uint compute_units = 0;
            check(clGetDeviceInfo(opencl::ocl_device, CL_DEVICE_MAX_WORK_GROUP_SIZE, sizeof(workgroup), &workgroup, nullptr),
                  "Couldn't query the device's work-group size! Code ");
            check(clGetDeviceInfo(opencl::ocl_device, CL_DEVICE_MAX_COMPUTE_UNITS, sizeof(compute_units), &compute_units, nullptr),
                  "Couldn't query the device's compute units! Code ");
            // The number of work-items comes from the device, not from the image: a work-group
            // size of 256 on 16 compute units gives 4096.
            size_t global = workgroup * compute_units;
            if (global == 0)
                global = 1;
            logger->debug("Workgroup size %d", (int)global);
            // The local size is left to the driver. The call only queues the work; the blocking
            // read below waits for it to finish.
            check(clEnqueueNDRangeKernel(dev.queue, dev.kernel, 1, nullptr, &global, nullptr, 0, nullptr, nullptr),
                  "Couldn't clEnqueueNDRangeKernel! Code ");
            // Read into a copy first: a failed read leaves the zeroed output for the CPU.
            std::vector<uint16_t> drawn(out.size());
            check(clEnqueueReadBuffer(dev.queue, dev.buffers[0], CL_TRUE, 0, out.size() * 2, drawn.data(), 0, nullptr, nullptr),
                  "Couldn't read buffer_map back! Code ");
            std::copy(drawn.begin(), drawn.end(), (uint16_t *)out.sample_buffer());
            result.backend = fp64 ? "opencl_fp64" : "opencl_fp32";
            logger->debug("GPU Processing Time %f", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
    } // namespace warp
} // namespace corvane
