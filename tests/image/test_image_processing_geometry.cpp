// Quarter turns against numpy.rot90, phase correlation against known sub-pixel shifts and
// skimage.registration.phase_cross_correlation (references in
// tests/data/image/make_processing_references.py), and the scanner geometry corrections.

#include "image/channel_transform.h"
#include "image/meta.h"
#include "image/processing/align.h"
#include "image/processing/background.h"
#include "projection/projection.h"
#include "support/log_capture.h"
#include "image/processing/scanner_geometry.h"
#include "processing_fixture.h"

#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <thread>

using namespace corvane::image;
using processing_test::imageFrom;
using processing_test::references;
using processing_test::samples;

TEST(ImageAlign, RotateAgainstNumpy)
{
    auto &ref = references()["rot90"];
    const Image source = imageFrom(ref["pixels"], 8, ref["width"], ref["height"], ref["channels"]);
    Image cw = source, ccw = source, half = source;
    // Only cw gets metadata; it has to survive a turn that swaps width and height.
    set_metadata(cw, {{"note", 1}});
    rotate(cw, 90);
    rotate(ccw, 270);
    EXPECT_EQ(cw.width(), source.height());
    EXPECT_EQ(cw.height(), source.width());
    EXPECT_EQ(samples(cw), ref["clockwise"].get<std::vector<int>>());
    EXPECT_EQ(samples(ccw), ref["counterclockwise"].get<std::vector<int>>());
    EXPECT_EQ(get_metadata(cw)["note"], 1);
    // Turns by 90 and 270 add up to a full circle, so this undoes the first turn without needing a
    // reference.
    rotate(cw, 270);
    EXPECT_EQ(samples(cw), samples(source));
    rotate(half, 180);
    rotate(half, 180);
    rotate(half, 0);
    EXPECT_EQ(samples(half), samples(source));

    // Angles are not reduced modulo 360: -90 and 360 are refused although they would name a
    // quarter turn and no turn.
    for (int angle : {45, -90, 360})
    {
        Image img = source;
        try
        {
            rotate(img, angle);
            ADD_FAILURE() << angle;
        }
        catch (const std::exception &e)
        {
            // rfind with position 0 can match only at the start, so this tests that the message
            // begins with the given text and lets anything follow.
            EXPECT_EQ(std::string(e.what()).rfind("Invalid image rotation angle " + std::to_string(angle), 0), 0u);
        }
        EXPECT_EQ(img.width(), source.width());
    }
    // Without samples the dimensions are still swapped, from 0 x 3 to 3 x 0.
    Image empty(16, 0, 3, 1);
    rotate(empty, 90);
    EXPECT_EQ(empty.width(), 3u);
    EXPECT_EQ(empty.height(), 0u);
}

namespace
{
    // The scene and its moved copies, one after the other in phase.u16.
    std::vector<Image> phaseImages(int w, int h, size_t count)
    {
        // The file is read as raw 16-bit samples in the byte order of the machine, w * h per image
        // and without a header. A missing or short file leaves the stream in a failed state, which
        // the check below reports; it is an EXPECT because an ASSERT cannot be used in a function
        // that returns a value.
        std::ifstream in(std::string(TESSARY_TEST_DATA_DIR) + "/image/phase.u16", std::ios::binary);
        std::vector<uint16_t> raw((size_t)w * h * count);
        in.read((char *)raw.data(), (std::streamsize)(raw.size() * 2));
        EXPECT_TRUE(in.good());
        std::vector<Image> images;
        for (size_t i = 0; i < count; i++)
            images.emplace_back(raw.data() + i * w * h, 16, w, h, 1);
        return images;
    }
} // namespace

TEST(ImageAlign, PhaseCorrelationFindsSubPixelShifts)
{
    auto &ref = references()["phase"];
    const int w = ref["width"], h = ref["height"];
    // One image more than there are cases: image 0 is the unmoved scene and image i + 1 belongs to
    // case i.
    const auto images = phaseImages(w, h, ref["cases"].size() + 1);
    const Image &scene = images[0];
    for (size_t i = 0; i < ref["cases"].size(); i++)
    {
        auto &c = ref["cases"][i];
        // The start value 99 lies far from the expected shifts, so a call that returned 0 without
        // writing its results would be noticed.
        double sx = 99, sy = 99;
        // The moved image goes first and the scene second. Swapping them would reverse the sign of
        // the shift that is compared with the reference.
        ASSERT_EQ(correlate_fft2d(images[i + 1], scene, sx, sy), 0);
        const double tx = c["shift"][0], ty = c["shift"][1];
        // Cyclic shifts are exact up to rounding; windows cut from a moved scene lose and gain
        // content at the borders, which the taper keeps to a small bias.
        const double tolerance = c["kind"] == "cyclic" ? 0.05 : 0.15;
        EXPECT_NEAR(sx, tx, tolerance) << c["kind"] << " shift " << tx << "," << ty;
        EXPECT_NEAR(sy, ty, tolerance) << c["kind"] << " shift " << tx << "," << ty;
        if (c["kind"] == "cyclic")
        {
            // The bound is slightly wider than the 0.05 used against the true shift, because
            // skimage's answer is itself an estimate.
            EXPECT_NEAR(sx, c["skimage"][0].get<double>(), 0.06);
            EXPECT_NEAR(sy, c["skimage"][1].get<double>(), 0.06);
        }
    }

    double sx = 99, sy = 99;
    ASSERT_EQ(correlate_fft2d(scene, scene, sx, sy), 0);
    EXPECT_NEAR(sx, 0, 1e-3);
    EXPECT_NEAR(sy, 0, 1e-3);

    // The same answer from another thread (with its own plans) and after a size change.
    Image small = scene.crop_to(0, 0, 32, 16);
    // The return value is not looked at inside the thread, so the start value 9 is what reveals a
    // call that failed and left a and b alone.
    double a = 9, b = 9;
    std::thread other([&] { correlate_fft2d(small, small, a, b); });
    other.join();
    EXPECT_NEAR(a, 0, 1e-3);
    // This thread last worked at the scene's size, so the small pair forces a change of size and
    // the next call changes back. Work data kept from the wrong size would spoil one of the two
    // results.
    ASSERT_EQ(correlate_fft2d(small, small, sx, sy), 0);
    ASSERT_EQ(correlate_fft2d(images[1], scene, sx, sy), 0);
    EXPECT_NEAR(sx, 5, 0.05);
}

TEST(ImageAlign, PhaseCorrelationRefusesIncomparableImages)
{
    // Each image departs from a in one respect: channel count, width, depth or having a single
    // row. The pair of two-channel images shows that matching each other is not enough, since more
    // than one channel is refused.
    Image a(8, 16, 16, 1), two(8, 16, 16, 2), wide(8, 17, 16, 1), deep(16, 16, 16, 1), line(8, 16, 1, 1), empty;
    double sx = 7, sy = 8;
    EXPECT_EQ(correlate_fft2d(a, two, sx, sy), 1);
    EXPECT_EQ(correlate_fft2d(two, two, sx, sy), 1);
    EXPECT_EQ(correlate_fft2d(a, wide, sx, sy), 1);
    EXPECT_EQ(correlate_fft2d(a, deep, sx, sy), 1);
    EXPECT_EQ(correlate_fft2d(line, line, sx, sy), 1);
    EXPECT_EQ(correlate_fft2d(empty, empty, sx, sy), 1);
    // A refusal leaves the outputs untouched, so they still hold 7 and 8 after six failed calls.
    EXPECT_EQ(sx, 7);
    EXPECT_EQ(sy, 8);
    // A flat image has nothing to correlate but still gives finite numbers.
    EXPECT_EQ(correlate_fft2d(a, a, sx, sy), 0);
    // Phase correlation divides the spectrum by its magnitude, which is zero for a flat image
    // apart from the constant term. Without care for that case the shifts would become
    // not-a-number.
    EXPECT_TRUE(std::isfinite(sx) && std::isfinite(sy));
}

TEST(ScannerGeometry, EarthCurvatureColumns)
{
    // Neighbouring columns differ by 16 and the two channels by 1, so a sample tells which column
    // and channel it came from. The largest value, 2047 * 16 + 1 = 32753, fits into 16 bits.
    Image source(16, 2048, 3, 2);
    for (int c = 0; c < 2; c++)
        for (int y = 0; y < 3; y++)
            for (int x = 0; x < 2048; x++)
                source.set(c, x, y, x * 16 + c);
    // forward starts with a stale element and reverse is empty; both must come back with their own
    // full length whatever they held before.
    std::vector<float> forward = {5.0f}, reverse;
    Image out = earth_curvature::correct_earth_curvature(source, 833, 2900, 1.1f, &forward, &reverse);
    // The output width is swath over resolution: 2900 / 1.1 = 2636.4, giving 2636 columns of equal
    // ground size. It does not depend on the 2048 input columns.
    EXPECT_EQ(out.width(), 2636u);
    EXPECT_EQ(out.height(), 3u);
    EXPECT_EQ(out.channels(), 2);
    EXPECT_EQ(forward.size(), 2048u);
    EXPECT_EQ(reverse.size(), 2636u);
    EXPECT_EQ(reverse[0], 0);
    // The middle of the output, 2636 / 2, looks at the middle of the input, 2048 / 2. The
    // correction is symmetric about the point below the satellite.
    EXPECT_EQ(reverse[1318], 1024);
    EXPECT_EQ(out.get(0, 0, 2), 0);
    // A tolerance of 1 allows for rounding but is far below the 16 that separates two columns.
    EXPECT_NEAR(out.get(0, 1318, 1), 1024 * 16, 1);
    // Every output column taken from source column 0 wrote its number there: the last wins.
    size_t last_from_first = 0;
    // Walks to the last output column that still reads source column 0. It ends because the table
    // reaches 1024 by the middle.
    while (reverse[last_from_first + 1] == 0)
        last_from_first++;
    EXPECT_GT(last_from_first, 0u); // the edge, seen obliquely, is stretched
    EXPECT_EQ(forward[0], (float)last_from_first);
    for (size_t i = 1; i < forward.size(); i++)
        ASSERT_GE(forward[i], forward[i - 1]) << i;
    for (size_t k = 1; k < reverse.size(); k++)
        ASSERT_GE(reverse[k], reverse[k - 1]) << k;
    // Next to the middle the source is not skipped over: one output column further moves at most
    // one source column.
    EXPECT_LE(reverse[1319] - reverse[1318], 1);
    // The two tables agree: a used source column holds the last output column taken from it,
    // one passed over inherits its left neighbour's.
    std::vector<float> expected(2048, -1);
    // Rebuilds forward from reverse. Later k overwrite earlier ones, as the rule demands: a
    // reverse table of 0, 0, 1, 3 gives 1, 2, -1, 3, and the loop below fills the gap to 1, 2, 2,
    // 3. Starting that loop at 1 is enough because reverse[0] is 0, so entry 0 is always filled.
    for (size_t k = 0; k < reverse.size(); k++)
        expected[(size_t)reverse[k]] = (float)k;
    for (size_t i = 1; i < expected.size(); i++)
        if (expected[i] == -1)
            expected[i] = expected[i - 1];
    // Exact comparison works because the entries are whole column numbers, which a float holds
    // without rounding.
    EXPECT_EQ(forward, expected);

    // Geometry that leaves the Earth, or nonsense, is refused or kept inside the row.
    EXPECT_THROW(earth_curvature::correct_earth_curvature(source, 833, 2900, -1.1f), std::exception);
    EXPECT_THROW(earth_curvature::correct_earth_curvature(source, 0, 2900, 1.1f), std::exception);
    EXPECT_THROW(earth_curvature::correct_earth_curvature(source, 833, NAN, 1.1f), std::exception);
    // A swath of 30000 km is wider than the satellite can see at this altitude. The call still
    // gives 30000 / 10 = 3000 columns, and every table entry must stay a valid source index; a
    // not-a-number entry would fail the range test too.
    Image wild = earth_curvature::correct_earth_curvature(source, 833, 30000, 10, &forward, &reverse);
    for (float r : reverse)
        ASSERT_TRUE(r >= 0 && r < 2048);
    EXPECT_EQ(wild.width(), 3000u);
    // With no input columns there is nothing to read, yet the output still gets its 100 / 1
    // columns.
    Image narrow(8, 0, 4, 1);
    EXPECT_EQ(earth_curvature::correct_earth_curvature(narrow, 833, 100, 1).width(), 100u);
}

TEST(ScannerGeometry, GeometricCorrectionFromMetadata)
{
    Image img(8, 400, 2, 1);
    for (int x = 0; x < 400; x++)
        img.set(0, x, 0, x % 256);
    // The resolution of 5.5 km is meant for the image's 400 columns, as no corr_width is given.
    nlohmann::json cfg = {{"corr_swath", 2900}, {"corr_resol", 1.1 * 5}, {"corr_altit", 833}, {"type", "example"}};
    set_metadata_proj_cfg(img, cfg);
    set_metadata_calib_cfg(img, {{"unit", "K"}});

    // Starts as true, so the false expected below must have been written by the call.
    bool success = true;
    Image missing = img;
    nlohmann::json partial = cfg;
    partial.erase("corr_altit");
    set_metadata_proj_cfg(missing, partial);
    // One missing value is enough to decline, and the image then comes back at its old width
    // instead of an exception being thrown.
    Image same = earth_curvature::perform_geometric_correction(missing, success);
    EXPECT_FALSE(success);
    EXPECT_EQ(same.width(), 400u);

    std::vector<float> forward, reverse;
    Image out = earth_curvature::perform_geometric_correction(img, success, &forward, &reverse);
    ASSERT_TRUE(success);
    // 2900 / 5.5 = 527.3, so 527 columns.
    EXPECT_EQ(out.width(), (size_t)std::round(2900 / 5.5f));
    nlohmann::json proj = get_metadata_proj_cfg(out);
    EXPECT_EQ(proj["type"], "example");
    EXPECT_EQ(proj["corr_swath"], 2900);
    // The input had no transform2. The correction adds one that interpolates along x, because
    // output columns no longer relate to input columns by a constant factor; its affine part stays
    // at scale 1.
    corvane::ChannelTransform t;
    corvane::from_json(proj["transform2"], t);
    EXPECT_EQ(t.getType(), corvane::ChannelTransform::TYPE_AFFINE_INTERPX);
    EXPECT_EQ(t.ax, 1);
    EXPECT_EQ(t.ay, 1);
    EXPECT_TRUE(has_metadata_calib_cfg(out)); // the calibration still applies

    // An image resized to twice the width the resolution was given for: half the resolution,
    // twice the output width.
    cfg["corr_width"] = 200;
    // An affine part that is already there must be carried into the new transform, so the offsets
    // 3 and -2 are looked for again below.
    cfg["transform2"] = {{"bx", 3.0}, {"by", -2.0}};
    set_metadata_proj_cfg(img, cfg);
    Image halved = earth_curvature::perform_geometric_correction(img, success);
    // The image is 400 wide against a corr_width of 200, so 5.5 is halved to 2.75 and 2900 / 2.75
    // = 1054.5 rounds to 1055 columns.
    EXPECT_EQ(halved.width(), (size_t)std::round(2900 / (5.5f / 2)));
    corvane::from_json(get_metadata_proj_cfg(halved)["transform2"], t);
    EXPECT_EQ(t.bx, 3.0);
    EXPECT_EQ(t.by, -2.0);

    Image none(8, 0, 0, 1);
    success = true;
    earth_curvature::perform_geometric_correction(none, success);
    EXPECT_FALSE(success);
}

TEST(ScannerGeometry, BowTie)
{
    // 43 rows hold ten whole scans of 4 and three rows over. Samples depend on the row within the
    // scan, so a row taken from the wrong place in a scan shows up.
    Image src(8, 21, 43, 2);
    for (int c = 0; c < 2; c++)
        for (int y = 0; y < 43; y++)
            for (int x = 0; x < 21; x++)
                src.set(c, x, y, (y % 4) * 10 + c);
    std::vector<std::vector<int>> table;
    Image out = bowtie::correctGenericBowTie(src, 2, 4, 0.5f, 0.5f, &table);
    EXPECT_EQ(out.height(), 43u);
    for (int y = 0; y < 40; y++)
        ASSERT_EQ(out.get(1, 10, y), src.get(1, 10, y)) << y; // the middle column is kept
    // The rows of the incomplete last scan are left at 0. Rows 41 and 42 were 10 and 20 in the
    // source, so a plain copy would fail here.
    for (int y = 40; y < 43; y++)
        EXPECT_EQ(out.get(0, 3, y), 0);
    // One list per column; each gives, for every output row of a scan, the row of the same scan it
    // is read from. In the middle column that is the row itself.
    ASSERT_EQ(table.size(), 21u);
    EXPECT_EQ(table[10], (std::vector<int>{0, 1, 2, 3}));

    // Scans of 10 rows, beta 0.5: column 0 keeps rows 2 to 6, each twice.
    Image tall(8, 8, 20, 1);
    for (int y = 0; y < 20; y++)
        for (int x = 0; x < 8; x++)
            tall.set(0, x, y, y);
    Image corrected = bowtie::correctGenericBowTie(tall, 1, 10, 0.5f, 0.5f, &table);
    EXPECT_EQ(table[0], (std::vector<int>{2, 2, 3, 3, 4, 4, 5, 5, 6, 6}));
    // Row 11 is row 1 of the second scan. The table sends it to row 2 of that scan, which is
    // source row 10 + 2 = 12, and samples here equal their row number.
    EXPECT_EQ(corrected.get(0, 0, 11), 12);

    // The channel count passed in must be that of the image: tall has one channel, not two.
    EXPECT_THROW(bowtie::correctGenericBowTie(tall, 2, 10, 0.5f, 0.5f), std::exception);
    EXPECT_THROW(bowtie::correctGenericBowTie(tall, 1, 0, 0.5f, 0.5f), std::exception);
    // A single column is its own middle, so its samples stay where they are; this is the width at
    // which a distance measured in half widths could divide by zero.
    Image column(8, 1, 6, 1);
    column.set(0, 3, 9);
    EXPECT_EQ(bowtie::correctGenericBowTie(column, 1, 2, 0.5f, 0.5f).get(0, 3), 9);
}

TEST(ImageBackground, FullDiskKeepsTheEarthOnly)
{
    // A geostationary full disk 64 pixels across, 180 km per pixel, centred on the sub-satellite point.
    Image img(8, 64, 64, 1);
    img.fill(200);
    // Offsets and scalars are in metres: column 32 lies at -5.76e6 + 32 * 180000 = 0, and row 32
    // likewise, so pixel (32, 32) is straight below the satellite. The negative scalar_y makes
    // rows run from north to south.
    set_metadata_proj_cfg(img, {{"type", "geos"}, {"altitude", 35786023.0}, {"lon0", 0.0}, {"offset_x", -5.76e6},
                                {"offset_y", 5.76e6}, {"scalar_x", 180000.0}, {"scalar_y", -180000.0}});
    float progress = -1;
    remove_background(img, &progress);
    ASSERT_EQ(img.channels(), 4);
    for (auto [x, y] : {std::pair{0, 0}, std::pair{63, 0}, std::pair{0, 63}, std::pair{63, 63}})
        for (int c = 0; c < 4; c++)
            EXPECT_EQ(img.get(c, x, y), 0) << x << "," << y;
    // The grey channel is repeated into red, green and blue, and the fourth channel is alpha: 1 on
    // the Earth, 0 together with the colours outside it.
    EXPECT_EQ(img.get_pixel_color(32, 32), (std::vector<double>{200 / 255.0, 200 / 255.0, 200 / 255.0, 1.0}));
    // Column 60 is 28 * 180 = 5040 km from the centre in the projection plane and column 63 is
    // 5580 km. The limb at this altitude lies near 5430 km, between the two.
    EXPECT_EQ(img.get(3, 60, 32), 255); // just inside the limb on the equator
    EXPECT_EQ(img.get(3, 63, 32), 0);   // beyond it
    // Progress is written as index over count, so the last value is 63 / 64 and not 1.
    EXPECT_FLOAT_EQ(progress, 63.0f / 64);

    // The sub-satellite point and the limb through the projection itself.
    corvane::projection::Projection proj;
    nlohmann::json cfg = get_metadata_proj_cfg(img);
    // The stored configuration has no image size, and setting up a projection from it requires
    // one.
    cfg["width"] = 64;
    cfg["height"] = 64;
    ASSERT_TRUE(proj.from_json(cfg));
    geodetic::geodetic_coords_t pos;
    // inverse returns true on failure, so the tests assert false for a point that lies on the
    // Earth.
    ASSERT_FALSE(proj.inverse(32, 32, pos, nullptr, true));
    EXPECT_NEAR(pos.lat, 0, 1e-9);
    EXPECT_NEAR(pos.lon, 0, 1e-9);
    // Row 2 lies 5.76e6 - 2 * 180000 = 5.4e6 m north of the centre, still on the disk but close to
    // its edge.
    ASSERT_FALSE(proj.inverse(32, 2, pos, nullptr, true));
    EXPECT_GT(pos.lat, 60); // towards the northern limb
}

TEST(ImageBackground, UnusableProjectionLeavesTheImage)
{
    test_support::LogCapture log;
    // Three ways to be unusable: no projection at all, an unknown type, and a known type with an
    // impossible altitude. None of them may throw.
    for (nlohmann::json cfg : {nlohmann::json(), nlohmann::json{{"type", "nosuch"}}, nlohmann::json{{"type", "geos"}, {"altitude", -1}}})
    {
        Image img(16, 4, 3, 1);
        img.fill(999);
        if (!cfg.is_null())
            set_metadata_proj_cfg(img, cfg);
        remove_background(img);
        // The channel count shows that the image was given up before the change to four channels,
        // not after it.
        EXPECT_EQ(img.channels(), 1) << cfg;
        EXPECT_EQ(img.get(5), 999);
    }
    // Looked up once after the loop, so it proves that at least one of the three cases logged this
    // text, not that each did.
    EXPECT_TRUE(log.contains("Cannot remove background - Failed to setup projection : Error setting up proj!"));

    Image text(8, 2, 2, 1);
    // A projection that is not a JSON object is not merely logged like the cases above: the
    // exception reaches the caller.
    set_metadata_proj_cfg(text, "not an object");
    EXPECT_THROW(remove_background(text), std::exception);
}

TEST(ImageBackground, GeostationaryViewAgainstProj)
{
    for (auto &c : references()["geos"])
    {
        corvane::projection::Projection proj;
        // Width and height are there because from_json demands them. The reference coordinates go
        // straight into inverse, without offsets or scalars in the configuration, and sweep_x
        // varies because the choice of sweep axis changes the position away from the axes.
        ASSERT_TRUE(proj.from_json({{"type", "geos"}, {"altitude", 35786023.0}, {"lon0", c["lon0"]}, {"sweep_x", c["sweep_x"]},
                                    {"width", 10}, {"height", 10}}));
        geodetic::geodetic_coords_t pos;
        ASSERT_FALSE(proj.inverse(c["xy"][0], c["xy"][1], pos, nullptr, true));
        EXPECT_NEAR(pos.lon, c["lonlat"][0].get<double>(), 1e-7) << c;
        EXPECT_NEAR(pos.lat, c["lonlat"][1].get<double>(), 1e-7) << c;
    }
    corvane::projection::Projection proj;
    // An unknown type is reported by the return value, whereas a missing width, tested at the end,
    // throws.
    EXPECT_FALSE(proj.from_json({{"type", "nosuch"}, {"width", 1}, {"height", 1}}));
    geodetic::geodetic_coords_t pos;
    // proj was never set up successfully. The last argument decides how inverse tells this: false
    // gives the return value true, and true turns the same failure into an exception.
    EXPECT_TRUE(proj.inverse(0, 0, pos, nullptr, false));
    EXPECT_THROW(proj.inverse(0, 0, pos, nullptr, true), std::exception);
    EXPECT_THROW(proj.from_json({{"type", "geos"}, {"height", 1}}), std::exception); // no width
}
