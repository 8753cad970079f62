// Progress reporters: something that takes a value now and then (0..1 for loads).
//
//   engine::Progress<float> p([](float v) { bar = v; });
//   Load(..., &p);   // the operation calls p.Report(x)
#pragma once

#include <functional>
#include <utility>

namespace engine {

template <class T>
class IProgress {
public:
    virtual ~IProgress() = default;
    virtual void Report(T value) = 0;
};

// Calls its handler synchronously with each report.
template <class T>
class Progress : public IProgress<T> {
public:
    Progress() = default;
    explicit Progress(std::function<void(T)> handler) : handler_(std::move(handler)) {}
    void Report(T value) override {
        if (handler_) handler_(value);
    }

private:
    std::function<void(T)> handler_;
};

}  // namespace engine
