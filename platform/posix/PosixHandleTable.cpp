// What may live here: the handle table of PosixHandleTable.h: its slots, the
// encoding of a handle, taking and giving back references to objects, and
// the close at the process's exit.
#include "PosixHandleTable.h"

#include <sched.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace platform::posix {

namespace {

// Handle value: tag in bits 56-63, slot generation in bits 24-55, slot index in
// bits 2-23. The tag keeps handles clear of null, INVALID_HANDLE_VALUE and
// every user-space pointer.
constexpr std::uint64_t kTag = 0x5C;
constexpr unsigned kTagShift = 56;
constexpr unsigned kGenerationShift = 24;
constexpr unsigned kIndexShift = 2;
constexpr std::uint64_t kIndexMask = (1u << 22) - 1;

constexpr std::uint32_t kChunkBits = 8;
constexpr std::uint32_t kChunkSize = 1u << kChunkBits;
constexpr std::uint32_t kChunkCount = 256;
constexpr std::uint32_t kSlotCount = kChunkSize * kChunkCount;

// Slot word: generation in the high 32 bits, user count in bits 1-31, live flag
// in bit 0. One word, so that a lookup checks and counts in one operation.
constexpr std::uint64_t kLive = 1;
constexpr std::uint64_t kUser = 2;
constexpr std::uint64_t kUserMask = 0xFFFFFFFEull;

std::uint32_t GenerationOf(std::uint64_t word) { return static_cast<std::uint32_t>(word >> 32); }

}  // namespace

struct HandleSlot {
    std::atomic<std::uint64_t> m_Word{0};
    std::unique_ptr<Object> m_Object;
    // The process that closes the object at its exit, 0 for none; set at
    // registration, before the slot is live.
    std::atomic<pid_t> m_ExitOwner{0};
    // Threads inside CloseObject for this slot, counted before the slot is taken.
    std::atomic<std::uint32_t> m_Closers{0};
};

namespace {

// Chunks are never freed, so a slot found through any handle value stays
// readable for the life of the process.
std::atomic<HandleSlot*> g_Chunks[kChunkCount];

struct Registry {
    std::mutex m_Mutex;
    std::vector<std::uint32_t> m_FreeSlots;
    std::uint32_t m_NextSlot = 0;
};

Registry& GetRegistry() {
    static Registry registry;
    return registry;
}

HandleSlot* SlotAt(std::uint32_t index) {
    if (index >= kSlotCount) return nullptr;
    HandleSlot* chunk = g_Chunks[index >> kChunkBits].load(std::memory_order_acquire);
    return chunk ? &chunk[index & (kChunkSize - 1)] : nullptr;
}

HANDLE Encode(std::uint32_t index, std::uint32_t generation) {
    const std::uint64_t value = (kTag << kTagShift) | (std::uint64_t{generation} << kGenerationShift) |
                                (std::uint64_t{index} << kIndexShift);
    return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value));
}

bool Decode(HANDLE handle, HandleSlot*& slot, std::uint32_t& generation) {
    const std::uint64_t value = reinterpret_cast<std::uintptr_t>(handle);
    if ((value >> kTagShift) != kTag || (value & ((1u << kIndexShift) - 1)) != 0) return false;
    generation = static_cast<std::uint32_t>(value >> kGenerationShift);
    slot = SlotAt(static_cast<std::uint32_t>((value >> kIndexShift) & kIndexMask));
    return slot != nullptr;
}

// Counts a user of the slot if it is live and of the given generation.
bool EnterSlot(HandleSlot& slot, std::uint32_t generation) {
    std::uint64_t word = slot.m_Word.load(std::memory_order_acquire);
    for (;;) {
        if (GenerationOf(word) != generation || (word & kLive) == 0) return false;
        if (slot.m_Word.compare_exchange_weak(word, word + kUser, std::memory_order_acquire,
                                              std::memory_order_acquire)) {
            return true;
        }
    }
}

void LeaveSlot(HandleSlot& slot) { slot.m_Word.fetch_sub(kUser, std::memory_order_release); }

}  // namespace

ObjectRef::ObjectRef(ObjectRef&& other) noexcept : m_Slot(other.m_Slot), m_Object(other.m_Object) {
    other.m_Slot = nullptr;
    other.m_Object = nullptr;
}

ObjectRef& ObjectRef::operator=(ObjectRef&& other) noexcept {
    if (this != &other) {
        Reset();
        m_Slot = other.m_Slot;
        m_Object = other.m_Object;
        other.m_Slot = nullptr;
        other.m_Object = nullptr;
    }
    return *this;
}

void ObjectRef::Reset() {
    if (m_Slot) LeaveSlot(*m_Slot);
    m_Slot = nullptr;
    m_Object = nullptr;
}

HANDLE RegisterObject(std::unique_ptr<Object> object) {
    Registry& registry = GetRegistry();
    std::uint32_t index = 0;
    HandleSlot* slot = nullptr;
    {
        std::lock_guard<std::mutex> lock(registry.m_Mutex);
        if (!registry.m_FreeSlots.empty()) {
            index = registry.m_FreeSlots.back();
            registry.m_FreeSlots.pop_back();
        } else {
            if (registry.m_NextSlot >= kSlotCount) return nullptr;
            index = registry.m_NextSlot;
            std::atomic<HandleSlot*>& chunk = g_Chunks[index >> kChunkBits];
            if (!chunk.load(std::memory_order_relaxed)) {
                std::unique_ptr<HandleSlot[]> fresh(new (std::nothrow) HandleSlot[kChunkSize]);
                if (!fresh) return nullptr;
                chunk.store(fresh.release(), std::memory_order_release);
            }
            ++registry.m_NextSlot;
        }
        slot = SlotAt(index);
    }
    slot->m_ExitOwner.store(object->ClosedAtExit() ? ::getpid() : 0, std::memory_order_relaxed);
    slot->m_Object = std::move(object);
    const std::uint32_t generation = GenerationOf(slot->m_Word.load(std::memory_order_relaxed));
    slot->m_Word.store((std::uint64_t{generation} << 32) | kLive, std::memory_order_release);
    return Encode(index, generation);
}

ObjectRef AcquireObject(HANDLE handle, ObjectKind kind) {
    HandleSlot* slot = nullptr;
    std::uint32_t generation = 0;
    if (!Decode(handle, slot, generation) || !EnterSlot(*slot, generation)) return {};
    if (slot->m_Object->Kind() != kind) {
        LeaveSlot(*slot);
        return {};
    }
    return ObjectRef(slot, slot->m_Object.get());
}

namespace {

// One thread inside CloseObject, for the exit's close to wait on.
class CountedCloser {
public:
    explicit CountedCloser(HandleSlot& slot) : m_Slot(slot) {
        m_Slot.m_Closers.fetch_add(1, std::memory_order_seq_cst);
    }
    ~CountedCloser() { m_Slot.m_Closers.fetch_sub(1, std::memory_order_release); }
    CountedCloser(const CountedCloser&) = delete;
    CountedCloser& operator=(const CountedCloser&) = delete;

private:
    HandleSlot& m_Slot;
};

}  // namespace

bool CloseObject(HANDLE handle) {
    HandleSlot* slot = nullptr;
    std::uint32_t generation = 0;
    if (!Decode(handle, slot, generation)) return false;
    const CountedCloser closer(*slot);
    std::uint64_t word = slot->m_Word.load(std::memory_order_acquire);
    do {
        if (GenerationOf(word) != generation || (word & kLive) == 0) return false;
    } while (!slot->m_Word.compare_exchange_weak(word, word & ~kLive, std::memory_order_acq_rel,
                                                 std::memory_order_acquire));

    slot->m_Object->Shutdown();
    // Users were woken by Shutdown and only have to finish the call they are in.
    for (unsigned round = 0; (slot->m_Word.load(std::memory_order_acquire) & kUserMask) != 0; ++round) {
        if (round < 64) {
            sched_yield();
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }
    slot->m_Object.reset();
    slot->m_Word.store(std::uint64_t{generation + 1} << 32, std::memory_order_release);

    Registry& registry = GetRegistry();
    const std::uint64_t value = reinterpret_cast<std::uintptr_t>(handle);
    std::lock_guard<std::mutex> lock(registry.m_Mutex);
    try {
        registry.m_FreeSlots.push_back(static_cast<std::uint32_t>((value >> kIndexShift) & kIndexMask));
    } catch (const std::bad_alloc&) {
        // The slot stays unused; its generation already refuses the old handle.
    }
    return true;
}

namespace {

// Every slot made so far, without the registry's lock: a fork may have left
// it held by a thread the child does not have.
template <typename Visit>
void ForEachSlot(Visit visit) {
    for (std::uint32_t chunkIndex = 0; chunkIndex < kChunkCount; ++chunkIndex) {
        HandleSlot* chunk = g_Chunks[chunkIndex].load(std::memory_order_acquire);
        if (!chunk) continue;
        for (std::uint32_t offset = 0; offset < kChunkSize; ++offset)
            visit((chunkIndex << kChunkBits) | offset, chunk[offset]);
    }
}

void CloseLeftOpen() {
    const pid_t self = ::getpid();
    ForEachSlot([self](std::uint32_t index, HandleSlot& slot) {
        const std::uint64_t word = slot.m_Word.load(std::memory_order_acquire);
        if ((word & kLive) != 0 && slot.m_ExitOwner.load(std::memory_order_relaxed) == self)
            CloseObject(Encode(index, GenerationOf(word)));
    });
    // A close another thread began ends before the process does.
    ForEachSlot([self](std::uint32_t /*index*/, HandleSlot& slot) {
        while (slot.m_ExitOwner.load(std::memory_order_relaxed) == self &&
               slot.m_Closers.load(std::memory_order_acquire) != 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
}

// Destroyed at exit(), or when this library is unloaded, in the reverse order
// of the exit handlers' registration.
struct ExitClose {
    ExitClose() = default;
    ~ExitClose() { CloseLeftOpen(); }
    ExitClose(const ExitClose&) = delete;
    ExitClose& operator=(const ExitClose&) = delete;
};

}  // namespace

void ArrangeCloseAtExit() {
    // Made first, so that it outlives the close, which gives slots back to it.
    GetRegistry();
    static const ExitClose exitClose;
}

}  // namespace platform::posix
