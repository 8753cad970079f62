/*
 * Compares header names without regard to case and words byte counts for messages.
 */
#include "engine/web/HttpText.h"

#include <algorithm>
#include <cctype>

namespace engine {

bool SameNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string SizeText(size_t bytes) {
    // Whole multiples only: 16777216 gives "16 MiB", 16777217 gives "16777217 bytes", and 0 gives
    // "0 MiB".
    if (bytes % (size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    return std::to_string(bytes) + " bytes";
}

}  // namespace engine
