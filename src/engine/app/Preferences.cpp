/*
 * Holds settings in one JSON object in memory and saves the whole object after each change. Open
 * chooses the file and loads it, the getters look only at memory, and the setters and deletes
 * change memory and then call Persist. All of them share one process-wide state without a lock, so
 * calls must not overlap between threads. Changes made before Open stay in memory, and Open
 * discards them.
 */
#include "engine/app/Preferences.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "engine/app/AtomicFile.h"
#include "engine/log/Log.h"
#ifdef __EMSCRIPTEN__
#include "engine/platform-web/Browser.h"
#endif

namespace engine {

namespace {
struct PrefState {
    std::string path;
    nlohmann::json values = nlohmann::json::object();
    bool warned = false;
};
PrefState& P() {
    // Allocated once and not freed, so it can still be used by destructors that run at program
    // exit.
    static PrefState* s = new PrefState();
    return *s;
}

// The web build keeps the document in the page's local storage under the same name.
// False with `error` empty when there is no document yet.
bool ReadStore(const std::string& path, std::string& text, std::string& error) {
#ifdef __EMSCRIPTEN__
    error.clear();
    return web::StorageRead(path, text);
#else
    if (ReadWholeFile(path, text, &error)) return true;
    // Relies on ReadWholeFile setting errno as its last act. The emptied text is what lets Open
    // treat a first start as normal.
    if (errno == ENOENT) error.clear();
    return false;
#endif
}

bool WriteStore(const std::string& path, const std::string& text, std::string* error) {
#ifdef __EMSCRIPTEN__
    return web::StorageWrite(path, text, error);
#else
    return WriteFileAtomically(path, text, error);
#endif
}

void Persist() {
    PrefState& s = P();
    // The path is empty until Open has run, so there is nowhere to save yet.
    if (s.path.empty()) return;
    std::string error;
    // The write is tried on each change, even after a failure; the flag only holds back repeated
    // log lines until the next Open.
    if (!WriteStore(s.path, s.values.dump(), &error) && !s.warned) {
        s.warned = true;
        Log::Error("Preferences::Persist(): cannot save to " + s.path + ": " + error +
                   " (values are kept for this run only; make the data folder writable)");
    }
}
}  // namespace

void Preferences::Open(const std::string& dataDir) {
    PrefState& s = P();
    s.path = dataDir + "/prefs.json";
    // Reset before reading, so that both early returns below leave an empty object.
    s.values = nlohmann::json::object();
    s.warned = false;
    std::string text, error;
    if (!ReadStore(s.path, text, error)) {
        // No document yet is the normal first start; anything else is said, with its cause.
        if (!error.empty())
            Log::Warning(
                "Preferences::Open(): " + error +
                "; starting with empty preferences (make the data folder a writable folder)");
        return;
    }
    // The false turns off parse exceptions, and bad text gives a discarded value instead. Valid
    // JSON that is not an object, such as [1, 2], is refused too, because the setters index by
    // key.
    auto doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        Log::Warning("Preferences::Open(): " + s.path +
                     " is damaged; starting with empty preferences (the next save replaces it)");
        return;
    }
    s.values = std::move(doc);
}

bool Preferences::HasKey(const std::string& key) {
    return P().values.contains(key);
}

int Preferences::GetInt(const std::string& key, int fallback) {
    auto it = P().values.find(key);
    // A value of another type counts as absent: a key holding the text "5" gives the fallback
    // here, although HasKey says true.
    return it != P().values.end() && it->is_number_integer() ? it->get<int>() : fallback;
}

std::string Preferences::GetString(const std::string& key, const std::string& fallback) {
    auto it = P().values.find(key);
    return it != P().values.end() && it->is_string() ? it->get<std::string>() : fallback;
}

void Preferences::SetInt(const std::string& key, int value) {
    P().values[key] = value;
    Persist();
}

void Preferences::SetString(const std::string& key, const std::string& value) {
    P().values[key] = value;
    Persist();
}

void Preferences::DeleteKey(const std::string& key) {
    // Erasing an unknown key changes nothing, but the document is still saved.
    P().values.erase(key);
    Persist();
}

void Preferences::DeleteAll() {
    P().values = nlohmann::json::object();
    Persist();
}

std::string Preferences::FilePath() {
    return P().path;
}

}  // namespace engine
