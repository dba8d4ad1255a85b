// SPDX-License-Identifier: Apache-2.0
package lumbyte.bench;

import ij.ImagePlus;
import ij.ImageStack;
import ij.process.ImageConverter;
import ij.process.ShortProcessor;
import ij.process.StackConverter;
import java.util.Arrays;
import java.util.Random;
import lumbyte.Lumbyte;
import lumbyte.imagej.Convert8Bit;

/**
 * A 16-bit stack (512 x 512 x 1000 by default) to 8-bit through one
 * display range, by the lumbyte command and by ImageJ's StackConverter, in
 * alternating order, in one run: prints the median times and their ratio.
 * Also the time of one pinned piece (2^20 elements) per conversion, which
 * bounds how long the garbage collector can be held off.
 *   java -Xmx6g -Djava.awt.headless=true -cp ... lumbyte.bench.StackBenchmark [slices] [rounds]
 */
public final class StackBenchmark {
  private StackBenchmark() {}

  private static ImagePlus image(short[][] slices, int side) {
    ImageStack stack = new ImageStack(side, side);
    for (short[] p : slices) stack.addSlice(null, new ShortProcessor(side, side, p, null));
    ImagePlus imp = new ImagePlus("bench", stack);
    imp.setDisplayRange(100, 4000);
    return imp;
  }

  private static double median(double[] v) {
    double[] s = v.clone();
    Arrays.sort(s);
    return s.length % 2 == 1 ? s[s.length / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
  }

  public static void main(String[] args) {
    int side = 512;
    int n = args.length > 0 ? Integer.parseInt(args[0]) : 1000;
    int rounds = args.length > 1 ? Integer.parseInt(args[1]) : 5;
    Random random = new Random(1);
    short[][] slices = new short[n][side * side];
    for (short[] p : slices) {
      for (int i = 0; i < p.length; i++) p[i] = (short) (random.nextInt(4096) + random.nextInt(64));
    }
    ImageConverter.setDoScaling(true);
    double[] ours = new double[rounds], theirs = new double[rounds];
    for (int r = -1; r < rounds; r++) {  // round -1 warms both up
      for (int k = 0; k < 2; k++) {
        boolean lumbyteFirst = (r & 1) == 0;
        boolean lumbyte = (k == 0) == lumbyteFirst;
        ImagePlus imp = image(slices, side);
        long t0 = System.nanoTime();
        if (lumbyte) Convert8Bit.convert(imp, false);
        else new StackConverter(imp).convertToGray8();
        double seconds = (System.nanoTime() - t0) / 1e9;
        if (imp.getBitDepth() != 8) throw new AssertionError("not converted");
        if (r >= 0) (lumbyte ? ours : theirs)[r] = seconds;
      }
    }
    double a = median(ours), b = median(theirs);
    System.out.printf("%d x %d x %d 16-bit stack, display range (100, 4000), %d rounds,"
        + " %d processors%n", side, side, n, rounds, Runtime.getRuntime().availableProcessors());
    System.out.printf("  lumbyte command:        %.3f s (median)%n", a);
    System.out.printf("  ImageJ StackConverter:  %.3f s (median)%n", b);
    System.out.printf("  ratio: lumbyte is %.1fx faster%n", b / a);

    // One pinned piece of each kind: the longest the collector waits.
    int piece = 1 << 20;
    Object[] sources = {new float[piece], new double[piece], new short[piece]};
    byte[] out = new byte[piece];
    String[] names = {"real32Window", "real64Window", "uint16Window"};
    for (int s = 0; s < 3; s++) {
      double[] t = new double[51];
      for (int i = 0; i < t.length; i++) {
        long t0 = System.nanoTime();
        if (s == 0) Lumbyte.real32Window((float[]) sources[0], out, 0, 4095);
        else if (s == 1) Lumbyte.real64Window((double[]) sources[1], out, 0, 4095);
        else Lumbyte.uint16Window((short[]) sources[2], out, 0, 4095);
        t[i] = (System.nanoTime() - t0) / 1e3;
      }
      Arrays.sort(t);
      System.out.printf("  one pinned piece (2^20 elements), %s: median %.0f us, max %.0f us%n",
                        names[s], t[t.length / 2], t[t.length - 1]);
    }
  }
}
