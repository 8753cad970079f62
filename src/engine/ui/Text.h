// Text: a UI text label.
//
//   auto* t = obj->AddComponent<engine::Text>();
//   t->SetText("Check Update.");
//   const std::string& shown = t->GetText();
//
// Template field: "text" (string, UTF-8).
#pragma once

#include <string>

#include "engine/scene/Component.h"

namespace engine {

class Text : public Component {
public:
    const std::string& GetText() const { return text_; }
    void SetText(std::string text) { text_ = std::move(text); }

    void ReadFields(const FieldReader& fields) override;

private:
    std::string text_;
};

}  // namespace engine
