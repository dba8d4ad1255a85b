// SPDX-License-Identifier: Apache-2.0
// The thresholds behind the curves' exactness: each tau_k (or 1 - tau_k)
// the preparation works with is within kTauError (2^-72) of its value at
// 400 bits, over every kind and parameters from the smallest subnormal to
// the largest double; and the constant tables are what they claim.
#include <gtest/gtest.h>
#include <mpfr.h>
#include <tbb/parallel_for.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <vector>

#include "curve.h"
#include "curve_ln_table.h"

namespace lumbyte {
namespace {

constexpr int kBits = 400;

// The exact threshold, by the inverse formulas: tau, or 1 - tau where
// sigma is set, into r.
void Reference(std::uint32_t kind, double a_value, int k, bool sigma, mpfr_t r) {
  mpfr_t a, c, c1, u, v;
  mpfr_inits2(kBits, a, c, c1, u, v, (mpfr_ptr)0);
  mpfr_set_d(a, a_value, MPFR_RNDN);
  mpfr_set_ui(c, 2 * k - 1, MPFR_RNDN);
  mpfr_div_ui(c, c, 510, MPFR_RNDN);
  mpfr_ui_sub(c1, 1, c, MPFR_RNDN);
  switch (kind) {
    case kCurvePower:  // tau = e^(ln c / a); sigma = -expm1(ln c / a)
      mpfr_log(u, c, MPFR_RNDN);
      mpfr_div(u, u, a, MPFR_RNDN);
      if (sigma) {
        mpfr_expm1(r, u, MPFR_RNDN);
        mpfr_neg(r, r, MPFR_RNDN);
      } else {
        mpfr_exp(r, u, MPFR_RNDN);
      }
      break;
    case kCurveLog:  // tau = expm1(c log1p(a)) / a
      mpfr_log1p(u, a, MPFR_RNDN);
      mpfr_mul(u, u, c, MPFR_RNDN);
      mpfr_expm1(u, u, MPFR_RNDN);
      mpfr_div(r, u, a, MPFR_RNDN);
      if (sigma) mpfr_ui_sub(r, 1, r, MPFR_RNDN);
      break;
    case kCurveAsinh:  // tau = a sinh(c asinh(1/a))
      mpfr_ui_div(u, 1, a, MPFR_RNDN);
      mpfr_asinh(u, u, MPFR_RNDN);
      mpfr_mul(u, u, c, MPFR_RNDN);
      mpfr_sinh(u, u, MPFR_RNDN);
      mpfr_mul(r, u, a, MPFR_RNDN);
      if (sigma) mpfr_ui_sub(r, 1, r, MPFR_RNDN);
      break;
    case kCurveSinh: {  // tau = a asinh(c sinh(1/a))
      mpfr_ui_div(u, 1, a, MPFR_RNDN);
      if (mpfr_cmp_ui(u, 1000) < 0) {
        mpfr_sinh(u, u, MPFR_RNDN);
        mpfr_mul(u, u, c, MPFR_RNDN);
        mpfr_asinh(u, u, MPFR_RNDN);
        mpfr_mul(r, u, a, MPFR_RNDN);
        if (sigma) mpfr_ui_sub(r, 1, r, MPFR_RNDN);
      } else {
        // asinh(w) = ln(2w) + O(w^-2), 2w = c e^u (1 - e^-2u): sigma =
        // -a (ln c + log1p(-e^-2u)), the rest below 2^-1400 of it.
        mpfr_mul_si(v, u, -2, MPFR_RNDN);
        mpfr_exp(v, v, MPFR_RNDN);
        mpfr_neg(v, v, MPFR_RNDN);
        mpfr_log1p(v, v, MPFR_RNDN);
        mpfr_log(u, c, MPFR_RNDN);
        mpfr_add(u, u, v, MPFR_RNDN);
        mpfr_mul(r, u, a, MPFR_RNDN);
        mpfr_neg(r, r, MPFR_RNDN);
        if (!sigma) mpfr_ui_sub(r, 1, r, MPFR_RNDN);
      }
      break;
    }
    default:  // powerdist: tau = log1p(c (a - 1)) / ln a
      mpfr_sub_ui(u, a, 1, MPFR_RNDN);
      mpfr_mul(u, u, c, MPFR_RNDN);
      mpfr_log1p(u, u, MPFR_RNDN);
      mpfr_log(v, a, MPFR_RNDN);
      mpfr_div(r, u, v, MPFR_RNDN);
      if (sigma) mpfr_ui_sub(r, 1, r, MPFR_RNDN);
      break;
  }
  mpfr_clears(a, c, c1, u, v, (mpfr_ptr)0);
}

std::vector<double> Parameters(std::uint32_t kind) {
  std::vector<double> a;
  for (int e = -1074; e <= 1023; e += 37) a.push_back(std::ldexp(1.37, e));
  const double specials[] = {0x1p-1074, 1e-300, 1e-10, 0x1p-110, 0x1p-100, 0x1.1p-100, 0x1p-60, 0x1.1p-60,
                             0x1p-6, 0x1.01p-6, 0x1.fffp-7, 0.001, 0.02, 0.05, 0.1, 1.0 / 3, 0.25,
                             0.5, 0.7, 1 / 2.2, 2, 2.2, 3, 8, 10, 1000, 1e300, 1.79e308,
                             1 + 0x1p-52, 1 - 0x1p-53, 1.41, 0.71};
  for (double v : specials) a.push_back(v);
  if (kind != kCurvePowerDist) a.push_back(1);
  return a;
}

TEST(CurveThresholds, WithinTheirBoundOfTheExactValue) {
  mpfr_set_emax(mpfr_get_emax_max());
  mpfr_set_emin(mpfr_get_emin_min());
  for (std::uint32_t kind : {kCurvePower, kCurveLog, kCurveAsinh, kCurveSinh, kCurvePowerDist}) {
    const std::vector<double> params = Parameters(kind);
    std::atomic<int> wrong{0};
    tbb::parallel_for(std::size_t{0}, params.size(), [&](std::size_t i) {
      const double a = params[i];
      mpfr_t r, lib;
      mpfr_inits2(kBits, r, lib, (mpfr_ptr)0);
      for (int k = 1; k <= 255; ++k) {
        double hi, lo;
        int e;
        bool sigma;
        CurveThreshold(kind, a, k, &hi, &lo, &e, &sigma);
        Reference(kind, a, k, sigma, r);
        bool ok;
        if (hi == 0 || e < -2150) {
          ok = mpfr_zero_p(r) || mpfr_get_exp(r) < -2100;  // negligible both
        } else {
          mpfr_set_d(lib, hi, MPFR_RNDN);
          mpfr_add_d(lib, lib, lo, MPFR_RNDN);
          mpfr_mul_2si(lib, lib, e, MPFR_RNDN);
          mpfr_sub(lib, lib, r, MPFR_RNDN);
          mpfr_div(lib, lib, r, MPFR_RNDN);
          ok = mpfr_zero_p(lib) || mpfr_get_exp(lib) <= -72;  // |rel| < 2^-72
        }
        if (!ok && ++wrong <= 5) {
          mpfr_printf("kind %u a %a k %d sigma %d: %a + %a times 2^%d, reference %.30Re\n", kind, a,
                      k, static_cast<int>(sigma), hi, lo, e, r);
        }
      }
      mpfr_clears(r, lib, (mpfr_ptr)0);
    });
    EXPECT_EQ(wrong.load(), 0) << "kind " << kind;
  }
}

// The tables' pairs are the 400-bit values rounded twice.
TEST(CurveThresholds, ConstantTablesHoldTheirValues) {
  mpfr_t v, w;
  mpfr_inits2(kBits, v, w, (mpfr_ptr)0);
  const auto check = [&](double hi, double lo, const char* what, int i) {
    EXPECT_EQ(mpfr_get_d(v, MPFR_RNDN), hi) << what << " " << i;
    mpfr_sub_d(w, v, hi, MPFR_RNDN);
    EXPECT_EQ(mpfr_get_d(w, MPFR_RNDN), lo) << what << " " << i;
  };
  for (int k = 1; k <= 255; ++k) {
    mpfr_set_ui(v, 2 * k - 1, MPFR_RNDN);
    mpfr_div_ui(v, v, 510, MPFR_RNDN);
    mpfr_log(v, v, MPFR_RNDN);
    check(kLnHalfWay[k - 1][0], kLnHalfWay[k - 1][1], "ln((2k-1)/510), k =", k);
  }
  for (int j = 0; j < 64; ++j) {
    mpfr_set_si(v, j, MPFR_RNDN);
    mpfr_div_ui(v, v, 64, MPFR_RNDN);
    mpfr_exp2(v, v, MPFR_RNDN);
    check(kExp2Sixtyfourths[j][0], kExp2Sixtyfourths[j][1], "2^(j/64), j =", j);
  }
  mpfr_const_log2(v, MPFR_RNDN);
  mpfr_div_ui(v, v, 64, MPFR_RNDN);
  EXPECT_EQ(mpfr_get_d(v, MPFR_RNDN), kLn2By64[0]);
  mpfr_sub_d(v, v, kLn2By64[0], MPFR_RNDN);
  EXPECT_EQ(mpfr_get_d(v, MPFR_RNDN), kLn2By64[1]);
  mpfr_sub_d(v, v, kLn2By64[1], MPFR_RNDN);
  EXPECT_EQ(mpfr_get_d(v, MPFR_RNDN), kLn2By64[2]);
  mpfr_clears(v, w, (mpfr_ptr)0);
}

}  // namespace
}  // namespace lumbyte
