/*
 * Plays the central server's update check for tests: each POST gets an encoded answer built from a
 * configuration, or a configured fault. A request first takes its number and a snapshot of the
 * configuration, then has its parameters decoded and recorded, and only then is delayed and
 * answered. CentralState holds the configuration, the request count and the records behind one
 * mutex, because the HTTP library runs handlers on several threads. The /_debug routes read or
 * clear the records and change the configuration while the server runs.
 */
#include "Central.h"

#include <iconv.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "net/BaseNetTool.h"

namespace {

using ojson = nlohmann::ordered_json;

// Keys copied from the top level of "answer" into the envelope's data, in this order, since
// ordered_json keeps insertion order. Other top-level keys do not reach data.
const char* const kDataFields[] = {"path",           "nowtime", "check",  "guid",   "placard",
                                   "version",        "skin",    "guide",  "client", "client_path",
                                   "client_content", "packs",   "switchs"};

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// "plainBytes": characters U+0000 to U+00FF of the text stand for one byte each, so a test can
// send bytes that are not UTF-8.
std::string BytesOfLatin1(const std::string& utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        // Lead bytes C2 and C3 cover exactly U+0080 to U+00FF. For U+00E9, stored as C3 A9: (C3 &
        // 03) << 6 gives C0, A9 & 3F gives 29, together E9.
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if ((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size()) {
            out += static_cast<char>(((c & 0x03) << 6) |
                                     (static_cast<unsigned char>(utf8[++i]) & 0x3F));
        } else {
            throw std::invalid_argument("\"plainBytes\" holds a character above U+00FF");
        }
    }
    return out;
}

// The plain answer text: the envelope {code, msg, data}, or the configured raw text.
std::string PlainAnswer(const CentralConfig& config) {
    const ojson& a = config.answer;
    // The raw forms win over the envelope, "plainBytes" before "plain"; code, msg and data are
    // then ignored.
    if (a.contains("plainBytes")) return BytesOfLatin1(a["plainBytes"].get<std::string>());
    if (a.contains("plain")) return a["plain"].get<std::string>();
    ojson envelope = ojson::object();
    envelope["code"] = a.value("code", 1);
    envelope["msg"] = a.contains("msg") ? a["msg"] : ojson("success");
    // "noData" leaves the data key out altogether, even when "data" is configured.
    if (!a.value("noData", false)) {
        // A configured "data" goes out as it stands, without the path and nowtime defaults below.
        if (a.contains("data")) {
            envelope["data"] = a["data"];
        } else {
            ojson data = ojson::object();
            for (const char* field : kDataFields) {
                if (a.contains(field)) data[field] = a[field];
            }
            // Defaults fill in absent keys only: a configured null counts as present and is sent
            // as null.
            if (!data.contains("path")) data["path"] = config.selfUrl;
            if (!data.contains("nowtime")) data["nowtime"] = NowMs();
            envelope["data"] = std::move(data);
        }
    }
    return envelope.dump();
}

// The text is URL-escaped before either encoding. DecodeParams is no exact mirror: it unescapes
// only when AES is off.
std::string EncodeAnswer(const std::string& plain, bool useAes) {
    const std::string escaped = *BaseNetTool::doescapeurl(plain);
    if (useAes) return BaseNetTool::EncodeAES(escaped, BaseNetTool::aesKey, BaseNetTool::aesIV);
    Bytes encoded = BaseNetTool::encodebyte(Bytes(escaped.begin(), escaped.end()));
    return std::string(encoded.begin(), encoded.end());
}

// The answer body in the character set that "charset" names (iconv), with its Content-Type.
void SetAnswerBody(httplib::Response& res, const CentralConfig& config, const std::string& body) {
    const ojson& a = config.answer;
    if (!a.contains("charset")) {
        res.set_content(body, "text/plain");
        return;
    }
    // The conversion works on the already encoded body, not on the plain answer inside it.
    const std::string charset = a["charset"].get<std::string>();
    iconv_t cd = iconv_open(charset.c_str(), "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw std::invalid_argument("\"charset\" " + charset + " is unknown to iconv");
    // Room for four output bytes per input byte, as UTF-32 needs for ASCII, plus 16 for extras
    // such as a byte order mark: a 10-byte body gets 56.
    std::string out(body.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(body.data());
    size_t inLeft = body.size();
    char* o = out.data();
    size_t oLeft = out.size();
    const size_t rc = iconv(cd, &in, &inLeft, &o, &oLeft);
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1))
        throw std::invalid_argument("the answer does not fit " + charset);
    // oLeft is the unused tail; cutting it keeps the filler zeros out of the answer.
    out.resize(out.size() - oLeft);
    res.set_content(out, "text/plain; charset=" + charset);
}

// The request parameters from `encryptdata`, as the client composed them.
std::string DecodeParams(std::string value, bool useAes) {
    // In both modes trailing NUL bytes are dropped from the result, as the JSON parser would
    // reject them.
    std::string text;
    if (useAes) {
        text = BaseNetTool::DecodeAES(value, BaseNetTool::aesKey, BaseNetTool::aesIV);
    } else {
        for (char& c : value) {
            if (c == '@') c = '#';  // encodestring's replacement
        }
        text = *BaseNetTool::unescapeurl(BaseNetTool::decodestring(value));
    }
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

ojson HeadersJson(const httplib::Headers& headers) {
    ojson out = ojson::object();
    for (const auto& [k, v] : headers) {
        if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") {
            continue;  // added by the server library
        }
        // Assignment overwrites, so a header repeated under the same spelling keeps its last
        // value.
        out[k] = v;
    }
    return out;
}

}  // namespace

// Counterpart of FaultModeName; a new mode needs its name in both. An unknown name throws, which
// /_debug/config turns into status 400.
FaultMode ParseFaultMode(const std::string& name) {
    if (name == "none") return FaultMode::None;
    if (name == "http500") return FaultMode::Http500;
    if (name == "close") return FaultMode::Close;
    if (name == "garbage") return FaultMode::Garbage;
    if (name == "oversize") return FaultMode::Oversize;
    throw std::invalid_argument("unknown fault mode \"" + name +
                                "\" (none, http500, close, garbage, oversize)");
}

std::string FaultModeName(FaultMode mode) {
    switch (mode) {
        case FaultMode::None:
            return "none";
        case FaultMode::Http500:
            return "http500";
        case FaultMode::Close:
            return "close";
        case FaultMode::Garbage:
            return "garbage";
        case FaultMode::Oversize:
            return "oversize";
    }
    return "none";
}

// Merges `update` in place: "answer" is replaced as a whole, "fault" field by field, so {"fault":
// {"delay": 0.5}} keeps the mode. A throw can leave earlier fields changed, so callers that need
// all or nothing pass a copy.
void ApplyConfigJson(CentralConfig& config, const nlohmann::json& update) {
    if (!update.is_object()) throw std::invalid_argument("the configuration must be a JSON object");
    if (update.contains("answer")) {
        const auto& a = update["answer"];
        if (!a.is_object()) throw std::invalid_argument("\"answer\" must be a JSON object");
        // Goes through text to change the JSON type. The source has its keys sorted already, so a
        // configured "data" object is sent in alphabetical order, not in the order the test wrote.
        config.answer = ojson::parse(a.dump());
    }
    if (update.contains("fault")) {
        const auto& f = update["fault"];
        if (!f.is_object()) throw std::invalid_argument("\"fault\" must be a JSON object");
        if (f.contains("mode")) config.fault.mode = ParseFaultMode(f["mode"].get<std::string>());
        if (f.contains("failFirst")) config.fault.failFirst = f["failFirst"].get<int>();
        if (f.contains("delay")) config.fault.delaySeconds = f["delay"].get<double>();
        if (f.contains("oversizeMiB")) config.fault.oversizeMiB = f["oversizeMiB"].get<int>();
    }
}

CentralConfig CentralState::Config() const {
    std::lock_guard lock(mutex_);
    return config_;
}

void CentralState::Update(const nlohmann::json& update) {
    std::lock_guard lock(mutex_);
    // Works on a copy: when a field is bad, the throw leaves the configuration and the count as
    // they were.
    CentralConfig next = config_;
    ApplyConfigJson(next, update);
    config_ = std::move(next);
    handled_ = 0;  // failFirst counts from the new configuration
}

// Number and settings are taken under one lock, so parallel requests get distinct indexes and a
// later Update does not affect a request under way. With failFirst 2, indexes 0 and 1 get the
// fault and index 2 gets None; with 0 or less, every request gets it.
CentralState::Decision CentralState::Next() {
    std::lock_guard lock(mutex_);
    Decision d;
    d.index = handled_++;
    d.faults = config_.fault;
    d.config = config_;
    const bool hits = d.faults.failFirst <= 0 || d.index < d.faults.failFirst;
    d.fault = hits ? d.faults.mode : FaultMode::None;
    return d;
}

void CentralState::Record(nlohmann::ordered_json entry) {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(entry));
}

nlohmann::ordered_json CentralState::Requests() const {
    std::lock_guard lock(mutex_);
    ojson list = ojson::array();
    for (const auto& r : requests_) list.push_back(r);
    return list;
}

// Clears the records only; indexes and the failFirst count run on.
void CentralState::ClearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

// The handlers keep a reference to `state`, so it must outlive the server. The base is read once
// and joined without a separator, so it has to end in "/" for a "check/update" segment of its own.
void RegisterCentral(httplib::Server& server, CentralState& state) {
    const std::string base = state.Config().base;
    server.Post(base + "check/update", [&state](const httplib::Request& req,
                                                httplib::Response& res) {
        // Taken before the body is read, so a request with unreadable parameters counts towards
        // failFirst too.
        const CentralState::Decision d = state.Next();
        ojson entry = ojson::object();
        entry["index"] = d.index;
        entry["path"] = req.path;
        entry["headers"] = HeadersJson(req.headers);
        entry["body"] = req.body;
        // The form body as the central server reads it: each value up to the next "&",
        // split at the first "=", no form decoding.
        ojson form = ojson::object();
        std::string encryptdata;
        size_t pos = 0;
        // For "a=1&b=x=y" (9 characters) pos goes 0, 4, 10 and the values are "1" and "x=y". An
        // empty body makes one pass with an empty key, which is skipped; a repeated key keeps its
        // last value.
        while (pos <= req.body.size()) {
            size_t amp = req.body.find('&', pos);
            if (amp == std::string::npos) amp = req.body.size();
            std::string pair = req.body.substr(pos, amp - pos);
            size_t eq = pair.find('=');
            std::string key = pair.substr(0, eq);
            std::string value = eq == std::string::npos ? "" : pair.substr(eq + 1);
            if (!key.empty()) form[key] = value;
            if (key == "encryptdata") encryptdata = value;
            pos = amp + 1;
        }
        entry["form"] = form;
        entry["fault"] = FaultModeName(d.fault);
        bool paramsOk = false;
        try {
            std::string plain = DecodeParams(encryptdata, d.config.useAes);
            // Stored before parsing, so the record still shows the decoded text when only the JSON
            // is bad.
            entry["plain"] = plain;
            entry["params"] = ojson::parse(plain);
            paramsOk = true;
        } catch (const std::exception& e) {
            entry["params"] = nullptr;
            entry["error"] = std::string("cannot read encryptdata: ") + e.what();
        }
        // Copied out now because the entry is moved away next; it becomes the body of the 400
        // answer.
        const std::string error = entry.value("error", std::string());
        // Recorded ahead of the delay and the fault, so a test also sees requests that are still
        // waiting or get no usable answer.
        state.Record(std::move(entry));

        // Reads the settings, not the chosen fault, so the delay also applies to requests past
        // failFirst.
        if (d.faults.delaySeconds > 0) {
            std::this_thread::sleep_for(std::chrono::duration<double>(d.faults.delaySeconds));
        }
        // Faults come before the parameter check: a faulted request with bad parameters gets the
        // fault, not a 400.
        switch (d.fault) {
            case FaultMode::Http500:
                res.status = 500;
                // The regular encoded answer under an error status, without the "charset"
                // conversion.
                res.set_content(EncodeAnswer(PlainAnswer(d.config), d.config.useAes), "text/plain");
                return;
            case FaultMode::Close:
                // Announce a body, then drop the connection before sending any of it.
                res.set_content_provider(1024, "text/plain",
                                         [](size_t, size_t, httplib::DataSink&) { return false; });
                return;
            case FaultMode::Garbage:
                res.set_content("<html>this is not an encrypted answer</html>", "text/html");
                return;
            case FaultMode::Oversize: {
                // MiB to bytes: 1 gives 1048576, sent as 16 chunks of 64 KiB.
                const size_t total = static_cast<size_t>(d.faults.oversizeMiB) << 20;
                // Chunked transfer states no length up front, so the client learns the size only
                // as data arrives.
                res.set_chunked_content_provider(
                    "text/plain",
                    [total, sent = size_t{0}](size_t, httplib::DataSink& sink) mutable {
                        static const std::string chunk(64 * 1024, 'A');
                        // `sent` lives in the lambda from one call to the next, hence `mutable`; a
                        // failed write returns false and ends the stream.
                        if (sent >= total) {
                            sink.done();
                            return true;
                        }
                        sent += chunk.size();
                        return sink.write(chunk.data(), chunk.size());
                    });
                return;
            }
            case FaultMode::None:
                break;
        }
        if (!paramsOk) {
            res.status = 400;
            res.set_content(error, "text/plain");
            return;
        }
        SetAnswerBody(res, d.config, EncodeAnswer(PlainAnswer(d.config), d.config.useAes));
    });

    server.Get("/_debug/requests", [&state](const httplib::Request&, httplib::Response& res) {
        res.set_content(state.Requests().dump(), "application/json");
    });
    server.Delete("/_debug/requests", [&state](const httplib::Request&, httplib::Response& res) {
        state.ClearRequests();
        res.set_content("{}", "application/json");
    });
    server.Post("/_debug/config", [&state](const httplib::Request& req, httplib::Response& res) {
        // Malformed JSON and rejected fields both end in the 400 below, with the previous
        // configuration still in force.
        try {
            state.Update(nlohmann::json::parse(req.body));
            res.set_content("{}", "application/json");
        } catch (const std::exception& e) {
            res.status = 400;
            res.set_content(std::string("bad configuration: ") + e.what(), "text/plain");
        }
    });
}
