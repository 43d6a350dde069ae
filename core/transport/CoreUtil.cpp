/*
 * Text, number, name and path helpers for the transport core, plus one piece of shared state: the
 * device information text, guarded by a mutex and kept in a never-freed string. The two
 * SplitString overloads share one template so that vectors and lists split the same way.
 * MakeCacheFileName draws its random number from one generator shared under its own mutex. Path
 * helpers either create folders level by level or refuse a component before joining it.
 */
#include "core/transport/CoreUtil.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <random>

#include "core/transport/CoreTime.h"

namespace KovoCloud {
namespace {

// Leading skip uses find_first_not_of, which treats the delimiter as a set of characters; later
// cuts match it whole. Example: ",,a,,b" with "," skips to 'a', then gives "a" and "b", the empty
// piece between the commas being dropped.
template <typename Container>
int SplitInto(const std::string& source, Container& pieces, const std::string& delimiter) {
  // Empty input or delimiter adds nothing and still returns 0, like every other path.
  if (source.empty() || delimiter.empty()) return 0;
  size_t pos = source.find_first_not_of(delimiter);
  if (pos == std::string::npos) return 0;
  while (true) {
    size_t hit = source.find(delimiter, pos);
    size_t end = hit == std::string::npos ? source.size() : hit;
    if (end > pos) pieces.push_back(source.substr(pos, end - pos));
    if (hit == std::string::npos) break;
    pos = hit + delimiter.size();
  }
  return 0;
}

// Guards every read and write of DeviceInfo; the getter returns a copy taken under it.
std::mutex g_deviceInfoMutex;
// Never destroyed: a channel's thread may read it at process exit.
std::string& DeviceInfo() {
  // Leaked on purpose so no static destructor runs before a late reader.
  static std::string* text = new std::string();
  return *text;
}

}  // namespace

int SplitString(const std::string& source, std::vector<std::string>& pieces,
                const std::string& delimiter) {
  return SplitInto(source, pieces, delimiter);
}

int SplitString(const std::string& source, std::list<std::string>& pieces,
                const std::string& delimiter) {
  return SplitInto(source, pieces, delimiter);
}

void ReplaceAll(std::string& text, const std::string& search, const std::string& replacement) {
  if (search.empty()) return;
  size_t pos = 0;
  // Searching resumes after the inserted text, so "a" to "aa" in "aa" gives "aaaa" and stops.
  while ((pos = text.find(search, pos)) != std::string::npos) {
    text.replace(pos, search.size(), replacement);
    pos += replacement.size();
  }
}

std::string ReplaceChar(std::string& text, const std::string& search,
                        const std::string& replacement) {
  if (search.empty()) return text;
  size_t pos = 0;
  while ((pos = text.find(search, pos)) != std::string::npos) {
    text.replace(pos, 1, replacement);
    pos += 1;
  }
  return text;
}

std::string TrimAfterLastBrace(const std::string& text) {
  size_t pos = text.rfind('}');
  if (pos == std::string::npos) return text;
  return text.substr(0, pos + 1);
}

bool StringLess(const char* a, const char* b) { return std::strcmp(a, b) < 0; }

std::string LongToString(int64_t value) { return std::to_string(value); }

// Example: "-12x" reads 12, stops at 'x', then 0 - 12 wraps to 2^64 - 12, which casts back to -12.
int64_t StringToLong(const std::string& text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && text[i] == '-') {
    negative = true;
    ++i;
  }
  uint64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
  }
  if (negative) value = 0 - value;
  return static_cast<int64_t>(value);
}

const char* GetFileTypeName(int type) {
  switch (type) {
    case 1: return "image_jpeg";
    case 2: return "audio_amr";
    case 3: return "video_3gpp";
    default: return "text_plain";
  }
}

const char* GetCategoryName(int category) {
  switch (category) {
    case 2: return "discussion";
    case 3: return "group";
    case 4: return "chatroom";
    case 5: return "reception";
    default: return "private";
  }
}

const char* GetMediaKindName(int kind) {
  switch (kind) {
    case 2: return "video";
    case 3: return "audio";
    case 4: return "file";
    default: return "image";
  }
}

std::string MakeCacheFileName(int fileType) {
  // minstd_rand keeps state between calls, so concurrent callers must draw from it one at a time.
  static std::mutex generatorMutex;
  static std::minstd_rand generator(static_cast<unsigned>(std::time(nullptr)));
  unsigned number;
  {
    std::lock_guard<std::mutex> lock(generatorMutex);
    // The modulo keeps the number within 0..887.
    number = static_cast<unsigned>(generator() % 888);
  }
  // Date and seconds come from the same GetTimeMs reading, so the test clock controls both.
  int64_t seconds = GetTimeMs() / 1000;
  time_t t = static_cast<time_t>(seconds);
  struct tm fields {};
  localtime_r(&t, &fields);
  char name[64];
  std::snprintf(name, sizeof name, "%s__KV-%04d-%02d-%02d_%u_%lld", GetFileTypeName(fileType),
                fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday, number,
                static_cast<long long>(seconds));
  return name;
}

bool MakeDirectories(const char* path, mode_t mode) {
  if (path == nullptr) return false;
  size_t length = std::strlen(path);
  if (length > 1024) return false;
  // Group and other bits are dropped whatever the caller passes.
  const mode_t privateMode = mode & 0700;
  std::string work(path, length);
  // Starting at 1 skips the root slash. Only prefixes ending before a '/' are made: "/a/b/c"
  // creates "/a" and "/a/b" but not "c".
  for (size_t i = 1; i < length; ++i) {
    if (work[i] != '/') continue;
    std::string prefix = work.substr(0, i);
    struct stat st;
    // An existing prefix is passed over even if it is not a folder; the next mkdir below it then
    // fails.
    if (stat(prefix.c_str(), &st) == 0) continue;
    if (errno != ENOENT && errno != ENOTDIR) return false;
    // EEXIST is accepted because another thread or process may create the same folder between the
    // stat and the mkdir.
    if (mkdir(prefix.c_str(), privateMode) != 0 && errno != EEXIST) {
      std::printf("create directory error,%s,dir:%s,per:%d\n", std::strerror(errno), path,
                  static_cast<int>(mode));
      std::fflush(stdout);
      return false;
    }
  }
  return true;
}

bool IsSafePathComponent(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    if (c == '/' || c == '\0') return false;
  }
  return true;
}

std::string JoinUnderRoot(const std::string& root, std::string_view component) {
  if (!IsSafePathComponent(component)) return {};
  std::string path = root;
  // An empty root yields "/component", an absolute path.
  if (path.empty() || path.back() != '/') path += '/';
  path.append(component);
  return path;
}

bool SplitHostPort(char* text, char* host, size_t hostSize, int32_t* port) {
  if (text == nullptr) return false;
  char* colon = std::strchr(text, ':');
  if (colon != nullptr) {
    *colon = '\0';
    if (port != nullptr) {
      // atoi's reading, without its undefined overflow.
      long value = std::strtol(colon + 1, nullptr, 10);
      if (value > INT32_MAX) value = INT32_MAX;
      if (value < INT32_MIN) value = INT32_MIN;
      *port = static_cast<int32_t>(value);
    }
  }
  // Without a host buffer the result is true; with a zero-size buffer it is false and nothing is
  // written.
  if (host == nullptr || hostSize == 0) return host == nullptr;
  size_t length = std::strlen(text);
  // Example: "host" needs 5 bytes with its NUL, so a hostSize of 4 is refused.
  if (length >= hostSize) {
    host[0] = '\0';
    return false;
  }
  std::memcpy(host, text, length + 1);
  return true;
}

void SetDeviceInfoText(const std::string& text) {
  std::lock_guard<std::mutex> lock(g_deviceInfoMutex);
  DeviceInfo() = text;
}

std::string GetDeviceInfoText() {
  std::lock_guard<std::mutex> lock(g_deviceInfoMutex);
  return DeviceInfo();
}

}  // namespace KovoCloud
