// Rebuilds of the viral-load, CD4 and random-effects design matrices for w.
// Each is the template "dm" with its time columns rewritten by the steps of
// its table (design_table.cpp), in order: later writes read the result as the
// earlier ones left it.
#include "design/design_matrices.h"

#include <vector>

#include "design/column_arithmetic.h"
#include "design/design_table.h"
#include "design/model_constants.h"
#include "design/r_records.h"

namespace tarnwick {

namespace {

using detail::StepValue;

arma::mat Rebuild(DesignKind kind, const Rcpp::List& spec, const Rcpp::DataFrame& data,
                  double w) {
  const detail::DesignTable& table = detail::TableOf(kind);
  arma::mat dm = detail::TemplateMatrix(spec);
  if (dm.n_rows == 0) return dm;

  std::vector<arma::uvec> positions;
  for (const char* name : table.positions) positions.push_back(detail::Positions(spec, name));
  std::vector<arma::vec> columns;
  for (const char* name : table.columns) columns.push_back(detail::Column(data, name));
  auto cols = [&](const char* name) -> const arma::uvec& {
    return positions[detail::IndexOf(table.positions, name)];
  };
  auto column = [&](const char* name) -> const arma::vec& {
    return columns[detail::IndexOf(table.columns, name)];
  };

  const arma::vec shifted = column("DTime") + w;
  for (const detail::Step& step : table.steps) {
    const arma::uvec& target = cols(step.target);
    switch (step.value) {
      case StepValue::kTime:
        detail::WriteGroup(dm, target, shifted);
        break;
      case StepValue::kLogTime:
        detail::WriteGroup(dm, target, arma::log(shifted + logDTimeOffset));  // -Inf, NaN pass
        break;
      case StepValue::kAgeBasis:
        detail::WriteGroup(dm, target,
                           detail::ShiftedBasis(column("Age"), w, kAgeKnots, kAgeKnotCount));
        break;
      case StepValue::kCalendarBasis:
        detail::WriteGroup(dm, target, detail::ShiftedBasis(column("Calendar"), w, kCalendarKnots,
                                                            kCalendarKnotCount));
        break;
      case StepValue::kProduct:
        detail::WriteTimeProduct(dm, target, cols(step.group), cols(step.time));
        break;
      // The element-wise products test the lengths before the group write does.
      case StepValue::kTimeBy:
        detail::WriteGroup(dm, target, shifted % column(step.by));
        break;
      case StepValue::kLogTimeBy:
        detail::WriteGroup(dm, target, arma::log(shifted + logDTimeOffset) % column(step.by));
        break;
    }
  }
  return dm;
}

}  // namespace

arma::mat UpdateVLDesignMatrix(const Rcpp::List& spec, const Rcpp::DataFrame& data,
                               const double& w) {
  return Rebuild(DesignKind::kViralLoad, spec, data, w);
}

arma::mat UpdateCD4DesignMatrix(const Rcpp::List& spec, const Rcpp::DataFrame& data,
                                const double& w) {
  return Rebuild(DesignKind::kCD4, spec, data, w);
}

arma::mat UpdateRandEffDesignMatrix(const Rcpp::List& spec, const Rcpp::DataFrame& data,
                                    const double& w) {
  return Rebuild(DesignKind::kRandomEffects, spec, data, w);
}

}  // namespace tarnwick
