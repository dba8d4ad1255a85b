// SPDX-License-Identifier: Apache-2.0
package lumbyte;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import ij.IJ;
import ij.ImagePlus;
import ij.ImageStack;
import ij.WindowManager;
import ij.measure.Calibration;
import ij.process.ByteProcessor;
import ij.process.FloatProcessor;
import ij.process.ImageConverter;
import ij.process.ShortProcessor;
import java.util.Random;
import lumbyte.imagej.Convert8Bit;
import org.junit.jupiter.api.Test;

/**
 * The ImageJ command on stacks built without AWT, compared byte for byte
 * with the C library; and where ImageJ's own 8-bit conversion differs.
 */
class ImageJCommandTest {
  private static final int SIDE = 256;

  // A 16-bit stack of every value, shuffled otherwise on each slice.
  private static ImagePlus stack16(int slices) {
    ImageStack stack = new ImageStack(SIDE, SIDE);
    Random random = new Random(16);
    for (int s = 0; s < slices; s++) {
      short[] p = new short[SIDE * SIDE];
      for (int i = 0; i < p.length; i++) p[i] = (short) i;
      for (int i = p.length - 1; s > 0 && i > 0; i--) {
        int j = random.nextInt(i + 1);
        short t = p[i];
        p[i] = p[j];
        p[j] = t;
      }
      stack.addSlice("slice " + (s + 1), new ShortProcessor(SIDE, SIDE, p, null));
    }
    return new ImagePlus("sixteen", stack);
  }

  private static ImagePlus stack32(int slices, long seed) {
    ImageStack stack = new ImageStack(SIDE, SIDE);
    Random random = new Random(seed);
    for (int s = 0; s < slices; s++) {
      float[] p = new float[SIDE * SIDE];
      for (int i = 0; i < p.length; i++) {
        p[i] = i == 0 ? Float.NaN : i == 1 ? Float.POSITIVE_INFINITY
            : i == 2 ? Float.NEGATIVE_INFINITY : (float) (random.nextGaussian() * 300 + 50);
      }
      stack.addSlice("plane " + s, new FloatProcessor(SIDE, SIDE, p, null));
    }
    return new ImagePlus("thirty-two", stack);
  }

  private static Calibration calibration(ImagePlus imp) {
    Calibration c = imp.getCalibration();
    c.pixelWidth = 0.25;
    c.pixelHeight = 0.5;
    c.pixelDepth = 2;
    c.setUnit("mm");
    return c;
  }

  private static void assertKept(ImagePlus imp, String title, String[] labels, int c, int z,
                                 int t) {
    assertEquals(8, imp.getBitDepth());
    assertEquals(title, imp.getTitle());
    assertEquals(labels.length, imp.getStackSize());
    for (int i = 0; i < labels.length; i++) {
      assertEquals(labels[i], imp.getStack().getSliceLabel(i + 1));
    }
    Calibration cal = imp.getCalibration();
    assertEquals(0.25, cal.pixelWidth);
    assertEquals(0.5, cal.pixelHeight);
    assertEquals(2, cal.pixelDepth);
    assertEquals("mm", cal.getUnit());
    assertEquals(c, imp.getNChannels());
    assertEquals(z, imp.getNSlices());
    assertEquals(t, imp.getNFrames());
  }

  private static String[] labels(ImagePlus imp) {
    String[] labels = new String[imp.getStackSize()];
    for (int i = 0; i < labels.length; i++) labels[i] = imp.getStack().getSliceLabel(i + 1);
    return labels;
  }

  @Test
  void sixteenBitStackThroughItsDisplayRange() {
    double[][] ranges = {{0, 65535}, {0, 4095}, {100, 40000}, {32608, 33008}};
    for (double[] r : ranges) {
      ImagePlus imp = stack16(4);
      calibration(imp);
      imp.setDimensions(1, 2, 2);
      imp.setDisplayRange(r[0], r[1]);
      Object[] before = imp.getStack().getImageArray().clone();
      String[] labels = labels(imp);
      Convert8Bit.convert(imp, false);
      assertKept(imp, "sixteen", labels, 1, 2, 2);
      for (int s = 0; s < 4; s++) {
        assertArrayEquals(References.library("uint16", before[s], r),
                          (byte[]) imp.getStack().getPixels(s + 1), "slice " + s);
      }
    }
  }

  @Test
  void thirtyTwoBitStackThroughItsDisplayRange() {
    ImagePlus imp = stack32(3, 32);
    calibration(imp);
    imp.setDisplayRange(-400.5, 700.25);
    Object[] before = imp.getStack().getImageArray().clone();
    String[] labels = labels(imp);
    Convert8Bit.convert(imp, false);
    assertKept(imp, "thirty-two", labels, 1, 3, 1);
    for (int s = 0; s < 3; s++) {
      assertArrayEquals(References.library("real32", before[s], -400.5, 700.25),
                        (byte[]) imp.getStack().getPixels(s + 1), "slice " + s);
    }
  }

  @Test
  void fullRange() {
    ImagePlus imp = stack16(2);
    imp.setDisplayRange(10, 20);
    Object[] before = imp.getStack().getImageArray().clone();
    Convert8Bit.convert(imp, true);
    for (int s = 0; s < 2; s++) {
      assertArrayEquals(References.library("uint16", before[s]),
                        (byte[]) imp.getStack().getPixels(s + 1));
    }
    // 32-bit: from the smallest to the largest finite value of every slice.
    ImagePlus f = stack32(2, 5);
    before = f.getStack().getImageArray().clone();
    double low = Double.POSITIVE_INFINITY, high = Double.NEGATIVE_INFINITY;
    for (int s = 0; s < 2; s++) {
      for (float v : (float[]) before[s]) {
        if (Float.isFinite(v)) {
          low = Math.min(low, v);
          high = Math.max(high, v);
        }
      }
    }
    Convert8Bit.convert(f, true);
    for (int s = 0; s < 2; s++) {
      assertArrayEquals(References.library("real32", before[s], low, high),
                        (byte[]) f.getStack().getPixels(s + 1));
    }
  }

  // The command as ImageJ runs it, by class name and argument, on the
  // current image.
  @Test
  void runsAsAnImageJCommand() {
    ImagePlus imp = stack16(2);
    Object[] before = imp.getStack().getImageArray().clone();
    WindowManager.setTempCurrentImage(imp);
    try {
      IJ.runPlugIn("lumbyte.imagej.Convert8Bit", "full");
    } finally {
      WindowManager.setTempCurrentImage(null);
    }
    assertEquals(8, imp.getBitDepth());
    assertArrayEquals(References.library("uint16", before[1]), (byte[]) imp.getStack().getPixels(2));
  }

  @Test
  void refusesWhatItCannotConvertAndLeavesItAlone() {
    ImagePlus bytes = new ImagePlus("eight", new ByteProcessor(4, 4));
    assertThrows(IllegalArgumentException.class, () -> Convert8Bit.convert(bytes, false));
    ImagePlus flat = new ImagePlus("flat", new ShortProcessor(4, 4));
    flat.setDisplayRange(3, 3);
    String message = assertThrows(IllegalArgumentException.class,
                                  () -> Convert8Bit.convert(flat, false)).getMessage();
    assertTrue(message.contains("window"), message);
    assertEquals(16, flat.getBitDepth());
  }

  // ImageJ 1.53t's 16-bit rule (TypeConverter): min and max truncated to
  // integers, a binary64 scale 256/(max - min + 1) taken once.
  private static int imagej16(int x, double low, double high) {
    int min = (int) low, max = (int) high;
    double scale = 256.0 / (max - min + 1);
    int v = Math.max(x - min, 0);
    return Math.min((int) (v * scale + 0.5), 255);
  }

  // ImageJ 1.53t's 32-bit rule (FloatProcessor): every step in binary64.
  private static int imagej32(float x, double low, double high) {
    double scale = 255.0 / (high - low);
    double v = Math.max((double) x - low, 0);
    return Math.min((int) (v * scale + 0.5), 255);
  }

  // ImageJ's own conversion (ImageConverter, "scale when converting")
  // against this one, over all 65,536 values: the counts in docs/java.md,
  // and ImageJ's bytes shown to follow the rule written out above.
  @Test
  void whereImageJsSixteenBitConversionDiffers() {
    // low, high, inputs where ImageJ differs (-1: only printed). The CT
    // window (-160, 240) of a signed image is (32608, 33008) in ImageJ's
    // stored values.
    double[][] cases = {{0, 65535, 32640}, {0, 4095, 2040}, {32608, 33008, 70},
                        {100, 40000, -1}};
    for (double[] c : cases) {
      double low = c[0], high = c[1];
      ImagePlus theirs = stack16(1);
      theirs.setDisplayRange(low, high);
      ImageConverter.setDoScaling(true);
      new ImageConverter(theirs).convertToGray8();
      ImagePlus ours = stack16(1);
      ours.setDisplayRange(low, high);
      Convert8Bit.convert(ours, false);
      byte[] a = (byte[]) theirs.getProcessor().getPixels();
      byte[] b = (byte[]) ours.getProcessor().getPixels();
      int differ = 0, maximum = 0;
      for (int x = 0; x < a.length; x++) {
        assertEquals(imagej16(x, low, high), a[x] & 0xff, "ImageJ's rule at " + x);
        int d = Math.abs((a[x] & 0xff) - (b[x] & 0xff));
        if (d != 0) differ++;
        maximum = Math.max(maximum, d);
      }
      System.out.printf("ImageJ 16-bit (%.0f, %.0f): %d of 65536 inputs differ, by at most %d%n",
                        low, high, differ, maximum);
      if (c[2] >= 0) {
        assertEquals((int) c[2], differ, "ImageJ against this over " + low + ".." + high);
      }
      assertEquals(1, maximum);
    }
  }

  // ImageJ's 32-bit conversion over random windows: how many windows and
  // pixels differ, ImageJ's bytes shown to follow its binary64 rule.
  @Test
  void whereImageJsThirtyTwoBitConversionDiffers() {
    Random random = new Random(3232);
    int windows = 1000, windowsDiffer = 0, maximum = 0;
    long pixelsDiffer = 0;
    float[] pixels = new float[SIDE * SIDE];
    for (int w = 0; w < windows; w++) {
      double magnitude = Math.pow(10, random.nextInt(9) - 4);
      float low = (float) ((random.nextDouble() * 2 - 1) * magnitude);
      float high = (float) (low + (0.01 + random.nextDouble()) * magnitude);
      for (int i = 0; i < pixels.length; i++) {
        pixels[i] = low + (float) ((random.nextDouble() * 1.2 - 0.1) * (high - low));
      }
      ImagePlus theirs = new ImagePlus("t", new FloatProcessor(SIDE, SIDE, pixels.clone(), null));
      theirs.setDisplayRange(low, high);
      ImageConverter.setDoScaling(true);
      new ImageConverter(theirs).convertToGray8();
      ImagePlus ours = new ImagePlus("o", new FloatProcessor(SIDE, SIDE, pixels.clone(), null));
      ours.setDisplayRange(low, high);
      Convert8Bit.convert(ours, false);
      byte[] a = (byte[]) theirs.getProcessor().getPixels();
      byte[] b = (byte[]) ours.getProcessor().getPixels();
      int differ = 0;
      for (int i = 0; i < a.length; i++) {
        assertEquals(imagej32(pixels[i], low, high), a[i] & 0xff, "ImageJ's rule");
        int d = Math.abs((a[i] & 0xff) - (b[i] & 0xff));
        if (d != 0) differ++;
        maximum = Math.max(maximum, d);
      }
      if (differ > 0) windowsDiffer++;
      pixelsDiffer += differ;
    }
    System.out.printf("ImageJ 32-bit, %d random windows: %d give other bytes, %d of %d pixels"
        + " differ, by at most %d%n", windows, windowsDiffer, pixelsDiffer,
        (long) windows * pixels.length, maximum);
    assertTrue(maximum <= 1, "ImageJ and this differ by more than one");
  }
}
