// SPDX-License-Identifier: Apache-2.0
package lumbyte;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.math.BigDecimal;
import java.math.RoundingMode;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;

/**
 * The conversion rules written out independently in Java (its float and
 * double arithmetic is IEEE's, step by step, never fused), and the C
 * library's own bytes through the reference program of the build.
 */
final class References {
  private References() {}

  /** lumbyte_real32_window's steps; (0, 1) is lumbyte_real32. */
  static int real32(float x, double low, double high) {
    float lo = (float) low;
    float s = (float) (255.0 / (high - low));
    if (Float.isNaN(x)) return 0;
    float v = x - lo;
    v = v * s;
    v = v + 0.5f;
    if (Float.isNaN(v) || v <= 0) return 0;
    if (v >= 255) return 255;
    return (int) v;
  }

  /** The binary16 value of the bit pattern h, widened exactly to binary32. */
  static float half(short h) {
    int sign = (h >> 15) & 1, exponent = (h >> 10) & 0x1f, fraction = h & 0x3ff;
    float magnitude;
    if (exponent == 0x1f) magnitude = fraction == 0 ? Float.POSITIVE_INFINITY : Float.NaN;
    else if (exponent == 0) magnitude = fraction * 0x1p-24f;
    else magnitude = Float.intBitsToFloat((exponent + 112) << 23 | fraction << 13);
    return sign == 1 ? -magnitude : magnitude;
  }

  /** lumbyte_real64_window's steps; (0, 1) is lumbyte_real64. */
  static int real64(double x, double low, double high) {
    double s = 255.0 / (high - low);
    if (Double.isNaN(x)) return 0;
    double v = x - low;
    v = v * s;
    v = v + 0.5;
    if (Double.isNaN(v) || v <= 0) return 0;
    if (v >= 255) return 255;
    return (int) v;
  }

  /** 255 (x - low) / (high - low) rounded to nearest, ties up, clamped: exact. */
  static int integer(int x, double low, double high) {
    BigDecimal t = new BigDecimal(x).subtract(new BigDecimal(low));
    BigDecimal d = new BigDecimal(high).subtract(new BigDecimal(low));
    // floor(255 t / d + 1/2) = floor((510 t + d) / (2 d)).
    BigDecimal q = t.multiply(BigDecimal.valueOf(510)).add(d)
        .divide(d.multiply(BigDecimal.valueOf(2)), 0, RoundingMode.FLOOR);
    if (q.signum() < 0) return 0;
    return q.compareTo(BigDecimal.valueOf(255)) > 0 ? 255 : q.intValue();
  }

  /** The C library's bytes for samples (float[], double[] or short[]). */
  static byte[] library(String kind, Object samples, double... window) {
    ByteBuffer in;
    if (samples instanceof float[]) {
      float[] a = (float[]) samples;
      in = ByteBuffer.allocate(a.length * 4).order(ByteOrder.nativeOrder());
      in.asFloatBuffer().put(a);
    } else if (samples instanceof double[]) {
      double[] a = (double[]) samples;
      in = ByteBuffer.allocate(a.length * 8).order(ByteOrder.nativeOrder());
      in.asDoubleBuffer().put(a);
    } else {
      short[] a = (short[]) samples;
      in = ByteBuffer.allocate(a.length * 2).order(ByteOrder.nativeOrder());
      in.asShortBuffer().put(a);
    }
    String program = System.getProperty("lumbyte.reference");
    if (program == null) throw new IllegalStateException("-Dlumbyte.reference is not set");
    String[] command = window.length == 0 ? new String[] {program, kind}
        : new String[] {program, kind, Double.toString(window[0]), Double.toString(window[1])};
    try {
      Process p = new ProcessBuilder(command).redirectError(ProcessBuilder.Redirect.INHERIT)
          .start();
      Thread writer = new Thread(() -> {
        try (OutputStream out = p.getOutputStream()) {
          out.write(in.array());
        } catch (IOException e) {
          throw new RuntimeException(e);
        }
      });
      writer.start();
      ByteArrayOutputStream bytes = new ByteArrayOutputStream();
      try (InputStream out = p.getInputStream()) {
        out.transferTo(bytes);
      }
      writer.join();
      if (p.waitFor() != 0) throw new IllegalStateException(program + " failed");
      return bytes.toByteArray();
    } catch (IOException | InterruptedException e) {
      throw new IllegalStateException(e);
    }
  }
}
