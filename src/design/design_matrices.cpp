// Rebuilds of the viral-load, CD4 and random-effects design matrices for w.
// Each is the template "dm" with its time columns rewritten, in a fixed order:
// later writes read the result as the earlier ones left it.
#include "design/design_matrices.h"

#include "design/column_arithmetic.h"
#include "design/model_constants.h"
#include "design/r_records.h"

namespace tarnwick {

using detail::Column;
using detail::Positions;
using detail::ShiftedBasis;
using detail::TemplateMatrix;
using detail::WriteGroup;
using detail::WriteTimeProduct;

arma::mat UpdateVLDesignMatrix(const Rcpp::List& spec, const Rcpp::DataFrame& data,
                               const double& w) {
  arma::mat dm = TemplateMatrix(spec);
  if (dm.n_rows == 0) return dm;

  // Looked up in this order: the first missing name is the one reported.
  const arma::uvec dTime = Positions(spec, "colsDTime");
  const arma::uvec gender = Positions(spec, "colsGender");
  const arma::uvec region = Positions(spec, "colsRegion");
  const arma::uvec trans = Positions(spec, "colsTrans");
  const arma::uvec age = Positions(spec, "colsAge");
  const arma::uvec logDTime = Positions(spec, "colsLogDTime");
  const arma::uvec calendar = Positions(spec, "colsCalendar");
  const arma::uvec dTimeGender = Positions(spec, "colsDTimeGender");
  const arma::uvec dTimeRegion = Positions(spec, "colsDTimeRegion");
  const arma::uvec dTimeTrans = Positions(spec, "colsDTimeTrans");
  const arma::uvec dTimeAge = Positions(spec, "colsDTimeAge");
  const arma::uvec logDTimeGender = Positions(spec, "colsLogDTimeGender");
  const arma::uvec logDTimeRegion = Positions(spec, "colsLogDTimeRegion");
  const arma::uvec logDTimeTrans = Positions(spec, "colsLogDTimeTrans");
  const arma::uvec logDTimeAge = Positions(spec, "colsLogDTimeAge");
  const arma::vec dTimeValues = Column(data, "DTime");
  const arma::vec ageValues = Column(data, "Age");
  const arma::vec calendarValues = Column(data, "Calendar");

  const arma::vec shifted = dTimeValues + w;
  WriteGroup(dm, dTime, shifted);
  WriteGroup(dm, age, ShiftedBasis(ageValues, w, ageKnots));
  WriteGroup(dm, logDTime, arma::log(shifted + logDTimeOffset));  // not tested: -Inf, NaN pass
  WriteGroup(dm, calendar, ShiftedBasis(calendarValues, w, calendarKnots));
  WriteTimeProduct(dm, dTimeGender, gender, dTime);
  WriteTimeProduct(dm, dTimeRegion, region, dTime);
  WriteTimeProduct(dm, dTimeTrans, trans, dTime);
  WriteTimeProduct(dm, dTimeAge, age, dTime);
  WriteTimeProduct(dm, logDTimeGender, gender, logDTime);
  WriteTimeProduct(dm, logDTimeRegion, region, logDTime);
  WriteTimeProduct(dm, logDTimeTrans, trans, logDTime);
  WriteTimeProduct(dm, logDTimeAge, age, logDTime);
  return dm;
}

arma::mat UpdateCD4DesignMatrix(const Rcpp::List& spec, const Rcpp::DataFrame& data,
                                const double& w) {
  arma::mat dm = TemplateMatrix(spec);
  if (dm.n_rows == 0) return dm;

  // Unlike the viral-load design, the interactions are looked up before the covariates.
  const arma::uvec dTime = Positions(spec, "colsDTime");
  const arma::uvec age = Positions(spec, "colsAge");
  const arma::uvec calendar = Positions(spec, "colsCalendar");
  const arma::uvec dTimeGender = Positions(spec, "colsDTimeGender");
  const arma::uvec dTimeRegion = Positions(spec, "colsDTimeRegion");
  const arma::uvec dTimeTrans = Positions(spec, "colsDTimeTrans");
  const arma::uvec dTimeAge = Positions(spec, "colsDTimeAge");
  const arma::uvec gender = Positions(spec, "colsGender");
  const arma::uvec region = Positions(spec, "colsRegion");
  const arma::uvec trans = Positions(spec, "colsTrans");
  const arma::vec dTimeValues = Column(data, "DTime");
  const arma::vec ageValues = Column(data, "Age");
  const arma::vec calendarValues = Column(data, "Calendar");

  WriteGroup(dm, dTime, dTimeValues + w);
  WriteGroup(dm, age, ShiftedBasis(ageValues, w, ageKnots));
  WriteGroup(dm, calendar, ShiftedBasis(calendarValues, w, calendarKnots));
  WriteTimeProduct(dm, dTimeGender, gender, dTime);
  WriteTimeProduct(dm, dTimeRegion, region, dTime);
  WriteTimeProduct(dm, dTimeTrans, trans, dTime);
  WriteTimeProduct(dm, dTimeAge, age, dTime);
  return dm;
}

arma::mat UpdateRandEffDesignMatrix(const Rcpp::List& spec, const Rcpp::DataFrame& data,
                                    const double& w) {
  arma::mat dm = TemplateMatrix(spec);
  if (dm.n_rows == 0) return dm;

  const arma::uvec dTimeConsc = Positions(spec, "colsDTimeConsc");
  const arma::uvec dTimeConsr = Positions(spec, "colsDTimeConsr");
  const arma::uvec logDTimeConsr = Positions(spec, "colsLogDTimeConsr");
  const arma::vec consc = Column(data, "Consc");
  const arma::vec consr = Column(data, "Consr");
  const arma::vec dTimeValues = Column(data, "DTime");

  // The element-wise products test the lengths before each group write does.
  const arma::vec shifted = dTimeValues + w;
  WriteGroup(dm, dTimeConsc, shifted % consc);
  WriteGroup(dm, dTimeConsr, shifted % consr);
  WriteGroup(dm, logDTimeConsr, arma::log(shifted + logDTimeOffset) % consr);
  return dm;
}

}  // namespace tarnwick
