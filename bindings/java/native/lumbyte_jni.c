/* SPDX-License-Identifier: Apache-2.0 */
/* The JNI layer of lumbyte.Lumbyte: pins Java arrays (or reads direct
 * buffers' addresses) and hands them to libktlumbyte's exports, which it
 * links like any other host. Lumbyte.java checks every argument first; the
 * checks here repeat the bounds only so that no call can reach memory
 * outside an array or buffer, whatever the caller. */
#include <jni.h>
#include <stddef.h>
#include <stdint.h>

#include <libktlumbyte.h>

/* The conversion kinds, in the order of Lumbyte.java's constants. */
enum { REAL32, REAL64, UINT16, INT16, REAL16, KINDS };

/* Elements per pinned piece: a piece converts in well under a millisecond,
 * so the garbage collector is never held off for longer than that. */
#define PIECE ((jint)1 << 20)

static const size_t element_size[KINDS] = {4, 8, 2, 2, 2};

/* Converts count elements of the kind at source into destination, through
 * (low, high) when windowed; returns the export's window code (0 when not
 * windowed). */
static int convert(int kind, int windowed, const void *source,
                   uint8_t *destination, double count, double low,
                   double high) {
  switch (kind) {
  case REAL32:
    if (windowed) return lumbyte_real32_window(source, destination, count, low, high);
    lumbyte_real32(source, destination, count);
    return 0;
  case REAL64:
    if (windowed) return lumbyte_real64_window(source, destination, count, low, high);
    lumbyte_real64(source, destination, count);
    return 0;
  case UINT16:
    if (windowed) return lumbyte_uint16_window(source, destination, count, low, high);
    lumbyte_uint16(source, destination, count);
    return 0;
  case INT16:
    if (windowed) return lumbyte_int16_window(source, destination, count, low, high);
    lumbyte_int16(source, destination, count);
    return 0;
  default:
    if (windowed) return lumbyte_real16_window(source, destination, count, low, high);
    lumbyte_real16(source, destination, count);
    return 0;
  }
}

static void throw_new(JNIEnv *env, const char *class_name, const char *message) {
  jclass c = (*env)->FindClass(env, class_name);
  if (c != NULL) (*env)->ThrowNew(env, c, message);
}

/* The window code of (low, high) for the kind: 0 when valid. Converts
 * nothing. */
JNIEXPORT jint JNICALL Java_lumbyte_Lumbyte_windowCode(JNIEnv *env, jclass cls,
                                                      jint kind, jdouble low,
                                                      jdouble high) {
  (void)env;
  (void)cls;
  double source = 0;
  uint8_t destination = 0;
  if (kind < 0 || kind >= KINDS) return -1;
  return convert(kind, 1, &source, &destination, 0, low, high);
}

/* Converts length elements of the primitive array source from
 * sourceOffset into destination from destinationOffset, in pinned pieces;
 * the window has been checked. Returns 0, or -1 (an exception pending)
 * for arguments Lumbyte.java should have refused or a failed pin. */
JNIEXPORT jint JNICALL Java_lumbyte_Lumbyte_convertArrays(
    JNIEnv *env, jclass cls, jint kind, jboolean windowed, jarray source,
    jint source_offset, jbyteArray destination, jint destination_offset,
    jint length, jdouble low, jdouble high) {
  (void)cls;
  if (kind < 0 || kind >= KINDS || source == NULL || destination == NULL) {
    throw_new(env, "java/lang/IllegalArgumentException", "bad arguments");
    return -1;
  }
  jsize source_length = (*env)->GetArrayLength(env, source);
  jsize destination_length = (*env)->GetArrayLength(env, destination);
  if (length < 0 || source_offset < 0 || destination_offset < 0 ||
      source_offset > source_length - length ||
      destination_offset > destination_length - length) {
    throw_new(env, "java/lang/ArrayIndexOutOfBoundsException", "range outside an array");
    return -1;
  }
  size_t size = element_size[kind];
  for (jint done = 0; done < length;) {
    jint n = length - done < PIECE ? length - done : PIECE;
    uint8_t *s = (*env)->GetPrimitiveArrayCritical(env, source, NULL);
    if (s == NULL) {
      throw_new(env, "java/lang/OutOfMemoryError", "could not pin the source array");
      return -1;
    }
    uint8_t *d = (*env)->GetPrimitiveArrayCritical(env, destination, NULL);
    if (d == NULL) {
      (*env)->ReleasePrimitiveArrayCritical(env, source, s, JNI_ABORT);
      throw_new(env, "java/lang/OutOfMemoryError", "could not pin the destination array");
      return -1;
    }
    convert(kind, windowed, s + (size_t)(source_offset + done) * size,
            d + destination_offset + done, (double)n, low, high);
    (*env)->ReleasePrimitiveArrayCritical(env, destination, d, 0);
    (*env)->ReleasePrimitiveArrayCritical(env, source, s, JNI_ABORT);
    done += n;
  }
  return 0;
}

/* Converts length elements of the direct buffer source from element
 * sourcePosition into the direct buffer destination from byte
 * destinationPosition; the window has been checked. Returns 0, or -1 (an
 * exception pending) for a buffer without an address or a range beyond a
 * buffer's capacity. */
JNIEXPORT jint JNICALL Java_lumbyte_Lumbyte_convertBuffers(
    JNIEnv *env, jclass cls, jint kind, jboolean windowed, jobject source,
    jint source_position, jobject destination, jint destination_position,
    jint length, jdouble low, jdouble high) {
  (void)cls;
  if (kind < 0 || kind >= KINDS || source == NULL || destination == NULL) {
    throw_new(env, "java/lang/IllegalArgumentException", "bad arguments");
    return -1;
  }
  uint8_t *s = (*env)->GetDirectBufferAddress(env, source);
  uint8_t *d = (*env)->GetDirectBufferAddress(env, destination);
  jlong source_capacity = (*env)->GetDirectBufferCapacity(env, source);
  jlong destination_capacity = (*env)->GetDirectBufferCapacity(env, destination);
  if (s == NULL || d == NULL || source_capacity < 0 || destination_capacity < 0) {
    throw_new(env, "java/lang/IllegalArgumentException", "not a direct buffer");
    return -1;
  }
  if (length < 0 || source_position < 0 || destination_position < 0 ||
      source_position > source_capacity - length ||
      destination_position > destination_capacity - length) {
    throw_new(env, "java/lang/IndexOutOfBoundsException", "range outside a buffer");
    return -1;
  }
  convert(kind, windowed, s + (size_t)source_position * element_size[kind],
          d + destination_position, (double)length, low, high);
  return 0;
}

/* The library's version string. */
JNIEXPORT jstring JNICALL Java_lumbyte_Lumbyte_nativeVersion(JNIEnv *env, jclass cls) {
  (void)cls;
  return (*env)->NewStringUTF(env, libktlumbyte_version);
}
