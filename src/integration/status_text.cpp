// The status texts, in R's number formats.
#include "integration/status_text.h"

#include <cmath>
#include <cstdio>

namespace tarnwick {

std::string FormatNonFinite(double v) {
  if (std::isnan(v)) return "NaN";
  return v > 0 ? "Inf" : "-Inf";
}

std::string IntegrationStatus(double relError, double relTol, int errorCode) {
  std::string status;
  char buffer[128];
  if (errorCode > 0) {
    std::snprintf(buffer, sizeof buffer, "integration error code %d", errorCode);
    status = buffer;
  }
  // Negated so that a NaN relError, which fails every comparison, is reported too; an error equal
  // to relTol passes.
  if (!(relError <= relTol)) {
    std::snprintf(buffer, sizeof buffer, "relative error %.3g above relTol %.3g", relError,
                  relTol);
    // Both parts can apply: "integration error code 2; relative error 0.01 above relTol 1e-08".
    if (!status.empty()) status += "; ";
    status += buffer;
  }
  return status.empty() ? "ok" : status;
}

}  // namespace tarnwick
