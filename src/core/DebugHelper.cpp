/*
 * Ends the path of the header's logging templates: they test IsDebug before converting values, and
 * Write tests it again.
 */
#include "core/DebugHelper.h"

bool DebugHelper::IsDebug = true;

void DebugHelper::Write(engine::LogLevel level, std::string_view text) {
    if (!IsDebug) return;
    engine::Log::Write(level, text);
}

std::string DebugHelper::FormatFailure(std::string_view format, const char* reason) {
    std::string text(format);
    text += " (format error: ";
    text += reason;
    text += ")";
    return text;
}
