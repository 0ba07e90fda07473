/*
 * Prepares GoogleTest and the logger, then runs the registered tests.
 */
#include "core/logger.h"

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    initLogger();
    return RUN_ALL_TESTS();
}
