// The plug-in's load hook: there is nothing to set up or tear down.
#include "WindowsHeader.h"

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
