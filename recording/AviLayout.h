#pragma once

// The layout this program's AVI writer gives its files, shared by the writer and by the recovery of
// files that a killed writer left unfinished.

#include "recording/VFW.h"

#include <cstdint>

constexpr uint32_t StreamChunkId = MakeFourCC("00db");
constexpr uint32_t PartIndexId = MakeFourCC("ix00");
// Room for the index of 256 parts: 256 GiB of video, over 13 hours of recording. The space is
// reserved in the header because the number of parts is known only at the end.
constexpr uint32_t SuperIndexCapacity = 256;
constexpr uint32_t SuperIndexSize = 24 + 16 * SuperIndexCapacity;
constexpr uint32_t ExtendedHeaderSize = 248;
constexpr uint32_t OdmlListSize = 4 + 8 + ExtendedHeaderSize;
constexpr uint32_t MainHeaderSize = 56;
constexpr uint32_t StreamHeaderSize = 56;
/// The only frames this program records: the whole arena, 640 × 480 pixels of 8 bits, each
/// an index into the 256 entries of the colour table that follows the 40-byte DIB header.
constexpr int32_t RecordedWidth = 640;
constexpr int32_t RecordedHeight = 480;
constexpr uint16_t RecordedBitCount = 8;
constexpr uint32_t RecordedFrameSize = RecordedWidth * RecordedHeight;
constexpr uint32_t RecordedFormatSize = 40 + 4 * 256;
/// 'RIFF', size, 'AVIX', 'LIST', size, 'movi': the start of every part after the first.
constexpr uint32_t PartHeaderSize = 24;

/// The bytes of a part's 'ix00' chunk for Entries samples, its header included.
constexpr uint64_t PartIndexSize(uint64_t Entries)
{
    return 8 + 24 + 8 * Entries;
}

/// The bytes of a part's closing indexes for Entries samples: its 'ix00' chunk and, in the first
/// part, the 'idx1' chunk. A file of one part writes only the latter, so this is at most one
/// 'ix00' too many.
constexpr uint64_t ClosingIndexSize(uint64_t Entries, bool FirstPart)
{
    return PartIndexSize(Entries) + (FirstPart ? 8 + 16 * Entries : 0);
}
