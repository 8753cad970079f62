// The page's services for the web build: local storage, links and the console. Only the web
// build compiles this folder; the native build has its own backends for the same interfaces.
//
//   std::string text;
//   if (engine::web::StorageRead("/data/prefs.json", text)) ...
//   engine::web::OpenLink("https://example.com/");   // window.open in a new tab
#pragma once

#include <string>
#include <string_view>

#include "engine/log/Log.h"

namespace engine::web {

// The page's local storage, one item per key. Read is false when there is no item.
bool StorageRead(const std::string& key, std::string& text);
// False with `error` set when the page refused the item (storage full, storage switched off).
bool StorageWrite(const std::string& key, const std::string& text, std::string* error);

// Opens an http or https link in a new tab of the browser (the caller has checked the scheme).
// False when the page blocked the new window.
bool OpenLink(const std::string& url);

// The log to the page's console (console.log, console.warn, console.error by level) and to the
// page's callback Module.onLog(level, text) when the page set one (tests read it).
class ConsoleSink : public LogSink {
public:
    void Write(const LogEntry& entry) override;
};

}  // namespace engine::web
