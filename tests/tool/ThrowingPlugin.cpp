// A plug-in whose GetSCF throws, as the real one does when it cannot create
// the transport's events.
#include <stdexcept>

class SCF;

extern "C" __attribute__((visibility("default"))) SCF* GetSCF() {
    throw std::runtime_error("no descriptor for an event");
}
extern "C" __attribute__((visibility("default"))) void ReleseSCF(SCF*) {}
