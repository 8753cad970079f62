// PageView: hands the page what the launcher's UI shows, so that the page draws the loading
// screen and the notice dialogs from the same scene state the terminal view reads (the active
// TerminalPanels). At the frame loop's Render step it builds one JSON document and, when it
// differs from the last one, passes it to the page's Module.onScene(json).
//
//   engine::web::PageView::Install();
//
// The document: {"loading": null or {"status", "fill", "percent", "version", "sprites"},
// "dialogs": [{"id", "text", "link", "linkShown", "sprites"}]}; "sprites" lists the sprite names
// of the shown images under the panel, in tree order (background variants, logo, bar).
#pragma once

#include <string>

namespace engine::web {

class PageView {
public:
    static void Install();
    // The document of the current frame.
    static std::string Document();
};

}  // namespace engine::web
