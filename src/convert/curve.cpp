// SPDX-License-Identifier: Apache-2.0
// Preparing a transfer curve: the 255 steps, each decided exactly.
//
// Step k is where t(x) >= tau_k starts to hold. tau_k is computed, with its
// complement sigma_k = 1 - tau_k, in double-double arithmetic with a wide
// exponent (no C library function beyond frexp, ldexp, nearbyint and sqrt,
// which are exact or correctly rounded), to a relative error below
// kTauError. A source value x is then compared with tau_k in three tiers:
//  1. double-double: the sign of s (x - low) - tau |D| (or its complement),
//     with the error of the arithmetic and of tau bounded, which decides
//     nearly every comparison;
//  2. exactly, against both ends of tau's interval: every term is a product
//     of two doubles and a power of two, summed in a wide integer;
//  3. where x lies inside the interval, exactly against tau itself where
//     tau is rational (every such case: RationalForm): this is where ties
//     live. Otherwise the comparison is with the interval's middle.
#include "curve.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "curve_ln_table.h"
#include "window.h"

namespace lumbyte {
namespace {

// ---------------------------------------------------------------------------
// Double-double arithmetic (no fused multiply-add: the build forbids
// contraction, and products are split by Dekker's method).

struct DD {
  double hi, lo;
};

DD TwoSum(double a, double b) {
  const double s = a + b;
  const double bb = s - a;
  return {s, (a - (s - bb)) + (b - bb)};
}
DD QuickTwoSum(double a, double b) {
  const double s = a + b;
  return {s, b - (s - a)};
}
void Split(double a, double* h, double* l) {
  const double c = 134217729.0 * a;  // 2^27 + 1; |a| < 2^995
  *h = c - (c - a);
  *l = a - *h;
}
DD TwoProd(double a, double b) {
  const double p = a * b;
  double ah, al, bh, bl;
  Split(a, &ah, &al);
  Split(b, &bh, &bl);
  return {p, ((ah * bh - p) + ah * bl + al * bh) + al * bl};
}
DD Add(DD a, DD b) {
  DD s = TwoSum(a.hi, b.hi);
  const DD t = TwoSum(a.lo, b.lo);
  s.lo += t.hi;
  s = QuickTwoSum(s.hi, s.lo);
  s.lo += t.lo;
  return QuickTwoSum(s.hi, s.lo);
}
DD Neg(DD a) { return {-a.hi, -a.lo}; }
DD Sub(DD a, DD b) { return Add(a, Neg(b)); }
DD Mul(DD a, DD b) {
  DD p = TwoProd(a.hi, b.hi);
  p.lo += a.hi * b.lo + a.lo * b.hi;
  return QuickTwoSum(p.hi, p.lo);
}
DD MulD(DD a, double b) {
  DD p = TwoProd(a.hi, b);
  p.lo += a.lo * b;
  return QuickTwoSum(p.hi, p.lo);
}
DD Div(DD a, DD b) {
  const double q1 = a.hi / b.hi;
  DD r = Sub(a, MulD(b, q1));
  const double q2 = r.hi / b.hi;
  r = Sub(r, MulD(b, q2));
  const double q3 = r.hi / b.hi;
  return Add(QuickTwoSum(q1, q2), DD{q3, 0});
}
DD D(double v) { return {v, 0}; }

// ldexp and frexp, by the bits where the values are normal (the library
// calls them often enough here to matter), else the C library's.
double Ldexp(double x, int n) {
  std::uint64_t bits;
  std::memcpy(&bits, &x, 8);
  const int e = static_cast<int>((bits >> 52) & 0x7FF);
  if (e == 0 || e == 0x7FF || e + n < 1 || e + n > 0x7FE) return std::ldexp(x, n);
  bits = (bits & ~(std::uint64_t{0x7FF} << 52)) | (static_cast<std::uint64_t>(e + n) << 52);
  std::memcpy(&x, &bits, 8);
  return x;
}
double Frexp(double x, int* k) {
  std::uint64_t bits;
  std::memcpy(&bits, &x, 8);
  const int e = static_cast<int>((bits >> 52) & 0x7FF);
  if (e == 0 || e == 0x7FF) return std::frexp(x, k);
  *k = e - 1022;
  bits = (bits & ~(std::uint64_t{0x7FF} << 52)) | (std::uint64_t{1022} << 52);
  std::memcpy(&x, &bits, 8);
  return x;
}

// ---------------------------------------------------------------------------
// Wide-exponent double-double: (hi + lo) 2^e with 0.5 <= |hi| < 1, or 0.

struct X {
  double hi, lo;
  int e;
};

X Norm(DD d, int e) {
  if (d.hi == 0) return {0, 0, 0};
  for (int pass = 0; pass < 2; ++pass) {
    int k;
    Frexp(d.hi, &k);
    d.hi = Ldexp(d.hi, -k);
    d.lo = Ldexp(d.lo, -k);
    e += k;
    d = QuickTwoSum(d.hi, d.lo);
    if (std::fabs(d.hi) < 1 && std::fabs(d.hi) >= 0.5) break;
  }
  return {d.hi, d.lo, e};
}
X XD(double v) { return Norm(D(v), 0); }
X XD(DD v) { return Norm(v, 0); }
DD Mant(X x) { return {x.hi, x.lo}; }
bool IsZero(X x) { return x.hi == 0; }
// Only for values whose exponent fits a double.
DD ToDD(X x) { return {Ldexp(x.hi, x.e), Ldexp(x.lo, x.e)}; }
X Mul(X a, X b) {
  if (IsZero(a) || IsZero(b)) return {0, 0, 0};
  return Norm(Mul(Mant(a), Mant(b)), a.e + b.e);
}
X Div(X a, X b) {
  if (IsZero(a)) return {0, 0, 0};
  return Norm(Div(Mant(a), Mant(b)), a.e - b.e);
}
X Add(X a, X b) {
  if (IsZero(a)) return b;
  if (IsZero(b)) return a;
  if (a.e < b.e) {
    const X t = a;
    a = b;
    b = t;
  }
  const int shift = b.e - a.e;
  if (shift < -220) return a;
  return Norm(Add(Mant(a), DD{Ldexp(b.hi, shift), Ldexp(b.lo, shift)}), a.e);
}
X Neg(X a) { return {-a.hi, -a.lo, a.e}; }
X Sub(X a, X b) { return Add(a, Neg(b)); }
X Half(X a) { return {a.hi, a.lo, a.e - 1}; }
bool Positive(X a) { return a.hi > 0; }
// a < b for positive a, b.
bool Less(X a, X b) { return Positive(Sub(b, a)); }

constexpr DD kLn2 = {0x1.62e42fefa39efp-1, 0x1.abc9e3b39803fp-56};
constexpr DD kSixth = {0x1.5555555555555p-3, 0x1.5555555555555p-57};
constexpr DD kTwentyFourth = {0x1.5555555555555p-5, 0x1.5555555555555p-59};

// e^r - 1 for |r| <= ln2/128 (+ a little): the Taylor series, its first four
// terms in double-double and the rest, below 2^-44 of the sum, in double.
DD Expm1Small(DD r) {
  const double x = r.hi;
  double tail = 1 + x / 11;
  for (int n = 10; n >= 6; --n) tail = 1 + x / n * tail;
  tail *= x * x * x * x * x / 120;
  DD h = Add(kSixth, Mul(r, kTwentyFourth));
  h = Add(D(0.5), Mul(r, h));
  h = Add(D(1), Mul(r, h));
  return Add(Mul(r, h), D(tail));
}

// x = (64 k + j) ln2/64 + r with |r| <= ln2/128; e^x = 2^k 2^(j/64) e^r.
// The three parts of ln2/64 keep r exact to 2^-117 n.
struct Reduced {
  DD r;
  int j, k;
};
Reduced Reduce(DD x) {
  const double n = std::nearbyint(x.hi / kLn2By64[0]);
  DD r = Sub(x, TwoProd(n, kLn2By64[0]));
  r = Sub(r, TwoProd(n, kLn2By64[1]));
  r = Sub(r, D(n * kLn2By64[2]));
  const long ni = static_cast<long>(n);
  const long k = ni >= 0 ? ni / 64 : -((-ni + 63) / 64);
  return {r, static_cast<int>(ni - 64 * k), static_cast<int>(k)};
}

// e^x; |x| below 2^11.
X Exp(X x) {
  const Reduced red = Reduce(ToDD(x));
  const DD t = {kExp2Sixtyfourths[red.j][0], kExp2Sixtyfourths[red.j][1]};
  return Norm(Add(t, Mul(t, Expm1Small(red.r))), red.k);
}

// Whether e^x is below 2^-2900 (x negative): x <= -2048.
bool ExpOutOfRange(X x) { return x.e > 11; }

// e^x - 1, relatively accurate for small x.
X Expm1(X x) {
  if (IsZero(x)) return x;
  if (x.e < -60) return Add(x, Half(Mul(x, x)));
  if (x.e <= -7) {
    const DD xd = ToDD(x);
    if (std::fabs(xd.hi) < 0.0054) return XD(Expm1Small(xd));
  }
  return Sub(Exp(x), XD(1));
}

// ln(m) for m in [0.7, 1.42], given m - 1 exactly as mm1: one Newton step
// y += m e^-y - 1 from the double series 2 atanh((m - 1)/(m + 1)), good to
// a few units of 2^-53, which the step squares.
DD LnNearOne(DD m, DD mm1) {
  const double s = mm1.hi / (2 + mm1.hi);
  const double s2 = s * s;
  double series = 1.0 / 27;
  for (int n = 25; n >= 1; n -= 2) series = 1.0 / n + s2 * series;
  const X y = XD(2 * s * series);
  const X p = Expm1(Neg(y));
  return Add(ToDD(y), Add(mm1, Mul(m, ToDD(p))));
}

// ln(v) for v > 0.
X Log(X v) {
  DD m = Mant(v);
  int e = v.e;
  if (m.hi < 0.7071067811865476) {
    m = {m.hi * 2, m.lo * 2};
    --e;
  }
  const DD y = LnNearOne(m, Add(D(m.hi - 1), D(m.lo)));
  if (e == 0) return XD(y);
  return Add(XD(y), Mul(XD(static_cast<double>(e)), XD(kLn2)));
}

// ln(1 + z) for z > -1, relatively accurate for small z.
X Log1p(X z) {
  if (IsZero(z)) return z;
  if (z.e < -60) return Sub(z, Half(Mul(z, z)));
  if (z.e <= 0) {  // |z| < 1
    const DD zd = ToDD(z);
    if (zd.hi > -0.29 && zd.hi < 0.41) return XD(LnNearOne(Add(D(1), zd), zd));
  }
  return Log(Add(XD(1), z));
}

X Sqrt(X v) {
  DD m = Mant(v);
  int e = v.e;
  if (e % 2 != 0) {
    m = {m.hi * 2, m.lo * 2};
    --e;
  }
  const double s0 = std::sqrt(m.hi);
  const DD r = Sub(m, TwoProd(s0, s0));
  const DD s = Add(D(s0), D((r.hi + r.lo) / (2 * s0)));
  return Norm(s, e / 2);
}

X Sinh(X z) {  // z > 0
  if (z.e < -60) return z;
  if (z.e >= 6) return Half(Exp(z));  // z >= 32: e^-z below 2^-92 of it
  // (e^z - e^-z) / 2 with e^-z - 1 = -m / (1 + m), m = e^z - 1: no cancellation.
  const X m = Expm1(z);
  return Half(Add(m, Div(m, Add(XD(1), m))));
}

X Asinh(X w) {  // w > 0
  if (w.e < -60) return w;
  if (w.e > 60) return Add(XD(kLn2), Log(w));
  const X w2 = Mul(w, w);
  const X root = Sqrt(Add(w2, XD(1)));
  if (w.e <= 0) return Log1p(Add(w, Div(w2, Add(XD(1), root))));
  return Log(Add(w, root));
}

// ---------------------------------------------------------------------------
// Exact signs of sums of products of two doubles and a power of two, in a
// fixed-point integer from 2^-4300 up to 2^1588. The smallest bit a term
// here can have is 2^-1074 * 2^-1074 * 2^kNegligibleExponent; the largest
// term is below 2^1160 (a double times a double below 2^136, times 2^1).

constexpr int kLimbs = 92;
constexpr int kLsbExponent = -4300;

class WideSum {
 public:
  WideSum() { std::memset(limbs_, 0, sizeof limbs_); std::memset(neg_, 0, sizeof neg_); }

  // Adds p q 2^s, for s >= kNegligibleExponent.
  void Add(double p, double q, int s) {
    if (p == 0 || q == 0) return;
    int ep, eq;
    const double fp = std::frexp(p, &ep);
    const double fq = std::frexp(q, &eq);
    auto mp = static_cast<std::uint64_t>(std::ldexp(std::fabs(fp), 53));
    auto mq = static_cast<std::uint64_t>(std::ldexp(std::fabs(fq), 53));
    int shift = ep - 53 + eq - 53 + s - kLsbExponent;
    // Odd significands: a subnormal's carries trailing zeros below its
    // 2^-1074, which would otherwise reach below the integer's range.
    while ((mp & 1) == 0) mp >>= 1, ++shift;
    while ((mq & 1) == 0) mq >>= 1, ++shift;
    std::uint64_t* acc = ((p < 0) != (q < 0)) ? neg_ : limbs_;
    const std::uint64_t p1 = mp >> 32, p0 = mp & 0xFFFFFFFFu;
    const std::uint64_t q1 = mq >> 32, q0 = mq & 0xFFFFFFFFu;
    AddShifted(acc, p0 * q0, shift);
    AddShifted(acc, p0 * q1, shift + 32);
    AddShifted(acc, p1 * q0, shift + 32);
    AddShifted(acc, p1 * q1, shift + 64);
  }

  // -1, 0 or 1.
  int Sign() const {
    for (int i = kLimbs - 1; i >= 0; --i) {
      if (limbs_[i] != neg_[i]) return limbs_[i] > neg_[i] ? 1 : -1;
    }
    return 0;
  }

 private:
  static void AddShifted(std::uint64_t* acc, std::uint64_t v, int shift) {
    if (v == 0 || shift < 0) return;
    int i = shift / 64;
    const int b = shift % 64;
    std::uint64_t carry = 0;
    std::uint64_t parts[2] = {v << b, b == 0 ? 0 : v >> (64 - b)};
    for (int j = 0; j < 2 || carry != 0; ++j, ++i) {
      if (i >= kLimbs) return;  // beyond the range above: unreachable
      const std::uint64_t add = (j < 2 ? parts[j] : 0);
      const std::uint64_t s1 = acc[i] + add;
      const std::uint64_t c1 = s1 < add;
      const std::uint64_t s2 = s1 + carry;
      const std::uint64_t c2 = s2 < carry;
      acc[i] = s2;
      carry = c1 + c2;
    }
  }
  std::uint64_t limbs_[kLimbs];
  std::uint64_t neg_[kLimbs];
};

// ---------------------------------------------------------------------------
// Natural numbers of up to kBigLimbs 32-bit limbs, for the exact rational
// thresholds whose numbers outgrow products of two doubles. No allocation.

constexpr int kBigLimbs = 400;  // 12,800 bits; the largest use is below 9,000

struct Big {
  int n;  // limbs in use; limb[n - 1] != 0, or n == 0
  std::uint32_t limb[kBigLimbs];
};

// |d| = m 2^e with m odd, for d != 0.
void OddSignificand(double d, std::uint64_t* m, int* e) {
  const double f = std::frexp(d, e);
  *m = static_cast<std::uint64_t>(std::ldexp(std::fabs(f), 53));
  *e -= 53;
  while ((*m & 1) == 0) *m >>= 1, ++*e;
}

// *r = a, copying only the limbs in use.
void BigCopy(Big* r, const Big& a) {
  r->n = a.n;
  std::memcpy(r->limb, a.limb, sizeof(std::uint32_t) * static_cast<std::size_t>(a.n));
}

void BigSet(Big* r, std::uint64_t v) {
  r->n = 0;
  while (v != 0) r->limb[r->n++] = static_cast<std::uint32_t>(v), v >>= 32;
}

// r = a b; r may not be a or b. false if it would not fit.
bool BigMul(Big* r, const Big& a, const Big& b) {
  if (a.n + b.n > kBigLimbs) return false;
  std::memset(r->limb, 0, sizeof(std::uint32_t) * static_cast<std::size_t>(a.n + b.n));
  for (int i = 0; i < a.n; ++i) {
    std::uint64_t carry = 0;
    for (int j = 0; j < b.n; ++j) {
      const std::uint64_t t = std::uint64_t{a.limb[i]} * b.limb[j] + r->limb[i + j] + carry;
      r->limb[i + j] = static_cast<std::uint32_t>(t);
      carry = t >> 32;
    }
    r->limb[i + b.n] = static_cast<std::uint32_t>(carry);
  }
  r->n = a.n + b.n;
  while (r->n > 0 && r->limb[r->n - 1] == 0) --r->n;
  return true;
}

// r = v^e by squaring; false if it would not fit.
bool BigPow(Big* r, const Big& v, long e) {
  Big base, t;
  BigSet(r, 1);
  BigCopy(&base, v);
  while (e > 0) {
    if (e & 1) {
      if (!BigMul(&t, *r, base)) return false;
      BigCopy(r, t);
    }
    e >>= 1;
    if (e > 0) {
      if (!BigMul(&t, base, base)) return false;
      BigCopy(&base, t);
    }
  }
  return true;
}

// acc += v 2^shift; false if it would not fit.
bool BigAddShifted(Big* acc, const Big& v, int shift) {
  const int w = shift / 32, b = shift % 32;
  const int top = v.n + w + 2;
  if (top > kBigLimbs) return false;
  for (int i = acc->n; i < top; ++i) acc->limb[i] = 0;
  if (acc->n < top) acc->n = top;
  std::uint64_t carry = 0;
  for (int i = 0; i < v.n + 1 || carry != 0; ++i) {
    const std::uint64_t part =
        i < v.n ? (std::uint64_t{v.limb[i]} << b) & 0xFFFFFFFFu : 0;
    const std::uint64_t spill = (b != 0 && i > 0 && i - 1 < v.n) ? v.limb[i - 1] >> (32 - b) : 0;
    const std::uint64_t t = std::uint64_t{acc->limb[w + i]} + part + spill + carry;
    acc->limb[w + i] = static_cast<std::uint32_t>(t);
    carry = t >> 32;
  }
  while (acc->n > 0 && acc->limb[acc->n - 1] == 0) --acc->n;
  return true;
}

// The bit length of a.
long BigBits(const Big& a) {
  if (a.n == 0) return 0;
  long bits = 32L * (a.n - 1);
  for (std::uint32_t top = a.limb[a.n - 1]; top != 0; top >>= 1) ++bits;
  return bits;
}

int BigCmp(const Big& a, const Big& b) {
  if (a.n != b.n) return a.n > b.n ? 1 : -1;
  for (int i = a.n - 1; i >= 0; --i) {
    if (a.limb[i] != b.limb[i]) return a.limb[i] > b.limb[i] ? 1 : -1;
  }
  return 0;
}

// A term d B 2^s of an exact sum: d a double, B a natural number.
struct BigTerm {
  double d;
  const Big* b;
  int s;
};

// The sign of the sum of the terms, exactly; *ok false if a number would
// not fit.
int BigSign(const BigTerm* terms, int count, bool* ok) {
  Big pos, neg, m, prod;
  int low = 0;
  bool any = false;
  for (int i = 0; i < count; ++i) {
    if (terms[i].d == 0 || terms[i].b->n == 0) continue;
    std::uint64_t mm;
    int e;
    OddSignificand(terms[i].d, &mm, &e);
    const int exponent = e + terms[i].s;
    if (!any || exponent < low) low = exponent;
    any = true;
  }
  pos.n = neg.n = 0;
  *ok = true;
  for (int i = 0; i < count && any; ++i) {
    if (terms[i].d == 0 || terms[i].b->n == 0) continue;
    std::uint64_t mm;
    int e;
    OddSignificand(terms[i].d, &mm, &e);
    BigSet(&m, mm);
    if (!BigMul(&prod, m, *terms[i].b) ||
        !BigAddShifted(terms[i].d > 0 ? &pos : &neg, prod, e + terms[i].s - low)) {
      *ok = false;
      return 0;
    }
  }
  return BigCmp(pos, neg);
}

// The exponent of the last bit of a nonzero double's significand.
int Ulp(double v) {
  std::uint64_t m;
  int e;
  OddSignificand(v, &m, &e);
  return e;
}

// *r = the sum of the terms, which must be a natural number with every
// term's bits at or above 2^0; false otherwise.
bool BigValue(const BigTerm* terms, int count, Big* r) {
  Big m, prod, neg;
  r->n = neg.n = 0;
  for (int i = 0; i < count; ++i) {
    if (terms[i].d == 0 || terms[i].b->n == 0) continue;
    std::uint64_t mm;
    int e;
    OddSignificand(terms[i].d, &mm, &e);
    BigSet(&m, mm);
    const int shift = e + terms[i].s;
    if (shift < 0 || !BigMul(&prod, m, *terms[i].b) ||
        !BigAddShifted(terms[i].d > 0 ? r : &neg, prod, shift)) {
      return false;
    }
  }
  if (BigCmp(*r, neg) < 0) return false;
  // r -= neg
  std::int64_t borrow = 0;
  for (int i = 0; i < r->n; ++i) {
    std::int64_t v = std::int64_t{r->limb[i]} - (i < neg.n ? neg.limb[i] : 0) - borrow;
    borrow = v < 0;
    if (v < 0) v += std::int64_t{1} << 32;
    r->limb[i] = static_cast<std::uint32_t>(v);
  }
  while (r->n > 0 && r->limb[r->n - 1] == 0) --r->n;
  return true;
}

// ---------------------------------------------------------------------------
// The thresholds.

// A generous bound on the relative error of every tau and sigma below; the
// tests hold the values to it against 400-bit arithmetic.
constexpr double kTauError = 0x1p-72;
// Below this a threshold is smaller than any positive t can be
// (t's smallest positive value is 2^-1074 / 2^1025).
constexpr int kNegligibleExponent = -2150;

// m / 510 for an integer m below 2^10, to 2^-106: the remainder of the
// first quotient is exact.
X Over510(double m) {
  const double q1 = m / 510;
  const DD r = Sub(D(m), TwoProd(q1, 510));
  return XD(QuickTwoSum(q1, (r.hi + r.lo) / 510));
}

// What the thresholds of one curve share, worked out once.
struct CurveConstants {
  std::uint32_t kind;
  double a;
  X xa;
  X lambda;     // log: ln(1 + a); asinh: asinh(1/a); sinh: sinh(1/a);
                // powerdist: ln a
  X ratio;      // powerdist: (a - 1) / a
  X am1;        // powerdist: a - 1, exact
  double half;  // about f(1/2): at c above it, tau > 1/2 and sigma is the
                // better form (either is right)
  bool small;   // log: a below 2^-110 (the linear curve to 2^-110);
                // sinh: a <= 2^-6 (see Thresholds)
  // log: the q for which a + 1 = s^q exactly, s a double, among the q with
  // c = p/q for some byte (q = 510 / an odd divisor of 255), and the s.
  int roots;
  int root_q[8];
  double root_hi[8], root_lo[8];  // s, exactly
  // powerdist: a = R^v with v the largest (R rational): the steps whose
  // a^tau is a power R^u are rational, tau = u / v; tie_u[k] = u or 0.
  int pd_v;
  unsigned short pd_u[256];
};

// Whether b^e = v for natural numbers (v below 2^63).
bool IsPower(std::uint64_t b, int e, std::uint64_t v) {
  std::uint64_t p = 1;
  for (int i = 0; i < e; ++i) {
    if (b != 0 && p > v / b) return false;
    p *= b;
  }
  return p == v;
}

void FindLogRoots(CurveConstants* k) {
  const DD ap1 = TwoSum(k->a, 1);  // exact
  const int e = std::min(Ulp(ap1.hi), ap1.lo != 0 ? Ulp(ap1.lo) : Ulp(ap1.hi));
  Big one, target, root, power;
  BigSet(&one, 1);
  const BigTerm ap1_terms[2] = {{ap1.hi, &one, -e}, {ap1.lo, &one, -e}};
  if (!BigValue(ap1_terms, 2, &target)) return;
  for (int q : {2, 6, 10, 30, 34, 102, 170, 510}) {
    if (e % q != 0) continue;
    const int f = e / q;  // s's last bit is 2^f
    const X approx = Exp(Div(k->lambda, XD(static_cast<double>(q))));
    if (approx.e - f > 100) continue;
    const DD sd = Mant(approx);
    const double h = Ldexp(sd.hi, approx.e - f), l = Ldexp(sd.lo, approx.e - f);
    const double rh = std::nearbyint(h);
    const double rl = std::nearbyint((h - rh) + l);
    const DD s = QuickTwoSum(rh, rl);  // s 2^-f, an integer
    const BigTerm s_terms[2] = {{s.hi, &one, 0}, {s.lo, &one, 0}};
    if (!BigValue(s_terms, 2, &root)) continue;
    const long rb = BigBits(root), tb = BigBits(target);
    if (!((rb - 1) * q < tb && tb <= rb * q)) continue;  // S^q has another length
    if (!BigPow(&power, root, q) || BigCmp(power, target) != 0) continue;
    k->root_q[k->roots] = q;
    k->root_hi[k->roots] = Ldexp(s.hi, f);
    k->root_lo[k->roots++] = Ldexp(s.lo, f);
  }
}

void FindPowerDistTies(CurveConstants* k) {
  // a = M 2^E with M odd; a = R^v needs M = N^v and v | E.
  int e;
  const double f = std::frexp(k->a, &e);
  auto m = static_cast<std::uint64_t>(std::ldexp(f, 53));
  e -= 53;
  while ((m & 1) == 0) m >>= 1, ++e;
  k->pd_v = 0;
  if (m == 1) return;  // a power of two: R^u - 1 odd over a - 1 odd, never (2k - 1)/510
  const X ln_m = Log(XD(static_cast<double>(m)));
  int top = 1;  // N >= 3, so 3^v <= M
  for (double p = 9; p <= static_cast<double>(m); p *= 3) ++top;
  for (int v = top; v >= 2; --v) {
    if (e % v != 0) continue;
    const double guess = ToDD(Exp(Div(ln_m, XD(static_cast<double>(v))))).hi;
    const double base = std::nearbyint(guess);
    std::uint64_t n = 0;
    for (double b : {base - 1, base, base + 1}) {
      if (b >= 2 && IsPower(static_cast<std::uint64_t>(b), v, m)) n = static_cast<std::uint64_t>(b);
    }
    if (n == 0) continue;
    k->pd_v = v;
    const double r = std::ldexp(static_cast<double>(n), e / v);
    double ru = 1;
    for (int u = 1; u < v; ++u) {
      ru *= r;  // exact: N^u divides M
      // 510 (R^u - 1) = (2k - 1)(a - 1)?
      const double odd = std::nearbyint(510 * (ru - 1) / (k->a - 1));
      if (!(odd >= 1 && odd <= 509) || std::fmod(odd, 2) != 1) continue;
      WideSum sum;
      sum.Add(510, ru, 0);
      sum.Add(-510, 1, 0);
      sum.Add(-odd, k->a, 0);
      sum.Add(odd, 1, 0);
      if (sum.Sign() == 0) k->pd_u[static_cast<int>(odd + 1) / 2] = static_cast<unsigned short>(u);
    }
    return;
  }
}

CurveConstants ConstantsFor(std::uint32_t kind, double a) {
  CurveConstants k{};
  k.kind = kind;
  k.a = a;
  k.xa = XD(a);
  k.half = 0.5;
  switch (kind) {
    case kCurvePower: {
      const X z = Neg(Mul(k.xa, XD(kLn2)));
      k.half = ExpOutOfRange(z) ? 0 : ToDD(Exp(z)).hi;
      break;
    }
    case kCurveLog:
      k.small = a < 0x1p-110;
      if (!k.small) {
        k.lambda = a < 0x1p-100 ? k.xa : Log1p(k.xa);
        k.half = ToDD(Div(Log1p(Half(k.xa)), k.lambda)).hi;
        // Where a + 1 = s^q, s rational (so dyadic), the steps at c = p/q
        // are rational: ties (a = 3 at the middle byte). s has at most 66
        // bits (a >= 1: S^q - 1 = a has 53 bits, and 2-adically S^2 - 1
        // has at most log2 S + 2 factors 2; a < 1: s - 1 is about a/q and
        // ends where a + 1 does, divided by q), so the double-double root,
        // good to 2^-100, rounded to s's last bit, finds it; it is then
        // checked exactly.
        FindLogRoots(&k);
      }
      break;
    case kCurveAsinh:
      k.lambda = a < 0x1p-60 ? Sub(XD(kLn2), Log(k.xa)) : Asinh(Div(XD(1), k.xa));
      break;
    case kCurveSinh:
      k.small = a <= 0x1p-6;
      if (!k.small) k.lambda = Sinh(Div(XD(1), k.xa));
      break;
    case kCurvePowerDist:
      FindPowerDistTies(&k);
      k.am1 = XD(TwoSum(a, -1));  // exact
      k.lambda = (a > 0.7 && a < 1.42) ? Log1p(k.am1) : Log(k.xa);
      k.ratio = Div(k.am1, k.xa);
      k.half = 1 / (std::sqrt(a) + 1);  // (a^(1/2) - 1) / (a - 1)
      break;
    default:
      break;
  }
  return k;
}

// tau_k = f^-1(c) with c = (2k - 1) / 510, or sigma_k = 1 - tau_k, whichever
// is smaller (about): sets *sigma_form for the latter.
X ThresholdValue(const CurveConstants& k, int step, bool* sigma_form) {
  const X c = Over510(2.0 * step - 1);
  const X c1 = Over510(511.0 - 2 * step);  // 1 - c
  const X ln_c = XD(DD{kLnHalfWay[step - 1][0], kLnHalfWay[step - 1][1]});
  const bool upper = (2.0 * step - 1) / 510 > k.half;
  *sigma_form = upper;
  switch (k.kind) {
    case kCurvePower: {  // t^a = c
      const X z = Div(ln_c, k.xa);
      if (ExpOutOfRange(z)) {  // tau below 2^-2900
        *sigma_form = false;
        return {0, 0, 0};
      }
      return upper ? Neg(Expm1(z)) : Exp(z);
    }
    case kCurveLog:  // ln(a t + 1) = c ln(a + 1)
      if (k.small) return upper ? c1 : c;
      // tau = (e^(c lambda) - 1) / a, sigma = -(1 + a)(e^(-(1-c) lambda) - 1) / a
      if (!upper) return Div(Expm1(Mul(c, k.lambda)), k.xa);
      return Neg(Div(Mul(Add(XD(1), k.xa), Expm1(Neg(Mul(c1, k.lambda)))), k.xa));
    case kCurveAsinh: {  // asinh(t / a) = c asinh(1 / a): tau = a sinh(c A)
      const X tau = Mul(k.xa, Sinh(Mul(c, k.lambda)));
      const X sigma = Sub(XD(1), tau);
      *sigma_form = Less(sigma, tau);
      return *sigma_form ? sigma : tau;
    }
    case kCurveSinh: {  // sinh(t / a) = c sinh(1 / a): tau = a asinh(c S)
      if (k.small) {
        // tau = 1 + a (ln c + d) with |d| below 2^-150 of |ln c| for
        // 1/a >= 64 (d gathers e^(-2/a) and 1/(c sinh(1/a))^2 terms).
        *sigma_form = true;
        return Neg(Mul(k.xa, ln_c));
      }
      const X tau = Mul(k.xa, Asinh(Mul(c, k.lambda)));
      const X sigma = Sub(XD(1), tau);
      *sigma_form = Less(sigma, tau);
      return *sigma_form ? sigma : tau;
    }
    case kCurvePowerDist:  // a^t = 1 + c (a - 1)
      // tau = ln(1 + c (a - 1)) / ln a; sigma = -ln(1 - (1 - c)(a - 1)/a) / ln a
      if (!upper) return Div(Log1p(Mul(c, k.am1)), k.lambda);
      return Neg(Div(Log1p(Neg(Mul(c1, k.ratio))), k.lambda));
    default:  // linear
      return upper ? c1 : c;
  }
}

// ---------------------------------------------------------------------------
// One step's comparison.

struct Threshold {
  bool use_sigma;   // compare 1 - t with sigma instead of t with tau
  bool negligible;  // the value is below every positive t (and 1 - t)
  X value;          // tau or sigma
  // tau exactly as num / den (both exact doubles, or parts of them) where
  // it is rational: sign(den (x - low) - num D).
  bool rational;
  double den, den2, num, num2;  // (num + num2) / (den + den2), or as below
  // power a = 2^-j: tau = n^P / (o^P 2^P), P = 2^j (pow_p 0: not this form);
  // log with a root s = s_hi + s_lo that is no double, or a + 1 no double:
  // tau = (s^p - 1) / a (log_p 0: not this form).
  int pow_n, pow_o, pow_p;
  double s_hi, s_lo;
  int log_p;
};

struct Window {
  double low, high, a;
  double g;  // the sign of high - low
};

// sign(g (x - low) - v g (high - low)) with v = (hi + lo) 2^e, exactly: the
// tau form's comparison; the sigma form is sign(v g (high - low) - g (high - x)).
int ExactSign(const Window& w, double x, double hi, double lo, int e, bool sigma) {
  WideSum sum;
  const double g = w.g;
  if (!sigma) {
    sum.Add(g, x, 0);
    sum.Add(-g, w.low, 0);
    sum.Add(-g * hi, w.high, e);
    sum.Add(-g * lo, w.high, e);
    sum.Add(g * hi, w.low, e);
    sum.Add(g * lo, w.low, e);
  } else {
    sum.Add(g * hi, w.high, e);
    sum.Add(g * lo, w.high, e);
    sum.Add(-g * hi, w.low, e);
    sum.Add(-g * lo, w.low, e);
    sum.Add(-g, w.high, 0);
    sum.Add(g, x, 0);
  }
  return sum.Sign();
}

// Whether t(x) >= tau exactly, for finite x, where tau is rational.
bool RationalAtLeast(const Window& w, const Threshold& th, double x, bool* decided) {
  *decided = true;
  const double g = w.g;
  if (th.pow_p != 0) {
    // o^P 2^P (x - low) >= n^P (high - low), times g.
    Big num, den, n, o;
    BigSet(&n, static_cast<std::uint64_t>(th.pow_n));
    BigSet(&o, static_cast<std::uint64_t>(th.pow_o));
    bool ok = BigPow(&num, n, th.pow_p) && BigPow(&den, o, th.pow_p);
    const BigTerm terms[4] = {{g * x, &den, th.pow_p}, {-g * w.low, &den, th.pow_p},
                              {-g * w.high, &num, 0}, {g * w.low, &num, 0}};
    const int sign = ok ? BigSign(terms, 4, &ok) : 0;
    if (ok) return sign >= 0;
  }
  if (th.log_p != 0) {
    // a (x - low) >= (s^p - 1)(high - low), times g, with s = S 2^f for
    // an integer S.
    Big big_s, sp, one, am;
    const int f = std::min(Ulp(th.s_hi), th.s_lo != 0 ? Ulp(th.s_lo) : Ulp(th.s_hi));
    const BigTerm s_terms[2] = {{th.s_hi, &one, -f}, {th.s_lo, &one, -f}};
    BigSet(&one, 1);
    bool ok = BigValue(s_terms, 2, &big_s);
    ok = ok && BigPow(&sp, big_s, th.log_p);
    const long fp = static_cast<long>(f) * th.log_p;  // s^p = S^p 2^fp
    std::uint64_t ma;
    int ea;
    OddSignificand(w.a, &ma, &ea);
    BigSet(&am, ma);
    if (ok && fp > -20000 && fp < 20000) {
      const int e = static_cast<int>(fp);
      const BigTerm terms[6] = {{g * x, &am, ea},      {-g * w.low, &am, ea},
                                {-g * w.high, &sp, e}, {g * w.high, &one, 0},
                                {g * w.low, &sp, e},   {-g * w.low, &one, 0}};
      const int sign = BigSign(terms, 6, &ok);
      if (ok) return sign >= 0;
    }
  }
  if (th.pow_p != 0 || th.log_p != 0) {
    *decided = false;  // beyond the numbers' room: not reached
    return false;
  }
  WideSum sum;
  sum.Add(g * th.den, x, 0);
  sum.Add(-g * th.den, w.low, 0);
  sum.Add(g * th.den2, x, 0);
  sum.Add(-g * th.den2, w.low, 0);
  sum.Add(-g * th.num, w.high, 0);
  sum.Add(-g * th.num2, w.high, 0);
  sum.Add(g * th.num, w.low, 0);
  sum.Add(g * th.num2, w.low, 0);
  return sum.Sign() >= 0;
}

// Whether t(x) >= tau_k, x any source value but NaN.
bool AtLeast(const Window& w, const Threshold& th, double x) {
  if (std::isinf(x)) return (x > 0) == (w.g > 0);  // t clamped to 1, else 0
  if (th.negligible) {
    // tau below every positive t: t > 0; sigma so: t == 1.
    return th.use_sigma ? (w.g > 0 ? x >= w.high : x <= w.high)
                        : (w.g > 0 ? x > w.low : x < w.low);
  }
  const X& v = th.value;
  // 1. Double-double, scaled down where the products could overflow.
  const double big = std::fmax(std::fabs(x), std::fmax(std::fabs(w.low), std::fabs(w.high)));
  if (v.e > -900) {
    const double f = big > 0x1p990 ? 0x1p-64 : 1.0;
    const double xs = x * f, ls = w.low * f, hs = w.high * f;
    const DD d = w.g > 0 ? TwoSum(hs, -ls) : TwoSum(ls, -hs);  // |D|
    const DD u = th.use_sigma ? (w.g > 0 ? TwoSum(hs, -xs) : TwoSum(xs, -hs))
                              : (w.g > 0 ? TwoSum(xs, -ls) : TwoSum(ls, -xs));
    const DD vd = {Ldexp(v.hi, v.e), Ldexp(v.lo, v.e)};
    const DD p = Mul(vd, d);
    const DD diff = Sub(u, p);
    const double bound = std::fabs(p.hi) * (2 * kTauError + 0x1p-98) + 0x1p-1040;
    // tau form: t >= tau iff u >= p; sigma form: t >= tau iff u <= p.
    if (diff.hi > bound) return !th.use_sigma;
    if (diff.hi < -bound) return th.use_sigma;
  }
  if (th.rational) {
    bool decided;
    const bool at_least = RationalAtLeast(w, th, x, &decided);
    if (decided) return at_least;
  }
  // 2. Exactly, against both ends of the interval.
  const double delta = std::fabs(v.hi) * kTauError * 2;
  const int sign_low = ExactSign(w, x, v.hi, v.lo - delta, v.e, th.use_sigma);
  const int sign_high = ExactSign(w, x, v.hi, v.lo + delta, v.e, th.use_sigma);
  if (!th.use_sigma) {
    if (sign_high >= 0) return true;   // t >= the top of tau's interval
    if (sign_low < 0) return false;
  } else {
    // sign is of sigma D - (1 - t) D: >= 0 means 1 - t <= sigma.
    if (sign_low >= 0) return true;
    if (sign_high < 0) return false;
  }
  // 3. Inside the interval, tau irrational: the middle decides.
  return ExactSign(w, x, v.hi, v.lo, v.e, th.use_sigma) >= 0;
}

// ---------------------------------------------------------------------------
// Source values as ordered indices 0..N-1 (NaN left out).

double HalfValue(std::uint16_t bits) {
  const int exponent = (bits >> 10) & 0x1F;
  const int fraction = bits & 0x3FF;
  double v;
  if (exponent == 0x1F) {
    v = fraction == 0 ? HUGE_VAL : std::nan("");
  } else if (exponent == 0) {
    v = Ldexp(fraction, -24);
  } else {
    v = Ldexp(fraction + 1024, exponent - 25);
  }
  return (bits & 0x8000) ? -v : v;
}

struct Space {
  std::uint32_t source;
  std::uint64_t n;
};

double ValueAt(const Space& s, std::uint64_t i) {
  switch (s.source) {
    case kCurveUint16:
      return static_cast<double>(i);
    case kCurveInt16:
      return static_cast<double>(i) - 32768;
    case kCurveReal16:
      return i <= 0x7C00 ? HalfValue(static_cast<std::uint16_t>(0x8000 | (0x7C00 - i)))
                         : HalfValue(static_cast<std::uint16_t>(i - 0x7C01));
    case kCurveReal32: {
      const std::uint32_t bits = i < 0x7F800001u
                                     ? 0x80000000u | (0x7F800000u - static_cast<std::uint32_t>(i))
                                     : static_cast<std::uint32_t>(i - 0x7F800001u);
      float f;
      std::memcpy(&f, &bits, 4);
      return f;
    }
    default: {
      const std::uint64_t top = 0x7FF0000000000000ULL;
      const std::uint64_t bits = i <= top ? 0x8000000000000000ULL | (top - i) : i - top - 1;
      double d;
      std::memcpy(&d, &bits, 8);
      return d;
    }
  }
}

// An index whose value is near v (any, for a first guess).
std::uint64_t IndexNear(const Space& s, double v) {
  switch (s.source) {
    case kCurveUint16:
    case kCurveInt16: {
      const double lo = s.source == kCurveUint16 ? 0 : -32768;
      const double r = v - lo;
      if (!(r > 0)) return 0;
      if (r >= 65535) return 65535;
      return static_cast<std::uint64_t>(r);
    }
    case kCurveReal16: {
      std::uint64_t lo = 0, hi = s.n - 1;  // last index with value <= v
      while (lo < hi) {
        const std::uint64_t mid = lo + (hi - lo + 1) / 2;
        if (ValueAt(s, mid) <= v) lo = mid; else hi = mid - 1;
      }
      return lo;
    }
    case kCurveReal32: {
      const float f = static_cast<float>(v);
      std::uint32_t bits;
      std::memcpy(&bits, &f, 4);
      return (bits & 0x80000000u) ? 0x7F800000u - (bits & 0x7FFFFFFFu)
                                  : std::uint64_t{bits} + 0x7F800001u;
    }
    default: {
      std::uint64_t bits;
      std::memcpy(&bits, &v, 8);
      const std::uint64_t top = 0x7FF0000000000000ULL;
      return (bits >> 63) ? top - (bits & 0x7FFFFFFFFFFFFFFFULL) : bits + top + 1;
    }
  }
}

// The least index in [0, n] at which r holds (n if none), r monotone
// false -> true, starting the search near `guess`.
template <typename R>
std::uint64_t FirstTrue(std::uint64_t n, std::uint64_t guess, const R& r) {
  std::uint64_t lo, hi;  // r false below lo (or lo == 0), true at hi (or hi == n)
  if (guess >= n) guess = n - 1;
  if (r(guess)) {
    hi = guess;
    std::uint64_t step = 1;
    for (;;) {
      if (hi == 0) return 0;
      const std::uint64_t probe = hi > step ? hi - step : 0;
      if (!r(probe)) { lo = probe + 1; break; }
      hi = probe;
      if (step < (std::uint64_t{1} << 62)) step *= 2;
    }
  } else {
    lo = guess + 1;
    std::uint64_t step = 1;
    for (;;) {
      if (lo >= n) return n;
      const std::uint64_t probe = n - lo > step ? lo + step - 1 : n - 1;
      if (r(probe)) { hi = probe; break; }
      lo = probe + 1;
      if (step < (std::uint64_t{1} << 62)) step *= 2;
    }
  }
  while (lo < hi) {  // r(lo - 1) false, r(hi) true
    const std::uint64_t mid = lo + (hi - lo) / 2;
    if (r(mid)) hi = mid; else lo = mid + 1;
  }
  return hi;
}

bool ValidParameter(std::uint32_t kind, double a) {
  if (kind == kCurveLinear) return true;
  if (!(std::isfinite(a) && a > 0)) return false;
  return kind != kCurvePowerDist || a != 1;
}

// The rational forms of tau_k, where there is one. t is a rational number
// (a quotient of differences of doubles), so only a rational tau_k can be
// hit exactly; c = (2k - 1)/510 = p/q in lowest terms has q even. The
// curves' rational tau_k, for 0 < t < 1:
//  - power t^a = c, a = M 2^E (M odd): tau = c^(1/a) is rational only for
//    M = 1 and E <= 0 (the denominator of c is square-free), a = 2^-j:
//    tau = c^(2^j);
//  - log: a t + 1 = (a + 1)^c, rational exactly when a + 1 = s^q with s
//    rational (dyadic, as a + 1 is): tau = (s^p - 1)/a;
//  - powerdist: a^t = 1 + c (a - 1), rational only if a^t is: a = R^v with
//    v largest, t = u/v and 1 + c (a - 1) = R^u (a = 25: t = 1/2, c = 1/6);
//  - sinh: sinh(t/a) = c sinh(1/a) would make e^(t/a), e^(-t/a), e^(1/a),
//    e^(-1/a) (distinct exponents) linearly dependent over the rationals,
//    which Lindemann-Weierstrass rules out: never;
//  - asinh: asinh(t/a) = c asinh(1/a) means v^q = u^p for u = 1/a +
//    sqrt(1/a^2 + 1), v = t/a + sqrt(t^2/a^2 + 1). If u is irrational it
//    has norm u u' = -1 in Q(sqrt d); v^q = u^p is then irrational, so v is
//    in the same field, and as its multiplicative group is {+-1} times a
//    free abelian group, u = +-z^q for some z there: norm -1 = N(z)^q, no
//    rational number for even q. If u is rational, so is v (else v^(2q) =
//    +-1), and u = r^q with r rational: a = 2 r^q / (r^(2q) - 1) with
//    r = m/n needs m^(2q) - n^(2q) = (m^q - n^q)(m^q + n^q) to be a power
//    of two, so m, n odd and m^q + n^q, 2 mod 8, is 2: r = 1, never.
void RationalForm(const CurveConstants& constants, int k, Threshold* th) {
  const std::uint32_t kind = constants.kind;
  const double a = constants.a;
  const double m = 2.0 * k - 1;
  th->rational = false;
  th->num2 = 0;
  th->den2 = 0;
  th->pow_p = 0;
  th->log_p = 0;
  int exponent;
  const bool power_of_two = std::frexp(a, &exponent) == 0.5;
  if (kind == kCurveLinear || (kind == kCurvePower && a == 1)) {
    th->rational = true, th->den = 510, th->num = m;
  } else if (kind == kCurvePower && a == 0.5) {
    th->rational = true, th->den = 510.0 * 510, th->num = m * m;
  } else if (kind == kCurvePower && a == 0.25) {
    th->rational = true, th->den = 510.0 * 510 * 510 * 510, th->num = m * m * m * m;
  } else if (kind == kCurvePower && a == 0.125) {
    // c^8: 72-bit integers, each the exact sum of two doubles.
    const DD den = TwoProd(510.0 * 510 * 510 * 510, 510.0 * 510 * 510 * 510);
    const DD num = TwoProd(m * m * m * m, m * m * m * m);
    th->rational = true, th->den = den.hi, th->den2 = den.lo, th->num = num.hi, th->num2 = num.lo;
  } else if (kind == kCurvePower && power_of_two && a < 0.125) {
    // a = 2^-j: tau = c^P, P = 2^j, c = n / (2 o) in lowest terms. A t
    // equal to it needs o^P to divide the odd part of high - low (below
    // 2^2100), so past that none is, and the numbers are not formed.
    const int j = 1 - exponent;
    const int odd = static_cast<int>(m);
    int g = 255, r = odd;  // g = gcd(odd, 255)
    while (r != 0) {
      const int next = g % r;
      g = r;
      r = next;
    }
    const int o = 255 / g;
    // log2 o, from above, for o = 3, 5, 15, 17, 51, 85, 255
    const double bits = o == 1 ? 0 : o == 3 ? 1.59 : o == 5 ? 2.33 : o <= 17 ? 4.09 : o == 51 ? 5.68 : 8;
    if (j <= 12 && bits * std::ldexp(1.0, j) <= 2110) {
      th->rational = true, th->pow_n = odd / g, th->pow_o = o, th->pow_p = 1 << j;
    }
  } else if (kind == kCurveLog) {
    // c = p/q with a + 1 = s^q: a t + 1 = s^p, so tau = (s^p - 1) / a.
    for (int i = 0; i < constants.roots; ++i) {
      const int q = constants.root_q[i];
      if ((2 * k - 1) * q % 510 != 0) continue;
      th->rational = true;
      th->log_p = (2 * k - 1) * q / 510;
      th->s_hi = constants.root_hi[i];
      th->s_lo = constants.root_lo[i];
      return;
    }
  } else if (kind == kCurvePowerDist && constants.pd_u[k] != 0) {
    // a^tau = R^u with a = R^v: tau = u / v.
    th->rational = true, th->den = constants.pd_v, th->num = constants.pd_u[k];
  }
}

}  // namespace

void CurveThreshold(std::uint32_t kind, double a, int k, double* hi, double* lo, int* e,
                    bool* sigma_form) {
  const X v = ThresholdValue(ConstantsFor(kind, a), k, sigma_form);
  *hi = v.hi;
  *lo = v.lo;
  *e = v.e;
}

bool PrepareCurve(CurveData* curve, std::uint32_t source, double low,
                  double high, std::uint32_t kind, double a) {
  curve->magic = 0;
  if (source < kCurveReal32 || source > kCurveReal16) return false;
  if (kind < kCurveLinear || kind > kCurvePowerDist) return false;
  if (!IsWindow(low, high)) return false;  // from the bits, as the window exports check
  if (!ValidParameter(kind, a)) return false;

  const Window w = {low, high, a, high > low ? 1.0 : -1.0};
  Space space = {source, 0};
  switch (source) {
    case kCurveUint16: case kCurveInt16: space.n = 65536; break;
    case kCurveReal16: space.n = 2 * 0x7C01; break;
    case kCurveReal32: space.n = 2 * std::uint64_t{0x7F800001u}; break;
    default: space.n = 2 * (0x7FF0000000000000ULL + 1); break;
  }
  const bool upright = w.g > 0;

  // j[k]: the least index at which "t >= tau_k" (upright) or its negation
  // (inverted) holds.
  std::uint64_t j[256];
  const CurveConstants constants = ConstantsFor(kind, a);
  for (int k = 1; k <= 255; ++k) {
    Threshold th;
    th.value = ThresholdValue(constants, k, &th.use_sigma);
    RationalForm(constants, k, &th);
    th.negligible = !Positive(th.value) || th.value.e < kNegligibleExponent;
    // The first guess: low + tau D, or high - sigma D, halved against overflow.
    double guess;
    {
      const double half_d = 0.5 * high - 0.5 * low;
      const double v = th.negligible ? 0 : std::ldexp(th.value.hi, th.value.e);
      guess = th.use_sigma ? 2 * (0.5 * high - v * half_d) : 2 * (0.5 * low + v * half_d);
      if (!(guess == guess)) guess = low;
    }
    const auto r = [&](std::uint64_t i) {
      const bool at_least = AtLeast(w, th, ValueAt(space, i));
      return upright ? at_least : !at_least;
    };
    j[k] = FirstTrue(space.n, IndexNear(space, guess), r);
  }

  curve->source = source;
  if (source == kCurveUint16 || source == kCurveInt16 || source == kCurveReal16) {
    // The byte of each ordered index, by ranges: the number of steps at or
    // below it (upright), or 255 minus that (inverted).
    static_assert(sizeof(curve->table) == 65536, "one byte per pattern");
    std::uint8_t ordered[65536];
    std::uint64_t from = 0;
    for (int c = 0; c <= 255; ++c) {
      // Indices in [from, to) have exactly c of the j at or below them.
      std::uint64_t to = space.n;
      if (c < 255) to = upright ? j[c + 1] : j[255 - c];
      if (to > from) {
        std::memset(ordered + from, upright ? c : 255 - c, static_cast<std::size_t>(to - from));
        from = to;
      }
    }
    if (source == kCurveUint16) {
      std::memcpy(curve->table, ordered, 65536);
    } else if (source == kCurveInt16) {
      std::memcpy(curve->table, ordered + 32768, 32768);
      std::memcpy(curve->table + 32768, ordered, 32768);
    } else {
      // +0 .. +inf in order, the NaNs 0, then -0 .. -inf in reverse order.
      std::memcpy(curve->table, ordered + 0x7C01, 0x7C01);
      std::memset(curve->table + 0x7C01, 0, 0x8000 - 0x7C01);
      for (std::uint32_t m = 0; m <= 0x7C00; ++m) curve->table[0x8000 + m] = ordered[0x7C00 - m];
      std::memset(curve->table + 0xFC01, 0, 0x10000 - 0xFC01);
    }
    curve->negate = 0;
    curve->y_low = 0;
    curve->scale = 0;
  } else {
    // The steps in y: upright, the value at j_k; inverted, minus the last
    // value before j_k (there always is one: -inf has t = 1).
    curve->negate = upright ? 0 : 1;
    for (int k = 1; k <= 255; ++k) {
      const double v = upright ? ValueAt(space, j[k]) : -ValueAt(space, j[k] - 1);
      curve->steps.step[k - 1] = v;
    }
    curve->steps.step[255] = std::nan("");  // no y reaches it
    curve->y_low = upright ? low : -low;
    // 65536 / |high - low|, halved against overflow: any positive constant
    // is right, this one spreads the window over the buckets.
    double scale = kBuckets / std::fabs(0.5 * high - 0.5 * low) * 0.5;
    if (!(scale > 0 && std::isfinite(scale))) scale = 1;
    curve->scale = scale;
    // base[b] = the number of steps whose bucket is below b, filled by
    // ranges: it is n on (bucket of step n-1, bucket of step n], and 255 at
    // kBuckets + 2, past the last bucket.
    int from = 0;
    for (int n = 0; n <= 255; ++n) {
      const int bucket = n < 255 ? CurveBucket(curve->steps.step[n], *curve) : kBuckets + 2;
      if (bucket >= from) {
        std::memset(curve->steps.base + from, n, static_cast<std::size_t>(bucket + 1 - from));
        from = bucket + 1;
      }
    }
  }
  curve->magic = kCurveMagic;
  return true;
}

namespace {

template <typename T>
void CurveFloat(const T* source, std::uint8_t* destination, std::size_t n, const CurveData& c) {
  const double sign = c.negate ? -1.0 : 1.0;
  const double y_low = c.y_low, scale = c.scale;
  const FloatSteps& steps = c.steps;
  for (std::size_t i = 0; i < n; ++i) {
    destination[i] = CurveFloatByte(source[i], sign, y_low, scale, steps);
  }
}

}  // namespace

void CurveReal32(const float* source, std::uint8_t* destination, std::size_t n,
                 const CurveData& c) {
  CurveFloat(source, destination, n, c);
}

void CurveReal64(const double* source, std::uint8_t* destination, std::size_t n,
                 const CurveData& c) {
  CurveFloat(source, destination, n, c);
}

void CurveTable16(const std::uint16_t* source, std::uint8_t* destination,
                  std::size_t n, const CurveData& c) {
  for (std::size_t i = 0; i < n; ++i) destination[i] = c.table[source[i]];
}

}  // namespace lumbyte
