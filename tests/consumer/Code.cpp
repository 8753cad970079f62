// The consumer's code image: registers a component type whose callable answers by name.
#include <string>

#include "engine/scene/Component.h"

namespace {

class ConsumerEntry : public engine::Component {
public:
    ConsumerEntry() {
        RegisterCallable("Answer", [this](const std::string& text) { answer_ = text + "!"; });
    }

private:
    std::string answer_;
};

}  // namespace

ENGINE_REGISTER_COMPONENT(ConsumerEntry)
