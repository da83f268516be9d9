// The texts of a summary's status.
#ifndef TARNWICK_INTEGRATION_STATUS_TEXT_H
#define TARNWICK_INTEGRATION_STATUS_TEXT_H

#include <string>

namespace tarnwick {

// R's format() of a value that is not finite.
std::string FormatNonFinite(double v);

// "ok", or what the integration's error code and relative error say.
std::string IntegrationStatus(double relError, double relTol, int errorCode);

}  // namespace tarnwick

#endif
