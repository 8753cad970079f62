// TerminalPanel: tells the terminal view which UI objects of a template make up what it shows.
// Put one on the root of a template; it only points at components, it draws and changes nothing.
//
//   {"type": "TerminalPanel", "fields": {"kind": "progress",
//       "status": {"ref": "Message", "component": "Text"},
//       "bar": {"ref": "Bar/Fill", "component": "Image"},
//       "percent": {"ref": "Bar/Percent", "component": "Text"},
//       "version": {"ref": "Version", "component": "Text"}}}
//   {"type": "TerminalPanel", "fields": {"kind": "dialog",
//       "text": {"ref": "Content", "component": "Text"},
//       "link": {"ref": "BtnConfirm", "component": "Button"},
//       "retry": {"ref": "BtnRetry", "component": "Button"}}}
//
// A progress panel is one status line (status text, bar from the image's fill amount, the
// percentage text, the version text when not empty). A dialog panel is a framed block with its
// text and, while the link button's object is shown, its link: the text of the link source when
// the owning component set one (SetLinkSource), else the button's label text. With key input
// the view also names the key of each shown button: Enter presses the link, "r" the retry.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/scene/Component.h"

namespace engine {

class Text;
class Image;
class Button;

enum class PanelKind { Progress, Dialog };

class TerminalPanel : public Component {
public:
    TerminalPanel();
    ~TerminalPanel() override;

    PanelKind kind = PanelKind::Progress;
    // Progress panels.
    const Text* status = nullptr;
    const Image* bar = nullptr;
    const Text* percent = nullptr;
    const Text* version = nullptr;
    // Dialog panels.
    const Text* text = nullptr;
    Button* link = nullptr;
    Button* retry = nullptr;

    // Where the dialog's link text comes from (the component that owns the link sets it).
    void SetLinkSource(std::function<std::string()> source) { linkSource_ = std::move(source); }
    std::string LinkText() const;

    // Creation order: later panels have larger ids.
    uint64_t Id() const { return id_; }

    // Every panel that exists, in creation order.
    static const std::vector<TerminalPanel*>& All();

    void ReadFields(const FieldReader& fields) override;

private:
    uint64_t id_;
    std::function<std::string()> linkSource_;
};

}  // namespace engine
