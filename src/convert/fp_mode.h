// SPDX-License-Identifier: Apache-2.0
// The conversion rules are defined bit for bit under IEEE arithmetic: two
// separately rounded operations, no contraction into a fused multiply-add and
// no value-changing optimisation. Refuse to build otherwise.
#ifndef LUMBYTE_SRC_CONVERT_FP_MODE_H_
#define LUMBYTE_SRC_CONVERT_FP_MODE_H_

#if defined(__FAST_MATH__) || defined(_M_FP_FAST)
#  error "libktlumbyte must not be built with fast-math: its rounding is exact"
#endif

#if defined(__FLT_EVAL_METHOD__) && __FLT_EVAL_METHOD__ != 0
#  error "libktlumbyte needs float and double evaluated in their own precision"
#endif

#endif  // LUMBYTE_SRC_CONVERT_FP_MODE_H_
