// The plug-in's exported entry points. Allocation and release both happen
// here, so a host never frees memory of this library with its own allocator.
#include <cstring>
#include <new>

#include "SerialSCF.h"

SCF* GetSCF() {
    void* storage = ::operator new(sizeof(SerialSCF));
    std::memset(storage, 0, sizeof(SerialSCF));
    try {
        return new (storage) SerialSCF();
    } catch (...) {
        ::operator delete(storage);
        throw;
    }
}

void ReleseSCF(SCF* object) {
    if (object == nullptr) return;
    void* storage = dynamic_cast<void*>(object);
    object->~SCF();
    ::operator delete(storage);
}
