#include "render/tests/RenderTestSupport.h"

#include "recording/tests/AviTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

std::vector<std::vector<uint8_t>> AviFrames(const std::string& Path)
{
    TAviLayout Layout;
    CheckAviFile(Path, Layout);
    std::vector<std::vector<uint8_t>> Frames;
    for (const TAviSample& Sample : Layout.Samples)
        Frames.push_back(ReadFileBytes(Path, Sample.DataOffset, Sample.Size));
    return Frames;
}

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
