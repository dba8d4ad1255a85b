// The loop every vector kernel shares. Each instruction-set file includes
// this inside its own anonymous namespace, so the code compiled for one
// target has internal linkage and can never be linked in place of another's.
//
// V provides kLanes and Block(const T*, uint8_t*), which converts kLanes
// elements. The tail is converted through small buffers on the stack, so
// that nothing outside [0, n) is read or written.

template <typename V, typename T>
void RunBlocks(const T* source, std::uint8_t* destination, std::size_t n) {
  std::size_t i = 0;
  for (; i + V::kLanes <= n; i += V::kLanes) {
    V::Block(source + i, destination + i);
  }
  if (i < n) {
    T in[V::kLanes] = {};
    std::uint8_t out[V::kLanes];
    std::memcpy(in, source + i, (n - i) * sizeof(T));
    V::Block(in, out);
    std::memcpy(destination + i, out, n - i);
  }
}
