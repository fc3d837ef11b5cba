// What may live here: the words for a refused remote port string. The
// transport gives ERROR_INVALID_NAME for every malformed one; this names the
// part that is wrong, by the port string's rules
// (rfc2217://HOST:PORT[?timeout=SECONDS]). Pure, for the tests.
#pragma once

#include <string>

// "port 0 is not from 1 to 65535", "unknown option 'bogus'", ...; empty when
// the tool finds nothing wrong with `port`.
std::string ExplainRemotePort(const std::string& port);
