#pragma once

namespace ardentwick {

// Builds one visitor for std::visit out of several lambdas, one per case.
template <class... Cases>
struct Overloaded : Cases... {
  using Cases::operator()...;
};
template <class... Cases>
Overloaded(Cases...) -> Overloaded<Cases...>;

}  // namespace ardentwick
