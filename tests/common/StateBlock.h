#pragma once

// A saved-state block around an XML text, as the framework writes it: "VC2!", the text's length
// (little-endian, 32 bits), the text and a zero byte.

#include <string>

inline std::string stateBlockOf (const std::string& text)
{
    std::string block = "VC2!";
    for (int shift = 0; shift < 32; shift += 8)
        block += static_cast<char> (text.size() >> shift);
    return block + text + '\0';
}
