/*
 * Gives render tests a way to write a whole file, replacing it, and fails the test if writing
 * fails.
 */
#include "render/tests/RenderTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

void PutFile(const std::string& Path, const std::string& Text)
{
    std::ofstream File(Path, std::ios::binary | std::ios::trunc);
    File << Text;
    ASSERT_TRUE(File.good()) << "cannot write " << Path;
}
