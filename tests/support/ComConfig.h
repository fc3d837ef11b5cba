// The configuration of a typical connection: "type" "COM", the given port and
// line settings, 8 data bits and no parity.
#pragma once

#include <string>

#include "ResDataObject.h"

namespace scftest {

inline ResDataObject ComConfig(const std::string& port = "COM3", unsigned long baud = 9600,
                               unsigned long stopBits = 0) {
    ResDataObject config;
    config.Add("type", "COM")
        .Add("port", port.c_str())
        .Add("baudrate", baud)
        .Add("bytesize", 8)
        .Add("parity", 0)
        .Add("stopbits", stopBits);
    return config;
}

}  // namespace scftest
