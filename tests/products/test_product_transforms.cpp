// The point pairs of a channel's transform, from a product's folder and over HTTP (a real web
// server on loopback): pairs up to their kind's bound load and map; a product holding more is
// refused, named with its channel, the count and the bound, within seconds and without the
// memory of a fit. Each load runs in a child process whose processor time and address space
// are limited, so a fit that went ahead ends there rather than taking minutes or gigabytes.

#include "products/image_product.h"
#include "products/product.h"
#include "products_fixture.h"
#include "support/address_limit.h"
#include "support/child_peak.h"
#include "support/error_text.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>

#include <sys/resource.h>

using namespace corvane;
using namespace corvane::products;

namespace
{
    using XYPairs = std::vector<std::pair<std::pair<double, double>, std::pair<double, double>>>;

    // A transform of `count` pairs of the kind, as a product stores it (not fitted here):
    // x to 1.01 x + 3 and y to 0.99 y - 2, at points spread over a plane.
    ChannelTransform unfittedPairs(int type, size_t count)
    {
        ChannelTransform t;
        t.type = type;
        for (size_t i = 0; i < count; i++)
        {
            const double x = (double)(i % 40) * 25 + (double)(i % 7), y = (double)(i / 40) * 30 + (double)(i % 5);
            if (type == ChannelTransform::TYPE_AFFINE_INTERPX)
                t.interpx_points.push_back({(double)i, 1.01 * (double)i + 3});
            else
                t.interp_xy_points.push_back({{x, y}, {1.01 * x + 3, 0.99 * y - 2}});
        }
        t.ax = t.ay = 1;
        return t;
    }

    void saveTransformsProduct(const std::string &folder, const std::vector<ChannelTransform> &transforms)
    {
        std::filesystem::create_directories(folder);
        ImageProduct p;
        p.instrument_name = "aligned";
        for (size_t i = 0; i < transforms.size(); i++)
        {
            ImageProduct::ImageHolder holder;
            holder.abs_index = (int)i;
            holder.channel_name = std::to_string(i + 1);
            holder.filename = "ch" + std::to_string(i + 1) + ".png";
            holder.bit_depth = 8;
            holder.image = image::Image(8, 24, 16, 1);
            holder.ch_transform = transforms[i];
            p.images.push_back(std::move(holder));
        }
        p.save(folder);
    }

    double processCpuSeconds()
    {
        timespec ts{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
        return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
    }
} // namespace

class ProductTransforms : public ::testing::Test
{
protected:
    products_test::ScopedSettings settings;
    products_test::RegisteredTypes types;
    test_support::TempDir dir;
};

TEST_F(ProductTransforms, PairsPastTheirKindsBoundAreRefusedNamingTheProduct)
{
    struct Case
    {
        std::string folder;
        std::vector<ChannelTransform> transforms;
        std::string refusal; // after "Product <path>, "; empty when the product loads
    };
    const Case cases[] = {
        {"at_bounds",
         {unfittedPairs(ChannelTransform::TYPE_AFFINE_INTERPX, ChannelTransform::MAX_INTERPX_POINTS),
          unfittedPairs(ChannelTransform::TYPE_INTERP_XY, ChannelTransform::MAX_INTERP_XY_POINTS)},
         ""},
        // A product of some 300 KB whose fit took 3.2 GB and minutes.
        {"xy_20000",
         {ChannelTransform().init_none(), unfittedPairs(ChannelTransform::TYPE_INTERP_XY, 20000)},
         "channel 2: Channel transform of type 5 (InterpXY) holds 20000 point pairs, more than the 1000 it may hold!"},
        // One pair whose square overflows sent all 20,000 to the surface fit: 3.2 GB.
        {"x_20000_one_huge",
         {[] {
             ChannelTransform t = unfittedPairs(ChannelTransform::TYPE_AFFINE_INTERPX, 20000);
             t.interpx_points[7] = {1e300, 5};
             return t;
         }()},
         "channel 1: Channel transform of type 4 (Affine InterpX) holds 20000 point pairs, more than the 1000 it may hold unless each is a position "
         "within 1000000000000 pixels, and pair 8 is (1e+300, 5)!"},
        // Ordering its pairs took minutes of one core.
        {"x_300000",
         {unfittedPairs(ChannelTransform::TYPE_AFFINE_INTERPX, 300000)},
         "channel 1: Channel transform of type 4 (Affine InterpX) holds 300000 point pairs, more than the 100000 it may hold!"},
    };
    for (const Case &c : cases)
        saveTransformsProduct(dir.file(c.folder), c.transforms);
    test_support::LoopbackServer server(test_support::fileServerArgs(dir.path));
    ASSERT_GT(server.port, 0);

    struct Report
    {
        char error[300];
        double cpu_seconds;
        double mapped_x, mapped_y; // channel 2's (510.5, 300.25)
    };
    for (const Case &c : cases)
        for (const std::string &path : {dir.file(c.folder), server.url("/" + c.folder)})
        {
            SCOPED_TRACE(path);
            const auto peak = test_support::peakOfChild<Report>([&](Report &report) {
                rlimit cpu{20, 20};
                setrlimit(RLIMIT_CPU, &cpu);
                test_support::limitAddressSpace(size_t(1) << 30);
                std::freopen("/dev/null", "w", stdout); // fitted pairs are echoed there
                const double start = processCpuSeconds();
                std::shared_ptr<Product> loaded;
                const std::string error = test_support::error_of([&] { loaded = loadProduct(path); });
                report.cpu_seconds = processCpuSeconds() - start;
                std::snprintf(report.error, sizeof report.error, "%s", error.c_str());
                if (error.empty())
                {
                    double x = 510.5, y = 300.25;
                    dynamic_cast<ImageProduct &>(*loaded).images.at(1).ch_transform.forward(x, y);
                    report.mapped_x = x;
                    report.mapped_y = y;
                }
            });
            if (peak.grew_kib < 0)
            {
                ADD_FAILURE() << "the child did not end normally (out of processor time?)";
                continue;
            }
            if (c.refusal.empty())
            {
                EXPECT_STREQ(peak.report.error, "");
                EXPECT_NEAR(peak.report.mapped_x, 1.01 * 510.5 + 3, 1e-6);
                EXPECT_NEAR(peak.report.mapped_y, 0.99 * 300.25 - 2, 1e-6);
            }
            else
                EXPECT_EQ(peak.report.error, "Product " + path + "/product.cbor, " + c.refusal);
            EXPECT_LT(peak.report.cpu_seconds, 10.0);
            EXPECT_LT(peak.grew_kib, 256 << 10);
        }
}
