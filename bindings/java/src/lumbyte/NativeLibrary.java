// SPDX-License-Identifier: Apache-2.0
package lumbyte;

import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStream;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.util.ArrayList;
import java.util.List;
import java.util.Locale;

/**
 * Loads the JNI library and what it needs. A jar built for this platform
 * carries them under {@code lumbyte/native/<os>-<arch>/}, listed in load
 * order in the file {@code libraries} there: they are copied into a private
 * temporary folder (owner only), loaded by path, and removed again (the
 * mappings stay). Without them, or when that fails, the JNI library is
 * looked up on {@code java.library.path} as {@code libktlumbyte_jni}.
 */
final class NativeLibrary {
  private NativeLibrary() {}

  private static String loadedFrom;

  static synchronized void load() {
    if (loadedFrom != null) return;
    String folder = "native/" + platform() + "/";
    UnsatisfiedLinkError fromJar = null;
    if (NativeLibrary.class.getResource(folder + "libraries") != null) {
      try {
        loadedFrom = loadFromJar(folder);
        return;
      } catch (IOException | UnsatisfiedLinkError e) {
        fromJar = new UnsatisfiedLinkError("the jar's native libraries: " + e.getMessage());
      }
    }
    try {
      System.loadLibrary("ktlumbyte_jni");
      loadedFrom = "java.library.path";
    } catch (UnsatisfiedLinkError e) {
      UnsatisfiedLinkError error = new UnsatisfiedLinkError(
          "libktlumbyte_jni: not in this jar for " + platform()
          + " and not on java.library.path (" + e.getMessage() + ")");
      if (fromJar != null) error.addSuppressed(fromJar);
      throw error;
    }
  }

  static String loadedFrom() {
    return loadedFrom;
  }

  /** linux-x86_64 and the like. */
  static String platform() {
    String os = System.getProperty("os.name", "").toLowerCase(Locale.ROOT);
    String arch = System.getProperty("os.arch", "").toLowerCase(Locale.ROOT);
    if (os.startsWith("linux")) os = "linux";
    else if (os.startsWith("windows")) os = "windows";
    else if (os.startsWith("mac")) os = "macos";
    if (arch.equals("amd64") || arch.equals("x86_64")) arch = "x86_64";
    else if (arch.equals("aarch64") || arch.equals("arm64")) arch = "aarch64";
    return os + "-" + arch;
  }

  // Copies the listed libraries into a new private folder and loads them
  // in order; returns the path of the JNI library.
  private static String loadFromJar(String folder) throws IOException {
    List<String> names = new ArrayList<>();
    try (InputStream list = NativeLibrary.class.getResourceAsStream(folder + "libraries");
         BufferedReader reader =
             new BufferedReader(new InputStreamReader(list, StandardCharsets.UTF_8))) {
      for (String line; (line = reader.readLine()) != null;) {
        line = line.trim();
        if (!line.isEmpty()) names.add(line);
      }
    }
    if (names.isEmpty()) throw new IOException("the list of libraries is empty");
    Path directory = Files.createTempDirectory("libktlumbyte-java-");
    List<Path> files = new ArrayList<>();
    try {
      for (String name : names) {
        if (name.contains("/") || name.startsWith(".")) {
          throw new IOException("bad library name " + name);
        }
        Path file = directory.resolve(name);
        try (InputStream in = NativeLibrary.class.getResourceAsStream(folder + name)) {
          if (in == null) throw new IOException(folder + name + " is missing");
          Files.copy(in, file, StandardCopyOption.REPLACE_EXISTING);
        }
        files.add(file);
      }
      for (Path file : files) System.load(file.toAbsolutePath().toString());
      return files.get(files.size() - 1).toString();
    } finally {
      for (Path file : files) Files.deleteIfExists(file);
      Files.deleteIfExists(directory);
    }
  }
}
