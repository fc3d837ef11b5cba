// The Windows host's scenarios on remote ports (rfc2217://), served by
// remote_peer on the Linux side of Wine.
#pragma once

#include <string>

namespace scfhost {

// Runs one scenario; 0 when every step passed, which it then prints.
int RemoteScenario(const std::string& name, const std::string& argument);

}  // namespace scfhost
