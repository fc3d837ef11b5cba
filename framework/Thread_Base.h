// The framework's thread interface. Virtual slots, in order: Exec,
// OnStartThread, OnEndThread, destructor.
#pragma once

#include "SCFFrameworkExport.h"

class SCF_FRAMEWORK_API Thread_Base {
protected:
    // One step of the thread's work; the thread ends when it returns false.
    virtual bool Exec() = 0;
    virtual bool OnStartThread();
    virtual bool OnEndThread();

public:
    virtual ~Thread_Base();
};
