// A transport with the protected ReadData in reach, so that tests and
// benchmarks can call it the way the framework base does.
#pragma once

#include <memory>

#include "SerialSCF.h"

namespace scftest {

class TransportProbe : public SerialSCF {
public:
    using SerialSCF::ReadData;
};

// Gives a transport back as a host does, through ReleseSCF.
struct ReleaseTransport {
    void operator()(SCF* transport) const { ReleseSCF(transport); }
};
using HeldProbe = std::unique_ptr<TransportProbe, ReleaseTransport>;

inline HeldProbe NewProbe() { return HeldProbe(new TransportProbe()); }

}  // namespace scftest
