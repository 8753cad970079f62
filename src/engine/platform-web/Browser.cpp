/*
 * Connects C++ callers to the page through small JavaScript functions for local storage, links and
 * the console. Strings go in as pointers into the module's memory and come back as malloc'd
 * copies, which the C++ wrapper copies and frees. A storage or link call that throws in the page
 * turns into a return value.
 */
#include "engine/platform-web/Browser.h"

#include <emscripten.h>

#include <cstdlib>

namespace engine::web {

namespace {

// clang-format off
EM_JS(int, JsStorageRead, (const char* key, char** out), {
    let value = null;
    try { value = window.localStorage.getItem(UTF8ToString(key)); } catch (e) { value = null; }
    if (value === null) return 0;
    const size = lengthBytesUTF8(value) + 1;
    const ptr = _malloc(size);
    stringToUTF8(value, ptr, size);
    HEAPU32[out >> 2] = ptr;
    return 1;
});

// One pointer carries both outcome and reason: null means the item was stored, anything else is a
// message the caller must free.
EM_JS(char*, JsStorageWrite, (const char* key, const char* text), {
    try {
        window.localStorage.setItem(UTF8ToString(key), UTF8ToString(text));
        return 0;
    } catch (e) {
        const message = String(e && e.message ? e.message : e);
        // lengthBytesUTF8 leaves out the terminating NUL, so a message of 5 ASCII characters needs
        // 6 bytes.
        const size = lengthBytesUTF8(message) + 1;
        const ptr = _malloc(size);
        stringToUTF8(message, ptr, size);
        return ptr;
    }
});

EM_JS(int, JsOpenLink, (const char* url), {
    // With "noopener" the browser answers null also for a tab it opened; only a throw is a refusal.
    try { window.open(UTF8ToString(url), "_blank", "noopener,noreferrer"); return 1; } catch (e) { return 0; }
});

EM_JS(void, JsLog, (int level, const char* text, int length), {
    // Decoded with its length: a text may hold NUL characters, as it does natively.
    const line = new TextDecoder().decode(HEAPU8.subarray(text, text + length));
    if (level === 2) console.error(line); else if (level === 1) console.warn(line); else console.log(line);
    if (typeof Module.onLog === "function") Module.onLog(level, line);
});
// clang-format on

}  // namespace

bool StorageRead(const std::string& key, std::string& text) {
    char* value = nullptr;
    // On false nothing was allocated and text keeps its old value. An item that holds an empty
    // string still counts as found.
    if (!JsStorageRead(key.c_str(), &value)) return false;
    text = value;
    std::free(value);
    return true;
}

bool StorageWrite(const std::string& key, const std::string& text, std::string* error) {
    char* why = JsStorageWrite(key.c_str(), text.c_str());
    if (!why) return true;
    // The message is copied before it is freed, and freed also when the caller passed no error
    // string.
    if (error) *error = why;
    std::free(why);
    return false;
}

bool OpenLink(const std::string& url) {
    return JsOpenLink(url.c_str()) != 0;
}

void ConsoleSink::Write(const LogEntry& entry) {
    JsLog(static_cast<int>(entry.level), entry.text.data(), static_cast<int>(entry.text.size()));
}

}  // namespace engine::web
