// The project's header for <windows.h>, which the transport must not reach.
#include "WindowsHeader.h"
