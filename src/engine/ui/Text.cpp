/*
 * Fills the label from its template field, keeping the present text as fallback.
 */
#include "engine/ui/Text.h"

#include "engine/scene/Template.h"

namespace engine {

ENGINE_REGISTER_COMPONENT(Text)

void Text::ReadFields(const FieldReader& fields) {
    text_ = fields.String("text", text_);
}

}  // namespace engine
