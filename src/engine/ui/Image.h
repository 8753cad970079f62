// Image: a UI image; of the filled kind it shows only a part of itself, given by its fill amount.
//
//   auto* bar = obj->AddComponent<engine::Image>();
//   bar->type = engine::ImageType::Filled;
//   bar->SetFillAmount(0.3f);          // kept within 0..1: 1.5 gives 1, -2 and NaN give 0
//
// Template fields: "sprite" (string), "type" ("Simple" or "Filled"), "fillAmount" (number).
#pragma once

#include <string>

#include "engine/scene/Component.h"

namespace engine {

enum class ImageType { Simple, Filled };

class Image : public Component {
public:
    std::string sprite;
    ImageType type = ImageType::Simple;

    float FillAmount() const { return fillAmount_; }
    void SetFillAmount(float value);

    void ReadFields(const FieldReader& fields) override;

private:
    float fillAmount_ = 1.0f;
};

}  // namespace engine
