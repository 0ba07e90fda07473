// An image saved again over one of its own name keeps who may read it: a private product
// stays private, in every format we write.

#include "image/io/image_io.h"
#include "image_io_pattern.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>

#include <sys/stat.h>

using namespace corvane::image;

TEST(ImageModes, AReSavedImageKeepsItsPermissionBits)
{
    test_support::TempDir dir;
    Image image = image_io_test::patterned(8, 3);
    for (const char *ext : {".png", ".jpg", ".j2k", ".tif", ".qoi", ".ppm"})
        for (mode_t mode : {0600, 0640, 0664})
        {
            SCOPED_TRACE(std::string(ext) + " " + std::to_string(mode));
            const std::string path = dir.file(std::string("product") + ext);
            ASSERT_TRUE(save_img(image, path));
            ASSERT_EQ(chmod(path.c_str(), mode), 0);
            ASSERT_TRUE(save_img(image, path));
            struct stat st;
            ASSERT_EQ(stat(path.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, mode);
        }
}
