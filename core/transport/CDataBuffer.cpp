/*
 * Owns one NUL-terminated byte array. SetData copies into a new array before freeing the old one,
 * Adopt takes over an array without copying, and Clear frees it.
 */
#include "core/transport/CDataBuffer.h"

#include <cstring>

namespace KovoCloud {

CDataBuffer::~CDataBuffer() { Clear(); }

void CDataBuffer::Clear() {
  delete[] data;
  data = nullptr;
  length = 0;
}

void CDataBuffer::SetText(const char* text) {
  if (text == nullptr) return;
  SetData(text, static_cast<int32_t>(std::strlen(text)));
}

void CDataBuffer::SetData(const void* bytes, int32_t count) {
  // For example, a count of -1, or 5 with null bytes, becomes 0, leaving a one-byte array that
  // holds only NUL.
  if (count < 0 || (count > 0 && bytes == nullptr)) count = 0;
  // Allocate first so that source bytes inside the old array stay readable.
  char* fresh = new char[static_cast<size_t>(count) + 1];
  if (count > 0) std::memcpy(fresh, bytes, static_cast<size_t>(count));
  fresh[count] = '\0';
  delete[] data;
  data = fresh;
  length = count;
}

void CDataBuffer::Adopt(char* array, int32_t count) {
  // Adopting the current array changes nothing; otherwise it would be freed and then kept.
  if (array == data) return;
  delete[] data;
  data = array;
  length = count;
}

}  // namespace KovoCloud
