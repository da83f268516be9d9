// Failures the library raises itself where it does the dependency's work in
// place, with the dependency's own exception types and texts.
#ifndef TARNWICK_DESIGN_DEPENDENCY_ERRORS_H
#define TARNWICK_DESIGN_DEPENDENCY_ERRORS_H

#include <RcppArmadillo.h>

namespace tarnwick {
namespace detail {

// Armadillo's size limit of a vector without 64-bit indices.
[[noreturn]] void ThrowTooLarge();

// Armadillo's bounds test of a column position.
void CheckColumn(arma::uword column, arma::uword columns);

// Armadillo's size test of each_col() against a rows x 1 column.
void CheckEachColSize(arma::uword rows, arma::uword columns);

}  // namespace detail
}  // namespace tarnwick

#endif
