// The error of a valid input that the engine cannot represent (as opposed to
// std::invalid_argument, an input wrong for the model).
#ifndef TARNWICK_NUMERICS_UNREPRESENTABLE_H
#define TARNWICK_NUMERICS_UNREPRESENTABLE_H

#include <stdexcept>

namespace tarnwick {

// R sees its class as "tarnwick::Unrepresentable": only this error makes R
// take the reference path instead.
class Unrepresentable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace tarnwick

#endif
