// Handles of the POSIX layer. A handle is an encoded slot number and slot
// generation, never a pointer, so that a stale, closed or foreign handle value
// is refused without touching freed memory. Looking a handle up takes no lock:
// it counts a user of the slot with one atomic operation, and closing waits
// until every user has left before the object is destroyed. Objects whose
// bytes live in this process are closed at its normal exit as CloseObject
// closes them.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "PlatformTypes.h"

namespace platform::posix {

enum class ObjectKind : std::uint8_t { Device, Event };

class Object {
public:
    explicit Object(ObjectKind kind) : m_Kind(kind) {}
    virtual ~Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    ObjectKind Kind() const { return m_Kind; }

    // Runs once when the handle is closed, while other threads may still be
    // inside calls on the object: it must make every one of them return soon.
    virtual void Shutdown() = 0;
    // Left open at the process's normal exit, it is closed then as
    // CloseObject closes it (ArrangeCloseAtExit). Asked once, at registration.
    virtual bool ClosedAtExit() const { return false; }

private:
    const ObjectKind m_Kind;
};

struct HandleSlot;

// One counted use of a live object; the object outlives every ObjectRef.
class ObjectRef {
public:
    ObjectRef() = default;
    ObjectRef(const ObjectRef&) = delete;
    ObjectRef& operator=(const ObjectRef&) = delete;
    ObjectRef(ObjectRef&& other) noexcept;
    ObjectRef& operator=(ObjectRef&& other) noexcept;
    ~ObjectRef() { Reset(); }

    explicit operator bool() const { return m_Object != nullptr; }
    Object* Get() const { return m_Object; }
    void Reset();

private:
    friend ObjectRef AcquireObject(HANDLE handle, ObjectKind kind);
    ObjectRef(HandleSlot* slot, Object* object) : m_Slot(slot), m_Object(object) {}

    HandleSlot* m_Slot = nullptr;
    Object* m_Object = nullptr;
};

// Null when the table is full; the object is destroyed then.
HANDLE RegisterObject(std::unique_ptr<Object> object);

// Empty unless the handle names a live object of that kind.
ObjectRef AcquireObject(HANDLE handle, ObjectKind kind);

// Shuts the object down, waits for its users to leave and destroys it. False
// when the handle names no live object.
bool CloseObject(HANDLE handle);

// From the first call on, at this process's normal exit (a return from main,
// exit(), or the unload of this library) every object that ClosedAtExit names
// and that is still open is closed by CloseObject, and such closes under way
// in other threads are waited for. Objects a parent registered before a fork
// are the parent's and stay untouched in the child. What those closes need
// must be set up before the first call, so that it is torn down after them.
void ArrangeCloseAtExit();

template <class T>
class TypedRef {
public:
    TypedRef() = default;
    explicit TypedRef(ObjectRef ref) : m_Ref(std::move(ref)) {}
    explicit operator bool() const { return static_cast<bool>(m_Ref); }
    T* operator->() const { return static_cast<T*>(m_Ref.Get()); }
    T& operator*() const { return *static_cast<T*>(m_Ref.Get()); }
    T* Get() const { return static_cast<T*>(m_Ref.Get()); }

private:
    ObjectRef m_Ref;
};

}  // namespace platform::posix
