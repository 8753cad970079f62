// TerminalView: shows a person in a terminal what the launcher's UI shows. It reads the active
// panels (see TerminalPanel.h) once per frame, at the frame loop's Render step, and never
// changes a UI object.
//
//   engine::TerminalView::Install(stdout, engine::TerminalView::IsTerminal(stdout));
//   // or, with keys from the terminal: {.interactive = true, .routeLog = true, .keyInput = 0}
//   ...                                       // frames run; the view draws
//   engine::TerminalView::Uninstall();
//
// Interactive output (a terminal): the active loading screen is one line redrawn in place
// ("\r", the line, erase to the end of the line), cut to the terminal's width; notice dialogs
// print above it as framed blocks; the engine's log lines are routed through the view (the
// stderr sink is switched off while installed) so they print above the line instead of
// tearing it. Plain output (a pipe or file): a line whenever the status text, the version text
// or the bar's tenth changes, and the dialogs' blocks; the log is left alone.
// A dialog block prints when the dialog appears and again when its text or link changes.
// Texts are shown without control characters (they may come from a server).
// Nothing is installed by default: tests and --headless runs have no view.
#pragma once

#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

namespace engine {

struct TerminalViewOptions {
    bool interactive = false;
    bool routeLog = false;  // interactive only: print log lines above the status line
    int width = 0;          // columns; 0: the terminal's width (80 when unknown)
    // Interactive only: a terminal to read keys from (-1: none). Each frame reads what was
    // typed without waiting; the dialogs name their buttons' keys ("[Enter]" the link, "[r]"
    // the retry) and a key presses that button of the newest dialog drawn. The terminal's mode
    // is restored at Uninstall and on SIGINT, SIGTERM, SIGHUP and SIGQUIT.
    int keyInput = -1;
};

class TerminalView {
public:
    // Draws to `out` (not owned; must outlive the view). Replaces a view already installed.
    static void Install(FILE* out, bool interactive);
    static void Install(FILE* out, const TerminalViewOptions& options);
    static void Install(std::ostream& out, const TerminalViewOptions& options);
    // Ends the status line, removes the view and restores the stderr log sink if it was routed.
    static void Uninstall();
    static bool Installed();

    // Whether `f` is a terminal (then the in-place line works).
    static bool IsTerminal(FILE* f);

    // Draws one frame now (the Render ticker calls this).
    static void Draw();

private:
    static void InstallWriter(std::function<void(std::string_view)> write,
                              std::function<void()> flush, int terminalWidth,
                              const TerminalViewOptions& options);
};

// Shown form of a UI text on a terminal: control characters become spaces, invalid UTF-8
// becomes '?', line breaks are kept only when `keepNewlines`.
std::string TerminalSafe(std::string_view text, bool keepNewlines = false);
// Columns that `text` (already TerminalSafe) takes on a terminal (wide East Asian letters: 2).
int TerminalColumns(std::string_view text);

}  // namespace engine
