// A design matrix prepared once for one person, then rewritten in place for
// each candidate time w.
#ifndef TARNWICK_DESIGN_PREPARED_DESIGN_H
#define TARNWICK_DESIGN_PREPARED_DESIGN_H

#include <RcppArmadillo.h>

#include <vector>

namespace tarnwick {

// The rebuild that a specification belongs to.
enum class DesignKind { kViralLoad, kCD4, kRandomEffects };

// Names are looked up, positions resolved and bounds-tested, the template and
// the data columns copied when it is built; Update(w) then makes the writes of
// the rebuild of its kind, in the same order and with the same values, in
// place and without allocating. Columns that a write reads before they are
// rewritten are restored from the template first.
class PreparedDesign {
 public:
  // Throws a std::exception for any pair that the rebuild would reject, and
  // for a non-finite value that would reach the matrix.
  PreparedDesign(DesignKind kind, const Rcpp::List& spec, const Rcpp::DataFrame& data);

  void Update(double w);

  // The design for the last w given to Update (the template before that).
  const arma::mat& Matrix() const { return dm_; }

  // Sorted columns that Update writes; every other column holds the template.
  const std::vector<arma::uword>& Rewritten() const { return rewritten_; }

  // The data's times since diagnosis (empty for a block without rows).
  const arma::vec& Times() const { return dTime_; }

  // Appends every w where Age - w or Calendar - w of a row reaches a knot.
  void AppendKinks(std::vector<double>& out) const;

 private:
  // What one write stores in its target columns.
  enum class Value { kTime, kLogTime, kAgeBasis, kCalendarBasis, kProduct, kTimeBy, kLogTimeBy };

  struct Write {
    Value value;
    std::vector<arma::uword> target;
    std::vector<arma::uword> group;  // kProduct: the columns multiplied
    arma::uword time;  // kProduct: the column multiplying them
    const arma::vec* multiplier;  // kTimeBy, kLogTimeBy: Consc or Consr
  };

  void AddWrite(Value value, const arma::uvec& target, const arma::uvec& group = arma::uvec(),
                const arma::uvec& time = arma::uvec(), const arma::vec* multiplier = nullptr);
  void Finish();
  // The columns rewritten and restored, and the finite test of the others.
  void ListColumns();
  void Store(const std::vector<arma::uword>& target, const double* values);

  DesignKind kind_;
  arma::mat template_;
  arma::mat dm_;
  arma::vec dTime_, age_, calendar_, consc_, consr_;
  bool ageConstant_ = false, calendarConstant_ = false;
  std::vector<Write> writes_;
  std::vector<arma::uword> restored_;
  std::vector<arma::uword> rewritten_;
  arma::vec shifted_;  // DTime + w
  arma::vec logShifted_;  // viral load: log(DTime + w + logDTimeOffset)
  arma::vec moved_;  // Age - w or Calendar - w
  arma::mat scratch_;  // a basis or a product, before it is stored
};

}  // namespace tarnwick

#endif
