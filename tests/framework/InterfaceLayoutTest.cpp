// Hosts call a transport through the base's virtual table, so its layout is
// part of the interface: the bases' order and every virtual slot's place.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "SerialSCF.h"

namespace {

// Under the Itanium C++ ABI (GCC and Clang on every target, MinGW included) a
// pointer to a virtual member holds 1 + the slot's byte offset in the table.
template <typename MemberPointer>
std::ptrdiff_t Slot(MemberPointer member) {
    struct Raw {
        std::ptrdiff_t m_Pointer;
        std::ptrdiff_t m_Adjustment;
    } raw;
    static_assert(sizeof(MemberPointer) == sizeof(Raw));
    std::memcpy(&raw, &member, sizeof raw);
    EXPECT_EQ(raw.m_Pointer % static_cast<std::ptrdiff_t>(sizeof(void*)), 1) << "not a virtual member";
    return (raw.m_Pointer - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

struct ProtectedSlots : SCF {
    static std::ptrdiff_t ReadDataSlot() { return Slot(&ProtectedSlots::ReadData); }
    // SCF's own Exec also gets a primary entry, which must come after the seven.
    static std::ptrdiff_t PrimaryExecSlot() { return Slot(&ProtectedSlots::Exec); }
};

struct ThreadSlots : Thread_Base {
    static std::ptrdiff_t ExecSlot() { return Slot(&ThreadSlots::Exec); }
    static std::ptrdiff_t OnStartThreadSlot() { return Slot(&ThreadSlots::OnStartThread); }
    static std::ptrdiff_t OnEndThreadSlot() { return Slot(&ThreadSlots::OnEndThread); }
};

}  // namespace

TEST(InterfaceLayoutTest, ThePrimaryInterfaceHasTheSevenOperationsAfterTheDestructor) {
    // Slots 0 and 1 are the destructor's two entries (complete and deleting).
    using SendPacketForm = int (SCF::*)(SCFPacket*, unsigned long);
    using SendBytesForm = int (SCF::*)(const char*, unsigned long, unsigned long);
    EXPECT_EQ(Slot(&SCF::Connect), 2);
    EXPECT_EQ(Slot(&SCF::Disconnect), 3);
    EXPECT_EQ(Slot(&SCF::isConnected), 4);
    EXPECT_EQ(Slot(&SCF::GetConnectionType), 5);
    EXPECT_EQ(Slot(static_cast<SendPacketForm>(&SCF::SendPacket)), 6);
    EXPECT_EQ(Slot(static_cast<SendBytesForm>(&SCF::SendPacket)), 7);
    EXPECT_EQ(ProtectedSlots::ReadDataSlot(), 8);
    EXPECT_EQ(ProtectedSlots::PrimaryExecSlot(), 9);
}

TEST(InterfaceLayoutTest, TheThreadSideKeepsItsOwnOrder) {
    EXPECT_EQ(ThreadSlots::ExecSlot(), 0);
    EXPECT_EQ(ThreadSlots::OnStartThreadSlot(), 1);
    EXPECT_EQ(ThreadSlots::OnEndThreadSlot(), 2);
}

TEST(InterfaceLayoutTest, TheLockIsTheFirstBaseAndTheThreadTheSecond) {
    SerialSCF transport;
    SCF* base = &transport;
    const char* start = reinterpret_cast<const char*>(base);
    EXPECT_EQ(reinterpret_cast<const char*>(static_cast<ZorvLock*>(base)), start);
    EXPECT_GT(reinterpret_cast<const char*>(static_cast<Zorv_Thread*>(base)), start);
    EXPECT_EQ(reinterpret_cast<const char*>(static_cast<SCF*>(&transport)),
              reinterpret_cast<const char*>(&transport));
}
