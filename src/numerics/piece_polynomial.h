// The degree-20 polynomial through a piece's 21 node values, in Legendre
// form: partial integrals of a piece without further evaluations.
#ifndef TARNWICK_NUMERICS_PIECE_POLYNOMIAL_H
#define TARNWICK_NUMERICS_PIECE_POLYNOMIAL_H

#include "numerics/kronrod_rule.h"

namespace tarnwick {

// Where the piece's polynomial (of a 21-point piece) reaches the area `need`
// (in units of half the piece's width) from the piece's start.
double PolynomialGuess(const KronrodPiece& piece, double need);

// The piece's value above x, from its polynomial.
double PolynomialAbove(const KronrodPiece& piece, double x);

}  // namespace tarnwick

#endif
