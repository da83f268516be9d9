// Armadillo's texts, copied where its work is done without its objects.
#include "design/dependency_errors.h"

#include <sstream>
#include <stdexcept>

namespace tarnwick {
namespace detail {

void ThrowTooLarge() {
  throw std::logic_error(
      "Mat::init(): requested size is too large; suggest to enable ARMA_64BIT_WORD");
}

void CheckColumn(arma::uword column, arma::uword columns) {
  if (column >= columns) throw std::out_of_range("Mat::elem(): index out of bounds");
}

void CheckEachColSize(arma::uword rows, arma::uword columns) {
  if (columns == 1) return;
  std::ostringstream msg;
  msg << "each_col(): incompatible size; expected " << rows << "x1, got " << rows << 'x'
      << columns;
  throw std::logic_error(msg.str());
}

}  // namespace detail
}  // namespace tarnwick
