// Whole-file writes that never leave a torn file: temporary name, write, fsync, rename.
//
//   std::string err;
//   if (!engine::WriteFileAtomically("/data/prefs.json", text, &err)) Log::Error(err);
#pragma once

#include <string>
#include <string_view>

namespace engine {

// Creates missing parent folders. On failure the old file (if any) is untouched, the temporary
// file removed, and `error` (when given) says what failed.
bool WriteFileAtomically(const std::string& path, std::string_view bytes, std::string* error = nullptr);

// Reads a whole file; false when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string& out, std::string* error = nullptr);

}  // namespace engine
