#pragma once
// Account keys and session tokens of the demo hub, and the masking of both in printed frames.

#include <string>
#include <vector>

#include "core/json.h"

namespace demo_hub {

using Json = copier::json::Json;

class AccountKeys {
  public:
    explicit AccountKeys(std::vector<std::string> keys);

    // True when `candidate` is one of the keys. Every key is compared, each through a digest
    // compared in constant time, so neither the time taken nor an early exit tells how much of
    // a guess was right or how long the keys are.
    bool accepts(const std::string& candidate) const;

  private:
    std::vector<std::string> digests_;
};

// The account key a HELLO carries: the first non-empty of its `account_key`, `auth.account_key`
// and `payload.account_key`; empty when none is text.
std::string hello_account_key(const Json& hello);

// 32 random hex digits from the system's secure generator.
std::string new_session_token();

// A copy of the frame with the value of every `account_key` and `session_token` member, at any
// depth, replaced by "***", so that secrets never reach the hub's output.
Json masked(const Json& frame);

}  // namespace demo_hub
