// A transport source that calls kernel32 unqualified, with everything the
// transport may include: on Windows it must not compile, since no header the
// transport sees brings in <windows.h>.
#include "PlatformConstants.h"
#include "PlatformTypes.h"
#include "SCF.h"
#include "SerialDevice.h"
#include "SerialSCF.h"
#include "UniqueHandle.h"

unsigned long TransportCallsKernel32() { return ::GetCurrentProcessId(); }
