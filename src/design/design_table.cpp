// The viral-load, CD4 and random-effects rebuilds as tables.
#include "design/design_table.h"

#include <cstring>

namespace tarnwick {
namespace detail {

namespace {

using V = StepValue;

Step Write(StepValue value, const char* target, const char* by = nullptr) {
  return Step{value, target, nullptr, nullptr, by};
}

// The first steps, then the products of the gender, region, transmission
// and age groups with the column `time`, into the four targets in that order.
std::vector<Step> WithInteractions(std::vector<Step> steps, const char* time,
                                   std::vector<const char*> targets) {
  const char* groups[] = {"colsGender", "colsRegion", "colsTrans", "colsAge"};
  for (std::size_t i = 0; i < targets.size(); ++i)
    steps.push_back(Step{V::kProduct, targets[i], groups[i], time, nullptr});
  return steps;
}

std::vector<Step> Join(std::vector<Step> a, const std::vector<Step>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

const DesignTable& TableOf(DesignKind kind) {
  // The viral-load design: time, log time, age and calendar splines and the
  // time and log-time interactions.
  static const DesignTable vl{
      "vlSpec", "vlData", "viral-load",
      {"colsDTime", "colsGender", "colsRegion", "colsTrans", "colsAge", "colsLogDTime",
       "colsCalendar", "colsDTimeGender", "colsDTimeRegion", "colsDTimeTrans", "colsDTimeAge",
       "colsLogDTimeGender", "colsLogDTimeRegion", "colsLogDTimeTrans", "colsLogDTimeAge"},
      {"DTime", "Age", "Calendar"},
      Join(WithInteractions({Write(V::kTime, "colsDTime"), Write(V::kAgeBasis, "colsAge"),
                             Write(V::kLogTime, "colsLogDTime"),
                             Write(V::kCalendarBasis, "colsCalendar")},
                            "colsDTime",
                            {"colsDTimeGender", "colsDTimeRegion", "colsDTimeTrans",
                             "colsDTimeAge"}),
           WithInteractions({}, "colsLogDTime",
                            {"colsLogDTimeGender", "colsLogDTimeRegion", "colsLogDTimeTrans",
                             "colsLogDTimeAge"}))};
  // The CD4 design: time, age and calendar splines and time interactions;
  // unlike the viral-load design, the interactions are looked up before the
  // covariates.
  static const DesignTable cd4{
      "cd4Spec", "cd4Data", "CD4",
      {"colsDTime", "colsAge", "colsCalendar", "colsDTimeGender", "colsDTimeRegion",
       "colsDTimeTrans", "colsDTimeAge", "colsGender", "colsRegion", "colsTrans"},
      {"DTime", "Age", "Calendar"},
      WithInteractions({Write(V::kTime, "colsDTime"), Write(V::kAgeBasis, "colsAge"),
                        Write(V::kCalendarBasis, "colsCalendar")},
                       "colsDTime",
                       {"colsDTimeGender", "colsDTimeRegion", "colsDTimeTrans", "colsDTimeAge"})};
  // The random-effects design: time and log time scaled by the marker indicators.
  static const DesignTable re{"reSpec", "reData", "random-effects",
                              {"colsDTimeConsc", "colsDTimeConsr", "colsLogDTimeConsr"},
                              {"Consc", "Consr", "DTime"},
                              {Write(V::kTimeBy, "colsDTimeConsc", "Consc"),
                               Write(V::kTimeBy, "colsDTimeConsr", "Consr"),
                               Write(V::kLogTimeBy, "colsLogDTimeConsr", "Consr")}};
  switch (kind) {
    case DesignKind::kViralLoad:
      return vl;
    case DesignKind::kCD4:
      return cd4;
    case DesignKind::kRandomEffects:
      break;
  }
  return re;
}

std::size_t IndexOf(const std::vector<const char*>& names, const char* name) {
  std::size_t i = 0;
  while (i < names.size() && std::strcmp(names[i], name) != 0) ++i;
  return i;
}

}  // namespace detail
}  // namespace tarnwick
