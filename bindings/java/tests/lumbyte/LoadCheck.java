// SPDX-License-Identifier: Apache-2.0
package lumbyte;

import java.nio.file.Files;
import java.nio.file.Path;

/**
 * Loads the binding and checks where from: "jar" (a private temporary
 * folder, removed once loaded) or "java.library.path".
 */
public final class LoadCheck {
  private LoadCheck() {}

  public static void main(String[] args) {
    byte[] out = new byte[1];
    Lumbyte.uint16(new short[] {(short) 65535}, out);
    String from = Lumbyte.loadedFrom();
    System.out.println("libktlumbyte " + Lumbyte.version() + " loaded from " + from);
    boolean ok = out[0] == (byte) 255;
    if (args[0].equals("jar")) {
      Path jni = Path.of(from);
      ok &= jni.getFileName().toString().equals("libktlumbyte_jni.so")
          && !Files.exists(jni.getParent());
    } else {
      ok &= from.equals(args[0]);
    }
    if (!ok) {
      System.out.println("FAIL: expected to load from " + args[0] + " (and its folder removed)");
      System.exit(1);
    }
  }
}
