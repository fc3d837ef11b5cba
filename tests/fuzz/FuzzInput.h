// Draws values from a fuzz input, front to back. An exhausted input yields
// zeros, so that every draw is defined and a run ends by its own loop test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzing {

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : m_Data(data), m_Size(size) {}

    bool Empty() const { return m_Size == 0; }

    std::uint8_t Byte() {
        if (m_Size == 0) return 0;
        --m_Size;
        return *m_Data++;
    }

    // A number in 0..limit, drawn from as few bytes as the limit needs.
    std::uint64_t Upto(std::uint64_t limit) {
        std::uint64_t value = 0;
        for (std::uint64_t span = limit; span != 0; span >>= 8) value = (value << 8) | Byte();
        return limit == UINT64_MAX ? value : value % (limit + 1);
    }

    bool Flag() { return (Byte() & 1) != 0; }

    // Text of up to `longest` bytes, never holding a zero byte.
    std::string Text(std::size_t longest) {
        std::string text;
        const std::size_t length = static_cast<std::size_t>(Upto(longest));
        for (std::size_t i = 0; i < length && !Empty(); ++i) {
            const char c = static_cast<char>(Byte());
            text += c == '\0' ? '0' : c;
        }
        return text;
    }

private:
    const std::uint8_t* m_Data;
    std::size_t m_Size;
};

}  // namespace fuzzing
