// A packet: an owned run of bytes.
#pragma once

#include <vector>

#include "SCFFrameworkExport.h"

class SCF_FRAMEWORK_API SCFPacket {
public:
    SCFPacket() = default;
    SCFPacket(const char* data, unsigned long length);

    unsigned long GetPacketLen() const;
    // The address of the first byte; null for an empty packet.
    operator char*();

private:
    std::vector<char> m_Bytes;
};
