// What may live here: the line `serialscf list` prints for a port. Pure, for
// the tests.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// "/dev/ttyUSB0  driver=ftdi_sio  product="FT232R USB UART"": the device,
// padded to `width` when details follow, then each key=value. A value with a
// space, a quote, a backslash or a control byte is quoted, with \" \\ and
// \xHH inside, so that every line reads back as the words it was made of.
std::string FormatPortLine(const std::string& device,
                           const std::vector<std::pair<std::string, std::string>>& details,
                           std::size_t width);
