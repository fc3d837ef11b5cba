/*
 * Copies the given bytes into the packet's own vector; null data gives an empty packet whatever
 * the length.
 */
#include "SCFPacket.h"

SCFPacket::SCFPacket(const char* data, unsigned long length)
    : m_Bytes(data == nullptr ? nullptr : data, data == nullptr ? nullptr : data + length) {}

unsigned long SCFPacket::GetPacketLen() const { return static_cast<unsigned long>(m_Bytes.size()); }

SCFPacket::operator char*() { return m_Bytes.empty() ? nullptr : m_Bytes.data(); }
