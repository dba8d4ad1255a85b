// SPDX-License-Identifier: Apache-2.0
// The tests' reference for the transfer curves: 255 f(t) evaluated forward
// in MPFR, by the formulas as written, and rounded half up. Near a half-way
// point (closer than 2^-(kBits - 40)) the value is taken to be the tie itself:
// the cases of these tests have exact ties there and no value that close
// otherwise.
#ifndef LUMBYTE_TESTS_CURVE_REFERENCE_H_
#define LUMBYTE_TESTS_CURVE_REFERENCE_H_

#include <mpfr.h>

#include <cmath>
#include <cstdint>

#include "libktlumbyte.h"

namespace lumbyte_test {

class CurveReference {
 public:
  static constexpr int kBits = 192;

  CurveReference(double low, double high, int kind, double a) : kind_(kind) {
    mpfr_inits2(kBits, t_, y_, u_, den_, one_, (mpfr_ptr)0);
    mpfr_inits2(4400, low_, wide_, span_, (mpfr_ptr)0);
    mpfr_set_d(low_, low, MPFR_RNDN);
    mpfr_set_d(span_, high, MPFR_RNDN);
    mpfr_sub(span_, span_, low_, MPFR_RNDN);  // exact at this width
    mpfr_init2(a_, 64);
    mpfr_set_d(a_, a, MPFR_RNDN);
    mpfr_set_ui(one_, 1, MPFR_RNDN);
    // The denominator f's formula divides by, at t = 1.
    switch (kind_) {
      case LUMBYTE_CURVE_LOG:
        mpfr_log1p(den_, a_, MPFR_RNDN);
        break;
      case LUMBYTE_CURVE_ASINH:
        mpfr_ui_div(den_, 1, a_, MPFR_RNDN);
        mpfr_asinh(den_, den_, MPFR_RNDN);
        break;
      case LUMBYTE_CURVE_SINH:  // 1 - e^(-2/a)
        mpfr_si_div(den_, -2, a_, MPFR_RNDN);
        mpfr_expm1(den_, den_, MPFR_RNDN);
        mpfr_neg(den_, den_, MPFR_RNDN);
        break;
      case LUMBYTE_CURVE_POWERDIST:
        mpfr_sub_ui(den_, a_, 1, MPFR_RNDN);
        break;
      default:
        mpfr_set_ui(den_, 1, MPFR_RNDN);
    }
  }
  ~CurveReference() {
    mpfr_clears(t_, y_, u_, den_, one_, low_, wide_, span_, a_, (mpfr_ptr)0);
  }
  CurveReference(const CurveReference&) = delete;
  CurveReference& operator=(const CurveReference&) = delete;

  // The exact byte of x.
  int Byte(double x) {
    if (std::isnan(x)) return 0;
    if (std::isinf(x)) {
      mpfr_set_si(t_, (x > 0) == (mpfr_sgn(span_) > 0) ? 1 : 0, MPFR_RNDN);
    } else {
      mpfr_set_d(wide_, x, MPFR_RNDN);
      mpfr_sub(wide_, wide_, low_, MPFR_RNDN);  // exact
      mpfr_div(t_, wide_, span_, MPFR_RNDN);
      if (mpfr_sgn(t_) < 0) mpfr_set_ui(t_, 0, MPFR_RNDN);
      if (mpfr_cmp_ui(t_, 1) > 0) mpfr_set_ui(t_, 1, MPFR_RNDN);
    }
    Curve();
    mpfr_mul_ui(y_, y_, 255, MPFR_RNDN);
    mpfr_add_d(y_, y_, 0.5, MPFR_RNDN);
    mpfr_round(u_, y_);
    mpfr_sub(t_, y_, u_, MPFR_RNDN);
    long byte;
    if (mpfr_zero_p(t_) || mpfr_get_exp(t_) < -(kBits - 40)) {
      byte = mpfr_get_si(u_, MPFR_RNDN);  // on the half-way point: up
    } else {
      mpfr_floor(u_, y_);
      byte = mpfr_get_si(u_, MPFR_RNDN);
    }
    return static_cast<int>(byte < 0 ? 0 : byte > 255 ? 255 : byte);
  }

 private:
  // y = f(t).
  void Curve() {
    if (mpfr_zero_p(t_)) {
      mpfr_set_ui(y_, 0, MPFR_RNDN);
      return;
    }
    switch (kind_) {
      case LUMBYTE_CURVE_POWER:
        mpfr_pow(y_, t_, a_, MPFR_RNDN);
        return;
      case LUMBYTE_CURVE_LOG:
        mpfr_mul(y_, t_, a_, MPFR_RNDN);
        mpfr_log1p(y_, y_, MPFR_RNDN);
        mpfr_div(y_, y_, den_, MPFR_RNDN);
        return;
      case LUMBYTE_CURVE_ASINH:
        mpfr_div(y_, t_, a_, MPFR_RNDN);
        mpfr_asinh(y_, y_, MPFR_RNDN);
        mpfr_div(y_, y_, den_, MPFR_RNDN);
        return;
      case LUMBYTE_CURVE_SINH:
        // sinh(t/a) / sinh(1/a) = e^((t-1)/a) (1 - e^(-2t/a)) / (1 - e^(-2/a)),
        // which stays in range where sinh(1/a) would not.
        mpfr_sub_ui(u_, t_, 1, MPFR_RNDN);
        mpfr_div(u_, u_, a_, MPFR_RNDN);
        mpfr_exp(u_, u_, MPFR_RNDN);
        mpfr_mul_si(y_, t_, -2, MPFR_RNDN);
        mpfr_div(y_, y_, a_, MPFR_RNDN);
        mpfr_expm1(y_, y_, MPFR_RNDN);
        mpfr_neg(y_, y_, MPFR_RNDN);
        mpfr_mul(y_, y_, u_, MPFR_RNDN);
        mpfr_div(y_, y_, den_, MPFR_RNDN);
        return;
      case LUMBYTE_CURVE_POWERDIST:
        mpfr_pow(y_, a_, t_, MPFR_RNDN);
        mpfr_sub_ui(y_, y_, 1, MPFR_RNDN);
        mpfr_div(y_, y_, den_, MPFR_RNDN);
        return;
      default:
        mpfr_set(y_, t_, MPFR_RNDN);
    }
  }

  int kind_;
  mpfr_t t_, y_, u_, den_, one_, low_, wide_, span_, a_;
};

}  // namespace lumbyte_test

#endif  // LUMBYTE_TESTS_CURVE_REFERENCE_H_
