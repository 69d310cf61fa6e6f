#pragma once

#include "testing/AviTestSupport.h" // AviFrames, ReadWholeFile

#include <string>

/// Writes Text to Path, replacing it.
void PutFile(const std::string& Path, const std::string& Text);
