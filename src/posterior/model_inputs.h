// The fourteen model inputs of one person, as one object.
#ifndef TARNWICK_POSTERIOR_MODEL_INPUTS_H
#define TARNWICK_POSTERIOR_MODEL_INPUTS_H

#include <RcppArmadillo.h>

#include "posterior/model_input_list.h"

namespace tarnwick {

// Held by reference: nothing is copied.
struct ModelInputs {
#define TARNWICK_MODEL_INPUT_MEMBER(T, name, how) const T& name;
  TARNWICK_MODEL_INPUTS(TARNWICK_MODEL_INPUT_MEMBER)
#undef TARNWICK_MODEL_INPUT_MEMBER
};

}  // namespace tarnwick

#endif
