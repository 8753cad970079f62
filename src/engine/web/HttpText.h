// Small text helpers shared by the transfer backends (curl natively, fetch in the browser).
//
//   if (engine::SameNoCase(name, "Content-Type")) ...
//   "limit of " + engine::SizeText(16 << 20)   // "limit of 16 MiB"
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace engine {

// ASCII case-insensitive equality, as header names compare.
bool SameNoCase(std::string_view a, std::string_view b);

// "16 MiB" for whole mebibytes, otherwise "5000 bytes".
std::string SizeText(size_t bytes);

}  // namespace engine
