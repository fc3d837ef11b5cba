// The fake device's internal state, which the transport must not reach.
#include "FakeState.h"
