// A raw-bytes asset of a bundle: a text file or a code image, exactly as packed.
//
//   std::shared_ptr<const engine::TextAsset> t = bundle->LoadText("Assets/DefaultPackage/a.txt");
//   std::string_view s = t->Text();
//   std::span<const uint8_t> b = t->Bytes();
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

class TextAsset {
public:
    TextAsset(std::string name, std::vector<uint8_t> bytes) : name_(std::move(name)) {
        auto owned = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
        view_ = *owned;
        owner_ = std::move(owned);
    }
    // A view into a buffer shared with others (a loaded bundle's bytes): no copy is made, and the
    // buffer lives as long as any asset that views it.
    TextAsset(std::string name, std::shared_ptr<const void> buffer, std::span<const uint8_t> view)
        : name_(std::move(name)), owner_(std::move(buffer)), view_(view) {}

    const std::string& Name() const { return name_; }
    std::span<const uint8_t> Bytes() const { return view_; }
    std::string_view Text() const {
        return {reinterpret_cast<const char*>(view_.data()), view_.size()};
    }
    size_t Size() const { return view_.size(); }

private:
    std::string name_;
    std::shared_ptr<const void> owner_;
    std::span<const uint8_t> view_;
};

}  // namespace engine
