// What the transport may include: the framework's and the platform's
// interfaces. Built by the layering tests as the control of the probes.
#include "PlatformConstants.h"
#include "PlatformTypes.h"
#include "SCF.h"
#include "SerialDevice.h"
#include "SerialSCF.h"
#include "UniqueHandle.h"
