// BaseCombineAes: composes the form body of a central-server request from the common client
// parameters of BaseInfo and the encoded request parameters.
//
//   std::string body = BaseCombineAes::ConvertAes(R"({"appver":"1.0.2"})");
//   // channelid=..&deviceid=..&lan=..&hv=..&appver=..&os=..&pkg=..&fb=..&encryptdata=<cipher>
//
// Values are inserted unchanged (no escaping); the central server reads each value up to the
// next "&".
#pragma once

#include <optional>
#include <string>

class BaseCombineAes {
public:
    BaseCombineAes() = default;

    // The form body for the request parameters `oAesData` (JSON text); stored as DesData.
    static std::string ConvertAes(const std::optional<std::string>& oAesData);
    // The body composed last; none before the first composition (logged as an error).
    static const std::optional<std::string>& DesData();

private:
    static std::string SetDes(const std::string& oAes);
    static std::string contactstr(const std::string& key, const std::string& val,
                                  const std::string& gap);

    static std::optional<std::string> _DesData;
};
