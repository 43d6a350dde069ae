// A second process saving beside the sweeps of the atomic-save tests: saves
// <path> <count> times with WriteFileAtomically, one after another.
//
// Usage: transport_save_loop_child <path> <count>
// Exit status: the number of saves that failed (at most 100); 101 when the
// arguments are wrong.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/transport/FileTransfer.h"

int main(int argc, char** argv) {
  if (argc != 3) return 101;
  const std::string path = argv[1];
  const int count = std::atoi(argv[2]);
  int failed = 0;
  for (int i = 0; i < count; ++i) {
    const std::string bytes = std::to_string(i);
    failed += KovoCloud::WriteFileAtomically(path, reinterpret_cast<const uint8_t*>(bytes.data()),
                                             bytes.size())
                  ? 0
                  : 1;
  }
  return std::min(failed, 100);
}
