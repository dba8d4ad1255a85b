// SPDX-License-Identifier: Apache-2.0
package lumbyte;

import java.nio.Buffer;
import java.nio.BufferOverflowException;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.DoubleBuffer;
import java.nio.FloatBuffer;
import java.nio.ReadOnlyBufferException;
import java.nio.ShortBuffer;
import java.util.Objects;

/**
 * libktlumbyte's conversions to 8-bit pixels, on Java arrays without a copy.
 *
 * <p>Each method is named after the C function it calls and follows its
 * rule exactly (see the library's README): {@code real32} takes
 * {@code float[]}, {@code real64} {@code double[]}, {@code uint16}
 * {@code short[]} read as unsigned (ImageJ's 16-bit pixels), {@code int16}
 * {@code short[]} read as signed, {@code real16} {@code short[]} holding
 * IEEE binary16 (half-precision) bit patterns. Element {@code i} of the source becomes
 * byte {@code i} of the destination. The {@code Window} forms map
 * {@code low} to 0 and {@code high} to 255.
 *
 * <p>Every argument is checked before anything is written: a null array
 * throws {@link NullPointerException}, a range outside an array
 * {@link ArrayIndexOutOfBoundsException}, an invalid window (a bound NaN or
 * infinite, equal bounds, or a scale {@code 255/(high - low)} out of the
 * source's range) {@link IllegalArgumentException}. Arrays are pinned, not
 * copied, in pieces of about a million elements, so the garbage collector
 * waits at most about a millisecond at a time. The methods are safe to call
 * from any number of threads; the library converts each call in parallel.
 */
public final class Lumbyte {
  private Lumbyte() {}

  static final int REAL32 = 0, REAL64 = 1, UINT16 = 2, INT16 = 3, REAL16 = 4;
  private static final String[] KIND_NAMES = {"real32", "real64", "uint16", "int16", "real16"};

  static {
    NativeLibrary.load();
  }

  /** The version of the native library, e.g. {@code "0.1.0.0"}. */
  public static String version() {
    return nativeVersion();
  }

  /** Where the native library was loaded from: a path, or "java.library.path". */
  public static String loadedFrom() {
    return NativeLibrary.loadedFrom();
  }

  // --- float32 -------------------------------------------------------------

  public static void real32(float[] source, byte[] destination) {
    whole(REAL32, false, source, source == null ? 0 : source.length, destination, 0, 1);
  }

  public static void real32(float[] source, int sourceOffset, byte[] destination,
                            int destinationOffset, int length) {
    range(REAL32, false, source, source == null ? 0 : source.length, sourceOffset,
          destination, destinationOffset, length, 0, 1);
  }

  public static void real32Window(float[] source, byte[] destination, double low, double high) {
    whole(REAL32, true, source, source == null ? 0 : source.length, destination, low, high);
  }

  public static void real32Window(float[] source, int sourceOffset, byte[] destination,
                                  int destinationOffset, int length, double low, double high) {
    range(REAL32, true, source, source == null ? 0 : source.length, sourceOffset,
          destination, destinationOffset, length, low, high);
  }

  public static void real32(FloatBuffer source, ByteBuffer destination) {
    buffers(REAL32, false, source, destination, 0, 1);
  }

  public static void real32Window(FloatBuffer source, ByteBuffer destination, double low,
                                  double high) {
    buffers(REAL32, true, source, destination, low, high);
  }

  // --- float64 -------------------------------------------------------------

  public static void real64(double[] source, byte[] destination) {
    whole(REAL64, false, source, source == null ? 0 : source.length, destination, 0, 1);
  }

  public static void real64(double[] source, int sourceOffset, byte[] destination,
                            int destinationOffset, int length) {
    range(REAL64, false, source, source == null ? 0 : source.length, sourceOffset,
          destination, destinationOffset, length, 0, 1);
  }

  public static void real64Window(double[] source, byte[] destination, double low, double high) {
    whole(REAL64, true, source, source == null ? 0 : source.length, destination, low, high);
  }

  public static void real64Window(double[] source, int sourceOffset, byte[] destination,
                                  int destinationOffset, int length, double low, double high) {
    range(REAL64, true, source, source == null ? 0 : source.length, sourceOffset,
          destination, destinationOffset, length, low, high);
  }

  public static void real64(DoubleBuffer source, ByteBuffer destination) {
    buffers(REAL64, false, source, destination, 0, 1);
  }

  public static void real64Window(DoubleBuffer source, ByteBuffer destination, double low,
                                  double high) {
    buffers(REAL64, true, source, destination, low, high);
  }

  // --- uint16 (short[] read as unsigned) ----------------------------------

  public static void uint16(short[] source, byte[] destination) {
    whole(UINT16, false, source, source == null ? 0 : source.length, destination, 0, 65535);
  }

  public static void uint16(short[] source, int sourceOffset, byte[] destination,
                            int destinationOffset, int length) {
    range(UINT16, false, source, source == null ? 0 : source.length, sourceOffset,
          destination, destinationOffset, length, 0, 65535);
  }

  public static void uint16Window(short[] source, byte[] destination, double low, double high) {
    whole(UINT16, true, source, source == null ? 0 : source.length, destination, low, high);
  }

  public static void uint16Window(short[] source, int sourceOffset, byte[] destination,
                                  int destinationOffset, int length, double low, double high) {
    range(UINT16, true, source, source == null ? 0 : source.length, sourceOffset,
          destination, destinationOffset, length, low, high);
  }

  public static void uint16(ShortBuffer source, ByteBuffer destination) {
    buffers(UINT16, false, source, destination, 0, 65535);
  }

  public static void uint16Window(ShortBuffer source, ByteBuffer destination, double low,
                                  double high) {
    buffers(UINT16, true, source, destination, low, high);
  }

  // --- int16 (short[] read as signed) -------------------------------------

  public static void int16(short[] source, byte[] destination) {
    whole(INT16, false, source, source == null ? 0 : source.length, destination, -32768, 32767);
  }

  public static void int16(short[] source, int sourceOffset, byte[] destination,
                           int destinationOffset, int length) {
    range(INT16, false, source, source == null ? 0 : source.length, sourceOffset,
          destination, destinationOffset, length, -32768, 32767);
  }

  public static void int16Window(short[] source, byte[] destination, double low, double high) {
    whole(INT16, true, source, source == null ? 0 : source.length, destination, low, high);
  }

  public static void int16Window(short[] source, int sourceOffset, byte[] destination,
                                 int destinationOffset, int length, double low, double high) {
    range(INT16, true, source, source == null ? 0 : source.length, sourceOffset,
          destination, destinationOffset, length, low, high);
  }

  public static void int16(ShortBuffer source, ByteBuffer destination) {
    buffers(INT16, false, source, destination, -32768, 32767);
  }

  public static void int16Window(ShortBuffer source, ByteBuffer destination, double low,
                                 double high) {
    buffers(INT16, true, source, destination, low, high);
  }

  // --- float16 (short[] of binary16 bit patterns) -------------------------

  public static void real16(short[] source, byte[] destination) {
    whole(REAL16, false, source, source == null ? 0 : source.length, destination, 0, 1);
  }

  public static void real16(short[] source, int sourceOffset, byte[] destination,
                            int destinationOffset, int length) {
    range(REAL16, false, source, source == null ? 0 : source.length, sourceOffset,
          destination, destinationOffset, length, 0, 1);
  }

  public static void real16Window(short[] source, byte[] destination, double low, double high) {
    whole(REAL16, true, source, source == null ? 0 : source.length, destination, low, high);
  }

  public static void real16Window(short[] source, int sourceOffset, byte[] destination,
                                  int destinationOffset, int length, double low, double high) {
    range(REAL16, true, source, source == null ? 0 : source.length, sourceOffset,
          destination, destinationOffset, length, low, high);
  }

  public static void real16(ShortBuffer source, ByteBuffer destination) {
    buffers(REAL16, false, source, destination, 0, 1);
  }

  public static void real16Window(ShortBuffer source, ByteBuffer destination, double low,
                                  double high) {
    buffers(REAL16, true, source, destination, low, high);
  }

  // --- the checks, then the native calls ----------------------------------

  // The whole source into the start of destination, which must be at least
  // as long.
  private static void whole(int kind, boolean windowed, Object source, int sourceLength,
                            byte[] destination, double low, double high) {
    Objects.requireNonNull(source, "source is null");
    Objects.requireNonNull(destination, "destination is null");
    if (destination.length < sourceLength) {
      throw new ArrayIndexOutOfBoundsException("destination length " + destination.length
          + " is shorter than source length " + sourceLength);
    }
    arrays(kind, windowed, source, 0, destination, 0, sourceLength, low, high);
  }

  // length elements from sourceOffset to destinationOffset.
  private static void range(int kind, boolean windowed, Object source, int sourceLength,
                            int sourceOffset, byte[] destination, int destinationOffset,
                            int length, double low, double high) {
    Objects.requireNonNull(source, "source is null");
    Objects.requireNonNull(destination, "destination is null");
    checkRange("source", sourceOffset, length, sourceLength);
    checkRange("destination", destinationOffset, length, destination.length);
    arrays(kind, windowed, source, sourceOffset, destination, destinationOffset, length, low,
           high);
  }

  private static void checkRange(String what, int offset, int length, int arrayLength) {
    if (offset < 0 || length < 0 || offset > arrayLength - length) {
      throw new ArrayIndexOutOfBoundsException(what + " range [" + offset + ", " + offset
          + " + " + length + ") is out of bounds for length " + arrayLength);
    }
  }

  private static void arrays(int kind, boolean windowed, Object source, int sourceOffset,
                             byte[] destination, int destinationOffset, int length, double low,
                             double high) {
    if (windowed) checkWindow(kind, low, high);
    convertArrays(kind, windowed, source, sourceOffset, destination, destinationOffset, length,
                  low, high);
  }

  // source.remaining() elements from source's position into destination at
  // its position; both positions move past them, as a bulk put would.
  private static void buffers(int kind, boolean windowed, Buffer source, ByteBuffer destination,
                              double low, double high) {
    Objects.requireNonNull(source, "source is null");
    Objects.requireNonNull(destination, "destination is null");
    if (!source.isDirect()) throw new IllegalArgumentException("source is not a direct buffer");
    if (!destination.isDirect()) {
      throw new IllegalArgumentException("destination is not a direct buffer");
    }
    if (destination.isReadOnly()) throw new ReadOnlyBufferException();
    if (byteOrder(source) != ByteOrder.nativeOrder()) {
      throw new IllegalArgumentException("source is not in the native byte order ("
          + ByteOrder.nativeOrder() + ")");
    }
    int sourcePosition = source.position();
    int destinationPosition = destination.position();
    int length = source.limit() - sourcePosition;
    if (destination.limit() - destinationPosition < length) throw new BufferOverflowException();
    if (windowed) checkWindow(kind, low, high);
    convertBuffers(kind, windowed, source, sourcePosition, destination, destinationPosition,
                   length, low, high);
    source.position(sourcePosition + length);
    destination.position(destinationPosition + length);
  }

  private static ByteOrder byteOrder(Buffer buffer) {
    if (buffer instanceof FloatBuffer) return ((FloatBuffer) buffer).order();
    if (buffer instanceof DoubleBuffer) return ((DoubleBuffer) buffer).order();
    return ((ShortBuffer) buffer).order();
  }

  // The library's window codes (LUMBYTE_WINDOW_*): 1 a bound not finite, 2
  // equal bounds, 3 a scale out of the source's range; any other code, or
  // one that does not fit the bounds, is reported as a generic invalid
  // window.
  private static void checkWindow(int kind, double low, double high) {
    int code = windowCode(kind, low, high);
    if (code == 0) return;
    String window = "window (" + low + ", " + high + ")";
    String why;
    switch (code) {
      case 1: why = Double.isFinite(low) && Double.isFinite(high) ? null
                    : "a bound is NaN or infinite"; break;
      case 2: why = low == high ? "the bounds are equal" : null; break;
      case 3: why = "its scale 255/(high - low) is zero or not finite for " + KIND_NAMES[kind];
              break;
      default: why = null;
    }
    if (why == null) why = "it is invalid for " + KIND_NAMES[kind] + " (code " + code + ")";
    throw new IllegalArgumentException(window + ": " + why);
  }

  private static native int windowCode(int kind, double low, double high);

  private static native int convertArrays(int kind, boolean windowed, Object source,
                                          int sourceOffset, byte[] destination,
                                          int destinationOffset, int length, double low,
                                          double high);

  private static native int convertBuffers(int kind, boolean windowed, Buffer source,
                                           int sourcePosition, ByteBuffer destination,
                                           int destinationPosition, int length, double low,
                                           double high);

  private static native String nativeVersion();
}
