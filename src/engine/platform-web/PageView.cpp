/*
 * Describes the visible launcher UI as one JSON document and pushes it to the page when it
 * changes. Document walks the terminal panels and gathers texts, bar fill and sprite names from
 * live components. Install adds the ticker that compares each new document with the last one sent.
 */
#include "engine/platform-web/PageView.h"

#include <emscripten.h>

#include <nlohmann/json.hpp>

#include "engine/loop/FrameLoop.h"
#include "engine/render/TerminalPanel.h"
#include "engine/scene/SceneObject.h"
#include "engine/ui/Button.h"
#include "engine/ui/Image.h"
#include "engine/ui/Text.h"

namespace engine::web {

namespace {

bool Shown(const Component* c) {
    return c && !c->Destroyed() && c->Object() && c->Object()->ActiveInHierarchy();
}
// A missing or destroyed text gives an empty string, so the page finds a string in the field
// either way.
std::string TextOf(const Text* t) {
    return t && !t->Destroyed() ? t->GetText() : "";
}

void CollectSprites(const SceneObject* obj, nlohmann::json& out) {
    // An inactive object hides its whole subtree, so the walk stops here. Otherwise its own sprite
    // goes in before those of its children.
    if (!obj->ActiveSelf()) return;
    if (const Image* image = obj->GetComponent<Image>();
        image && image->Enabled() && !image->sprite.empty())
        out.push_back(image->sprite);
    for (const SceneObject* child : obj->Children()) CollectSprites(child, out);
}

// clang-format off
EM_JS(void, JsScene, (const char* json), {
    if (typeof Module.onScene === "function") Module.onScene(UTF8ToString(json));
});
// clang-format on

}  // namespace

std::string PageView::Document() {
    nlohmann::json doc = {{"loading", nullptr}, {"dialogs", nlohmann::json::array()}};
    for (const TerminalPanel* p : TerminalPanel::All()) {
        if (!Shown(p) || !p->Enabled()) continue;
        nlohmann::json sprites = nlohmann::json::array();
        CollectSprites(p->Object(), sprites);
        if (p->kind == PanelKind::Progress) {  // creation order: the newest active screen wins
            doc["loading"] = {
                {"status", TextOf(p->status)},
                {"fill", p->bar && !p->bar->Destroyed() ? p->bar->FillAmount() : 0.0f},
                {"percent", TextOf(p->percent)},
                {"version", TextOf(p->version)},
                {"sprites", std::move(sprites)}};
            continue;
        }
        // "link" is filled even while the link is hidden, so the page has to look at "linkShown"
        // before drawing it.
        doc["dialogs"].push_back({{"id", p->Id()},
                                  {"text", TextOf(p->text)},
                                  {"link", p->LinkText()},
                                  {"linkShown", Shown(p->link)},
                                  {"sprites", std::move(sprites)}});
    }
    // Texts may come from a server: invalid UTF-8 is replaced, never thrown on.
    return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void PageView::Install() {
    static bool installed = false;
    // Each ticker keeps its own last document, so a second one would send every change twice.
    if (installed) return;
    installed = true;
    FrameLoop::Instance().AddTicker(TickerStep::Render, [last = std::string()](float) mutable {
        std::string now = Document();
        // last starts empty and a document never is, so the first tick sends one.
        if (now == last) return;
        last = std::move(now);
        JsScene(last.c_str());
    });
}

}  // namespace engine::web
