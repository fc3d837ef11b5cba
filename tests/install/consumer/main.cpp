// An outside host linked against the installed package.
#include <SerialSCF.h>

#include <cstdio>

int main() {
    SCF* transport = GetSCF();
    transport->Disconnect();
    std::printf("type %s, connected %d\n", transport->GetConnectionType(), transport->isConnected() ? 1 : 0);
    ReleseSCF(transport);
    return 0;
}
