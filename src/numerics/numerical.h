// RcppNumerical for the layers that integrate. Eigen, under it, warns about its
// own SIMD types; silence only its headers.
#ifndef TARNWICK_NUMERICS_NUMERICAL_H
#define TARNWICK_NUMERICS_NUMERICAL_H

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-attributes"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <RcppNumerical.h>
#pragma GCC diagnostic pop

#endif
