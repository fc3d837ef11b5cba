// Replaces the global operator new of the test binary (and so of the library
// it loads) to count allocations. A translation unit of its own, so that the
// compiler never sees a replaced new and delete inlined side by side.
#include "AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long> g_Allocations{0};

void* Allocate(std::size_t size) noexcept {
    g_Allocations.fetch_add(1, std::memory_order_relaxed);
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): operator new's own signature returns the raw void*
    return std::malloc(size ? size : 1);
}

void* AllocateOrThrow(std::size_t size) {
    if (void* memory = Allocate(size)) return memory;
    throw std::bad_alloc();
}

}  // namespace

// Every non-aligned form is replaced, so that no allocation reaches a delete
// of another family (a sanitizer's, say).
void* operator new(std::size_t size) { return AllocateOrThrow(size); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
// NOLINTBEGIN(cppcoreguidelines-owning-memory): the replaced deletes take the raw void* their
// signatures fix, and free what Allocate took from malloc
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
// NOLINTEND(cppcoreguidelines-owning-memory)

namespace scftest {

long AllocationCount() { return g_Allocations.load(std::memory_order_relaxed); }

}  // namespace scftest
