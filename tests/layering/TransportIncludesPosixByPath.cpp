// The POSIX layer's handle table by its path below platform/, which the
// transport must not reach either.
#include "posix/PosixHandleTable.h"
