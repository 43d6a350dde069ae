#include "core/transport/CoreLog.h"

#include <sys/types.h>

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "core/transport/CoreTime.h"

namespace KovoCloud {
namespace {

std::mutex g_sinkMutex;
std::shared_ptr<const LogSink> g_sink;

void Emit(std::string_view line) {
  std::shared_ptr<const LogSink> sink;
  {
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    sink = g_sink;
  }
  if (sink) {
    (*sink)(line);
    return;
  }
  // One write per line keeps lines of different threads apart.
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

// Length modifiers of the conversions written by hand.
enum class Length { kInt, kLong, kLongLong, kSize };

// Reads one conversion's length modifier and specifier at `*at` (just after
// the '%'); false for anything LineWriter leaves to vsnprintf (flags, width,
// precision, other modifiers and specifiers).
bool ReadConversion(const char** at, Length* length, char* specifier) {
  const char* p = *at;
  *length = Length::kInt;
  if (*p == 'l' && p[1] == 'l') {
    *length = Length::kLongLong;
    p += 2;
  } else if (*p == 'l') {
    *length = Length::kLong;
    ++p;
  } else if (*p == 'z') {
    *length = Length::kSize;
    ++p;
  }
  const char c = *p;
  const bool integer = c == 'd' || c == 'i' || c == 'u' || c == 'x';
  if (!integer && !((c == 's' || c == 'c' || c == '%') && *length == Length::kInt)) return false;
  *specifier = c;
  *at = p + 1;
  return true;
}

// A line assembled on the stack; only a line longer than the stack buffer
// takes the heap. Prefixes and the plain conversions (%d %i %u %x with no,
// l, ll or z modifier, %s, %c, %%) are written by hand, as printf would write
// them: every line has a prefix, and printf costs more than the rest of a
// line. Other formats go through vsnprintf.
class LineWriter {
 public:
  void Put(char c) { Put(&c, 1); }
  void Put(const char* text) { Put(text, std::strlen(text)); }
  void Put(const char* text, size_t length) {
    if (!spilled_ && used_ + length <= sizeof small_) {
      std::memcpy(small_ + used_, text, length);
      used_ += length;
      return;
    }
    Spill();
    big_.append(text, length);
  }
  // Constant divisors, so that a digit costs a multiply or a shift rather
  // than a division.
  void PutUnsigned(unsigned long long value, unsigned base) {
    if (base == 16) {
      PutDigits<16>(value);
    } else {
      PutDigits<10>(value);
    }
  }
  void PutSigned(long long value) {
    if (value < 0) Put('-');
    PutDigits<10>(value < 0 ? 0ull - static_cast<unsigned long long>(value)
                            : static_cast<unsigned long long>(value));
  }
  // The message, as vsnprintf writes it; nothing when the format fails.
  void PutFormatted(const char* format, va_list args) {
    // Written by hand in one pass; a conversion it does not write takes the
    // line back to where the message began and hands it all to vsnprintf.
    const size_t mark = used_;
    const bool wasSpilled = spilled_;
    const size_t bigMark = big_.size();
    va_list plain;
    va_copy(plain, args);
    const bool written = PutPlain(format, plain);
    va_end(plain);
    if (written) return;
    if (wasSpilled) {
      big_.resize(bigMark);
    } else {
      spilled_ = false;
      big_.clear();
      used_ = mark;
    }
    va_list copy;
    va_copy(copy, args);
    const size_t room = spilled_ ? 0 : sizeof small_ - used_;
    const int needed = std::vsnprintf(spilled_ ? nullptr : small_ + used_, room, format, args);
    if (needed >= 0 && !spilled_ && static_cast<size_t>(needed) < room) {
      used_ += static_cast<size_t>(needed);
    } else if (needed >= 0) {
      Spill();
      const size_t at = big_.size();
      big_.resize(at + static_cast<size_t>(needed) + 1);
      std::vsnprintf(big_.data() + at, static_cast<size_t>(needed) + 1, format, copy);
      big_.resize(at + static_cast<size_t>(needed));
    }
    va_end(copy);
  }
  std::string_view line() const { return spilled_ ? std::string_view(big_) : std::string_view(small_, used_); }

 private:
  template <unsigned Base>
  void PutDigits(unsigned long long value) {
    char digits[24];
    char* first = digits + sizeof digits;
    do {
      *--first = "0123456789abcdef"[value % Base];
      value /= Base;
    } while (value != 0);
    Put(first, static_cast<size_t>(digits + sizeof digits - first));
  }
  void Spill() {
    if (spilled_) return;
    big_.assign(small_, used_);
    spilled_ = true;
  }
  // False, having taken no argument of it, at the first conversion that
  // ReadConversion does not accept.
  bool PutPlain(const char* format, va_list args) {
    const char* text = format;
    for (const char* p = std::strchr(format, '%'); p != nullptr; p = std::strchr(p, '%')) {
      Put(text, static_cast<size_t>(p - text));
      ++p;
      Length length;
      char specifier;
      if (!ReadConversion(&p, &length, &specifier)) return false;
      text = p;
      switch (specifier) {
        case '%': Put('%'); break;
        case 'c': Put(static_cast<char>(va_arg(args, int))); break;
        case 's': {
          const char* value = va_arg(args, const char*);
          Put(value != nullptr ? value : "(null)");
          break;
        }
        case 'd':
        case 'i':
          switch (length) {
            case Length::kInt: PutSigned(va_arg(args, int)); break;
            case Length::kLong: PutSigned(va_arg(args, long)); break;
            case Length::kLongLong: PutSigned(va_arg(args, long long)); break;
            case Length::kSize: PutSigned(va_arg(args, ssize_t)); break;
          }
          break;
        default: {  // 'u', 'x'
          const unsigned base = specifier == 'x' ? 16 : 10;
          switch (length) {
            case Length::kInt: PutUnsigned(va_arg(args, unsigned), base); break;
            case Length::kLong: PutUnsigned(va_arg(args, unsigned long), base); break;
            case Length::kLongLong: PutUnsigned(va_arg(args, unsigned long long), base); break;
            case Length::kSize: PutUnsigned(va_arg(args, size_t), base); break;
          }
          break;
        }
      }
    }
    Put(text);
    return true;
  }

  char small_[1024];
  size_t used_ = 0;
  bool spilled_ = false;
  std::string big_;
};

}  // namespace

void SetLogSinkForTesting(LogSink sink) {
  std::lock_guard<std::mutex> lock(g_sinkMutex);
  g_sink = sink ? std::make_shared<const LogSink>(std::move(sink)) : nullptr;
}

void TransportLogf(const char* operation, int line, const char* format, ...) {
  LineWriter writer;
  char time[32];
  const size_t timeLength = FormatLocalTimeInto(GetTimeMs() / 1000, time);
  writer.Put('[');
  writer.PutUnsigned(GetLogThreadId(), 16);
  writer.Put(',');
  writer.Put(time, timeLength);
  writer.Put("][");
  writer.Put(operation);
  writer.Put(',');
  writer.PutSigned(line);
  writer.Put("] ");
  va_list args;
  va_start(args, format);
  writer.PutFormatted(format, args);
  va_end(args);
  Emit(writer.line());
}

void CoreLogf(const char* operation, int line, const char* format, ...) {
  LineWriter writer;
  writer.Put('[');
  writer.Put(operation);
  writer.Put(',');
  writer.PutSigned(line);
  writer.Put("] ");
  va_list args;
  va_start(args, format);
  writer.PutFormatted(format, args);
  va_end(args);
  Emit(writer.line());
}

std::string SecretText(std::string_view secret) {
  return "<" + std::to_string(secret.size()) + " chars>";
}

size_t FormatHexBytes(const uint8_t* bytes, size_t count, char* out) {
  // Each byte's two digits, made once; a packet's first bytes are dumped
  // with every line that shows one.
  static const auto kPairs = [] {
    std::array<char, 512> pairs{};
    for (int b = 0; b < 256; ++b) {
      pairs[2 * b] = "0123456789abcdef"[b >> 4];
      pairs[2 * b + 1] = "0123456789abcdef"[b & 0xF];
    }
    return pairs;
  }();
  for (size_t i = 0; i < count; ++i) {
    std::memcpy(out + 3 * i, &kPairs[2 * bytes[i]], 2);
    out[3 * i + 2] = ' ';
  }
  out[3 * count] = '\0';
  return 3 * count;
}

}  // namespace KovoCloud
