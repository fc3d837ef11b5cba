// The one place <windows.h> enters the project's own sources (the backend, the
// tool's Windows files, the load hook): trimmed, and without the min/max
// macros that would break standard-library code.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
