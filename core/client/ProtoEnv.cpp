/*
 * Lets the client build, fill, serialise and parse messages of a schema that is known only at run
 * time, through protobuf reflection. CProtoEnv holds a descriptor pool that Register fills, and a
 * dynamic factory that makes prototypes for it. NewMessage and Parse return owning CProtoMessage
 * objects. Each CProtoMessage call looks the field up by name and dispatches on its C++ type.
 * Nested views share their parent's storage and own nothing. protobuf's own log lines go, for the
 * whole process, through a rate-limited handler.
 */
#include "core/client/ProtoEnv.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/message.h>

#include <limits>
#include <mutex>

#include "core/transport/CoreLog.h"
#include "core/transport/CoreTime.h"

namespace KovoCloud {

namespace pb = google::protobuf;

namespace {

// Collects the first error the descriptor pool reports while building.
class FirstErrorCollector : public pb::DescriptorPool::ErrorCollector {
 public:
  // Only the first error is kept, and later ones from the same build are dropped, so the reason
  // returned is the first one reported.
  void AddError(const std::string& filename, const std::string& element_name,
                const pb::Message*, ErrorLocation, const std::string& message) override {
    if (text_.empty()) text_ = filename + ": " + element_name + ": " + message;
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// protobuf's own lines (a peer's text that is not UTF-8, say) go to the
// core log, at most kProtobufLinesPerMinute a minute, so a peer cannot
// flood the log; what was held back is counted in the next line let out.
constexpr int kProtobufLinesPerMinute = 10;

// Shared by every thread protobuf logs from, and guarded by this mutex. The window is a fixed
// minute that starts at the first line after the previous window expired.
std::mutex g_protobufLogMutex;
int64_t g_protobufWindowStartMs = 0;
int g_protobufLinesInWindow = 0;
// Lines refused since the last line that was let out.
int g_protobufLinesHeldBack = 0;

// Any level outside the four named ones falls through to "LOG".
const char* LevelName(pb::LogLevel level) {
  switch (level) {
    case pb::LOGLEVEL_INFO: return "INFO";
    case pb::LOGLEVEL_WARNING: return "WARNING";
    case pb::LOGLEVEL_ERROR: return "ERROR";
    case pb::LOGLEVEL_FATAL: return "FATAL";
  }
  return "LOG";
}

void ProtobufLogHandler(pb::LogLevel level, const char* filename, int line,
                        const std::string& message) {
  int heldBack = 0;
  {
    std::lock_guard<std::mutex> lock(g_protobufLogMutex);
    int64_t now = GetTimeMs();
    // A clock that steps backwards also restarts the window, so a future start time cannot block
    // lines for long. For example, with the window starting at 100000 ms, a line at 130000 stays
    // in it, and one at 160000 opens a new window.
    if (now - g_protobufWindowStartMs >= 60000 || now < g_protobufWindowStartMs) {
      g_protobufWindowStartMs = now;
      g_protobufLinesInWindow = 0;
    }
    // FATAL lines always pass, even over the limit, and still count toward it.
    if (level != pb::LOGLEVEL_FATAL && g_protobufLinesInWindow >= kProtobufLinesPerMinute) {
      ++g_protobufLinesHeldBack;
      return;
    }
    ++g_protobufLinesInWindow;
    // The count is taken and zeroed under the lock, but logged after it is released. For example,
    // if 3 lines were refused in a full minute, the next minute's first line is preceded by "3
    // protobuf lines held back".
    heldBack = g_protobufLinesHeldBack;
    g_protobufLinesHeldBack = 0;
  }
  if (heldBack > 0) KV_CLOG_AS("protobuf", "%d protobuf lines held back\n", heldBack);
  KV_CLOG_AS("protobuf", "[libprotobuf %s %s:%d] %s\n", LevelName(level),
             filename == nullptr ? "" : filename, line, message.c_str());
}

// A null message or field name yields null, which every accessor treats as an unknown field. This
// is how an invalid CProtoMessage reads 0 and refuses writes.
const pb::FieldDescriptor* FindField(const pb::Message* message, const char* field) {
  if (message == nullptr || field == nullptr) return nullptr;
  return message->GetDescriptor()->FindFieldByName(field);
}

}  // namespace

// ---------------------------------------------------------------------------
// CProtoMessage

CProtoMessage::~CProtoMessage() { Reset(); }

// Ownership moves with the pointer, and the source is left empty and non-owning, so only one
// destructor deletes.
CProtoMessage::CProtoMessage(CProtoMessage&& other) noexcept
    : message_(other.message_), owned_(other.owned_) {
  other.message_ = nullptr;
  other.owned_ = false;
}

// The self-check keeps Reset from deleting the message that is about to be taken.
CProtoMessage& CProtoMessage::operator=(CProtoMessage&& other) noexcept {
  if (this != &other) {
    Reset();
    message_ = other.message_;
    owned_ = other.owned_;
    other.message_ = nullptr;
    other.owned_ = false;
  }
  return *this;
}

// Only an owned message is deleted; a view just drops its pointer.
void CProtoMessage::Reset() {
  if (owned_) delete message_;
  message_ = nullptr;
  owned_ = false;
}

// 32-bit, unsigned and enum fields get the value through static_cast, so an out-of-range value is
// stored wrapped rather than refused. For example, 4294967297 set on an int32 field stores 1.
bool CProtoMessage::SetInt(const char* field, int64_t value) {
  const pb::FieldDescriptor* fd = FindField(message_, field);
  if (fd == nullptr) return false;
  const pb::Reflection* r = message_->GetReflection();
  const bool repeated = fd->is_repeated();
  switch (fd->cpp_type()) {
    case pb::FieldDescriptor::CPPTYPE_INT32: {
      const auto v = static_cast<int32_t>(value);
      repeated ? r->AddInt32(message_, fd, v) : r->SetInt32(message_, fd, v);
      return true;
    }
    case pb::FieldDescriptor::CPPTYPE_INT64:
      repeated ? r->AddInt64(message_, fd, value) : r->SetInt64(message_, fd, value);
      return true;
    case pb::FieldDescriptor::CPPTYPE_UINT32: {
      const auto v = static_cast<uint32_t>(value);
      repeated ? r->AddUInt32(message_, fd, v) : r->SetUInt32(message_, fd, v);
      return true;
    }
    case pb::FieldDescriptor::CPPTYPE_UINT64: {
      const auto v = static_cast<uint64_t>(value);
      repeated ? r->AddUInt64(message_, fd, v) : r->SetUInt64(message_, fd, v);
      return true;
    }
    // Any nonzero value becomes true.
    case pb::FieldDescriptor::CPPTYPE_BOOL:
      repeated ? r->AddBool(message_, fd, value != 0) : r->SetBool(message_, fd, value != 0);
      return true;
    // The enum is stored by number, not by name.
    case pb::FieldDescriptor::CPPTYPE_ENUM: {
      const auto v = static_cast<int>(value);
      repeated ? r->AddEnumValue(message_, fd, v) : r->SetEnumValue(message_, fd, v);
      return true;
    }
    // Float, double, string and message fields fall here and are refused.
    default:
      return false;
  }
}

// In protobuf, bytes fields also have CPPTYPE_STRING, so they are written here too.
bool CProtoMessage::SetText(const char* field, std::string_view value) {
  const pb::FieldDescriptor* fd = FindField(message_, field);
  if (fd == nullptr || fd->cpp_type() != pb::FieldDescriptor::CPPTYPE_STRING) return false;
  const pb::Reflection* r = message_->GetReflection();
  if (fd->is_repeated()) {
    r->AddString(message_, fd, std::string(value));
  } else {
    r->SetString(message_, fd, std::string(value));
  }
  return true;
}

// For a singular field, MutableMessage returns the existing child or creates it, so two calls edit
// the same child. For a repeated field, each call appends a new entry. The view lives in the
// parent's storage.
CProtoMessage CProtoMessage::AddMessage(const char* field) {
  const pb::FieldDescriptor* fd = FindField(message_, field);
  if (fd == nullptr || fd->cpp_type() != pb::FieldDescriptor::CPPTYPE_MESSAGE) return {};
  const pb::Reflection* r = message_->GetReflection();
  pb::Message* child =
      fd->is_repeated() ? r->AddMessage(message_, fd) : r->MutableMessage(message_, fd);
  return CProtoMessage(child, false);
}

// A null output string is refused as well as an invalid message.
bool CProtoMessage::Serialize(std::string* bytes) const {
  if (message_ == nullptr || bytes == nullptr) return false;
  bytes->clear();
  return message_->SerializePartialToString(bytes);
}

// A uint64 above INT64_MAX is cast to a negative value, for example 2^64-1 reads as -1.
int64_t CProtoMessage::GetInt(const char* field, int index) const {
  const pb::FieldDescriptor* fd = FindField(message_, field);
  if (fd == nullptr || index < 0) return 0;
  const pb::Reflection* r = message_->GetReflection();
  if (fd->is_repeated()) {
    if (index >= r->FieldSize(*message_, fd)) return 0;
    switch (fd->cpp_type()) {
      case pb::FieldDescriptor::CPPTYPE_INT32: return r->GetRepeatedInt32(*message_, fd, index);
      case pb::FieldDescriptor::CPPTYPE_INT64: return r->GetRepeatedInt64(*message_, fd, index);
      case pb::FieldDescriptor::CPPTYPE_UINT32: return r->GetRepeatedUInt32(*message_, fd, index);
      case pb::FieldDescriptor::CPPTYPE_UINT64:
        return static_cast<int64_t>(r->GetRepeatedUInt64(*message_, fd, index));
      case pb::FieldDescriptor::CPPTYPE_BOOL: return r->GetRepeatedBool(*message_, fd, index);
      case pb::FieldDescriptor::CPPTYPE_ENUM: return r->GetRepeatedEnumValue(*message_, fd, index);
      default: return 0;
    }
  }
  // A singular field answers only index 0; any other index reads 0, like an absent entry.
  if (index != 0) return 0;
  switch (fd->cpp_type()) {
    case pb::FieldDescriptor::CPPTYPE_INT32: return r->GetInt32(*message_, fd);
    case pb::FieldDescriptor::CPPTYPE_INT64: return r->GetInt64(*message_, fd);
    case pb::FieldDescriptor::CPPTYPE_UINT32: return r->GetUInt32(*message_, fd);
    case pb::FieldDescriptor::CPPTYPE_UINT64: return static_cast<int64_t>(r->GetUInt64(*message_, fd));
    case pb::FieldDescriptor::CPPTYPE_BOOL: return r->GetBool(*message_, fd);
    case pb::FieldDescriptor::CPPTYPE_ENUM: return r->GetEnumValue(*message_, fd);
    default: return 0;
  }
}

std::string CProtoMessage::GetText(const char* field, int index) const {
  const pb::FieldDescriptor* fd = FindField(message_, field);
  if (fd == nullptr || index < 0 || fd->cpp_type() != pb::FieldDescriptor::CPPTYPE_STRING) {
    return {};
  }
  const pb::Reflection* r = message_->GetReflection();
  if (fd->is_repeated()) {
    if (index >= r->FieldSize(*message_, fd)) return {};
    return r->GetRepeatedString(*message_, fd, index);
  }
  return index == 0 ? r->GetString(*message_, fd) : std::string();
}

// A singular field counts 1 only when HasField reports it set.
int CProtoMessage::Count(const char* field) const {
  const pb::FieldDescriptor* fd = FindField(message_, field);
  if (fd == nullptr) return 0;
  const pb::Reflection* r = message_->GetReflection();
  if (fd->is_repeated()) return r->FieldSize(*message_, fd);
  return r->HasField(*message_, fd) ? 1 : 0;
}

// The const_cast only lets the reflection's const child fit CProtoMessage's pointer; the result is
// a non-owning view.
CProtoMessage CProtoMessage::GetMessage(const char* field, int index) const {
  const pb::FieldDescriptor* fd = FindField(message_, field);
  if (fd == nullptr || index < 0 || fd->cpp_type() != pb::FieldDescriptor::CPPTYPE_MESSAGE) {
    return {};
  }
  const pb::Reflection* r = message_->GetReflection();
  if (fd->is_repeated()) {
    if (index >= r->FieldSize(*message_, fd)) return {};
    return CProtoMessage(const_cast<pb::Message*>(&r->GetRepeatedMessage(*message_, fd, index)),
                         false);
  }
  // Unlike AddMessage, an unset singular child is not created here; the view comes back invalid.
  if (index != 0 || !r->HasField(*message_, fd)) return {};
  return CProtoMessage(const_cast<pb::Message*>(&r->GetMessage(*message_, fd)), false);
}

// ---------------------------------------------------------------------------
// CProtoEnv

struct CProtoEnv::Impl {
  // A pool of its own with no fallback, so only files that Register builds into it can be found.
  pb::DescriptorPool pool;
  // Declared after the pool: it refers to the pool's descriptors and must
  // go first.
  pb::DynamicMessageFactory factory{&pool};
};

// The log handler is installed once per process, by the first CProtoEnv made. It is global and
// stays set after every env is gone.
CProtoEnv::CProtoEnv() : impl_(std::make_unique<Impl>()) {
  static std::once_flag logHandlerSet;
  std::call_once(logHandlerSet, [] { pb::SetLogHandler(&ProtobufLogHandler); });
}
CProtoEnv::~CProtoEnv() = default;

// ParseFromArray takes an int length, so anything longer than INT_MAX is refused before the cast.
bool CProtoEnv::Register(const void* bytes, size_t length, std::string* error) {
  pb::FileDescriptorSet set;
  if (bytes == nullptr || length > static_cast<size_t>(std::numeric_limits<int>::max()) ||
      !set.ParseFromArray(bytes, static_cast<int>(length))) {
    if (error != nullptr) *error = "not a serialized FileDescriptorSet";
    return false;
  }
  if (set.file_size() == 0) {
    if (error != nullptr) *error = "empty FileDescriptorSet";
    return false;
  }
  // Files are built in set order, so each file's imports must appear earlier in the set or come
  // from an earlier Register.
  for (const pb::FileDescriptorProto& file : set.file()) {
    FirstErrorCollector collector;
    // This stops at the first failing file, and files already built stay in the pool. A failed
    // Register can therefore leave part of the set registered.
    if (impl_->pool.BuildFileCollectingErrors(file, &collector) == nullptr) {
      if (error != nullptr) *error = collector.text();
      return false;
    }
  }
  return true;
}

// The name is copied into a std::string for the pool lookup. prototype->New() makes a fresh heap
// message that the returned wrapper owns, while the prototype stays with the factory.
CProtoMessage CProtoEnv::NewMessage(std::string_view fullName) const {
  const pb::Descriptor* descriptor = impl_->pool.FindMessageTypeByName(std::string(fullName));
  if (descriptor == nullptr) return {};
  const pb::Message* prototype = impl_->factory.GetPrototype(descriptor);
  if (prototype == nullptr) return {};
  return CProtoMessage(prototype->New(), true);
}

// Null data is accepted only with a zero length.
CProtoMessage CProtoEnv::Parse(std::string_view fullName, const void* data, size_t length) const {
  if (data == nullptr && length != 0) return {};
  if (length > static_cast<size_t>(std::numeric_limits<int>::max())) return {};
  CProtoMessage message = NewMessage(fullName);
  if (!message.IsValid()) return {};
  // On a failed parse the partly filled message is freed by `message`'s destructor, and an empty
  // wrapper is returned. Partial parsing accepts missing required fields.
  if (!message.message_->ParsePartialFromArray(data, static_cast<int>(length))) return {};
  return message;
}

}  // namespace KovoCloud
