// Prepared design matrices: the steps of a design table resolved once into
// writes and replayed in place for each w.
#include "design/prepared_design.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <stdexcept>

#include "design/model_constants.h"
#include "design/r_records.h"
#include "numerics/lspline.h"

namespace tarnwick {

using detail::Column;
using detail::Positions;

namespace {

using detail::StepValue;

// One basis column more than there are knots.
constexpr arma::uword kAgeColumns = kAgeKnotCount + 1;
constexpr arma::uword kCalendarColumns = kCalendarKnotCount + 1;
// Update puts either basis in a row buffer of kAgeColumns values, and Finish gives the scratch
// matrix at least that width. With 3 age knots and 2 calendar knots the widths are 4 and 3. A
// calendar knot list longer than the age list would overrun both, so it must fail to compile.
static_assert(kCalendarColumns <= kAgeColumns, "one basis row holds either basis");

// Marks a count that any number of positions meets.
constexpr arma::uword kAnyCount = std::numeric_limits<arma::uword>::max();

[[noreturn]] void Reject(const std::string& why) { throw std::invalid_argument(why); }

// Gives the R spelling of a record element, such as vlSpec$colsAge.
std::string Element(const char* record, const char* name) {
  return std::string(record) + "$" + name;
}

std::string Count(arma::uword n, const char* one) {
  return std::to_string(n) + " " + one + (n == 1 ? "" : "s");
}

}  // namespace

// Input is tested in a fixed order, which decides the error reported when several apply: missing
// names, column lengths, non-finite data, the positions of each step, then template values. A
// template without rows skips the lookups, so only "dm" is read from the spec, but Finish still
// sizes the buffers.
PreparedDesign::PreparedDesign(DesignKind kind, const Rcpp::List& spec,
                               const Rcpp::DataFrame& data)
    : table_(detail::TableOf(kind)), kind_(kind), template_(detail::TemplateMatrix(spec)) {
  const arma::uword rows = template_.n_rows;
  if (rows > 0) {
    // Looked up in the table's order, as the rebuild does: the first missing
    // name is its.
    std::vector<arma::uvec> positions;
    for (const char* name : table_.positions) positions.push_back(Positions(spec, name));
    for (const char* name : table_.columns) Data(name) = Column(data, name);
    for (const char* name : table_.columns) {
      const arma::vec& column = Data(name);
      // Update walks the data columns by template row through raw pointers, so equal lengths are
      // what keeps those reads in range.
      if (column.n_elem != rows)
        Reject(Element(table_.data, name) + " has " + Count(column.n_elem, "value") +
               ", but the " + table_.label + " template has " + Count(rows, "row"));
    }
    for (const char* name : table_.columns)
      if (!Data(name).is_finite()) Reject(Element(table_.data, name) + " has a non-finite value");
    // The position vectors end with this block, so AddWrite copies the indices it needs.
    for (const detail::Step& step : table_.steps) AddWrite(step, positions);
  }
  Finish();
}

// Any name but the four tested yields dTime_, so a new column name in a design table needs its own
// branch here, or it would overwrite DTime.
arma::vec& PreparedDesign::Data(const char* name) {
  if (std::strcmp(name, "Age") == 0) return age_;
  if (std::strcmp(name, "Calendar") == 0) return calendar_;
  if (std::strcmp(name, "Consc") == 0) return consc_;
  if (std::strcmp(name, "Consr") == 0) return consr_;
  return dTime_;
}

// Returns a reference into `positions`, valid only while the constructor holds that vector. The
// name must be listed in the table's positions, since IndexOf gives an index past the end
// otherwise.
const arma::uvec& PreparedDesign::Checked(const std::vector<arma::uvec>& positions,
                                          const char* name, arma::uword count) const {
  const arma::uvec& cols = positions[detail::IndexOf(table_.positions, name)];
  const std::string element = Element(table_.spec, name);
  if (count != kAnyCount && cols.n_elem != count)
    Reject(element + " has " + Count(cols.n_elem, "position") + "; the write needs " +
           std::to_string(count));
  const arma::uword columns = template_.n_cols;
  // Update uses these indices without testing them again. Messages count from 1 as R does: with 10
  // template columns, an entry of 12 arrives as index 11 and is reported as 12.
  for (arma::uword i = 0; i < cols.n_elem; ++i) {
    const arma::uword c = cols[i];
    if (c < columns) continue;
    const std::string entry =
        cols.n_elem == 1 ? element : element + "[" + std::to_string(i + 1) + "]";
    // Positions below 1, NA and 2^32 or more came back as the largest index.
    if (c == std::numeric_limits<arma::uword>::max())
      Reject(entry + " is no column position of the " + table_.label + " template (1 to " +
             std::to_string(columns) + ")");
    Reject(entry + " is " + std::to_string(c + 1) + ", but the " + table_.label +
           " template has " + Count(columns, "column"));
  }
  return cols;
}

// The width is the number of columns the step produces, and the target must name exactly that
// many: 1 for a time or log-time value, 4 for the age basis, the group's size for a product. Group
// and time are tested before the target.
void PreparedDesign::AddWrite(const detail::Step& step,
                              const std::vector<arma::uvec>& positions) {
  arma::uword width = 1;
  const arma::uvec* group = nullptr;
  const arma::uvec* time = nullptr;
  if (step.value == StepValue::kAgeBasis) width = kAgeColumns;
  if (step.value == StepValue::kCalendarBasis) width = kCalendarColumns;
  if (step.value == StepValue::kProduct) {
    group = &Checked(positions, step.group, kAnyCount);
    time = &Checked(positions, step.time, 1);
    width = group->n_elem;
  }
  const arma::uvec& target = Checked(positions, step.target, width);
  // `by` points at a member of this object, not at a copy, so the write relies on that column
  // staying in place.
  writes_.push_back(Write{step.value, std::vector<arma::uword>(target.begin(), target.end()),
                          group ? std::vector<arma::uword>(group->begin(), group->end())
                                : std::vector<arma::uword>(),
                          time ? (*time)[0] : 0, step.by ? &Data(step.by) : nullptr});
}

void PreparedDesign::Finish() {
  const arma::uword rows = template_.n_rows;
  // An empty block has no writes and no values, whatever its width (which
  // may be 2^31 - 1): nothing to list column by column.
  if (rows > 0) ListColumns();
  auto alike = [](const arma::vec& v) {
    return std::all_of(v.begin(), v.end(), [&v](double x) { return x == v[0]; });
  };
  // all_of is true on an empty range, so the size test keeps a column that was not loaded, such as
  // Age in the random-effects design, from counting as constant.
  ageConstant_ = age_.n_elem > 0 && alike(age_);
  calendarConstant_ = calendar_.n_elem > 0 && alike(calendar_);
  arma::uword widest = rows > 0 ? kAgeColumns : 0;
  for (const Write& write : writes_)
    widest = std::max<arma::uword>(widest, write.target.size());
  // Starting from the whole template settles the columns that no write targets; Update leaves them
  // alone.
  dm_ = template_;
  shifted_.set_size(rows);
  logShifted_.set_size(rows);
  moved_.set_size(rows);
  scratch_.set_size(rows, widest);
}

// Replays the order of the writes without values to find which template columns still matter. If
// the first write reads column 3 and a later one overwrites it, the second Update would read the
// previous w's value there, so column 3 is restored each time.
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
    if (write.value == StepValue::kProduct) {
      auto read = [&](arma::uword c) {
        if (rewritten[c] && !written[c]) restored[c] = true;
      };
      for (const arma::uword c : write.group) read(c);
      read(write.time);
    }
    // Marked after the reads, so a product that overwrites its own group column has it restored;
    // otherwise each Update would multiply the last result by time again.
    for (const arma::uword c : write.target) written[c] = true;
  }

  for (arma::uword c = 0; c < columns; ++c) {
    if (rewritten[c]) rewritten_.push_back(c);
    if (restored[c]) restored_.push_back(c);
    // Template values that reach the matrix must be numbers.
    if ((!rewritten[c] || restored[c]) && !template_.col(c).is_finite())
      Reject(Element(table_.spec, "dm") + " has a non-finite value in column " +
             std::to_string(c + 1) + ", which enters the design");
  }
}

// `values` holds one block of rows per target, column after column. If a position occurs twice in
// the target, the later block stays.
void PreparedDesign::Store(const std::vector<arma::uword>& target, const double* values) {
  const arma::uword rows = dm_.n_rows;
  for (std::size_t j = 0; j < target.size(); ++j)
    std::copy_n(values + j * rows, rows, dm_.colptr(target[j]));
}

// The result depends on w alone, not on earlier calls: restored columns come first, then the
// shifted times, then the writes in table order.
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
      case StepValue::kTime:
        Store(write.target, shifted_.memptr());
        break;
      case StepValue::kLogTime:
        // logShifted_ is filled for the viral-load design only, the one table with a kLogTime
        // step.
        Store(write.target, logShifted_.memptr());
        break;
      case StepValue::kAgeBasis:
      case StepValue::kCalendarBasis: {
        const bool isAge = write.value == StepValue::kAgeBasis;
        const arma::vec& values = isAge ? age_ : calendar_;
        const double* knots = isAge ? kAgeKnots : kCalendarKnots;
        const R_xlen_t k = isAge ? kAgeKnotCount : kCalendarKnotCount;
        if (isAge ? ageConstant_ : calendarConstant_) {
          // Every row alike (as built from one value at diagnosis): one basis row.
          double moved = values[0] - w;
          double basisRow[kAgeColumns];
          detail::SplineBasis(&moved, 1, knots, k, basisRow);
          // Basis column j starts at j * rows in scratch, the layout Store expects.
          for (R_xlen_t j = 0; j <= k; ++j) std::fill_n(scratch + j * rows, rows, basisRow[j]);
        } else {
          for (arma::uword i = 0; i < rows; ++i) moved_[i] = values[i] - w;
          detail::SplineBasis(moved_.memptr(), rows, knots, k, scratch);
        }
        Store(write.target, scratch);
        break;
      }
      case StepValue::kProduct: {
        // Formed whole before it is stored: the target may overlap what it reads.
        const double* time = dm_.colptr(write.time);
        for (std::size_t j = 0; j < write.group.size(); ++j) {
          // Read from dm_, not the template, so a product with the age group sees the basis
          // written earlier in this pass.
          const double* from = dm_.colptr(write.group[j]);
          double* to = scratch + j * rows;
          for (arma::uword i = 0; i < rows; ++i) to[i] = from[i] * time[i];
        }
        Store(write.target, scratch);
        break;
      }
      case StepValue::kTimeBy: {
        const double* by = write.by->memptr();
        for (arma::uword i = 0; i < rows; ++i) scratch[i] = shifted_[i] * by[i];
        Store(write.target, scratch);
        break;
      }
      case StepValue::kLogTimeBy: {
        // A zero multiplier gives 0 wherever the logarithm is finite: the
        // logarithm is taken only where the multiplier is not 0.
        const double* by = write.by->memptr();
        for (arma::uword i = 0; i < rows; ++i) {
          const double x = shifted_[i] + logDTimeOffset;
          // At x = 0 the logarithm is -Inf and below 0 it is NaN; either times 0 is NaN, so the
          // shortcut must give NaN there too. DTime 0 with w = -0.013 is such a case.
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

// Appends each w at which a shifted value meets a knot: value - w = knot gives w = value - knot,
// so age 40 adds 15, 5 and -5. The values are unsorted, repeat when rows are alike, and follow
// whatever `out` already holds.
void PreparedDesign::AppendKinks(std::vector<double>& out) const {
  if (kind_ == DesignKind::kRandomEffects || writes_.empty()) return;
  for (arma::uword i = 0; i < age_.n_elem; ++i)
    for (const double knot : kAgeKnots) out.push_back(age_[i] - knot);
  for (arma::uword i = 0; i < calendar_.n_elem; ++i)
    for (const double knot : kCalendarKnots) out.push_back(calendar_[i] - knot);
}

}  // namespace tarnwick
