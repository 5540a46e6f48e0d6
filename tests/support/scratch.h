// Where a test program puts the files it writes.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace tavtest {

// The run's scratch folder (TAV_TEST_SCRATCH, which every CTest run sets), or
// gtest's temporary folder for a program started by hand.
inline std::string scratchDir()
{
    const char *scratch = std::getenv("TAV_TEST_SCRATCH");
    return scratch != nullptr ? scratch : ::testing::TempDir();
}

} // namespace tavtest
