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
[[nodiscard]] bool WriteFileAtomically(const std::string& path, std::string_view bytes,
                                       std::string* error = nullptr);

// Flushes a folder's entries (names created or renamed in it) to disk; false with `error` naming
// the folder and the cause when it cannot.
[[nodiscard]] bool SyncFolder(const std::string& folder, std::string* error = nullptr);

// Reads a whole regular file; false when it cannot be read, with `error` naming the file and the
// cause and errno set (ENOENT when there is no such file). A folder, pipe or device in its place
// is refused at once, never waited on.
[[nodiscard]] bool ReadWholeFile(const std::string& path, std::string& out,
                                 std::string* error = nullptr);

}  // namespace engine
