// The plug-in's exported entry points. Allocation and release both happen
// here, so a host never frees memory of this library with its own allocator.
// No exception leaves them: a C entry point has no way to carry one.
#include <cstring>
#include <new>

#include "PlatformConstants.h"
#include "SerialSCF.h"

SCF* GetSCF() {
    void* storage = ::operator new(sizeof(SerialSCF), std::nothrow);
    if (storage == nullptr) {
        platform::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    std::memset(storage, 0, sizeof(SerialSCF));
    try {
        return new (storage) SerialSCF();
    } catch (const std::bad_alloc&) {
        platform::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    } catch (...) {
        // The base failed to make its events and left the cause as the last error.
    }
    ::operator delete(storage);
    return nullptr;
}

void ReleseSCF(SCF* object) {
    if (object == nullptr) return;
    void* storage = dynamic_cast<void*>(object);
    object->~SCF();
    ::operator delete(storage);
}
