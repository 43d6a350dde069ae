#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/transport/CKvBuffer.h"
#include "core/transport/KmtpProtocol.h"

namespace KovoCloud {

class ICallback;

// A Kmtp packet the client sends. The constructor builds the complete frame
// (header, checksum, remaining length, scrambled body); the object is then
// only read, sent and destroyed on the sending thread.
class CKmtpPackage {
 public:
  // A QoS above 3 is written as 0; the flag changes no byte. `capacity` is
  // the frame buffer's first size (it grows when short).
  CKmtpPackage(int32_t type, int8_t qos, bool flag, size_t capacity = Kmtp::kInitialBufferSize);
  virtual ~CKmtpPackage();
  CKmtpPackage(const CKmtpPackage&) = delete;
  CKmtpPackage& operator=(const CKmtpPackage&) = delete;

  virtual size_t GetLength() const;
  virtual const uint8_t* GetData() const;
  virtual void PrintBuff() const;
  // The callback that waits for the answer; none here.
  virtual ICallback* GetCallback() const { return nullptr; }

 protected:
  // Appends checksum, remaining length and the scrambled `body`.
  void Finish(CKvBuffer& body);
  // Writes the PUBLISH/QUERY signature over the first 8 body bytes.
  static void Sign(CKvBuffer& body);

  CKvBuffer buffer_;
  uint8_t header_;
};

class CKmtpConnect : public CKmtpPackage {
 public:
  // Null texts count as empty.
  CKmtpConnect(const char* willTopic, const char* clientId, const char* userName,
               const char* password, int8_t qos, bool flag);
};

// PUBLISH to the server. The callback is borrowed and never deleted here.
class CKmtpPublish : public CKmtpPackage {
 public:
  CKmtpPublish(uint16_t messageId, const unsigned char* payload, uint64_t length,
               const char* topic, const char* targetId, int8_t qos, bool flag,
               ICallback* callback);
  ~CKmtpPublish() override;
  ICallback* GetCallback() const override { return callback_; }

 protected:
  CKmtpPublish(int32_t type, uint16_t messageId, const unsigned char* payload, uint64_t length,
               const char* topic, const char* targetId, int8_t qos, bool flag,
               ICallback* callback);

 private:
  ICallback* callback_;
};

// QUERY: a PUBLISH whose topic is the method name.
class CKmtpQuery : public CKmtpPublish {
 public:
  CKmtpQuery(uint16_t messageId, const unsigned char* payload, uint64_t length,
             const char* method, const char* targetId, int8_t qos, bool flag,
             ICallback* callback);
};

// PUBACK to the server; the extra bytes follow the id only when both given.
class CKmtpPublishAck : public CKmtpPackage {
 public:
  CKmtpPublishAck(uint16_t messageId, const unsigned char* extra, uint64_t extraLength);
};

// A packet whose body is one u16: DISCONNECT (code) and QUERYCONFIRM (id).
template <_KmtpType Type>
class CKmtpSimpleAck : public CKmtpPackage {
 public:
  explicit CKmtpSimpleAck(uint16_t value);
};

extern template class CKmtpSimpleAck<KMTP_DISCONNECT>;
extern template class CKmtpSimpleAck<KMTP_QUERYCONFIRM>;

}  // namespace KovoCloud
