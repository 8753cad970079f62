#include "core/Errors.h"

// Out-of-line destructors anchor the vtables and type information in the library, so a throw in
// one module is caught by type in another.
InvalidOperationError::~InvalidOperationError() = default;
NullReferenceError::~NullReferenceError() = default;
