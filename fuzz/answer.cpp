// Fuzz target: the answer envelope of the update check. The input is the decrypted answer text;
// it goes through the URL unescaping and into ReqResutl of BaseStruct::BaseSystemInfo, as the
// request does after decryption. A record that was read writes out and reads back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "engine/log/Log.h"
#include "net/BaseNetTool.h"
#include "net/BaseRequest.h"
#include "packs/BaseStruct.h"

struct BaseRequestTestAccess {
    static void Read(const std::string& plain) {
        auto answer = BaseRequest::ReadAnswer<BaseStruct::BaseSystemInfo>(plain);
        if (answer.code != 1 || !answer.data) return;
        const std::string once = answer.data->ToJson().dump();
        BaseStruct::BaseSystemInfo again;
        again.ReadJson(nlohmann::ordered_json::parse(once));
        if (again.ToJson().dump() != once) std::abort();
    }
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool init = [] {
        engine::Log::SetEnabled(false);
        return true;
    }();
    (void)init;
    const std::string decrypted(reinterpret_cast<const char*>(data), size);
    try {
        BaseRequestTestAccess::Read(*BaseNetTool::unescapeurl(decrypted));
    } catch (const std::runtime_error&) {
    }
    return 0;
}
