#pragma once

#include <cstdint>
#include <string>
#include <vector>

/// The pixel rows of every frame of an AVI file, in stream order, as they lie in the file.
std::vector<std::vector<uint8_t>> AviFrames(const std::string& Path);

/// The whole file; empty when it cannot be read.
std::string FileBytes(const std::string& Path);

/// Writes Text to Path, replacing it.
void PutFile(const std::string& Path, const std::string& Text);
