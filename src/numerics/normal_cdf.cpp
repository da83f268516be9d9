// Normal probabilities of lower orthants: pnorm, or mvtnorm's Fortran routine
// through its C interface.
#include "numerics/normal_cdf.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "numerics/unrepresentable.h"

// mvtnormAPI.h defines the C entry point that looks the routine up in
// mvtnorm: included by this one file.
#include <mvtnormAPI.h>

namespace tarnwick {

namespace {

// mvtdst's settings: no absolute target, relative error 1e-3, at most as many
// integrand values as pmvnorm's default.
constexpr double kAbsEps = 0.0;
constexpr double kRelEps = 1e-3;
constexpr int kMaxPoints = 25000;

// The seed each lattice-rule call starts from.
constexpr int kSeed = 5417;

SEXP SeedSymbol() { return Rf_install(".Random.seed"); }

// R's random-number state while mvtdst draws: the caller's state saved, the
// fixed one installed, the caller's restored on leaving (also by an exception).
class FixedRandomState {
 public:
  FixedRandomState() {
    PutRNGstate();  // the state in use, into .Random.seed
    saved_ = Rf_findVarInFrame(R_GlobalEnv, SeedSymbol());
    static SEXP fixed = R_NilValue;
    if (fixed == R_NilValue) {
      Rcpp::Function setSeed("set.seed", R_BaseEnv);
      setSeed(kSeed, "Mersenne-Twister", "Inversion", "Rejection");
      fixed = Rf_findVarInFrame(R_GlobalEnv, SeedSymbol());
      R_PreserveObject(fixed);
    } else {
      Rf_defineVar(SeedSymbol(), fixed, R_GlobalEnv);
    }
    GetRNGstate();
  }
  ~FixedRandomState() {
    Rf_defineVar(SeedSymbol(), saved_, R_GlobalEnv);
    GetRNGstate();
  }
  FixedRandomState(const FixedRandomState&) = delete;
  FixedRandomState& operator=(const FixedRandomState&) = delete;

 private:
  Rcpp::RObject saved_;
};

// mvtdst's limit on the dimension.
arma::uword CheckedDimension(arma::uword k) {
  if (k < 1) throw std::invalid_argument("NormalCdf: dimension must be 1 to 1000");
  if (k > 1000)
    throw Unrepresentable(
        "more than 1000 censored values: their normal probability takes at most 1000");
  return k;
}

// The bivariate rule is exact to about 1e-15 absolute: below this probability
// its relative error would exceed the lattice rule's 1e-3 (in the far tail
// its value can even be negative).
constexpr double kBivariateFloor = 1e-12;

// A bound certain not to be reached by a standard normal variable: Phi(40) is
// 1 in double precision.
constexpr double kCertain = 40.0;

}  // namespace

// Room for a third, independent variable that is below kCertain for sure: with
// it, mvtdst takes a bivariate tail to its lattice rule.
NormalCdf::NormalCdf(arma::uword k)
    : k_(static_cast<int>(CheckedDimension(k))),
      lower_(std::max<arma::uword>(k, 3), 0.0),
      upper_(std::max<arma::uword>(k, 3), kCertain),
      corr_(std::max<arma::uword>(k, 3) * (std::max<arma::uword>(k, 3) - 1) / 2, 0.0),
      delta_(std::max<arma::uword>(k, 3), 0.0),
      infin_(std::max<arma::uword>(k, 3), 0) {}

LogProbability NormalCdf::Log(const arma::vec& upper, const arma::mat& cov) {
  if (upper.n_elem != static_cast<arma::uword>(k_) || cov.n_rows != upper.n_elem ||
      cov.n_cols != upper.n_elem)
    throw std::logic_error("NormalCdf: sizes differ from those it was prepared for");
  if (k_ == 1) {
    return LogProbability{R::pnorm(upper[0] / std::sqrt(cov(0, 0)), 0.0, 1.0, 1, 1), 0.0};
  }

  // Standardised bounds, and the correlations row by row below the diagonal.
  double logBound = 0.0;  // of the smallest marginal probability, which P cannot exceed
  for (int i = 0; i < k_; ++i) {
    const double sd = std::sqrt(cov(i, i));
    upper_[i] = upper[i] / sd;
    logBound = std::min(logBound, R::pnorm(upper_[i], 0.0, 1.0, 1, 1));
    for (int j = 0; j < i; ++j) {
      corr_[j + i * (i - 1) / 2] = cov(i, j) / (sd * std::sqrt(cov(j, j)));
    }
  }
  int n = k_, nu = 0, maxPoints = kMaxPoints, inform = 0, rnd = 0;
  double absEps = kAbsEps, relEps = kRelEps, error = 0.0, value = 0.0;
  auto mvtdst = [&]() {
    mvtnorm_C_mvtdst(&n, &nu, lower_.data(), upper_.data(), infin_.data(), corr_.data(),
                     delta_.data(), &maxPoints, &absEps, &relEps, &error, &value, &inform, &rnd);
  };
  // The bivariate rule draws nothing; the lattice rule draws from R's generator.
  if (k_ == 2) mvtdst();
  if (k_ > 2 || !(value >= kBivariateFloor)) {
    n = std::max(k_, 3);
    FixedRandomState fixed;
    mvtdst();
  }
  if (inform > 1) {
    throw std::runtime_error("mvtdst failed (inform " + std::to_string(inform) +
                             "): the conditional covariance of the censored values is not usable");
  }
  if (value > 0.0) return LogProbability{std::log(value), error / value};
  // No value: the lattice rule underflows where P is below the smallest double.
  const double underflow = std::log(std::numeric_limits<double>::min());
  return LogProbability{logBound < underflow ? -std::numeric_limits<double>::infinity()
                                             : std::numeric_limits<double>::quiet_NaN(),
                        0.0};
}

double BivariateNormal(double h1, double h2, double rho) {
  if (h1 <= -kCertain || h2 <= -kCertain) return 0.0;
  double upper[2] = {std::min(h1, kCertain), std::min(h2, kCertain)};
  double lower[2] = {0.0, 0.0}, delta[2] = {0.0, 0.0};
  int infin[2] = {0, 0};
  int n = 2, nu = 0, maxPoints = kMaxPoints, inform = 0, rnd = 0;
  double absEps = kAbsEps, relEps = kRelEps, error = 0.0, value = 0.0;
  mvtnorm_C_mvtdst(&n, &nu, lower, upper, infin, &rho, delta, &maxPoints, &absEps, &relEps,
                   &error, &value, &inform, &rnd);
  return value;
}

}  // namespace tarnwick
