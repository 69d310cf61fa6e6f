#pragma once

#include <cstdint>

// Every field of a DIB or an AVI file is little-endian whatever the host is, so fields are stored a
// byte at a time instead of copying structs.

inline void StoreU16(uint8_t* Dest, uint16_t Value)
{
    Dest[0] = static_cast<uint8_t>(Value);
    Dest[1] = static_cast<uint8_t>(Value >> 8);
}

inline void StoreU32(uint8_t* Dest, uint32_t Value)
{
    for (int Byte = 0; Byte < 4; ++Byte)
        Dest[Byte] = static_cast<uint8_t>(Value >> (8 * Byte));
}

inline void StoreU64(uint8_t* Dest, uint64_t Value)
{
    for (int Byte = 0; Byte < 8; ++Byte)
        Dest[Byte] = static_cast<uint8_t>(Value >> (8 * Byte));
}

inline uint16_t LoadU16(const uint8_t* Source)
{
    return static_cast<uint16_t>(Source[0] | Source[1] << 8);
}

inline uint32_t LoadU32(const uint8_t* Source)
{
    uint32_t Value = 0;
    for (int Byte = 3; Byte >= 0; --Byte)
        Value = Value << 8 | Source[Byte];
    return Value;
}

inline uint64_t LoadU64(const uint8_t* Source)
{
    return LoadU32(Source) | uint64_t{LoadU32(Source + 4)} << 32;
}
