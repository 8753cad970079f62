#include "net/BaseCombineAes.h"

#include <stdexcept>
#include <utility>

#include "core/BaseInfo.h"
#include "core/DebugHelper.h"
#include "net/BaseNetTool.h"

std::optional<std::string> BaseCombineAes::_DesData;

std::string BaseCombineAes::ConvertAes(const std::optional<std::string>& oAesData) {
    if (!oAesData)
        throw std::invalid_argument(
            "BaseCombineAes::ConvertAes(): the request parameters are none");
    std::string encoded;
    if (BaseNetTool::useAes) {
        encoded = BaseNetTool::EncodeAES(*oAesData, BaseNetTool::aesKey, BaseNetTool::aesIV);
    } else {
        encoded = *BaseNetTool::encodestring(BaseNetTool::doescapeurl(*oAesData));
    }
    return SetDes(encoded);
}

const std::optional<std::string>& BaseCombineAes::DesData() {
    if (!_DesData || _DesData->empty()) DebugHelper::LogError("DesData is null or empty");
    return _DesData;
}

std::string BaseCombineAes::contactstr(const std::string& key, const std::string& val,
                                       const std::string& gap) {
    std::string out;
    out.reserve(gap.size() + key.size() + 1 + val.size());
    out.append(gap).append(key).append("=").append(val);
    return out;
}

std::string BaseCombineAes::SetDes(const std::string& oAes) {
    const std::pair<const char*, std::optional<std::string>> common[] = {
        {"channelid", BaseInfo::Channelid()},
        {"deviceid", BaseInfo::Deviceid()},
        {"lan", BaseInfo::Lan()},
        {"hv", BaseInfo::Hv()},
        {"appver", BaseInfo::Version()},
        {"os", BaseInfo::OsS()},
        {"pkg", BaseInfo::Pkg()},
        {"fb", BaseInfo::Fb()},
    };
    std::string body;
    bool first = true;
    for (const auto& [name, value] : common) {
        body += contactstr(name, value.value_or(""), first ? std::string() : std::string("&"));
        first = false;
    }
    body.append("&encryptdata=").append(oAes);
    _DesData = body;
    return body;
}
