// The framework's lock base: a recursive mutex behind Lock()/Unlock().
#pragma once

#include <mutex>

#include "SCFFrameworkExport.h"

class SCF_FRAMEWORK_API ZorvLock {
public:
    ZorvLock();
    virtual ~ZorvLock();  // the only virtual operation of this class

    ZorvLock(const ZorvLock&) = delete;
    ZorvLock& operator=(const ZorvLock&) = delete;

    void Lock();
    void Unlock();

private:
    std::recursive_mutex m_Mutex;
};
