// Copying bytes that another core will read, with stores that bypass the
// cache where the processor has them: the destination's lines were last
// read by a thread on another core, and ordinary stores would first fetch
// them back from there. It is the cheapest way found to hand a block to a
// worker: reading it into a buffer a worker had read took half as long
// again as reading it into a buffer of the reader's own, and this copy
// takes less than that.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

// Streams the 64-byte line at to (64-byte aligned) from the one at from.
inline void StreamLine(uint8_t* to, const uint8_t* from) {
#if defined(__SSE2__)
  for (int32_t at = 0; at < 64; at += 16) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(to + at), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at)));
  }
#else
  std::memcpy(to, from, 64);
#endif
}

// Makes the streamed lines seen by other threads before what this thread
// stores next (the release of the bytes to them).
inline void EndStreaming() {
#if defined(__SSE2__)
  _mm_sfence();
#endif
}

// Copies count bytes to to (64-byte aligned), the whole lines streamed.
inline void CopyBypassingCache(uint8_t* to, const uint8_t* from, int32_t count) {
  const int32_t whole = count & ~63;
  for (int32_t at = 0; at < whole; at += 64) StreamLine(to + at, from + at);
  EndStreaming();
  std::memcpy(to + whole, from + whole, static_cast<size_t>(count - whole));
}
