#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace google::protobuf {
class Message;
}

namespace KovoCloud {

// One protobuf message of the registered schema, read and written by field
// name. Parsing and serialising are partial: an absent field reads as 0 or
// "", and a required field holding zero is still written.
//
// A message made by CProtoEnv owns its data; one returned by AddMessage or
// GetMessage is a view into its parent and must not outlive it. An empty
// (invalid) message reads 0 and "" everywhere and refuses every write.
// Not thread-safe: one message is used by one thread at a time.
class CProtoMessage {
 public:
  CProtoMessage() = default;
  ~CProtoMessage();
  CProtoMessage(CProtoMessage&& other) noexcept;
  CProtoMessage& operator=(CProtoMessage&& other) noexcept;
  CProtoMessage(const CProtoMessage&) = delete;
  CProtoMessage& operator=(const CProtoMessage&) = delete;

  bool IsValid() const { return message_ != nullptr; }

  // Integer, bool and enum fields. Appends for a repeated field. False when
  // the field is unknown or not of such a kind.
  bool SetInt(const char* field, int64_t value);
  // Text fields; appends for a repeated field.
  bool SetText(const char* field, std::string_view value);
  // Sets (or appends to, for a repeated field) a nested message and returns
  // a view of it; invalid when the field is not a message field.
  CProtoMessage AddMessage(const char* field);
  // Partial serialisation; false for an invalid message.
  bool Serialize(std::string* bytes) const;

  // Readers; `index` selects an entry of a repeated field. A 64-bit value is
  // read whole; an unknown field or absent entry reads 0 or "".
  int64_t GetInt(const char* field, int index = 0) const;
  std::string GetText(const char* field, int index = 0) const;
  // Entries of a repeated field, or 1/0 for a present/absent singular one.
  int Count(const char* field) const;
  // A read-only view of a nested message; invalid when absent.
  CProtoMessage GetMessage(const char* field, int index = 0) const;

 private:
  friend class CProtoEnv;
  CProtoMessage(google::protobuf::Message* message, bool owned)
      : message_(message), owned_(owned) {}
  void Reset();

  google::protobuf::Message* message_ = nullptr;
  bool owned_ = false;
};

// The environment in which the client registers its schema and builds every
// body. Register once, before any other thread uses it; afterwards NewMessage
// and Parse may be called from any thread.
class CProtoEnv {
 public:
  CProtoEnv();
  ~CProtoEnv();
  CProtoEnv(const CProtoEnv&) = delete;
  CProtoEnv& operator=(const CProtoEnv&) = delete;

  // Registers every file of a serialized FileDescriptorSet. On failure
  // returns false and puts the runtime's reason into *error.
  bool Register(const void* bytes, size_t length, std::string* error);

  // An empty message of the full name ("com.kcloud.sdk.UpStreamMessage");
  // invalid when the name is not registered.
  CProtoMessage NewMessage(std::string_view fullName) const;
  // Decodes bytes (which may come from the peer) as the full name; invalid
  // when the name is unknown or the bytes are not such a message.
  CProtoMessage Parse(std::string_view fullName, const void* data, size_t length) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace KovoCloud
