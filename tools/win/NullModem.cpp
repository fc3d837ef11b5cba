// Windows has no pseudo-terminal that opens as a COM port, so the demo there
// needs a real line whose far end echoes.
#include "Os.h"

namespace os {

std::unique_ptr<NullModem> MakeNullModem(std::string& error) {
    error = "this system has no virtual null-modem";
    return nullptr;
}

}  // namespace os
