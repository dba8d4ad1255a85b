// SPDX-License-Identifier: Apache-2.0
// The affine form of an integer window (window.h), written once over the
// 16-bit lane operations of an instruction set and included by each
// instruction-set file with its own Ops, so that every instantiation is
// that file's code. The scalar Ops below is the same form one element at a
// time: the portable kernel, and what the window's set-up checks the form
// with.
//
// Ops provides a type V of 16-bit lanes, a type Count of shift counts, and
//   Set(v), CountOf(n)               every lane v; a count of n places
//   Xor, SubSat, Min                 pxor, psubusw, pminuw
//   MulHi, MulLo, Avg, Add           pmulhuw, pmullw, pavgw, paddw
//   ShiftLeft(v, c), ShiftRight(v, c), ShiftRight14(v)   psllw, psrlw
// The form's words are int16 values; each instruction set narrows them to
// bytes as packuswb does (clamped to [0, 255]).
#ifndef LUMBYTE_SRC_CONVERT_AFFINE_FORM_H_
#define LUMBYTE_SRC_CONVERT_AFFINE_FORM_H_

#include <cstddef>
#include <cstdint>

#include "window.h"

namespace lumbyte {

// Whether the form shifts t left (kShiftT), its result right
// (kShiftResult), or neither; the set-up never asks for both.
enum Shift { kNoShift, kShiftT, kShiftResult };

template <typename Ops>
class AffineFormT {
 public:
  using V = typename Ops::V;
  using Count = typename Ops::Count;

  explicit AffineFormT(const IntegerWindow& w)
      : flip_(Ops::Set(w.flip)), start_(Ops::Set(w.start)), span_(Ops::Set(w.span)),
        a0_(Ops::Set(w.a0)), a1_(Ops::Set(w.a1)), b_middle_(Ops::Set(w.b_middle)),
        b_high_(Ops::Set(w.b_high)), t_shift_(Ops::CountOf(w.t_shift)),
        r_shift_(Ops::CountOf(w.r_shift)) {}

  // The words for the bits u, with only the steps this window needs (see
  // kernel_loop.h): u ^ flip, t = min(u - start, span) (0 below start),
  // then z = a1 t + (a0 t >> 16) = floor(a t / 2^16) as the 32-bit number
  // hi1 * 2^16 + (lo1 + hi0); the two averages take its low part, with b's
  // middle word added, down to 2^-2 of it (carries up to 2); the high word
  // then gets b's high word and the carries.
  template <bool kFlip, bool kClamp, bool kHigh, Shift kShift>
  V Words(V u) const {
    if constexpr (kFlip) u = Ops::Xor(u, flip_);
    V t = Ops::SubSat(u, start_);
    if constexpr (kClamp) t = Ops::Min(t, span_);
    if constexpr (kShift == kShiftT) t = Ops::ShiftLeft(t, t_shift_);
    const V hi0 = Ops::MulHi(t, a0_);
    const V lo1 = Ops::MulLo(t, a1_);
    const V hi1 = Ops::MulHi(t, a1_);
    const V middle = Ops::Avg(Ops::Avg(lo1, hi0), b_middle_);
    V r = Ops::Add(hi1, Ops::ShiftRight14(middle));
    if constexpr (kHigh) r = Ops::Add(r, b_high_);
    if constexpr (kShift == kShiftResult) r = Ops::ShiftRight(r, r_shift_);
    return r;
  }

 private:
  V flip_, start_, span_, a0_, a1_, b_middle_, b_high_;
  Count t_shift_, r_shift_;
};

// The lane operations on one uint16_t.
struct ScalarLanes {
  using V = std::uint16_t;
  using Count = int;
  static V Set(std::uint16_t v) { return v; }
  static Count CountOf(int n) { return n; }
  static V Xor(V a, V b) { return static_cast<V>(a ^ b); }
  static V SubSat(V a, V b) { return static_cast<V>(a > b ? a - b : 0); }
  static V Min(V a, V b) { return a < b ? a : b; }
  static V MulHi(V a, V b) { return static_cast<V>((std::uint32_t{a} * b) >> 16); }
  static V MulLo(V a, V b) { return static_cast<V>(std::uint32_t{a} * b); }
  static V Avg(V a, V b) { return static_cast<V>((std::uint32_t{a} + b + 1) >> 1); }
  static V Add(V a, V b) { return static_cast<V>(a + b); }
  static V ShiftLeft(V a, int n) { return static_cast<V>(a << n); }
  static V ShiftRight(V a, int n) { return static_cast<V>(a >> n); }
  static V ShiftRight14(V a) { return static_cast<V>(a >> 14); }
};

// packuswb on one word.
inline std::uint8_t PackByte(std::uint16_t r) {
  const auto v = static_cast<std::int16_t>(r);
  return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// The scalar block types, one element each (kernel_loop.h runs them).
struct ScalarForms {
  template <bool kFlip, bool kClamp, bool kHigh, Shift kShift>
  struct Form {
    static constexpr std::size_t kLanes = 1;
    const AffineFormT<ScalarLanes> form;
    explicit Form(const IntegerWindow& w) : form(w) {}
    void operator()(const unsigned short* s, std::uint8_t* d) const {
      *d = PackByte(form.template Words<kFlip, kClamp, kHigh, kShift>(*s));
    }
  };
};

}  // namespace lumbyte

#endif  // LUMBYTE_SRC_CONVERT_AFFINE_FORM_H_
