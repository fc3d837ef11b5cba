// The progress line of a transfer: a bar, bytes done, rate and time left.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// "[#######.......]  47%  4.7 KiB / 10.0 KiB  960 B/s  0:06 left" fitted into
// `columns`; without a known total only bytes done and rate.
std::string FormatProgress(std::uint64_t done, std::optional<std::uint64_t> total, double seconds,
                           int columns);

// "512 B", "4.7 KiB", "12.0 MiB".
std::string FormatBytes(double bytes);

// "1 byte", "0 bytes", "2 errors": a count and its noun, singular for one.
std::string CountOf(unsigned long long count, const char* one, const char* many);
