// `cmake --install` of this build: the shipped resources, the world maps among them, land
// where an installed program looks for them, byte for byte, without the scripts that made
// them; the program started from the installation takes them as its resources.

#include "support/files.h"
#include "support/processes.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using test_support::ProgramResult;
using test_support::runProgram;
using test_support::TempDir;

TEST(Installation, PutsTheShippedResourcesWhereAnInstalledProgramFindsThem)
{
    TempDir prefix, home;
    ProgramResult installed = runProgram({TESSARY_CMAKE_COMMAND, "--install", TESSARY_BINARY_DIR, "--prefix", prefix.path, "--component", "resources"});
    ASSERT_EQ(installed.status, 0) << installed.output;

    const fs::path shipped = fs::path(TESSARY_SOURCE_DIR) / "resources", resources = fs::path(prefix.path) / "share/tessary/resources";
    for (const char *name : {"maps/nasa.jpg", "maps/ne_10m_coastline.shp", "maps/ne_10m_coastline.dbf", "maps/ne_10m_admin_0_countries.shp",
                             "maps/ne_10m_admin_0_countries.dbf", "maps/ne_10m_populated_places_simple.shp", "maps/ne_10m_populated_places_simple.dbf",
                             "fonts/font.ttf", "tessary_cfg.json"})
    {
        ASSERT_TRUE(fs::is_regular_file(resources / name)) << name;
        EXPECT_EQ(test_support::readFileBytes((resources / name).string()), test_support::readFileBytes((shipped / name).string())) << name;
    }
    EXPECT_FALSE(fs::exists(resources / "maps/make_world_maps.py"));
    EXPECT_FALSE(fs::exists(resources / "recordings/make_ccsds_qpsk_recording.py"));

    // The program beside them, as the programs component puts it.
    fs::create_directories(prefix.path + "/bin");
    fs::copy_file(TESSARY_CLI_BINARY, prefix.path + "/bin/tessary");
    // No command: it starts, says where it found its files, and asks for one.
    ProgramResult run = runProgram({prefix.path + "/bin/tessary", "-v"}, {{"HOME", home.path}});
    EXPECT_NE(run.output.find("Resources path : " + prefix.path + "/bin/../share/tessary/"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("does not exist"), std::string::npos) << run.output;
}
