// Call frames of the seroconverter fit: the rows are prepared once and held
// by an external pointer, so an optimiser's evaluations copy nothing.
#include <RcppArmadillo.h>

#include "entry/likelihood.h"

#include <stdexcept>

#include "posterior/seroconverter_likelihood.h"

namespace {

using Prepared = Rcpp::XPtr<tarnwick::SeroconverterLikelihood>;

// Values are converted as they come, with no shift from 1-based to 0-based, so the list must
// already use the numbering that SeroconverterRows expects.
arma::uvec Indices(const Rcpp::List& rows, const char* name) {
  return Rcpp::as<arma::uvec>(rows[name]);
}

// An external pointer restored from a saved R session has a null address, so it is rejected here
// before a routine dereferences it.
Prepared Checked(SEXP preparedSEXP) {
  if (TYPEOF(preparedSEXP) != EXTPTRSXP || R_ExternalPtrAddr(preparedSEXP) == nullptr)
    throw std::invalid_argument("not prepared seroconverter rows (prepare them again after a restart)");
  return Prepared(preparedSEXP);
}

}  // namespace

SEXP _tarnwick_PrepareSeroconverters(SEXP rowsSEXP, SEXP hermitePointsSEXP) {
  BEGIN_RCPP
  const Rcpp::List rows(rowsSEXP);
  // The elements fill SeroconverterRows by position, so their order here must follow that type,
  // not the order of the R list.
  tarnwick::SeroconverterRows r{Rcpp::as<arma::vec>(rows["y"]), Rcpp::as<arma::mat>(rows["x"]),
                                Rcpp::as<arma::mat>(rows["z"]), Indices(rows, "cd4"),
                                Indices(rows, "censored"), Indices(rows, "unitStart"),
                                Indices(rows, "personStart"),
                                Rcpp::as<arma::vec>(rows["unitLogWeight"])};
  const int points = Rcpp::as<int>(hermitePointsSEXP);
  // This also rejects NA, which as an int is the smallest negative value.
  if (points < 1) throw std::invalid_argument("hermitePoints must be at least 1");
  // The true registers a finalizer: R owns the object and deletes it once the pointer is garbage
  // collected.
  return Prepared(new tarnwick::SeroconverterLikelihood(std::move(r), points), true);
  END_RCPP
}

SEXP _tarnwick_ProfiledLogLik(SEXP preparedSEXP, SEXP thetaSEXP, SEXP remlSEXP,
                              SEXP gradientSEXP) {
  BEGIN_RCPP
  const tarnwick::ProfiledResult out = Checked(preparedSEXP)->Profiled(
      Rcpp::as<arma::vec>(thetaSEXP), Rcpp::as<bool>(remlSEXP), Rcpp::as<bool>(gradientSEXP));
  // Building from begin() and end() gives plain vectors; wrapping an arma::vec would give
  // one-column matrices.
  return Rcpp::List::create(
      Rcpp::Named("logLik") = out.logLik,
      Rcpp::Named("gradient") = Rcpp::NumericVector(out.gradient.begin(), out.gradient.end()),
      Rcpp::Named("beta") = Rcpp::NumericVector(out.beta.begin(), out.beta.end()),
      Rcpp::Named("hInverse") = out.hInverse, Rcpp::Named("sigma2") = out.sigma2);
  END_RCPP
}

SEXP _tarnwick_FullLogLik(SEXP preparedSEXP, SEXP phiSEXP, SEXP gradientSEXP) {
  BEGIN_RCPP
  arma::vec gradient;
  const bool want = Rcpp::as<bool>(gradientSEXP);
  // A null gradient pointer means that none is wanted. Full has to run before the attribute is
  // set, since it fills gradient.
  Rcpp::NumericVector value =
      Rcpp::wrap(Checked(preparedSEXP)->Full(Rcpp::as<arma::vec>(phiSEXP), want ? &gradient : nullptr));
  if (want) value.attr("gradient") = Rcpp::NumericVector(gradient.begin(), gradient.end());
  return value;
  END_RCPP
}

// This changes the prepared object itself, so later calls through the same pointer are affected
// until _tarnwick_ThawCensoredRule.
SEXP _tarnwick_FreezeCensoredRule(SEXP preparedSEXP, SEXP phiSEXP) {
  BEGIN_RCPP
  Prepared prepared = Checked(preparedSEXP);
  arma::vec gradient;
  const double value = prepared->Freeze(Rcpp::as<arma::vec>(phiSEXP), &gradient);
  // Read after Freeze, which sets the rules that these starts describe.
  const std::vector<tarnwick::CensoredMomentRule::Start>& starts = prepared->RuleStarts();
  const R_xlen_t units = static_cast<R_xlen_t>(starts.size());
  Rcpp::IntegerVector level(units, NA_INTEGER), nodes(units, NA_INTEGER);
  Rcpp::LogicalVector iterated(units, NA_LOGICAL);
  for (R_xlen_t u = 0; u < units; ++u) {
    const tarnwick::CensoredMomentRule::Start& s = starts[static_cast<std::size_t>(u)];
    // A negative level marks a unit without a rule; its entries keep the NA they were created
    // with.
    if (s.level < 0) continue;
    level[u] = s.level;
    iterated[u] = s.iterated;
    // The count is the product of the orders, doubled for an iterated rule: orders 4 and 5 give
    // 20, or 40 when iterated. Without orders it stays 1.
    double count = s.iterated && !s.orders.empty() ? 2.0 : 1.0;
    for (const int o : s.orders) count *= o;
    nodes[u] = static_cast<int>(count);
  }
  return Rcpp::List::create(
      Rcpp::Named("logLik") = value,
      Rcpp::Named("gradient") = Rcpp::NumericVector(gradient.begin(), gradient.end()),
      Rcpp::Named("level") = level, Rcpp::Named("iterated") = iterated,
      Rcpp::Named("nodes") = nodes);
  END_RCPP
}

SEXP _tarnwick_ThawCensoredRule(SEXP preparedSEXP) {
  BEGIN_RCPP
  Checked(preparedSEXP)->Thaw();
  return R_NilValue;
  END_RCPP
}
