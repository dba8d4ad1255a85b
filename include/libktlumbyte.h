/* SPDX-License-Identifier: Apache-2.0 */
/*
 * libktlumbyte: convert float32, float64, float16, uint16 and int16 samples
 * to uint8 for display, with exact, documented rounding, in parallel: over
 * each type's fixed range, or through a window [low, high] chosen per call.
 *
 * The flat functions take an array of `count` source elements and write
 * `count` bytes; element i of the source becomes byte i of the destination.
 * lumbyte_region converts a strided 2-D region by any of their rules, into
 * bytes or through a table of colours.
 * The library keeps no state, reads only the source and writes only the
 * destination.
 *
 * Hosts may also load the shared library by file name and look the exports
 * up by these plain names (dlsym / GetProcAddress): seventeen functions and
 * three data symbols.
 */
#ifndef LIBKTLUMBYTE_H
#define LIBKTLUMBYTE_H

#include <stdint.h>

/*
 * The version, the one place it is set: the build reads these lines, and
 * libktlumbyte_version holds LIBKTLUMBYTE_VERSION_STRING of the header the
 * library was built with.
 */
#define LIBKTLUMBYTE_VERSION_MAJOR 0
#define LIBKTLUMBYTE_VERSION_MINOR 1
#define LIBKTLUMBYTE_VERSION_PATCH 0
#define LIBKTLUMBYTE_VERSION_TWEAK 0
#define LIBKTLUMBYTE_VERSION_STRING "0.1.0.0"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * LUMBYTE_API marks the exports. The library's own sources define it before
 * including this header; users get dllimport on Windows, which data exports
 * need, and nothing elsewhere.
 */
#ifndef LUMBYTE_API
#  if defined(_WIN32)
#    define LUMBYTE_API __declspec(dllimport)
#  else
#    define LUMBYTE_API
#  endif
#endif

/*
 * What follows holds for every conversion function, fixed or windowed.
 *
 * Element count. `count` is a double so that hosts whose numbers are all
 * binary64 (scripting languages, foreign-function layers) can pass it as
 * they hold it; it names every count up to 2^53 exactly, far beyond any
 * buffer. Each function truncates `count` toward zero: 2.9 converts
 * two elements, and any count above -1 and below 1 converts none. A count
 * that names no element count at all (NaN, infinite, -1 or below, 2^64 or
 * above) also converts nothing. When nothing is converted, nothing is read
 * or written and the call returns at once.
 *
 * Preconditions: for n converted elements, `source` holds at least n
 * elements, `destination` at least n bytes, and the two do not overlap.
 * Pointers are not checked; with n == 0 they may be null.
 *
 * Threads: each call splits the work over the calling thread's TBB worker
 * pool (tbb::parallel_for) and returns when every byte is written. Calls may
 * run concurrently from any number of threads on distinct buffers. The
 * library never configures TBB: an enclosing tbb::task_arena sets the number
 * of threads. No exception ever leaves these functions: if TBB cannot
 * allocate its work, the call finishes on the calling thread instead.
 *
 * Cancellation: a call made from inside TBB work joins that work's
 * cancellation group. If the enclosing group is cancelled, the call returns
 * normally with part of the destination unwritten.
 *
 * Fork: in a child process forked while the library is loaded, every call
 * converts the whole buffer on the calling thread and never enters TBB.
 *
 * Exit: calls made while the process exits work. Those from exit handlers
 * that run after TBB's own teardown (registered before the library was
 * loaded, or C++ static destructors of the host) convert on the calling
 * thread.
 *
 * Floating point: the results are those of round-to-nearest arithmetic
 * whatever the calling thread's rounding mode, FTZ/DAZ or trap masks; no
 * input and no count raises a trap, and the thread's settings are left as
 * they were.
 *
 * Unloading: once loaded, the library stays resident until the process
 * exits (TBB's workers outlive each call); unloading it is a no-op.
 */

/*
 * float32 -> uint8: NaN gives 0; otherwise v = x*255 then v = v + 0.5, each
 * rounded to binary32 (no fused multiply-add), clamped to [0, 255] and
 * truncated. +inf gives 255, -inf and negatives give 0.
 */
LUMBYTE_API void lumbyte_real32(const float *source, uint8_t *destination,
                                double count);

/*
 * float64 -> uint8: the same steps as lumbyte_real32, in binary64.
 */
LUMBYTE_API void lumbyte_real64(const double *source, uint8_t *destination,
                                double count);

/*
 * uint16 -> uint8: x/257 rounded to nearest (never a tie), which equals
 * floor((2x + 257) / 514): 0..128 give 0, 65407..65535 give 255.
 */
LUMBYTE_API void lumbyte_uint16(const uint16_t *source, uint8_t *destination,
                                double count);

/*
 * int16 -> uint8: the window (-32768, 32767) below, which is the uint16
 * rule on x + 32768: -32768..-32640 give 0, 32639..32767 give 255.
 */
LUMBYTE_API void lumbyte_int16(const int16_t *source, uint8_t *destination,
                               double count);

/*
 * float16 -> uint8: each element is the bit pattern of an IEEE 754 binary16
 * value (half precision: OpenEXR, GPU and machine-learning outputs, <f2
 * arrays), passed as a 16-bit word since C has no portable half type. The
 * value is widened exactly to binary32 (every binary16 value is one) and
 * converted by the lumbyte_real32 rule: NaNs of either sign give 0,
 * infinities 255 and 0, subnormals their exact values.
 */
LUMBYTE_API void lumbyte_real16(const uint16_t *source, uint8_t *destination,
                                double count);

/*
 * Windows (window and level): the conversions through a window chosen per
 * call, in which `low` maps to 0 and `high` to 255. high < low is allowed
 * and inverts the image (DICOM's MONOCHROME1, negatives).
 *
 * Float sources, in the source's precision P (binary32 for real32, binary64
 * for real64). Once per call, lo = round_P(low) and
 * s = round_P(255 / (high - low)), where the difference and the quotient are
 * binary64 operations and only the quotient is then rounded to P. Per
 * element: v = round_P(x - lo), v = round_P(v * s), v = round_P(v + 0.5),
 * clamped to [0, 255] and truncated; a NaN x gives 0, and so does a NaN
 * from a step (x - lo of two equal infinities). No fused multiply-add. With
 * the window (0, 1) this is exactly lumbyte_real32 / lumbyte_real64, byte
 * for byte on every input.
 *
 * Integer sources (uint16, int16): the byte is the real number
 * 255 (x - low) / (high - low) rounded to the nearest integer, ties up
 * (127.5 gives 128), then clamped to [0, 255]. It is computed exactly for
 * any finite low != high, integer or not: for the window (-160, 240),
 * x = 40 is the tie 127.5 and gives 128. With (0, 65535) this is
 * lumbyte_uint16; lumbyte_int16 is the window (-32768, 32767).
 *
 * Invalid windows: low or high NaN or infinite, low == high, or, for float
 * sources, s zero or not finite in P (the window is too wide or too narrow
 * for P). The function then returns the code below of the first of these
 * that applies, in this order, and reads and writes nothing, whatever the count: the window is checked
 * before the count, so a call with count 0 checks a window and converts
 * nothing. A valid window returns 0, and the call is made as the contract
 * above says (with a count that converts nothing, nothing is read or
 * written).
 *
 * float16 sources (lumbyte_real16_window): the values widened exactly to
 * binary32, then the lumbyte_real32_window rule with the same window, the
 * same validity and the same return value.
 *
 * DICOM's window centre c and width w (VOI LUT Function) give the bounds:
 *   LINEAR (the default):  low = c - 0.5 - (w - 1)/2,
 *                          high = c - 0.5 + (w - 1)/2   (w >= 1)
 *   LINEAR_EXACT:          low = c - w/2, high = c + w/2 (w > 0)
 * LINEAR with w = 1 gives low == high, an invalid window here; DICOM makes
 * it a threshold (x <= c - 0.5 gives 0, larger x 255), which for integer
 * sources is the window (m, m + 1) with m = floor(c - 0.5).
 */
#define LUMBYTE_WINDOW_BOUND_NOT_FINITE 1   /* low or high NaN or infinite */
#define LUMBYTE_WINDOW_EQUAL_BOUNDS 2       /* low == high (-0 == +0) */
#define LUMBYTE_WINDOW_SCALE_OUT_OF_RANGE 3 /* float sources: s is 0 or not
                                               finite in P */

LUMBYTE_API int lumbyte_real32_window(const float *source,
                                      uint8_t *destination, double count,
                                      double low, double high);
LUMBYTE_API int lumbyte_real64_window(const double *source,
                                      uint8_t *destination, double count,
                                      double low, double high);
LUMBYTE_API int lumbyte_uint16_window(const uint16_t *source,
                                      uint8_t *destination, double count,
                                      double low, double high);
LUMBYTE_API int lumbyte_int16_window(const int16_t *source,
                                     uint8_t *destination, double count,
                                     double low, double high);
LUMBYTE_API int lumbyte_real16_window(const uint16_t *source,
                                      uint8_t *destination, double count,
                                      double low, double high);

/*
 * Transfer curves: a window followed by a curve, as display pipelines apply
 * after the window (astronomy's stretches, a viewer's gamma). For a source
 * value x, the window (low, high) and the curve f with parameter a:
 *
 *   t = (x - low) / (high - low), clamped to [0, 1]
 *   byte = the integer nearest to 255 f(t), ties up; a NaN x gives 0
 *
 * computed exactly: the byte is that of the real number 255 f(t), on every
 * input and every platform, whatever the C library. x is the source's exact
 * value (float16 and float32 are not rounded to anything first). t is taken
 * as written for high < low too (0 at low, 1 at high), so an inverted curve
 * is f of the inverted t, not 255 minus the upright byte. Any finite
 * low != high is a window (-0 and +0 are equal bounds), however wide or
 * narrow. Every exact tie (255 f(t) = k - 1/2) is decided exactly and goes
 * up. One case is not proven: an x whose t is within 2^-71 (relative) of a
 * step tau_k = f^-1((2k - 1)/510) that is irrational (or one of the
 * rational power 2^-j steps that no t can equal), or of 1 - tau_k where
 * that is the smaller, takes the byte of the library's tau_k, which is
 * within 2^-72 of it; it can err only if t is nearer tau_k than that. Such
 * an x exists only in windows built for it; docs/curves.md has the details.
 *
 *   kind                      f(t)                             a
 *   LUMBYTE_CURVE_LINEAR      t                                ignored
 *   LUMBYTE_CURVE_POWER       t^a                              a > 0
 *   LUMBYTE_CURVE_LOG         log(a t + 1) / log(a + 1)        a > 0
 *   LUMBYTE_CURVE_ASINH       asinh(t / a) / asinh(1 / a)      a > 0
 *   LUMBYTE_CURVE_SINH        sinh(t / a) / sinh(1 / a)        a > 0
 *   LUMBYTE_CURVE_POWERDIST   (a^t - 1) / (a - 1)              a > 0, a != 1
 *
 * POWER with a = 0.5 is a square-root stretch, a = 2 a squared one. A gamma g
 * as viewers and matplotlib's PowerNorm apply it (t^g) is POWER with a = g;
 * a display's encoding gamma (t^(1/g)) is a = 1/g. The
 * astronomers' defaults are LOG a = 1000, ASINH a = 0.1, SINH a = 1/3,
 * POWERDIST a = 1000. The parameter must be finite and in its range, tiny
 * and huge values included.
 *
 * LINEAR is the window rounded exactly, for float sources too; the float
 * window functions above follow the IEEE sequence of their rule instead,
 * which differs from it on some inputs.
 *
 * A curve is prepared once for a source type and then applied to any number
 * of buffers of that type. lumbyte_curve is plain memory that the caller
 * owns (the library allocates nothing and keeps no state); a byte copy of a
 * prepared curve is a prepared curve. lumbyte_curve_prepare returns 0, or
 * non-zero and leaves nothing usable for: a null curve, a bound NaN or
 * infinite, low == high, an unknown source type or kind, a parameter
 * outside its range. It runs on the calling thread, in some tens of
 * microseconds, writes only *curve, and holds to the floating-point
 * contract above; threads may prepare distinct curves at once, and apply
 * one prepared curve at once. An apply function returns 0, or non-zero and
 * reads and writes nothing for a curve that was not prepared (null,
 * zero-filled, or one whose preparation failed) or was prepared for another
 * source type. The contract above holds for every apply function (count,
 * preconditions, threads, exceptions, floating point, fork, exit).
 * lumbyte_real16_curve reads binary16 bit patterns held as uint16_t.
 */
#define LUMBYTE_SOURCE_REAL32 1 /* float */
#define LUMBYTE_SOURCE_REAL64 2 /* double */
#define LUMBYTE_SOURCE_UINT16 3 /* uint16_t */
#define LUMBYTE_SOURCE_INT16 4  /* int16_t */
#define LUMBYTE_SOURCE_REAL16 5 /* binary16 bits as uint16_t */

#define LUMBYTE_CURVE_LINEAR 1
#define LUMBYTE_CURVE_POWER 2
#define LUMBYTE_CURVE_LOG 3
#define LUMBYTE_CURVE_ASINH 4
#define LUMBYTE_CURVE_SINH 5
#define LUMBYTE_CURVE_POWERDIST 6

/* The prepared curve: opaque, LUMBYTE_CURVE_SIZE bytes, 8-byte aligned. */
#define LUMBYTE_CURVE_SIZE 67712
typedef struct lumbyte_curve {
  uint64_t opaque[LUMBYTE_CURVE_SIZE / 8];
} lumbyte_curve;

LUMBYTE_API int lumbyte_curve_prepare(lumbyte_curve *curve, int source_type,
                                      double low, double high, int kind,
                                      double a);
LUMBYTE_API int lumbyte_real32_curve(const float *source, uint8_t *destination,
                                     double count, const lumbyte_curve *curve);
LUMBYTE_API int lumbyte_real64_curve(const double *source, uint8_t *destination,
                                     double count, const lumbyte_curve *curve);
LUMBYTE_API int lumbyte_uint16_curve(const uint16_t *source,
                                     uint8_t *destination, double count,
                                     const lumbyte_curve *curve);
LUMBYTE_API int lumbyte_int16_curve(const int16_t *source, uint8_t *destination,
                                    double count, const lumbyte_curve *curve);
LUMBYTE_API int lumbyte_real16_curve(const uint16_t *source,
                                     uint8_t *destination, double count,
                                     const lumbyte_curve *curve);

/*
 * Regions: the conversions over a 2-D region of a larger image, straight
 * from where the samples are to where the pixels go, in one pass and in
 * parallel (rows, and pieces of long rows), with the same rules, bytes and
 * contract (threads, exceptions, cancellation, floating point, fork, exit,
 * unloading) as the flat functions above.
 *
 * The region is `width` x `height` elements. Row r of the source starts
 * `r * source_row_stride` bytes after `source` (either sign: a negative
 * stride reads the image bottom up), and element c of that row lies
 * `c * source_step` elements after the row's start (1 for contiguous rows,
 * 3 or 4 for one channel of interleaved RGB or RGBA samples; `source` then
 * points at that channel of the first pixel). Row r of the destination
 * starts `r * destination_row_stride` bytes after `destination` (either
 * sign; padded rows are left as they are). Each element becomes one byte
 * (by the rule: the fixed one, a window, or a prepared transfer curve), or,
 * with `colors`, the four bytes colors[4*b .. 4*b+3] of its byte b:
 * a table of 256 RGBA (or any 4-byte) colours, applied in the same pass.
 * Samples and pixels need no alignment.
 *
 * `width` and `height` are counts as the flat functions take them (a
 * double, truncated toward zero). Either 0 converts nothing: nothing is
 * read or written and the call returns 0 once the rest of the layout is
 * valid.
 *
 * Invalid layouts return one of the non-zero codes below (a window's codes
 * for an invalid window) and read and write nothing: a null `layout`, an
 * unknown source type or rule, a `rule_data` that is not what the rule
 * takes (for LUMBYTE_RULE_CURVE a curve prepared for the layout's source
 * type, as the curve apply functions take it; null for the other rules), a
 * width or height that names no count, a step below 1, a region whose
 * bytes do not fit in the address space, destination rows that overlap one
 * another, or a destination that overlaps the source, the colours or the
 * curve. The overlap is judged from the bytes each spans, from the lowest
 * to the highest address it touches: interleaved buffers that share no
 * byte but whose spans cross are refused too. The checks come in that
 * order, and the first that fails gives the code; the window is checked
 * before the width and height. Source rows may overlap one another (a
 * stride of 0 repeats a row).
 *
 * Preconditions: the source holds every element the layout names, the
 * destination every byte of its rows, `colors` 1024 bytes and a non-null
 * `rule_data` a whole lumbyte_curve. Pointers are not checked; with nothing
 * to convert they may be null.
 */
#define LUMBYTE_RULE_FIXED 1  /* the type's fixed rule: lumbyte_<type> */
#define LUMBYTE_RULE_WINDOW 2 /* through [low, high]: lumbyte_<type>_window */
#define LUMBYTE_RULE_CURVE 3  /* through the lumbyte_curve at rule_data:
                                 lumbyte_<type>_curve */

#define LUMBYTE_REGION_NO_LAYOUT 16          /* layout is null */
#define LUMBYTE_REGION_BAD_SOURCE_TYPE 17    /* not a LUMBYTE_SOURCE_* */
#define LUMBYTE_REGION_BAD_RULE 18           /* not a LUMBYTE_RULE_*, or
                                                rule_data not what the rule
                                                takes */
#define LUMBYTE_REGION_BAD_SIZE 19           /* width or height names no
                                                count, or the region's bytes
                                                exceed the address space */
#define LUMBYTE_REGION_BAD_STEP 20           /* source_step below 1 */
#define LUMBYTE_REGION_ROWS_OVERLAP 21       /* destination rows overlap */
#define LUMBYTE_REGION_BUFFERS_OVERLAP 22    /* the destination overlaps
                                                the source, colours or
                                                curve */

/*
 * The layout of one call, filled by the caller; a zero-filled layout is
 * refused (source type 0). `low` and `high` are read for
 * LUMBYTE_RULE_WINDOW only (a curve has its own window). `rule_data` is a
 * `const lumbyte_curve *` prepared for `source_type` with
 * LUMBYTE_RULE_CURVE, and null with the other rules.
 */
struct lumbyte_layout {
  int source_type;                /* LUMBYTE_SOURCE_* */
  int rule;                       /* LUMBYTE_RULE_* */
  double low, high;               /* the window, LUMBYTE_RULE_WINDOW */
  const void *rule_data;          /* LUMBYTE_RULE_CURVE: the curve; else
                                     null */
  double width, height;           /* elements per row, rows */
  int64_t source_row_stride;      /* bytes, either sign */
  int64_t source_step;            /* elements, 1 or more */
  int64_t destination_row_stride; /* bytes, either sign */
  const uint8_t *colors;          /* null (a byte per element), or 256
                                     4-byte colours */
};

/* Converts the region `layout` describes: 0, or why nothing was done. */
LUMBYTE_API int lumbyte_region(const void *source, void *destination,
                               const struct lumbyte_layout *layout);

/*
 * Build information: each is a pointer, fixed at build time, to a constant
 * NUL-terminated ASCII string inside the library. Safe to read from any
 * thread at any time while the library is loaded.
 *
 * libktlumbyte_version:       four dot-separated numbers, such as
 *                             "1.2.0.0"; LIBKTLUMBYTE_VERSION_STRING of the
 *                             header the library was built with.
 * libktlumbyte_build_date:    "Mmm dd yyyy" in UTC, day zero-padded:
 *                             "Feb 02 2019".
 * libktlumbyte_relative_path: the library file below the installation root,
 *                             bin\win64\libktlumbyte.dll on 64-bit Windows,
 *                             bin/linux64/libktlumbyte.so on 64-bit Linux.
 *
 * The three variables lie in the library's data in this order, version,
 * build date, relative path, so that a host may also read them as one
 * block from the first.
 */
LUMBYTE_API extern const char *const libktlumbyte_version;
LUMBYTE_API extern const char *const libktlumbyte_build_date;
LUMBYTE_API extern const char *const libktlumbyte_relative_path;

#ifdef __cplusplus
}
#endif

#endif /* LIBKTLUMBYTE_H */
