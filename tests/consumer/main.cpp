// Loads the consumer's code image (path in argv[1]) through the installed library's hot-code
// runtime and creates the component type it registers. Exit 0 when all of that works.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "engine/hotcode/HotCode.h"
#include "engine/scene/Component.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: consumer_main CODE_IMAGE\n");
        // Wrong usage exits with 2, which sets it apart from the failures below, which exit with
        // 1.
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    // A file that cannot be opened also ends up here, because reading from it yields no bytes.
    if (bytes.empty()) {
        std::fprintf(stderr, "consumer_main: cannot read the code image %s\n", argv[1]);
        return 1;
    }
    // Checked before loading, so that finding the type afterwards proves that the image registered
    // it and not this program.
    if (engine::ComponentRegistry::Has("ConsumerEntry")) {
        std::fprintf(stderr, "consumer_main: ConsumerEntry is registered before its image loads\n");
        return 1;
    }
    try {
        // Must come before Create, since the image's own registration is what makes the type
        // known.
        engine::HotCode::LoadCodeImage(bytes, "ConsumerCode.dll");
    } catch (const engine::HotCodeError& e) {
        std::fprintf(stderr, "consumer_main: the code image was refused: %s\n", e.what());
        return 1;
    }
    auto component = engine::ComponentRegistry::Create("ConsumerEntry");
    // The order matters: the null check guards the two calls after it. InvokeByName is checked
    // just for success; the text the callable stores is private to the component.
    if (!component || component->TypeName() != "ConsumerEntry" ||
        !component->InvokeByName("Answer", "42")) {
        std::fprintf(stderr, "consumer_main: the image's component type is not usable\n");
        return 1;
    }
    std::printf("consumer: ConsumerEntry loaded and answers\n");
    return 0;
}
