// The central server's "check/update" endpoint with configurable answers and faults, and the
// /_debug endpoints through which tests read what each request carried.
//
//   CentralState central(config);                 // answer, faults, cipher mode
//   RegisterCentral(server, central);             // POST <base>check/update, /_debug/...
//
// Thread-safe: cpp-httplib runs handlers on its worker threads.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

enum class FaultMode { None, Http500, Close, Garbage, Oversize };

struct FaultConfig {
    FaultMode mode = FaultMode::None;
    int failFirst = 0;        // the fault hits the first N requests only; 0: every request
    double delaySeconds = 0;  // every answer waits this long
    int oversizeMiB = 100;    // body size of the Oversize fault
};

struct CentralConfig {
    std::string base = "/";  // "check/update" is appended directly
    bool useAes = true;      // false: the own Base64 variant
    nlohmann::ordered_json answer = nlohmann::ordered_json::object();  // see docs/DEVSERVER.md
    FaultConfig fault;
    std::string selfUrl;  // default `path` of the answer
};

FaultMode ParseFaultMode(const std::string& name);  // throws std::invalid_argument
std::string FaultModeName(FaultMode mode);
// Applies the members of `update` ("answer", "fault") to `config`; throws on a bad value.
void ApplyConfigJson(CentralConfig& config, const nlohmann::json& update);

class CentralState {
public:
    explicit CentralState(CentralConfig config) : config_(std::move(config)) {}

    CentralConfig Config() const;
    void Update(const nlohmann::json& update);
    // What to do with the next request: counts it and decides whether the fault applies.
    struct Decision {
        int64_t index = 0;  // 0-based number of the request
        FaultMode fault = FaultMode::None;
        FaultConfig faults;
        CentralConfig config;
    };
    Decision Next();
    void Record(nlohmann::ordered_json entry);
    nlohmann::ordered_json Requests() const;
    void ClearRequests();

private:
    mutable std::mutex mutex_;
    CentralConfig config_;
    int64_t handled_ = 0;
    std::vector<nlohmann::ordered_json> requests_;
};

void RegisterCentral(httplib::Server& server, CentralState& state);
