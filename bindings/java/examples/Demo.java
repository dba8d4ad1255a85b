// SPDX-License-Identifier: Apache-2.0
// The binding as a user first meets it: a 16-bit gradient and a float ramp
// to 8-bit, checked against the rules, and where the library came from.
//   javac -cp libktlumbyte-java-VERSION.jar Demo.java
//   java -cp libktlumbyte-java-VERSION.jar:. Demo
import lumbyte.Lumbyte;

public class Demo {
  public static void main(String[] args) {
    short[] gradient = new short[65536];
    for (int i = 0; i < gradient.length; i++) gradient[i] = (short) i;
    byte[] pixels = new byte[gradient.length];
    Lumbyte.uint16(gradient, pixels);
    int ok = pixels[128] == 0 && pixels[129] == 1 && pixels[65535] == (byte) 255 ? 1 : 0;
    Lumbyte.int16Window(new short[] {40}, pixels, -160, 240);  // the tie 127.5 gives 128
    ok &= pixels[0] == (byte) 128 ? 1 : 0;
    float[] ramp = {0f, 0.25f, 0.5f, 1f, Float.NaN};
    Lumbyte.real32(ramp, pixels);
    ok &= pixels[1] == 64 && pixels[2] == (byte) 128 && pixels[3] == (byte) 255 && pixels[4] == 0
        ? 1 : 0;
    try {
      Lumbyte.uint16Window(gradient, pixels, 7, 7);
      ok = 0;
    } catch (IllegalArgumentException expected) {
      System.out.println("refused: " + expected.getMessage());
    }
    System.out.println("libktlumbyte " + Lumbyte.version() + ", loaded from " + Lumbyte.loadedFrom());
    System.out.println(ok == 1 ? "ok" : "FAIL: wrong bytes");
    System.exit(ok == 1 ? 0 : 1);
  }
}
