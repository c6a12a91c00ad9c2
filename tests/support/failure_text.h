#pragma once
// The text of the failure an operation raises, for tests that compare messages.

#include <string>

#include "core/errors.h"

namespace copier::testutil {

// What `op` throws as an E (copier::Error unless told), or "no failure" when it returns.
template <class E = Error, class F>
std::string failure_of(F&& op) {
    try {
        op();
    } catch (const E& e) {
        return e.what();
    }
    return "no failure";
}

}  // namespace copier::testutil
