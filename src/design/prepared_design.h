// A design matrix prepared once for one person, then rewritten in place for
// each candidate time w.
#ifndef TARNWICK_DESIGN_PREPARED_DESIGN_H
#define TARNWICK_DESIGN_PREPARED_DESIGN_H

#include <RcppArmadillo.h>

#include <vector>

#include "design/design_table.h"

namespace tarnwick {

// Names are looked up, positions resolved and bounds-tested, the template and
// the data columns copied when it is built; Update(w) then makes the writes of
// its kind's table, in the same order and with the same values as the
// reference rebuild, in place and without allocating. Columns that a write
// reads before they are rewritten are restored from the template first.
class PreparedDesign {
 public:
  // Throws for any pair that the rebuild would reject: a missing name or a
  // value of the wrong type with the records' texts, a bad position, size or
  // non-finite value that would reach the matrix as std::invalid_argument
  // naming the record element.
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
  struct Write {
    detail::StepValue value;
    std::vector<arma::uword> target;
    std::vector<arma::uword> group;  // kProduct: the columns multiplied
    arma::uword time;  // kProduct: the column multiplying them
    const arma::vec* by;  // kTimeBy, kLogTimeBy: Consc or Consr
  };

  // The data column of that name.
  arma::vec& Data(const char* name);
  void AddWrite(const detail::Step& step, const std::vector<arma::uvec>& positions);
  // The positions of one element, bounds-tested, and their count tested.
  const arma::uvec& Checked(const std::vector<arma::uvec>& positions, const char* name,
                            arma::uword count) const;
  void Finish();
  // The columns rewritten and restored, and the finite test of the others.
  void ListColumns();
  void Store(const std::vector<arma::uword>& target, const double* values);

  const detail::DesignTable& table_;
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
