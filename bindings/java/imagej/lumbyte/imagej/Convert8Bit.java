// SPDX-License-Identifier: Apache-2.0
package lumbyte.imagej;

import ij.IJ;
import ij.ImagePlus;
import ij.ImageStack;
import ij.measure.Calibration;
import ij.plugin.PlugIn;
import ij.process.ByteProcessor;
import java.util.stream.IntStream;
import lumbyte.Lumbyte;

/**
 * The ImageJ 1.x command "8-bit through the display range" (argument
 * {@code "display"}) and "8-bit over the full range" ({@code "full"}):
 * converts the current 16-bit or 32-bit image or stack to 8-bit in place,
 * every slice, in parallel, exactly to the bit (libktlumbyte's windows).
 * The title, the slice labels, the hyperstack dimensions and the spatial
 * calibration are kept; the density calibration, which no longer applies
 * to the new values, is dropped, as ImageJ's own conversion does.
 */
public class Convert8Bit implements PlugIn {
  @Override
  public void run(String arg) {
    ImagePlus imp = IJ.getImage();
    if (imp == null) return;
    try {
      convert(imp, "full".equals(arg));
    } catch (IllegalArgumentException e) {
      IJ.error("8-bit (lumbyte)", e.getMessage());
    }
  }

  /**
   * Converts imp to 8-bit in place. Through its display range (min to 0,
   * max to 255) unless fullRange: then 16-bit images go through 0..65535
   * (x/257 rounded) and 32-bit ones through the smallest and largest finite
   * values of the whole stack. Throws IllegalArgumentException, with imp
   * unchanged, for an image that is not 16- or 32-bit, a composite image
   * shown in colour, or a window that maps no range (equal bounds).
   */
  public static void convert(ImagePlus imp, boolean fullRange) {
    int depth = imp.getBitDepth();
    if (depth != 16 && depth != 32) {
      throw new IllegalArgumentException(imp.getTitle() + " is " + depth
          + "-bit; only 16-bit and 32-bit images are converted");
    }
    if (imp.isComposite() && imp.getNChannels() > 1) {
      throw new IllegalArgumentException(imp.getTitle()
          + " is a composite image, whose channels each have a display range;"
          + " split the channels first");
    }
    ImageStack stack = imp.getStack();
    double low, high;
    if (!fullRange) {
      low = imp.getDisplayRangeMin();
      high = imp.getDisplayRangeMax();
    } else if (depth == 16) {
      low = 0;
      high = 65535;
    } else {
      double[] range = finiteRange(stack);
      low = range[0];
      high = range[1];
    }
    ImageStack converted = convert(stack, low, high);
    Calibration calibration = imp.getCalibration().copy();
    calibration.disableDensityCalibration();
    int channels = imp.getNChannels(), slices = imp.getNSlices(), frames = imp.getNFrames();
    boolean hyperstack = imp.isHyperStack();
    int position = imp.getCurrentSlice();
    imp.setStack(converted, channels, slices, frames);
    imp.setOpenAsHyperStack(hyperstack);
    imp.setCalibration(calibration);
    imp.setSlice(Math.min(position, converted.getSize()));
    imp.setDisplayRange(0, 255);
    imp.updateAndDraw();
  }

  /**
   * A new stack of 8-bit slices: every 16-bit or 32-bit slice of stack
   * through the window (low, high), in parallel, labels kept. Throws
   * IllegalArgumentException for an invalid window before converting.
   */
  public static ImageStack convert(ImageStack stack, double low, double high) {
    int n = stack.getSize(), width = stack.getWidth(), height = stack.getHeight();
    boolean uint16 = stack.getBitDepth() == 16;
    // An invalid window throws here, on one pixel, before any slice is made.
    byte[] probe = new byte[1];
    if (uint16) Lumbyte.uint16Window(new short[1], probe, low, high);
    else Lumbyte.real32Window(new float[1], probe, low, high);
    byte[][] out = new byte[n][];
    IntStream slices = IntStream.range(0, n);
    // A virtual stack reads its slices from files, one at a time.
    if (!stack.isVirtual()) slices = slices.parallel();
    slices.forEach(i -> {
      Object pixels = stack.getPixels(i + 1);
      byte[] bytes = new byte[width * height];
      if (uint16) Lumbyte.uint16Window((short[]) pixels, bytes, low, high);
      else Lumbyte.real32Window((float[]) pixels, bytes, low, high);
      out[i] = bytes;
    });
    ImageStack result = new ImageStack(width, height);
    for (int i = 0; i < n; i++) {
      result.addSlice(stack.getSliceLabel(i + 1), new ByteProcessor(width, height, out[i]));
    }
    return result;
  }

  // The smallest and largest finite values of a 32-bit stack.
  private static double[] finiteRange(ImageStack stack) {
    double low = Double.POSITIVE_INFINITY, high = Double.NEGATIVE_INFINITY;
    for (int i = 1; i <= stack.getSize(); i++) {
      for (float v : (float[]) stack.getPixels(i)) {
        if (v < low && v > Float.NEGATIVE_INFINITY) low = v;
        if (v > high && v < Float.POSITIVE_INFINITY) high = v;
      }
    }
    if (low > high) throw new IllegalArgumentException("the image holds no finite value");
    return new double[] {low, high};
  }
}
