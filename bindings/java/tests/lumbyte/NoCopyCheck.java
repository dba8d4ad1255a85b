// SPDX-License-Identifier: Apache-2.0
package lumbyte;

import java.lang.management.ManagementFactory;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;

/**
 * Converts large pre-touched arrays and fails if a copy of them was made:
 * on the Java heap (the thread's allocated bytes) or in native memory (the
 * process's peak resident size, reset before each conversion, may not grow
 * by a quarter of the source's size). Run in its own JVM, without
 * -Xcheck:jni (which copies pinned arrays on purpose).
 */
public final class NoCopyCheck {
  private NoCopyCheck() {}

  private static long kib(String field) throws Exception {
    for (String line : Files.readAllLines(Path.of("/proc/self/status"))) {
      if (line.startsWith(field + ":")) return Long.parseLong(line.replaceAll("[^0-9]", ""));
    }
    throw new IllegalStateException("no " + field + " in /proc/self/status");
  }

  // Resets the peak resident size to the current one (Linux 4.0 and later).
  private static void resetPeak() throws Exception {
    Files.write(Path.of("/proc/self/clear_refs"), "5".getBytes(StandardCharsets.US_ASCII));
  }

  private static long allocated() {
    return ((com.sun.management.ThreadMXBean) ManagementFactory.getThreadMXBean())
        .getThreadAllocatedBytes(Thread.currentThread().getId());
  }

  public static void main(String[] args) throws Exception {
    int n = 64 << 20;
    float[] floats = new float[n];
    short[] shorts = new short[n];
    byte[] out = new byte[n];
    for (int i = 0; i < n; i++) {
      floats[i] = (i & 4095) / 4095f;
      shorts[i] = (short) i;
    }
    Arrays.fill(out, (byte) 1);
    // Warm up: classes loaded, the library's threads started.
    Lumbyte.real32(new float[1 << 20], new byte[1 << 20]);
    Lumbyte.uint16(new short[1 << 20], new byte[1 << 20]);
    Runnable[] runs = {() -> Lumbyte.real32(floats, out),
                       () -> Lumbyte.uint16Window(shorts, out, 0, 4095)};
    long[] sizes = {4L * n, 2L * n};
    boolean ok = true;
    for (int r = 0; r < runs.length; r++) {
      resetPeak();
      long rss = kib("VmRSS");
      long heap = allocated();
      runs[r].run();
      long heapGrowth = allocated() - heap;
      long peakGrowth = (kib("VmHWM") - rss) * 1024;
      boolean pass = peakGrowth < sizes[r] / 4 && heapGrowth < sizes[r] / 64;
      System.out.printf("%s of %d MiB: peak resident +%d KiB, heap allocated +%d KiB: %s%n",
                        r == 0 ? "real32" : "uint16Window", sizes[r] >> 20, peakGrowth >> 10,
                        heapGrowth >> 10, pass ? "no copy" : "COPIED");
      ok &= pass;
    }
    if (out[n - 1] == 1) throw new AssertionError("nothing converted");
    if (!ok) System.exit(1);
  }
}
