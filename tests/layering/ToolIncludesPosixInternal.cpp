// The POSIX layer's device, which the tool must not reach.
#include "PosixDevice.h"
