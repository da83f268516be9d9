// The seroconverter model's marginal likelihood and its gradient, person by
// person through the low-rank (Woodbury) structure of each covariance.
#include <RcppArmadillo.h>

#include "posterior/seroconverter_likelihood.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace tarnwick {
namespace {

const double kLog2Pi = std::log(2.0 * M_PI);
// relative change of a censored probability between orders that ends their growth (the engine's)
const double kTarget = 5e-8;

// Lower triangular q x q factor from par[at, at + q (q + 1) / 2), column by
// column, its diagonal on the log scale.
arma::mat LowerFactor(const arma::vec& par, arma::uword at, arma::uword q) {
  arma::mat l(q, q, arma::fill::zeros);
  for (arma::uword j = 0; j < q; ++j)
    for (arma::uword i = j; i < q; ++i) l(i, j) = i == j ? std::exp(par(at++)) : par(at++);
  return l;
}

// d/d par of the same entries from d/dL.
void FactorGradient(const arma::mat& dl, const arma::mat& l, arma::vec& g, arma::uword at) {
  for (arma::uword j = 0; j < l.n_cols; ++j)
    for (arma::uword i = j; i < l.n_rows; ++i) g(at++) = i == j ? dl(i, j) * l(i, j) : dl(i, j);
}

double LogSumExp(const arma::vec& v) {
  const double top = v.max();
  if (!std::isfinite(top)) return top;
  return top + std::log(arma::accu(arma::exp(v - top)));
}

}  // namespace

SeroconverterLikelihood::SeroconverterLikelihood(SeroconverterRows rows, arma::uword hermitePoints)
    : rows_(std::move(rows)), rule_(kTarget, hermitePoints) {
  const SeroconverterRows& r = rows_;
  const arma::uword n = r.y.n_elem;
  p_ = r.x.n_cols;
  q_ = r.z.n_cols;
  if (r.x.n_rows != n || r.z.n_rows != n || r.cd4.n_elem != n || r.censored.n_elem != n ||
      r.unitStart.n_elem < 2 || r.unitStart(r.unitStart.n_elem - 1) != n ||
      r.personStart.n_elem < 2 ||
      r.personStart(r.personStart.n_elem - 1) != r.unitStart.n_elem - 1 ||
      r.unitLogWeight.n_elem != r.unitStart.n_elem - 1 || q_ < 1 || p_ < 1)
    throw std::invalid_argument("the seroconverter rows have inconsistent sizes");
  persons_ = r.personStart.n_elem - 1;
  xt_ = r.x.t();
  zt_ = r.z.t();
  profilable_ = r.unitStart.n_elem - 1 == persons_ && !arma::any(r.censored);
  ratio_ = arma::any(r.cd4 == 1) && arma::any(r.cd4 == 0);
  starts_.assign(r.unitStart.n_elem - 1, CensoredMomentRule::Start());
  if (!profilable_) return;
  // per marker: Z'[Z X y] of each person and [X y]'[X y] of all
  const arma::uword w = q_ + p_ + 1;
  crossCd4_.zeros(q_, w, persons_);
  crossVl_.zeros(q_, w, persons_);
  totalCd4_.zeros(p_ + 1, p_ + 1);
  totalVl_.zeros(p_ + 1, p_ + 1);
  rowsCd4_.zeros(persons_);
  for (arma::uword i = 0; i < persons_; ++i) {
    const arma::uword a = r.unitStart(i), b = r.unitStart(i + 1);
    if (b == a) continue;
    const arma::mat all = arma::join_rows(r.z.rows(a, b - 1), r.x.rows(a, b - 1), r.y.subvec(a, b - 1));
    const arma::uvec isCd4 = r.cd4.subvec(a, b - 1);
    const arma::uvec c = arma::find(isCd4 == 1), v = arma::find(isCd4 == 0);
    rowsCd4_(i) = c.n_elem;
    if (c.n_elem) {
      const arma::mat part = all.rows(c);
      crossCd4_.slice(i) = part.cols(0, q_ - 1).t() * part;
      totalCd4_ += part.cols(q_, w - 1).t() * part.cols(q_, w - 1);
    }
    if (v.n_elem) {
      const arma::mat part = all.rows(v);
      crossVl_.slice(i) = part.cols(0, q_ - 1).t() * part;
      totalVl_ += part.cols(q_, w - 1).t() * part.cols(q_, w - 1);
    }
  }
}

ProfiledResult SeroconverterLikelihood::Profiled(const arma::vec& theta, bool reml,
                                                 bool gradient) const {
  if (!profilable_) throw std::invalid_argument("the profiled criterion needs point, uncensored data");
  const arma::uword q = q_, p = p_, nl = q * (q + 1) / 2;
  if (theta.n_elem != nl + (ratio_ ? 1 : 0)) throw std::invalid_argument("theta has the wrong length");
  const arma::mat l = LowerFactor(theta, 0, q);
  // one marker: its rows, CD4's or not, all have the profiled variance
  const double logRho = ratio_ ? theta(nl) : 0.0, rho = std::exp(logRho);
  const double n = rows_.y.n_elem;
  arma::cube root(q, q, persons_);  // C^-1 L', with C C' = I + L' S L
  arma::mat k(q * persons_, p + 1);
  double logDetW = 0;
  for (arma::uword i = 0; i < persons_; ++i) {
    const arma::mat b = crossCd4_.slice(i) / rho + crossVl_.slice(i);
    const arma::mat m = arma::eye(q, q) + l.t() * b.cols(0, q - 1) * l;
    arma::mat c;
    if (!arma::chol(c, m, "lower")) throw std::runtime_error("I + L'SL is not positive definite");
    logDetW += rowsCd4_(i) * logRho + 2 * arma::accu(arma::log(c.diag()));
    root.slice(i) = arma::solve(arma::trimatl(c), l.t());
    k.rows(q * i, q * i + q - 1) = root.slice(i) * b.cols(q, q + p);
  }
  // [X y]' W^-1 [X y] by Woodbury
  const arma::mat a = totalCd4_ / rho + totalVl_ - k.t() * k;
  const arma::mat h = a.submat(0, 0, p - 1, p - 1);
  arma::mat r;
  if (!arma::chol(r, h)) throw std::runtime_error("X' W^-1 X is not positive definite");
  ProfiledResult out;
  const arma::vec hy = a.col(p).head(p);
  out.beta = arma::solve(arma::trimatu(r), arma::solve(arma::trimatl(r.t()), hy));
  const double rwr = a(p, p) - arma::dot(out.beta, hy);
  const double df = reml ? n - p : n;
  out.sigma2 = rwr / df;
  const arma::mat rInv = arma::inv(arma::trimatu(r));
  out.hInverse = rInv * rInv.t();
  out.logLik = -0.5 * (df * (kLog2Pi + std::log(out.sigma2) + 1) + logDetW +
                       (reml ? 2 * arma::accu(arma::log(r.diag())) : 0));
  if (!gradient) return out;
  // d logLik = tr(gBar dGamma) + ..., with gBar = (sum -P + Q + v v' / s2) / 2
  arma::mat gBar(q, q, arma::fill::zeros);
  double traceCd4 = 0, residualCd4 = 0, remlCd4 = 0;
  const arma::vec& beta = out.beta;
  const arma::mat& hInv = out.hInverse;
  // the REML terms need T = Omega Z'D^-1 X and Z'D^-1 X times H^-1: one
  // product over all persons each
  arma::mat tAll, zxAll;
  if (reml) {
    tAll.set_size(q * persons_, p);
    zxAll.set_size(q * persons_, p);
  }
  for (arma::uword i = 0; i < persons_; ++i) {
    const arma::mat& bc = crossCd4_.slice(i);
    const arma::mat b = bc / rho + crossVl_.slice(i);
    const arma::mat s = b.cols(0, q - 1);
    const arma::mat omega = root.slice(i).t() * root.slice(i);  // L M^-1 L'
    const arma::vec t = b.col(q + p) - b.cols(q, q + p - 1) * beta;  // Z' D^-1 r
    const arma::vec sv = omega * t;
    const arma::vec v = t - s * sv;  // Z' W^-1 r
    gBar += v * v.t() / out.sigma2 - (s - s * omega * s);
    const arma::mat sc = bc.cols(0, q - 1);
    traceCd4 += rowsCd4_(i) / rho - arma::trace(omega * sc) / (rho * rho);
    residualCd4 += (arma::dot(sv, sc * sv) -
                    2 * arma::dot(sv, bc.col(q + p) - bc.cols(q, q + p - 1) * beta)) /
                   (rho * rho);
    if (reml) {
      zxAll.rows(q * i, q * i + q - 1) = b.cols(q, q + p - 1);
      tAll.rows(q * i, q * i + q - 1) = omega * b.cols(q, q + p - 1);
    }
  }
  if (reml) {
    const arma::mat jAll = tAll * hInv, zhAll = zxAll * hInv;
    for (arma::uword i = 0; i < persons_; ++i) {
      const arma::uword a0 = q * i, a1 = q * i + q - 1;
      const arma::mat& bc = crossCd4_.slice(i);
      const arma::mat s = bc.cols(0, q - 1) / rho + crossVl_.slice(i).cols(0, q - 1);
      const arma::mat j = jAll.rows(a0, a1);
      const arma::mat tt = tAll.rows(a0, a1);
      // Q = E H^-1 E', E = Z'W^-1 X = Z'D^-1 X - S T
      gBar += (zhAll.rows(a0, a1) - s * j) * (zxAll.rows(a0, a1) - s * tt).t();
      remlCd4 += (arma::accu((j * tt.t()) % bc.cols(0, q - 1)) -
                  2 * arma::accu(j % bc.cols(q, q + p - 1))) /
                 (rho * rho);
    }
  }
  arma::vec betaY(p + 1);
  betaY.head(p) = -beta;
  betaY(p) = 1;
  residualCd4 += arma::as_scalar(betaY.t() * totalCd4_ * betaY) / (rho * rho);
  if (reml) remlCd4 += arma::trace(hInv * totalCd4_.submat(0, 0, p - 1, p - 1)) / (rho * rho);
  gBar *= 0.5;
  out.gradient.set_size(theta.n_elem);
  FactorGradient(2 * gBar * l, l, out.gradient, 0);
  if (ratio_) {
    out.gradient(nl) = rho * (-0.5 * traceCd4 + 0.5 * remlCd4 + residualCd4 / (2 * out.sigma2));
  }
  return out;
}

void SeroconverterLikelihood::Unit(arma::uword u, const arma::vec& beta, const arma::mat& l,
                                   double s2cd4, double s2vl, bool gradient,
                                   UnitScore& out) const {
  const SeroconverterRows& r = rows_;
  const arma::uword q = q_, first = r.unitStart(u), last = r.unitStart(u + 1);
  arma::mat s(q, q, arma::fill::zeros);
  arma::vec t(q, arma::fill::zeros);
  arma::vec e(last - first);
  double quad = 0, logDet = 0;
  arma::uword observed = 0, censored = 0;
  for (arma::uword j = first; j < last; ++j) {
    e(j - first) = r.y(j) - arma::dot(xt_.col(j), beta);
    if (r.censored(j)) {
      ++censored;
      continue;
    }
    const double d = r.cd4(j) ? s2cd4 : s2vl;
    const arma::vec zj = zt_.col(j);
    s += zj * zj.t() / d;
    t += zj * (e(j - first) / d);
    quad += e(j - first) * e(j - first) / d;
    logDet += std::log(d);
    ++observed;
  }
  arma::mat c;
  if (!arma::chol(c, arma::eye(q, q) + l.t() * s * l, "lower"))
    throw std::runtime_error("I + L'SL is not positive definite");
  const arma::mat root = arma::solve(arma::trimatl(c), l.t());  // C^-1 L'
  const arma::vec w = root * t;
  out.logLik = -0.5 * (observed * kLog2Pi + logDet + 2 * arma::accu(arma::log(c.diag())) +
                       quad - arma::dot(w, w));
  // b = L v, v ~ N(0, I): v given the observed rows is N(mean, cov), cov =
  // (I + L'SL)^-1 well conditioned however near singular G is; the score of
  // L reads E[v v'] (taking it from E[b b'] through L^-1 would magnify its
  // rounding by L's conditioning)
  const arma::mat cInv = arma::inv(arma::trimatl(c));
  const arma::mat cov = cInv.t() * cInv;
  const arma::vec mean = cInv.t() * w;
  arma::vec ev = mean;
  arma::mat evv = cov + mean * mean.t();
  arma::vec lambda, lambdaA;  // E[lambda_j], E[lambda_j a_j] of the censored rows
  const double sdVl = std::sqrt(s2vl);
  if (censored) {
    // P(censored rows below their limits | observed) = E prod Phi(a_j(v))
    // over v | observed, with the moments of v given the censoring from the
    // same nodes: a censored row loads on v through z_j' L
    arma::mat zc(q, censored);
    arma::vec centre(censored);
    arma::uword at = 0;
    for (arma::uword j = first; j < last; ++j) {
      if (!r.censored(j)) continue;
      zc.col(at) = l.t() * zt_.col(j);
      centre(at) = (e(j - first) - arma::dot(zc.col(at), mean)) / sdVl;
      ++at;
    }
    zc /= sdVl;  // a_j = centre_j - zc_j' delta, delta = v - mean
    CensoredMoments& got = moments_;
    if (frozen_) {
      rule_.ComputeAt(centre, zc, cov, gradient, starts_[u], got);
    } else {
      rule_.Compute(centre, zc, cov, gradient, &starts_[u], got);
    }
    out.logLik += got.logP;
    if (gradient) {
      lambda = got.lambda;
      lambdaA = got.lambdaA;
      ev = mean + got.mean;
      evv = got.second + mean * got.mean.t() + got.mean * mean.t() + mean * mean.t();
    }
  }
  if (!gradient) return;
  out.beta.zeros(p_);
  out.s2cd4 = out.s2vl = 0;
  const arma::vec eb = l * ev;
  const arma::mat covPost = l * (evv - ev * ev.t()) * l.t();
  arma::uword at = 0;
  for (arma::uword j = first; j < last; ++j) {
    const arma::vec zj = zt_.col(j);
    if (r.censored(j)) {
      out.beta -= xt_.col(j) * (lambda(at) / sdVl);
      out.s2vl -= 0.5 * lambdaA(at);
      ++at;
      continue;
    }
    const double d = r.cd4(j) ? s2cd4 : s2vl;
    const double res = e(j - first) - arma::dot(zj, eb);
    out.beta += xt_.col(j) * (res / d);
    const double part = -0.5 + (res * res + arma::as_scalar(zj.t() * covPost * zj)) / (2 * d);
    (r.cd4(j) ? out.s2cd4 : out.s2vl) += part;
  }
  out.evv = std::move(evv);
}

double SeroconverterLikelihood::Full(const arma::vec& phi, arma::vec* gradient) const {
  const arma::uword p = p_, q = q_, nl = q * (q + 1) / 2;
  if (phi.n_elem != p + nl + 2) throw std::invalid_argument("phi has the wrong length");
  const arma::vec beta = phi.head(p);
  const arma::mat l = LowerFactor(phi, p, q);
  const double s2cd4 = std::exp(phi(p + nl)), s2vl = std::exp(phi(p + nl + 1));
  const bool want = gradient != nullptr;
  arma::vec gBeta(p, arma::fill::zeros);
  arma::mat evvSum(q, q, arma::fill::zeros);
  double gCd4 = 0, gVl = 0, total = 0;
  UnitScore one;
  std::vector<UnitScore> units;
  for (arma::uword i = 0; i < persons_; ++i) {
    const arma::uword u0 = rows_.personStart(i), u1 = rows_.personStart(i + 1);
    if (u1 - u0 == 1) {
      Unit(u0, beta, l, s2cd4, s2vl, want, one);
      total += one.logLik + rows_.unitLogWeight(u0);
      if (want) {
        gBeta += one.beta;
        gCd4 += one.s2cd4;
        gVl += one.s2vl;
        evvSum += one.evv;
      }
      continue;
    }
    // a window: the mixture over its nodes, the score weighted by each node's share
    units.resize(u1 - u0);
    arma::vec logs(u1 - u0);
    for (arma::uword u = u0; u < u1; ++u) {
      Unit(u, beta, l, s2cd4, s2vl, want, units[u - u0]);
      logs(u - u0) = units[u - u0].logLik + rows_.unitLogWeight(u);
    }
    const double person = LogSumExp(logs);
    total += person;
    if (!want) continue;
    const arma::vec share = arma::exp(logs - person);
    for (arma::uword k = 0; k < share.n_elem; ++k) {
      gBeta += share(k) * units[k].beta;
      gCd4 += share(k) * units[k].s2cd4;
      gVl += share(k) * units[k].s2vl;
      evvSum += share(k) * units[k].evv;
    }
  }
  if (want) {
    // d/dL of sum E[log N(b; 0, L L')] = L'^-1 (E[vv'] - n I), b = L v
    const arma::mat lInv = arma::inv(arma::trimatl(l));
    const arma::mat dl = lInv.t() * (evvSum - persons_ * arma::eye(q, q));
    gradient->set_size(phi.n_elem);
    gradient->head(p) = gBeta;
    FactorGradient(arma::trimatl(dl), l, *gradient, p);
    (*gradient)(p + nl) = gCd4;
    (*gradient)(p + nl + 1) = gVl;
  }
  return total;
}

double SeroconverterLikelihood::Freeze(const arma::vec& phi, arma::vec* gradient) {
  frozen_ = false;
  std::fill(starts_.begin(), starts_.end(), CensoredMomentRule::Start());
  const double value = Full(phi, gradient);
  frozen_ = true;
  return value;
}

}  // namespace tarnwick
