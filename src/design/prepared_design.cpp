// Prepared design matrices: the rebuilds of design_matrices.cpp as a list of
// writes resolved once and replayed in place for each w.
#include "design/prepared_design.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "design/dependency_errors.h"
#include "design/model_constants.h"
#include "design/r_records.h"
#include "numerics/lspline.h"

namespace tarnwick {

using detail::Column;
using detail::Positions;

namespace {

// One basis column more than there are knots.
constexpr arma::uword kAgeColumns = sizeof(kAgeKnots) / sizeof(kAgeKnots[0]) + 1;
constexpr arma::uword kCalendarColumns = sizeof(kCalendarKnots) / sizeof(kCalendarKnots[0]) + 1;
static_assert(kCalendarColumns <= kAgeColumns, "one basis row holds either basis");

[[noreturn]] void SizeError(const char* label, arma::uword r1, arma::uword c1, arma::uword r2,
                            arma::uword c2) {
  std::ostringstream msg;
  msg << label << ": incompatible matrix dimensions: " << r1 << 'x' << c1 << " and " << r2 << 'x'
      << c2;
  throw std::logic_error(msg.str());
}

void CheckPositions(const arma::uvec& cols, arma::uword columns) {
  for (const arma::uword c : cols) detail::CheckColumn(c, columns);
}

void CheckLength(const arma::vec& column, arma::uword rows) {
  if (column.n_elem != rows) SizeError("Mat::elem()", rows, 1, column.n_elem, 1);
}

void CheckFinite(const arma::vec& column, const char* name) {
  if (!column.is_finite())
    throw std::invalid_argument(std::string("column \"") + name + "\" has a non-finite value");
}

}  // namespace

PreparedDesign::PreparedDesign(DesignKind kind, const Rcpp::List& spec,
                               const Rcpp::DataFrame& data)
    : kind_(kind), template_(detail::TemplateMatrix(spec)) {
  const arma::uword rows = template_.n_rows;
  if (rows > 0) {
    // Looked up in the rebuilds' orders, so the first missing name is theirs.
    if (kind == DesignKind::kViralLoad) {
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
      dTime_ = Column(data, "DTime");
      age_ = Column(data, "Age");
      calendar_ = Column(data, "Calendar");
      CheckLength(dTime_, rows);
      CheckLength(age_, rows);
      CheckLength(calendar_, rows);
      AddWrite(Value::kTime, dTime);
      AddWrite(Value::kAgeBasis, age);
      AddWrite(Value::kLogTime, logDTime);
      AddWrite(Value::kCalendarBasis, calendar);
      AddWrite(Value::kProduct, dTimeGender, gender, dTime);
      AddWrite(Value::kProduct, dTimeRegion, region, dTime);
      AddWrite(Value::kProduct, dTimeTrans, trans, dTime);
      AddWrite(Value::kProduct, dTimeAge, age, dTime);
      AddWrite(Value::kProduct, logDTimeGender, gender, logDTime);
      AddWrite(Value::kProduct, logDTimeRegion, region, logDTime);
      AddWrite(Value::kProduct, logDTimeTrans, trans, logDTime);
      AddWrite(Value::kProduct, logDTimeAge, age, logDTime);
    } else if (kind == DesignKind::kCD4) {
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
      dTime_ = Column(data, "DTime");
      age_ = Column(data, "Age");
      calendar_ = Column(data, "Calendar");
      CheckLength(dTime_, rows);
      CheckLength(age_, rows);
      CheckLength(calendar_, rows);
      AddWrite(Value::kTime, dTime);
      AddWrite(Value::kAgeBasis, age);
      AddWrite(Value::kCalendarBasis, calendar);
      AddWrite(Value::kProduct, dTimeGender, gender, dTime);
      AddWrite(Value::kProduct, dTimeRegion, region, dTime);
      AddWrite(Value::kProduct, dTimeTrans, trans, dTime);
      AddWrite(Value::kProduct, dTimeAge, age, dTime);
    } else {
      const arma::uvec dTimeConsc = Positions(spec, "colsDTimeConsc");
      const arma::uvec dTimeConsr = Positions(spec, "colsDTimeConsr");
      const arma::uvec logDTimeConsr = Positions(spec, "colsLogDTimeConsr");
      consc_ = Column(data, "Consc");
      consr_ = Column(data, "Consr");
      dTime_ = Column(data, "DTime");
      // The element-wise products test their lengths before the writes do.
      if (consc_.n_elem != dTime_.n_elem)
        SizeError("element-wise multiplication", dTime_.n_elem, 1, consc_.n_elem, 1);
      if (consr_.n_elem != dTime_.n_elem)
        SizeError("element-wise multiplication", dTime_.n_elem, 1, consr_.n_elem, 1);
      CheckLength(dTime_, rows);
      CheckFinite(consc_, "Consc");
      CheckFinite(consr_, "Consr");
      AddWrite(Value::kTimeBy, dTimeConsc, arma::uvec(), arma::uvec(), &consc_);
      AddWrite(Value::kTimeBy, dTimeConsr, arma::uvec(), arma::uvec(), &consr_);
      AddWrite(Value::kLogTimeBy, logDTimeConsr, arma::uvec(), arma::uvec(), &consr_);
    }
    CheckFinite(dTime_, "DTime");
    CheckFinite(age_, "Age");
    CheckFinite(calendar_, "Calendar");
  }
  Finish();
}

void PreparedDesign::AddWrite(Value value, const arma::uvec& target, const arma::uvec& group,
                              const arma::uvec& time, const arma::vec* multiplier) {
  const arma::uword rows = template_.n_rows;
  const arma::uword columns = template_.n_cols;
  arma::uword width = 1;
  if (value == Value::kAgeBasis) width = kAgeColumns;
  if (value == Value::kCalendarBasis) width = kCalendarColumns;
  if (value == Value::kProduct) {
    CheckPositions(group, columns);
    CheckPositions(time, columns);
    detail::CheckEachColSize(rows, time.n_elem);
    width = group.n_elem;
  }
  if (target.n_elem != width) SizeError("Mat::elem()", rows, target.n_elem, rows, width);
  CheckPositions(target, columns);
  writes_.push_back(Write{value, std::vector<arma::uword>(target.begin(), target.end()),
                          std::vector<arma::uword>(group.begin(), group.end()),
                          time.n_elem == 1 ? time[0] : 0, multiplier});
}

void PreparedDesign::Finish() {
  const arma::uword rows = template_.n_rows;
  // An empty block has no writes and no values, whatever its width (which
  // may be 2^31 - 1): nothing to list column by column.
  if (rows > 0) ListColumns();
  auto alike = [](const arma::vec& v) {
    return std::all_of(v.begin(), v.end(), [&v](double x) { return x == v[0]; });
  };
  ageConstant_ = age_.n_elem > 0 && alike(age_);
  calendarConstant_ = calendar_.n_elem > 0 && alike(calendar_);
  arma::uword widest = rows > 0 ? kAgeColumns : 0;
  for (const Write& write : writes_)
    widest = std::max<arma::uword>(widest, write.target.size());
  dm_ = template_;
  shifted_.set_size(rows);
  logShifted_.set_size(rows);
  moved_.set_size(rows);
  scratch_.set_size(rows, widest);
}

void PreparedDesign::ListColumns() {
  const arma::uword columns = template_.n_cols;
  std::vector<bool> rewritten(columns, false);
  for (const Write& write : writes_)
    for (const arma::uword c : write.target) rewritten[c] = true;

  // A column read before this pass writes it must hold the template again:
  // the in-place matrix still has the previous w's value there.
  std::vector<bool> written(columns, false);
  std::vector<bool> restored(columns, false);
  for (const Write& write : writes_) {
    if (write.value == Value::kProduct) {
      auto read = [&](arma::uword c) {
        if (rewritten[c] && !written[c]) restored[c] = true;
      };
      for (const arma::uword c : write.group) read(c);
      read(write.time);
    }
    for (const arma::uword c : write.target) written[c] = true;
  }

  for (arma::uword c = 0; c < columns; ++c) {
    if (rewritten[c]) rewritten_.push_back(c);
    if (restored[c]) restored_.push_back(c);
    // Template values that reach the matrix must be numbers.
    if ((!rewritten[c] || restored[c]) && !template_.col(c).is_finite())
      throw std::invalid_argument("a template column that enters the design is not finite");
  }
}

void PreparedDesign::Store(const std::vector<arma::uword>& target, const double* values) {
  const arma::uword rows = dm_.n_rows;
  for (std::size_t j = 0; j < target.size(); ++j)
    std::copy_n(values + j * rows, rows, dm_.colptr(target[j]));
}

void PreparedDesign::Update(double w) {
  const arma::uword rows = dm_.n_rows;
  if (writes_.empty()) return;
  for (const arma::uword c : restored_) std::copy_n(template_.colptr(c), rows, dm_.colptr(c));
  for (arma::uword i = 0; i < rows; ++i) shifted_[i] = dTime_[i] + w;
  // w first, then the offset, as in the rebuilds; -Inf and NaN pass.
  if (kind_ == DesignKind::kViralLoad)
    for (arma::uword i = 0; i < rows; ++i) logShifted_[i] = std::log(shifted_[i] + logDTimeOffset);

  double* scratch = scratch_.memptr();
  for (const Write& write : writes_) {
    switch (write.value) {
      case Value::kTime:
        Store(write.target, shifted_.memptr());
        break;
      case Value::kLogTime:
        Store(write.target, logShifted_.memptr());
        break;
      case Value::kAgeBasis:
      case Value::kCalendarBasis: {
        const bool isAge = write.value == Value::kAgeBasis;
        const arma::vec& values = isAge ? age_ : calendar_;
        const double* knots = isAge ? kAgeKnots : kCalendarKnots;
        const R_xlen_t k = isAge ? kAgeColumns - 1 : kCalendarColumns - 1;
        if (isAge ? ageConstant_ : calendarConstant_) {
          // Every row alike (as built from one value at diagnosis): one basis row.
          double moved = values[0] - w;
          double basisRow[kAgeColumns];
          detail::SplineBasis(&moved, 1, knots, k, basisRow);
          for (R_xlen_t j = 0; j <= k; ++j) std::fill_n(scratch + j * rows, rows, basisRow[j]);
        } else {
          for (arma::uword i = 0; i < rows; ++i) moved_[i] = values[i] - w;
          detail::SplineBasis(moved_.memptr(), rows, knots, k, scratch);
        }
        Store(write.target, scratch);
        break;
      }
      case Value::kProduct: {
        // Formed whole before it is stored: the target may overlap what it reads.
        const double* time = dm_.colptr(write.time);
        for (std::size_t j = 0; j < write.group.size(); ++j) {
          const double* from = dm_.colptr(write.group[j]);
          double* to = scratch + j * rows;
          for (arma::uword i = 0; i < rows; ++i) to[i] = from[i] * time[i];
        }
        Store(write.target, scratch);
        break;
      }
      case Value::kTimeBy: {
        const double* by = write.multiplier->memptr();
        for (arma::uword i = 0; i < rows; ++i) scratch[i] = shifted_[i] * by[i];
        Store(write.target, scratch);
        break;
      }
      case Value::kLogTimeBy: {
        // A zero multiplier gives 0 wherever the logarithm is finite: the
        // logarithm is taken only where the multiplier is not 0.
        const double* by = write.multiplier->memptr();
        for (arma::uword i = 0; i < rows; ++i) {
          const double x = shifted_[i] + logDTimeOffset;
          const bool finite = x > 0 && std::isfinite(x);
          if (by[i] != 0.0)
            scratch[i] = std::log(x) * by[i];
          else
            scratch[i] = finite ? 0.0 : std::numeric_limits<double>::quiet_NaN();
        }
        Store(write.target, scratch);
        break;
      }
    }
  }
}

void PreparedDesign::AppendKinks(std::vector<double>& out) const {
  if (kind_ == DesignKind::kRandomEffects || writes_.empty()) return;
  for (arma::uword i = 0; i < age_.n_elem; ++i)
    for (const double knot : kAgeKnots) out.push_back(age_[i] - knot);
  for (arma::uword i = 0; i < calendar_.n_elem; ++i)
    for (const double knot : kCalendarKnots) out.push_back(calendar_[i] - knot);
}

}  // namespace tarnwick
