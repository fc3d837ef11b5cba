#pragma once

namespace scftest {

// Calls of the global operator new in this process so far.
long AllocationCount();

}  // namespace scftest
