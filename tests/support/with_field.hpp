// Tables of cases built from one base case: the same facts with one field changed.
#pragma once

#include <type_traits>

namespace torvexa::testing {

template <typename Facts, typename Value>
[[nodiscard]] constexpr Facts With(Facts facts, Value Facts::*field, std::type_identity_t<Value> value) {
  facts.*field = value;
  return facts;
}

}  // namespace torvexa::testing
