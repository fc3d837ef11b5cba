// A plug-in that gives no transport: GetSCF returns null.
class SCF;

extern "C" __attribute__((visibility("default"))) SCF* GetSCF() { return nullptr; }
extern "C" __attribute__((visibility("default"))) void ReleseSCF(SCF*) {}
