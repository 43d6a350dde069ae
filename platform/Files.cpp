/*
 * Whole-file reads and writes over POSIX calls. read gathers chunks until end of file and gives up
 * once the total would pass the cap. writeAtomically first creates the parent folders through
 * makeDirectories. It then writes into a uniquely named temporary file beside the target, syncs it
 * and renames it over the target, removing the temporary on any failure.
 */
#include "platform/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace kovo {

std::optional<std::vector<uint8_t>> Files::read(const std::string& path, size_t maxBytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::vector<uint8_t> bytes;
  uint8_t buffer[65536];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // Checked before appending: with maxBytes 10 and 8 bytes held, a 4-byte read fails the whole
    // read, while a file of exactly maxBytes is accepted.
    if (got < 0 || bytes.size() + static_cast<size_t>(got) > maxBytes) {
      ::close(fd);
      return std::nullopt;
    }
    if (got == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
  ::close(fd);
  return bytes;
}

bool Files::makeDirectories(const std::string& path) {
  if (path.empty()) return false;
  std::string partial;
  size_t start = 0;
  // Creates each prefix ending at a slash and then the whole path, so "a/b" makes "a" and then
  // "a/b". A leading slash yields an empty prefix that is skipped. The final stat gives false when
  // a plain file sits at the path.
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    partial = path.substr(0, slash);
    if (!partial.empty() && ::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
      return false;
    }
    start = slash + 1;
  }
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Files::writeAtomically(const std::string& path, const std::vector<uint8_t>& bytes) {
  size_t slash = path.find_last_of('/');
  // A slash at index 0 means the parent is the root folder, so nothing is created.
  if (slash != std::string::npos && slash > 0 && !makeDirectories(path.substr(0, slash))) {
    return false;
  }
  std::string temp = path + ".tmpXXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // 0600, not passed on to programs started
  if (fd < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      ::close(fd);
      ::unlink(temp.c_str());
      return false;
    }
    done += static_cast<size_t>(wrote);
  }
  // The sync comes before the rename so the data is on disk before the target name points at it.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

bool Files::exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace kovo
