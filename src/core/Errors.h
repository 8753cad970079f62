// Error types shared by the system's classes: an operation that is not valid in the current
// state (a list changed during its walk), and a call through a reference to nothing (an empty
// handler). Both are std::runtime_error, so a plain catch of std::exception sees them.
//
//   try { MsgManager::Publish(LoadMsg(999, 0.5f)); }
//   catch (const InvalidOperationError& e) { DebugHelper::LogError(e.what()); }
#pragma once

#include <stdexcept>

class InvalidOperationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    ~InvalidOperationError() override;
};

class NullReferenceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    ~NullReferenceError() override;
};
