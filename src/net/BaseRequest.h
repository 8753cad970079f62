// BaseRequest: one encrypted form POST to the central server and its answer envelope
// {code, msg, data}. Callers receive only `data`; every code other than 1 is published as a
// NoticeMsg on the bus.
//
//   auto req = BaseRequest::New(BaseInfo::UrlCenter().value_or("") + "check/update", params);
//   std::optional<BaseStruct::BaseSystemInfo> info = co_await req.Post<BaseStruct::BaseSystemInfo>(true);
//   int32_t n = co_await BaseRequest::New(url, params).Post<int32_t>(false);   // plain value
//
// Post<T> yields BaseRequest::Payload<T>: a record or a text may be none (std::optional), a
// number or flag is its zero value, raw JSON is null (nlohmann::ordered_json keeps the answer's
// key order). A failed transfer (connection, 6-second
// timeout, HTTP status 400 or above, an answer over the size limit of engine::WebRequest) and an
// answer that cannot be decrypted or parsed fault the task; nothing is retried here.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <type_traits>

#include "core/DebugHelper.h"
#include "core/MsgManager.h"
#include "core/NoticeMsg.h"
#include "engine/tasks/Task.h"
#include "net/JsonRead.h"

namespace basereq_detail {
template <class T>
struct PayloadOf {
    using type = std::conditional_t<std::is_arithmetic_v<T>, T, std::optional<T>>;
};
template <class T>
struct PayloadOf<std::optional<T>> {
    using type = std::optional<T>;
};
template <>
struct PayloadOf<nlohmann::json> {
    using type = nlohmann::json;
};
template <>
struct PayloadOf<nlohmann::ordered_json> {
    using type = nlohmann::ordered_json;
};
}  // namespace basereq_detail

class BaseRequest {
public:
    template <class T>
    using Payload = typename basereq_detail::PayloadOf<T>::type;

    std::string requestUrl;  // posted to unchanged; no query is added
    std::string sendValue;   // the request parameters as compact JSON text

    // A request for `url` with the parameters written as compact JSON (members in order).
    static BaseRequest New(std::string url, const nlohmann::ordered_json& jsonObject);
    static BaseRequest New(std::string url, const nlohmann::json& jsonObject);

    // Posts the request; each call makes its own transfer. Never throws: every failure is
    // delivered through the task. `isDebug` logs the request, the time taken and the answer.
    template <class T>
    engine::Task<Payload<T>> Post(bool isDebug);

private:
    friend struct BaseRequestTestAccess;  // the fuzz target and tests read answer texts directly

    BaseRequest() = default;

    template <class T>
    class ReqResutl {
    public:
        int32_t code = 0;
        std::optional<std::string> msg;
        Payload<T> data{};

        void ReadJson(const nlohmann::ordered_json& object) {
            jsonread::Field(object, "code", code);
            jsonread::Field(object, "msg", msg);
            if (code == 1) jsonread::Field(object, "data", data);  // read only on success
        }
    };

    // The envelope of a decoded answer text; throws std::runtime_error naming what is wrong.
    template <class T>
    static ReqResutl<T> ReadAnswer(const std::string& plain) {
        ReqResutl<T> answer;
        try {
            answer.ReadJson(jsonread::ParseAnswerObject(plain));
        } catch (const std::runtime_error& e) {
            throw std::runtime_error(std::string("BaseRequest::Post(): cannot read the answer: ") +
                                     e.what());
        }
        return answer;
    }

    // Composes the body, logs the request line (isDebug), runs the transfer and decodes the
    // answer into its plain text; the transfer is released when this task completes.
    static engine::Task<std::string> Exchange(std::string url, std::string sendValue, bool isDebug);
};

template <class T>
engine::Task<BaseRequest::Payload<T>> BaseRequest::Post(bool isDebug) {
    // Read the fields now: the request object may go away while the transfer runs.
    std::string plain = co_await Exchange(requestUrl, sendValue, isDebug);
    ReqResutl<T> answer = ReadAnswer<T>(plain);
    if (answer.code == 1) co_return std::move(answer.data);
    MsgManager::Publish<NoticeMsg>(NoticeMsg(answer.code, answer.msg, nullptr));
    DebugHelper::LogErrorFormat("请求返回错误: {0}", answer.code);
    co_return Payload<T>{};
}
