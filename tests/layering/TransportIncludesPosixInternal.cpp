// The POSIX layer's handle table, which the transport must not reach.
#include "PosixHandleTable.h"
