// SPDX-License-Identifier: Apache-2.0
package lumbyte;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.BufferOverflowException;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.DoubleBuffer;
import java.nio.FloatBuffer;
import java.nio.ReadOnlyBufferException;
import java.nio.ShortBuffer;
import java.util.Arrays;
import java.util.Random;
import java.util.stream.IntStream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.function.Executable;

/** The binding against the rules written out in Java and against the C library's bytes. */
class LumbyteTest {
  private static final byte GUARD = 0x5A;

  // Windows for the 16-bit sweeps: the defaults, ImageJ's usual ranges,
  // CT's soft-tissue window, inverted, half-integer and fractional ones,
  // and windows beyond the type's range.
  private static final double[][] INTEGER_WINDOWS = {
    {0, 65535}, {-32768, 32767}, {0, 4095}, {-160, 240}, {240, -160}, {0.5, 100.5},
    {-1000.25, 3000.75}, {1e-3, 2e-3}, {-1e6, 1e6}, {65535, 0}, {100, 101},
  };

  private static short[] all16() {
    short[] all = new short[65536];
    for (int i = 0; i < all.length; i++) all[i] = (short) i;
    return all;
  }

  @Test
  void everySixteenBitValueThroughEachWindow() {
    short[] all = all16();
    byte[] out = new byte[all.length];
    Lumbyte.uint16(all, out);
    for (int x = 0; x < 65536; x++) {
      assertEquals(References.integer(x, 0, 65535), out[x] & 0xff, "uint16 " + x);
    }
    Lumbyte.int16(all, out);
    for (int i = 0; i < 65536; i++) {
      assertEquals(References.integer(all[i], -32768, 32767), out[i] & 0xff, "int16 " + all[i]);
    }
    for (double[] w : INTEGER_WINDOWS) {
      Lumbyte.uint16Window(all, out, w[0], w[1]);
      for (int x = 0; x < 65536; x++) {
        assertEquals(References.integer(x, w[0], w[1]), out[x] & 0xff,
                     "uint16 " + x + " through " + Arrays.toString(w));
      }
      Lumbyte.int16Window(all, out, w[0], w[1]);
      for (int i = 0; i < 65536; i++) {
        assertEquals(References.integer(all[i], w[0], w[1]), out[i] & 0xff,
                     "int16 " + all[i] + " through " + Arrays.toString(w));
      }
    }
  }

  // Every binary32 pattern, in blocks, through the fixed rule, and every
  // 61st through two windows, against the steps done in Java's own binary32
  // arithmetic.
  @Test
  void everyFloatPatternAgainstJavaArithmetic() {
    int blocks = 1 << 12, size = (int) ((1L << 32) / blocks);
    long bad = IntStream.range(0, blocks).parallel().mapToLong(b -> {
      float[] in = new float[size];
      byte[] out = new byte[size];
      long wrong = 0;
      for (int i = 0; i < size; i++) in[i] = Float.intBitsToFloat(b * size + i);
      Lumbyte.real32(in, out);
      for (int i = 0; i < size; i++) {
        if ((out[i] & 0xff) != References.real32(in[i], 0, 1)) wrong++;
      }
      float[] sample = new float[size / 61];
      byte[] sampled = new byte[sample.length];
      for (int i = 0; i < sample.length; i++) sample[i] = in[i * 61 + b % 61];
      for (double[] w : new double[][] {{0, 4095}, {-1000, -200}}) {
        Lumbyte.real32Window(sample, sampled, w[0], w[1]);
        for (int i = 0; i < sample.length; i++) {
          if ((sampled[i] & 0xff) != References.real32(sample[i], w[0], w[1])) wrong++;
        }
      }
      return wrong;
    }).sum();
    assertEquals(0, bad, "binary32 patterns converted otherwise than the steps");
  }

  // Every binary16 pattern, widened in Java, through the binary32 steps
  // and through the C library.
  @Test
  void everyHalfPatternThroughEachWindow() {
    short[] all = all16();
    byte[] out = new byte[all.length];
    double[][] windows = {{0, 1}, {0, 4095}, {1, 0}, {-65504, 65504}, {0.5, 0.50048828125}};
    for (double[] w : windows) {
      boolean fixed = w[0] == 0 && w[1] == 1;
      if (fixed) Lumbyte.real16(all, out);
      else Lumbyte.real16Window(all, out, w[0], w[1]);
      for (int i = 0; i < 65536; i++) {
        assertEquals(References.real32(References.half(all[i]), w[0], w[1]), out[i] & 0xff,
                     "binary16 0x" + Integer.toHexString(i) + " through " + Arrays.toString(w));
      }
      assertArrayEquals(fixed ? References.library("real16", all)
                        : References.library("real16", all, w), out);
    }
    assertThrows(IllegalArgumentException.class, () -> Lumbyte.real16Window(all, out, 0, 1e-300));
  }

  @Test
  void doublesAgainstJavaArithmeticAndTheLibrary() {
    Random random = new Random(36);
    double[] in = new double[1 << 16];
    double[] specials = {Double.NaN, Double.POSITIVE_INFINITY, Double.NEGATIVE_INFINITY, -0.0,
                         0.0, 0.5 / 255, 1, 254.5 / 255, Double.MIN_VALUE, Double.MAX_VALUE};
    for (int i = 0; i < in.length; i++) {
      in[i] = i < specials.length ? specials[i]
          : i % 3 == 0 ? Double.longBitsToDouble(random.nextLong())
          : random.nextDouble() * 1.2 - 0.1;
    }
    byte[] out = new byte[in.length];
    double[][] windows = {{0, 1}, {1, 0}, {-1e300, 1e300}, {0.25, 0.2500001}};
    for (double[] w : windows) {
      if (w[0] == 0 && w[1] == 1) Lumbyte.real64(in, out);
      else Lumbyte.real64Window(in, out, w[0], w[1]);
      for (int i = 0; i < in.length; i++) {
        assertEquals(References.real64(in[i], w[0], w[1]), out[i] & 0xff, "real64 " + in[i]);
      }
      byte[] c = w[0] == 0 && w[1] == 1 ? References.library("real64", in)
          : References.library("real64", in, w);
      assertArrayEquals(c, out, "real64 against the C library, " + Arrays.toString(w));
    }
  }

  // Each kind through the range form: only [destinationOffset, + length)
  // is written, from [sourceOffset, + length), also across several pinned
  // pieces (more than 2^20 elements) and at the arrays' ends.
  @Test
  void rangesReadAndWriteOnlyTheirElements() {
    int n = (3 << 20) + 17;
    int[][] cases = {{0, 0, 0}, {5, 3, 0}, {0, 0, n}, {7, 0, n - 7}, {0, 9, n - 9},
                     {n - 1, 0, 1}, {123, 456, (2 << 20) + 1}, {n, n, 0}};
    Random random = new Random(7);
    short[] shorts = new short[n];
    float[] floats = new float[n];
    double[] doubles = new double[n];
    for (int i = 0; i < n; i++) {
      shorts[i] = (short) random.nextInt();
      floats[i] = random.nextFloat() * 5000 - 100;
      doubles[i] = random.nextDouble();
    }
    byte[] expectedU = new byte[n], expectedI = new byte[n], expectedF = new byte[n];
    byte[] expectedD = new byte[n], expectedH = new byte[n];
    for (int i = 0; i < n; i++) {
      expectedU[i] = (byte) References.integer(shorts[i] & 0xffff, 100, 40000);
      expectedI[i] = (byte) References.integer(shorts[i], -32768, 32767);
      expectedF[i] = (byte) References.real32(floats[i], 0, 4095);
      expectedD[i] = (byte) References.real64(doubles[i], 0, 1);
      expectedH[i] = (byte) References.real32(References.half(shorts[i]), 0, 1);
    }
    byte[] out = new byte[n];
    for (int[] c : cases) {
      int so = c[0], d = c[1], len = c[2];
      String what = "source offset " + so + ", destination offset " + d + ", length " + len;
      Object[][] runs = {
        {expectedU, (Runnable) () -> Lumbyte.uint16Window(shorts, so, out, d, len, 100, 40000)},
        {expectedI, (Runnable) () -> Lumbyte.int16(shorts, so, out, d, len)},
        {expectedF, (Runnable) () -> Lumbyte.real32Window(floats, so, out, d, len, 0, 4095)},
        {expectedD, (Runnable) () -> Lumbyte.real64(doubles, so, out, d, len)},
        {expectedH, (Runnable) () -> Lumbyte.real16(shorts, so, out, d, len)},
      };
      for (Object[] run : runs) {
        byte[] expected = (byte[]) run[0];
        Arrays.fill(out, GUARD);
        ((Runnable) run[1]).run();
        for (int i = 0; i < n; i++) {
          byte want = i >= d && i < d + len ? expected[i - d + so] : GUARD;
          if (out[i] != want) {
            assertEquals(want, out[i], what + ": byte " + i);
          }
        }
      }
    }
  }

  // Bad arguments throw before anything is written.
  @Test
  void badArgumentsThrowAndWriteNothing() {
    float[] f = new float[10];
    short[] s = new short[10];
    double[] d = new double[10];
    byte[] out = new byte[10];
    Arrays.fill(out, GUARD);
    Object[][] cases = {
      {NullPointerException.class, (Executable) () -> Lumbyte.real32(null, out)},
      {NullPointerException.class, (Executable) () -> Lumbyte.real32(f, null)},
      {NullPointerException.class, (Executable) () -> Lumbyte.uint16Window(null, out, 0, 1)},
      {NullPointerException.class, (Executable) () -> Lumbyte.int16(null, 0, out, 0, 0)},
      {NullPointerException.class, (Executable) () -> Lumbyte.real64Window(d, 0, null, 0, 0, 0, 1)},
      {ArrayIndexOutOfBoundsException.class, (Executable) () -> Lumbyte.real32(new float[11], out)},
      {ArrayIndexOutOfBoundsException.class, (Executable) () -> Lumbyte.real32(f, -1, out, 0, 1)},
      {ArrayIndexOutOfBoundsException.class, (Executable) () -> Lumbyte.real32(f, 0, out, -1, 1)},
      {ArrayIndexOutOfBoundsException.class, (Executable) () -> Lumbyte.uint16(s, 5, out, 0, 6)},
      {ArrayIndexOutOfBoundsException.class, (Executable) () -> Lumbyte.int16(s, 0, out, 5, 6)},
      {ArrayIndexOutOfBoundsException.class, (Executable) () -> Lumbyte.real64(d, 0, out, 0, -1)},
      {ArrayIndexOutOfBoundsException.class,
       (Executable) () -> Lumbyte.real64(d, Integer.MAX_VALUE, out, 0, 2)},
      {ArrayIndexOutOfBoundsException.class,
       (Executable) () -> Lumbyte.uint16Window(s, 1, out, 0, 10, Double.NaN, 1)},
      {IllegalArgumentException.class, (Executable) () -> Lumbyte.real32Window(f, out, Double.NaN, 1)},
      {IllegalArgumentException.class,
       (Executable) () -> Lumbyte.real64Window(d, out, 0, Double.POSITIVE_INFINITY)},
      {IllegalArgumentException.class, (Executable) () -> Lumbyte.uint16Window(s, out, 5, 5)},
      {IllegalArgumentException.class, (Executable) () -> Lumbyte.int16Window(s, 0, out, 0, 0, 7, 7)},
      // A scale 255/(high - low) that is zero or infinite in binary32.
      {IllegalArgumentException.class, (Executable) () -> Lumbyte.real32Window(f, out, -1e300, 1e300)},
      {IllegalArgumentException.class, (Executable) () -> Lumbyte.real32Window(f, out, 0, 1e-300)},
      {IllegalArgumentException.class, (Executable) () -> Lumbyte.real64Window(d, out, 0, 5e-324)},
      {NullPointerException.class, (Executable) () -> Lumbyte.real16(null, out)},
      {ArrayIndexOutOfBoundsException.class, (Executable) () -> Lumbyte.real16(s, 3, out, 0, 8)},
      {IllegalArgumentException.class, (Executable) () -> Lumbyte.real16Window(s, out, 1, 1)},
    };
    for (Object[] c : cases) {
      @SuppressWarnings("unchecked")
      Class<? extends Throwable> type = (Class<? extends Throwable>) c[0];
      Throwable t = assertThrows(type, (Executable) c[1]);
      assertTrue(t.getMessage() != null && !t.getMessage().isEmpty(), "no message: " + t);
      byte[] guard = new byte[10];
      Arrays.fill(guard, GUARD);
      assertArrayEquals(guard, out, "written before " + t);
    }
  }

  @Test
  void windowMessagesSayWhatIsWrong() {
    byte[] out = new byte[1];
    String nan = assertThrows(IllegalArgumentException.class,
        () -> Lumbyte.uint16Window(new short[1], out, Double.NaN, 1)).getMessage();
    assertTrue(nan.contains("NaN or infinite"), nan);
    String equal = assertThrows(IllegalArgumentException.class,
        () -> Lumbyte.real32Window(new float[1], out, 2, 2)).getMessage();
    assertTrue(equal.contains("window (2.0, 2.0): the bounds are equal"), equal);
    String scale = assertThrows(IllegalArgumentException.class,
        () -> Lumbyte.real32Window(new float[1], out, -1e300, 1e300)).getMessage();
    assertTrue(scale.contains("scale 255/(high - low) is zero or not finite for real32"), scale);
  }

  private static ByteBuffer direct(int bytes) {
    return ByteBuffer.allocateDirect(bytes).order(ByteOrder.nativeOrder());
  }

  // Direct buffers: from their positions, which then move past the
  // elements converted; the same bytes as the arrays.
  @Test
  void directBuffersConvertFromTheirPositions() {
    short[] all = all16();
    ByteBuffer raw = direct(2 * (all.length + 3));
    raw.position(6);
    ShortBuffer shorts = raw.slice().order(ByteOrder.nativeOrder()).asShortBuffer();
    shorts.put(all).flip();
    ByteBuffer out = direct(all.length + 5);
    out.position(5);
    Lumbyte.uint16Window(shorts, out, -160, 240);
    assertEquals(all.length, shorts.position());
    assertEquals(all.length + 5, out.position());
    byte[] got = new byte[all.length];
    out.position(5);
    out.get(got);
    byte[] want = new byte[all.length];
    Lumbyte.uint16Window(all, want, -160, 240);
    assertArrayEquals(want, got);

    shorts.rewind();
    out.clear();
    Lumbyte.int16(shorts, out);
    Lumbyte.int16(all, want);
    out.flip();
    out.get(got);
    assertArrayEquals(want, got);

    shorts.rewind();
    out.clear();
    Lumbyte.real16Window(shorts, out, -2, 3);
    Lumbyte.real16Window(all, want, -2, 3);
    out.flip();
    out.get(got);
    assertArrayEquals(want, got);

    float[] floats = {0f, 0.5f, 1f, Float.NaN, -1f, 2047.5f, 4095f};
    FloatBuffer fb = direct(4 * floats.length).asFloatBuffer().put(floats);
    fb.position(2);
    ByteBuffer fout = direct(floats.length);
    Lumbyte.real32Window(fb, fout, 0, 4095);
    byte[] farray = new byte[floats.length];
    Lumbyte.real32Window(floats, 2, farray, 0, floats.length - 2, 0, 4095);
    for (int i = 0; i < floats.length - 2; i++) assertEquals(farray[i], fout.get(i));

    double[] doubles = {0, 0.25, 1, Double.NaN};
    DoubleBuffer db = direct(8 * doubles.length).asDoubleBuffer().put(doubles);
    db.flip();
    ByteBuffer dout = direct(4);
    Lumbyte.real64(db, dout);
    byte[] darray = new byte[4];
    Lumbyte.real64(doubles, darray);
    for (int i = 0; i < 4; i++) assertEquals(darray[i], dout.get(i));
  }

  @Test
  void badBuffersThrowAndWriteNothing() {
    ByteBuffer out = direct(8);
    FloatBuffer fb = direct(32).asFloatBuffer();
    Object[][] cases = {
      {NullPointerException.class, (Executable) () -> Lumbyte.real32((FloatBuffer) null, out)},
      {NullPointerException.class, (Executable) () -> Lumbyte.real32(fb, null)},
      {IllegalArgumentException.class, (Executable) () -> Lumbyte.real32(FloatBuffer.allocate(8), out)},
      {IllegalArgumentException.class, (Executable) () -> Lumbyte.real32(fb, ByteBuffer.allocate(8))},
      {IllegalArgumentException.class, (Executable) () -> Lumbyte.uint16(
           ByteBuffer.allocateDirect(16).order(ByteOrder.nativeOrder() == ByteOrder.BIG_ENDIAN
               ? ByteOrder.LITTLE_ENDIAN : ByteOrder.BIG_ENDIAN).asShortBuffer(), out)},
      {ReadOnlyBufferException.class, (Executable) () -> Lumbyte.real32(fb, out.asReadOnlyBuffer())},
      {BufferOverflowException.class, (Executable) () -> Lumbyte.real32(fb, direct(7))},
      {IllegalArgumentException.class, (Executable) () -> Lumbyte.real32Window(fb, out, 1, 1)},
    };
    for (Object[] c : cases) {
      @SuppressWarnings("unchecked")
      Class<? extends Throwable> type = (Class<? extends Throwable>) c[0];
      for (int i = 0; i < 8; i++) out.put(i, GUARD);
      assertThrows(type, (Executable) c[1]);
      for (int i = 0; i < 8; i++) assertEquals(GUARD, out.get(i), "written: " + type);
      assertEquals(0, fb.position());
      assertEquals(0, out.position());
    }
  }

  @Test
  void reportsTheLibraryVersion() {
    assertTrue(Lumbyte.version().matches("[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+"), Lumbyte.version());
  }
}
