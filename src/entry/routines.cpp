// Call frames of the routines: Rcpp's frame for exported functions. Each
// enters the random-number scope, converts its arguments in order (each by
// constant reference), calls the function and wraps the result; BEGIN_RCPP and
// END_RCPP turn any exception into an R error condition.
#include <RcppArmadillo.h>

#include "entry/routines.h"

#include <stdexcept>
#include <string>

#include "design/design_matrices.h"
#include "design/model_constants.h"
#include "entry/integrals.h"
#include "entry/summaries.h"
#include "numerics/log_mvn_pdf.h"
#include "numerics/lspline.h"
#include "entry/weights.h"

// Parameter type of an argument converted by constant reference.
#define TARNWICK_ARG(T) Rcpp::traits::input_parameter<const T&>::type

namespace {

// Rcpp puts the value itself into its as.list() / as.data.frame() call, so a
// symbol or call would be evaluated first; quote() hands R the value instead.
SEXP Unevaluated(SEXP x) {
  switch (TYPEOF(x)) {
    case SYMSXP:
    case LANGSXP:
    case PROMSXP:
    case BCODESXP:
    case DOTSXP:
      return Rf_lang2(Rf_install("quote"), x);
    default:
      return x;
  }
}

// Rcpp keeps a classed value that is no list as it is (an atomic vector of
// class "data.frame"); reading its elements would jump out of R over C++ frames.
void RequireList(SEXP x) {
  if (TYPEOF(x) != VECSXP)
    throw Rcpp::not_compatible("Not compatible with requested type: [type=%s; target=list].",
                               Rf_type2char(TYPEOF(x)));
}

// Viral-load flags: a logical vector only, since a conversion would read a
// factor or integer codes as flags.
Rcpp::LogicalVector CensoredFlags(SEXP x) {
  if (TYPEOF(x) != LGLSXP) {
    // Named as class(x)[1] would name it, for the common types.
    const SEXP cls = Rf_getAttrib(x, R_ClassSymbol);
    const std::string what = TYPEOF(cls) == STRSXP && Rf_length(cls) > 0
                                 ? CHAR(STRING_ELT(cls, 0))
                                 : TYPEOF(x) == REALSXP ? "numeric" : Rf_type2char(TYPEOF(x));
    throw std::invalid_argument("censored must be logical (TRUE or FALSE), not " + what);
  }
  return Rcpp::LogicalVector(x);
}

}  // namespace

// A list or data-frame argument; the quoted form stays protected while it converts.
#define TARNWICK_LIST_ARG(T, name)                          \
  const Rcpp::RObject name##Value(Unevaluated(name##SEXP)); \
  const T name(static_cast<SEXP>(name##Value));             \
  RequireList(name)

// The fourteen model inputs, converted in their fixed order, and `inputs`
// referring to them.
#define TARNWICK_CONVERT_VALUE(T, name) TARNWICK_ARG(T) name(name##SEXP)
#define TARNWICK_CONVERT_LIST(T, name) TARNWICK_LIST_ARG(T, name)
#define TARNWICK_CONVERT_INPUT(T, name, how) TARNWICK_CONVERT_##how(T, name);
#define TARNWICK_INPUT_NAME(T, name, how) name,
#define TARNWICK_CONVERT_MODEL_INPUTS              \
  TARNWICK_MODEL_INPUTS(TARNWICK_CONVERT_INPUT)    \
  const tarnwick::ModelInputs inputs {             \
    TARNWICK_MODEL_INPUTS(TARNWICK_INPUT_NAME)     \
  }

SEXP _tarnwick_Lspline(SEXP valuesSEXP, SEXP knotsSEXP) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  Rcpp::RNGScope rcpp_rngScope_gen;
  TARNWICK_ARG(Rcpp::NumericVector) values(valuesSEXP);
  TARNWICK_ARG(Rcpp::NumericVector) knots(knotsSEXP);
  rcpp_result_gen = Rcpp::wrap(tarnwick::Lspline(values, knots));
  return rcpp_result_gen;
  END_RCPP
}

SEXP _tarnwick_GetLogMVNPdf(SEXP xSEXP, SEXP muSEXP, SEXP sigmaSEXP) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  Rcpp::RNGScope rcpp_rngScope_gen;
  TARNWICK_ARG(arma::vec) x(xSEXP);
  TARNWICK_ARG(arma::vec) mu(muSEXP);
  TARNWICK_ARG(arma::mat) sigma(sigmaSEXP);
  rcpp_result_gen = Rcpp::wrap(GetLogMVNPdf(x, mu, sigma));
  return rcpp_result_gen;
  END_RCPP
}

namespace {

// The frames of the routines that take the fourteen inputs after one or two
// leading arguments. The frame of both integral routines:
SEXP IntegralRoutine(Rcpp::List (*integral)(const double&, const double&,
                                            const tarnwick::ModelInputs&),
                     SEXP lowerSEXP, SEXP upperSEXP TARNWICK_MODEL_INPUT_SEXPS) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  Rcpp::RNGScope rcpp_rngScope_gen;
  TARNWICK_ARG(double) lower(lowerSEXP);
  TARNWICK_ARG(double) upper(upperSEXP);
  TARNWICK_CONVERT_MODEL_INPUTS;
  rcpp_result_gen = Rcpp::wrap(integral(lower, upper, inputs));
  return rcpp_result_gen;
  END_RCPP
}

// The frame of both weight routines: w or ws first.
template <typename First, typename Result>
SEXP WeightRoutine(Result (*weight)(const First&, const tarnwick::ModelInputs&),
                   SEXP firstSEXP TARNWICK_MODEL_INPUT_SEXPS) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  Rcpp::RNGScope rcpp_rngScope_gen;
  typename Rcpp::traits::input_parameter<const First&>::type first(firstSEXP);
  TARNWICK_CONVERT_MODEL_INPUTS;
  rcpp_result_gen = Rcpp::wrap(weight(first, inputs));
  return rcpp_result_gen;
  END_RCPP
}

}  // namespace

#define TARNWICK_INPUT_SEXP_NAME(T, name, how) , name##SEXP

SEXP _tarnwick_PostW(SEXP wSEXP TARNWICK_MODEL_INPUT_SEXPS) {
  return WeightRoutine(&PostW, wSEXP TARNWICK_MODEL_INPUTS(TARNWICK_INPUT_SEXP_NAME));
}

SEXP _tarnwick_VPostW(SEXP wsSEXP TARNWICK_MODEL_INPUT_SEXPS) {
  return WeightRoutine(&VPostW, wsSEXP TARNWICK_MODEL_INPUTS(TARNWICK_INPUT_SEXP_NAME));
}

SEXP _tarnwick_IntegratePostW(SEXP lowerSEXP, SEXP upperSEXP TARNWICK_MODEL_INPUT_SEXPS) {
  return IntegralRoutine(&IntegratePostW, lowerSEXP,
                         upperSEXP TARNWICK_MODEL_INPUTS(TARNWICK_INPUT_SEXP_NAME));
}

SEXP _tarnwick_IntegrateMeanPostW(SEXP lowerSEXP, SEXP upperSEXP TARNWICK_MODEL_INPUT_SEXPS) {
  return IntegralRoutine(&IntegrateMeanPostW, lowerSEXP,
                         upperSEXP TARNWICK_MODEL_INPUTS(TARNWICK_INPUT_SEXP_NAME));
}

SEXP _tarnwick_ModelConstants() {
  BEGIN_RCPP
  return Rcpp::List::create(Rcpp::Named("ageKnots") = tarnwick::AgeKnots(),
                            Rcpp::Named("calendarKnots") = tarnwick::CalendarKnots(),
                            Rcpp::Named("logDTimeOffset") = tarnwick::logDTimeOffset);
  END_RCPP
}

SEXP _tarnwick_RebuildDesign(SEXP kindSEXP, SEXP specSEXP, SEXP dataSEXP, SEXP wSEXP) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  Rcpp::RNGScope rcpp_rngScope_gen;
  const std::string kind = Rcpp::as<std::string>(kindSEXP);
  TARNWICK_LIST_ARG(Rcpp::List, spec);
  TARNWICK_LIST_ARG(Rcpp::DataFrame, data);
  TARNWICK_ARG(double) w(wSEXP);
  if (kind == "cd4")
    rcpp_result_gen = Rcpp::wrap(tarnwick::UpdateCD4DesignMatrix(spec, data, w));
  else if (kind == "vl")
    rcpp_result_gen = Rcpp::wrap(tarnwick::UpdateVLDesignMatrix(spec, data, w));
  else if (kind == "re")
    rcpp_result_gen = Rcpp::wrap(tarnwick::UpdateRandEffDesignMatrix(spec, data, w));
  else
    throw std::invalid_argument("kind must be \"cd4\", \"vl\" or \"re\"");
  return rcpp_result_gen;
  END_RCPP
}

SEXP _tarnwick_LogPostW(SEXP wsSEXP TARNWICK_MODEL_INPUT_SEXPS, SEXP censoredSEXP) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  Rcpp::RNGScope rcpp_rngScope_gen;
  TARNWICK_ARG(arma::vec) ws(wsSEXP);
  TARNWICK_CONVERT_MODEL_INPUTS;
  const Rcpp::LogicalVector censored = CensoredFlags(censoredSEXP);
  const Rcpp::RObject over = Rf_getAttrib(wsSEXP, Rf_install("interpolateOver"));
  rcpp_result_gen = Rcpp::wrap(LogPostW(ws, inputs, censored,
                                        over.isNULL() ? Rcpp::NumericVector()
                                                      : Rcpp::NumericVector(over)));
  return rcpp_result_gen;
  END_RCPP
}

SEXP _tarnwick_SummarisePosterior(SEXP lowerSEXP, SEXP upperSEXP, SEXP withinSEXP,
                                  SEXP probsSEXP, SEXP relTolSEXP, SEXP tailFromSEXP
                                  TARNWICK_MODEL_INPUT_SEXPS, SEXP censoredSEXP) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  Rcpp::RNGScope rcpp_rngScope_gen;
  TARNWICK_ARG(double) lower(lowerSEXP);
  TARNWICK_ARG(double) upper(upperSEXP);
  TARNWICK_ARG(Rcpp::NumericVector) within(withinSEXP);
  TARNWICK_ARG(Rcpp::NumericVector) probs(probsSEXP);
  TARNWICK_ARG(double) relTol(relTolSEXP);
  TARNWICK_ARG(double) tailFrom(tailFromSEXP);
  TARNWICK_CONVERT_MODEL_INPUTS;
  const Rcpp::LogicalVector censored = CensoredFlags(censoredSEXP);
  rcpp_result_gen = Rcpp::wrap(SummarisePosterior(lower, upper, within, probs, relTol, tailFrom,
                                                  inputs, censored));
  return rcpp_result_gen;
  END_RCPP
}

SEXP _tarnwick_CheckPerson(SEXP lowerSEXP, SEXP upperSEXP TARNWICK_MODEL_INPUT_SEXPS,
                           SEXP censoredSEXP) {
  BEGIN_RCPP
  Rcpp::RNGScope rcpp_rngScope_gen;
  TARNWICK_ARG(double) lower(lowerSEXP);
  TARNWICK_ARG(double) upper(upperSEXP);
  TARNWICK_CONVERT_MODEL_INPUTS;
  const Rcpp::LogicalVector censored = CensoredFlags(censoredSEXP);
  CheckPerson(lower, upper, inputs, censored);
  return R_NilValue;
  END_RCPP
}
