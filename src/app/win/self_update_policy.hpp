#pragma once
// The managed app's self-update switch around an install: the value before
// and the value wanted after. Both install journals record it, so that the
// switch ends matching what really got installed even when the manager is
// cut off halfway (the switch itself is apply_morva_self_update_policy,
// src/app/store/user_env.hpp).
#include <string_view>
#include <tuple>

#include "base/json.hpp"

namespace morva {

struct SelfUpdatePolicyTransition {
  bool previous_disabled = false;
  bool requested_disabled = false;

  bool operator==(const SelfUpdatePolicyTransition&) const = default;
  static constexpr std::string_view record_name = "SelfUpdatePolicyTransition";
  static constexpr auto fields =
      std::tuple{json::field("previousDisabled", &SelfUpdatePolicyTransition::previous_disabled),
                 json::field("requestedDisabled", &SelfUpdatePolicyTransition::requested_disabled)};
};

}  // namespace morva
