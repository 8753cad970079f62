/*
 * Clamps the fill amount and fills the image from template fields, with the present values as
 * fallbacks.
 */
#include "engine/ui/Image.h"

#include <cmath>

#include "engine/scene/Template.h"

namespace engine {

ENGINE_REGISTER_COMPONENT(Image)

void Image::SetFillAmount(float value) {
    // NaN fails both comparisons below and would be stored as it is, so it becomes 0 first.
    if (std::isnan(value)) value = 0;
    fillAmount_ = value < 0 ? 0 : value > 1 ? 1 : value;
}

void Image::ReadFields(const FieldReader& fields) {
    sprite = fields.String("sprite", sprite);
    std::string kind = fields.String("type", type == ImageType::Filled ? "Filled" : "Simple");
    if (kind != "Simple" && kind != "Filled")
        throw TemplateError(
            "Image::ReadFields(): \"type\" must be \"Simple\" or \"Filled\", not \"" + kind + "\"");
    type = kind == "Filled" ? ImageType::Filled : ImageType::Simple;
    // Goes through the setter so that template values are clamped too.
    SetFillAmount(fields.Float("fillAmount", fillAmount_));
}

}  // namespace engine
