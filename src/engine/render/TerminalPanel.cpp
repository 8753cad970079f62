/*
 * Keeps the list of living panels and fills a panel's component pointers from template fields. The
 * constructor appends to the list and the destructor removes from it, so a walk over All() meets
 * no dead panel.
 */
#include "engine/render/TerminalPanel.h"

#include <algorithm>

#include "engine/scene/SceneObject.h"
#include "engine/scene/Template.h"
#include "engine/ui/Button.h"
#include "engine/ui/Image.h"
#include "engine/ui/Text.h"

namespace engine {

ENGINE_REGISTER_COMPONENT(TerminalPanel)

namespace {
std::vector<TerminalPanel*>& Registry() {
    static std::vector<TerminalPanel*> panels;
    return panels;
}
uint64_t nextPanelId = 1;
}  // namespace

TerminalPanel::TerminalPanel() : id_(nextPanelId++) {
    Registry().push_back(this);
}

TerminalPanel::~TerminalPanel() {
    // Removing by value keeps the rest in creation order, which the view's search for the newest
    // panel relies on.
    std::erase(Registry(), this);
}

const std::vector<TerminalPanel*>& TerminalPanel::All() {
    return Registry();
}

std::string TerminalPanel::LinkText() const {
    if (linkSource_) return linkSource_();
    if (link && link->Object())
        if (auto* label = link->Object()->GetComponentInChildren<Text>()) return label->GetText();
    return "";
}

void TerminalPanel::ReadFields(const FieldReader& fields) {
    std::string k = fields.String("kind", kind == PanelKind::Dialog ? "dialog" : "progress");
    // Checked before any member is assigned, so a bad kind throws and leaves the panel as it was.
    if (k != "progress" && k != "dialog")
        throw TemplateError(
            "TerminalPanel::ReadFields(): \"kind\" must be \"progress\" or \"dialog\", not \"" + k +
            "\"");
    kind = k == "dialog" ? PanelKind::Dialog : PanelKind::Progress;
    status = fields.Ref<Text>("status");
    bar = fields.Ref<Image>("bar");
    percent = fields.Ref<Text>("percent");
    version = fields.Ref<Text>("version");
    text = fields.Ref<Text>("text");
    link = fields.Ref<Button>("link");
    retry = fields.Ref<Button>("retry");
}

}  // namespace engine
