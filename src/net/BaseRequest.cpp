/*
 * Turns request parameters into compact JSON, posts them as a form body and brings the answer back
 * as plain text. Post awaits Exchange and reads the envelope from the text it returns, so nothing
 * here looks at codes or data. Decoding undoes the cipher or Base64 layer first and the URL
 * escaping last.
 */
#include "net/BaseRequest.h"

#include <stdexcept>

#include "engine/codec/Codec.h"
#include "engine/web/WebRequest.h"
#include "net/BaseCombineAes.h"
#include "net/BaseNetTool.h"

namespace {
constexpr double kTimeoutSeconds = 6.0;
}

// dump() throws on a text that is not valid UTF-8, and it does so here in the caller, before any
// task exists.
BaseRequest BaseRequest::New(std::string url, const nlohmann::ordered_json& jsonObject) {
    BaseRequest request;
    request.requestUrl = std::move(url);
    request.sendValue = jsonObject.dump();
    return request;
}

// This JSON type holds its members sorted by key, so {"b":1,"a":2} is sent as {"a":2,"b":1}; use
// the ordered overload when the sequence matters.
BaseRequest BaseRequest::New(std::string url, const nlohmann::json& jsonObject) {
    BaseRequest request;
    request.requestUrl = std::move(url);
    request.sendValue = jsonObject.dump();
    return request;
}

// Both texts are taken by value so that the coroutine owns them across the suspension, whatever
// happens to the request object.
engine::Task<std::string> BaseRequest::Exchange(std::string url, std::string sendValue,
                                                bool isDebug) {
    const std::string body = BaseCombineAes::ConvertAes(sendValue);
    std::chrono::steady_clock::time_point started;
    if (isDebug) {
        DebugHelper::Log("请求地址：" + url + "?" + engine::OutsideText(body) +
                         "明文参数:" + engine::OutsideText(sendValue));
        started = std::chrono::steady_clock::now();
    }

    engine::WebRequest transfer = engine::WebRequest::Post(url, body);
    transfer.SetHeader("Content-Type", "application/x-www-form-urlencoded");
    transfer.SetTimeout(kTimeoutSeconds);
    // A failed transfer leaves from here as it is; the try block below rewords decoding errors
    // only.
    const engine::WebResult& result = co_await transfer.Checked();

    // The body as text: UTF-8 unless the answer names another character set.
    const std::optional<std::string> contentType = result.Header("Content-Type");
    const std::string text = engine::codec::TextInCharset(
        result.body, engine::codec::CharsetOf(contentType.value_or("")).value_or(""));
    std::optional<std::string> plain;
    try {
        if (BaseNetTool::useAes) {
            plain = BaseNetTool::unescapeurl(
                BaseNetTool::DecodeAES(text, BaseNetTool::aesKey, BaseNetTool::aesIV));
        } else {
            const Bytes decoded = BaseNetTool::decodebyte(Bytes(text.begin(), text.end()));
            // decodebyte yields raw bytes, so they are made valid UTF-8 here; DecodeAES in the
            // other branch already returns such text.
            plain = BaseNetTool::unescapeurl(
                engine::codec::Utf8Text(std::string(decoded.begin(), decoded.end())));
        }
    } catch (const std::exception& e) {
        // Name the server: the decoder's text alone does not say whose answer it was.
        throw std::runtime_error(
            "POST " + url + ": the answer cannot be decoded: " + e.what() +
            "; the server must answer with the cipher, \"aesKey\" and \"aesIV\" of "
            "player.json");
    }
    if (isDebug) {
        // The span covers the transfer and the decoding, but not the composing of the body.
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - started);
        DebugHelper::LogFormat("耗时:{0} ms", static_cast<long long>(elapsed.count()));
        DebugHelper::Log("解密内容：" + engine::OutsideText(plain.value_or("")));
    }
    co_return std::move(*plain);
}
