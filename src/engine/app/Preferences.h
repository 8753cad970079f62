// Persistent key-value preferences (integers and texts) in the data folder.
//
//   engine::Preferences::SetInt("IsLandScape", 1);
//   int v = engine::Preferences::GetInt("IsLandScape", 1);
//
// Every change is written at once to <data>/prefs.json through a temporary file, flush and
// rename, so a crash never leaves a torn file. When the folder cannot be written the values
// stay in memory and the failure is logged once, naming the folder.
#pragma once

#include <string>

namespace engine {

class Preferences {
public:
    // Loads <dataDir>/prefs.json. A missing file counts as empty; an unreadable or damaged one
    // too, with a warning that names the file and the cause.
    static void Open(const std::string& dataDir);
    static bool HasKey(const std::string& key);
    static int GetInt(const std::string& key, int fallback = 0);
    static std::string GetString(const std::string& key, const std::string& fallback = "");
    static void SetInt(const std::string& key, int value);
    static void SetString(const std::string& key, const std::string& value);
    static void DeleteKey(const std::string& key);
    static void DeleteAll();
    static std::string FilePath();  // empty before Open
};

}  // namespace engine
