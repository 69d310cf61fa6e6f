#include "render/tests/RenderTestSupport.h"

#include "recording/tests/AviTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

std::string FileBytes(const std::string& Path)
{
    std::ifstream File(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>()};
}

void PutFile(const std::string& Path, const std::string& Text)
{
    std::ofstream File(Path, std::ios::binary | std::ios::trunc);
    File << Text;
    ASSERT_TRUE(File.good()) << "cannot write " << Path;
}
