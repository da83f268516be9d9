// Each design rebuild described once: the names it looks up, in order, and
// its writes. The reference rebuild and the prepared design both read it.
#ifndef TARNWICK_DESIGN_DESIGN_TABLE_H
#define TARNWICK_DESIGN_DESIGN_TABLE_H

#include <cstddef>
#include <vector>

namespace tarnwick {

// The rebuild that a spec list (cd4Spec, vlSpec, reSpec) belongs to.
enum class DesignKind { kViralLoad, kCD4, kRandomEffects };

namespace detail {

// What one write stores in its target columns.
enum class StepValue {
  kTime,           // DTime + w
  kLogTime,        // log(DTime + w + logDTimeOffset)
  kAgeBasis,       // spline basis of Age - w
  kCalendarBasis,  // spline basis of Calendar - w
  kProduct,        // the columns `group`, each times the column `time`
  kTimeBy,         // (DTime + w) times the data column `by`
  kLogTimeBy       // log(DTime + w + logDTimeOffset) times the data column `by`
};

// One write; target, group and time name position vectors of the spec
// list, by a data column; an unused name is nullptr.
struct Step {
  StepValue value;
  const char* target;
  const char* group;
  const char* time;
  const char* by;
};

struct DesignTable {
  const char* spec;   // the record names in messages: "cd4Spec", "cd4Data"
  const char* data;
  const char* label;  // "CD4", "viral-load" or "random-effects"
  // Looked up in this order (the first missing name is the one reported):
  // the position vectors, then the data columns.
  std::vector<const char*> positions;
  std::vector<const char*> columns;
  // Made in this order: later writes read the matrix as earlier ones left it.
  std::vector<Step> steps;
};

const DesignTable& TableOf(DesignKind kind);

// The index of `name` in `names` (names.size() when absent).
std::size_t IndexOf(const std::vector<const char*>& names, const char* name);

}  // namespace detail
}  // namespace tarnwick

#endif
