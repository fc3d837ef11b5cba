// A transport with the protected ReadData in reach, so that tests and
// benchmarks can call it the way the framework base does.
#pragma once

#include "SerialSCF.h"

namespace scftest {

class TransportProbe : public SerialSCF {
public:
    using SerialSCF::ReadData;
};

}  // namespace scftest
