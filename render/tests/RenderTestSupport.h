#pragma once

#include "recording/tests/AviTestSupport.h" // AviFrames

#include <cstdint>
#include <string>
#include <vector>

/// The whole file; empty when it cannot be read.
std::string FileBytes(const std::string& Path);

/// Writes Text to Path, replacing it.
void PutFile(const std::string& Path, const std::string& Text);
