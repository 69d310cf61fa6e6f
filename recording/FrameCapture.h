#pragma once

#include "recording/DIBitmap.h"

#include <cstdint>
#include <memory>

/// The colour table of every recorded frame: the fixed frame palette, shared by all frames.
const std::shared_ptr<const TColorTable>& FrameColorTable();

/// An 8-bit frame of a 32-bit image: Pixels are 0xAARRGGBB words (alpha ignored), rows
/// StrideInPixels words apart, top row first. Each pixel becomes the index of its palette entry;
/// the frame holds its pixel rows and a reference to the shared colour table, nothing more.
std::unique_ptr<TBitmap> ReduceFrame(const uint32_t* Pixels, int32_t Width, int32_t Height,
                                     int32_t StrideInPixels);
