#pragma once

#include "recording/DIBitmap.h"

#include <cstdint>
#include <memory>

/// The colour table of every recorded frame: the fixed frame palette, shared by all frames.
const std::shared_ptr<const TColorTable>& FrameColorTable();

/// What every recorded frame of Width × Height is: 8 bits per pixel, one plane.
TBitmapDescription FrameDescription(int32_t Width, int32_t Height);

/// An 8-bit frame of a 32-bit image: Pixels are 0xAARRGGBB words (alpha ignored), rows
/// StrideInPixels words apart, top row first. Each pixel becomes the index of its palette entry;
/// the frame holds its pixel rows and a reference to the shared colour table, nothing more.
std::unique_ptr<TBitmap> ReduceFrame(const uint32_t* Pixels, int32_t Width, int32_t Height,
                                     int32_t StrideInPixels);

/// Reduces a 32-bit image as ReduceFrame does, straight into Out in the layout of a DIB's pixels:
/// rows bottom row first, each padded with zeros to a multiple of 4 bytes. Out holds the image size
/// of FrameDescription(Width, Height). Allocates nothing.
void ReduceFrameToDib(const uint32_t* Pixels, int32_t Width, int32_t Height, int32_t StrideInPixels,
                      uint8_t* Out);
