#pragma once

#include <cstdint>

namespace KovoCloud {

// Heap byte buffer through which the core hands texts and bytes to its
// callers. When data is set it holds `length` bytes followed by one NUL.
// Used by one thread at a time; always passed by address, never copied.
struct CDataBuffer {
  char* data = nullptr;
  int32_t length = 0;

  CDataBuffer() = default;
  ~CDataBuffer();
  CDataBuffer(const CDataBuffer&) = delete;
  CDataBuffer& operator=(const CDataBuffer&) = delete;

  // Null when empty.
  char* GetData() const { return data; }
  int32_t GetLength() const { return length; }

  // Null leaves the content unchanged; otherwise SetData(text, strlen(text)).
  void SetText(const char* text);
  // Replaces the content with a copy of `bytes` (which may point into the
  // current array) plus a trailing NUL. A length of 0 leaves a one-byte
  // array holding NUL. A negative length is treated as 0.
  void SetData(const void* bytes, int32_t count);
  // Takes `array` (made with array new, holding `count` bytes and a NUL
  // after them) as the content in place of a copy, freeing the old array.
  void Adopt(char* array, int32_t count);
  // Frees the array; data null, length 0.
  void Clear();
};

}  // namespace KovoCloud
