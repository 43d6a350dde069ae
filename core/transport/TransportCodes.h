#pragma once

#include <cstdint>

namespace KovoCloud {

// Result codes of the transport, passed as the code of ICallback::Error,
// IUpdownCallback::Error or the process-wide ExceptionCallback. 0 is
// success. Any other code that reaches a request's callback is the server's
// 16-bit status from a PUBACK or QUERYACK.
namespace TransportCode {
inline constexpr int32_t kSuccess = 0;
inline constexpr int32_t kNaviNoMemory = 30000;         // "navi:get server info error."
inline constexpr int32_t kNoChannel = 30001;            // "" ("channel was freed!" for an environment change)
inline constexpr int32_t kNetUnavailable = 30002;       // connect failed, not connected, background end, transfer failure
inline constexpr int32_t kResponseTimeout = 30003;      // "response timeout"
inline constexpr int32_t kNaviSendFailed = 30004;       // navigation request not sent
inline constexpr int32_t kNaviConnectFailed = 30005;    // no connection to the navigation service
inline constexpr int32_t kNaviReceiveFailed = 30006;    // navigation reply not received
inline constexpr int32_t kNaviNoServerNot200 = 30007;   // no server, HTTP status not 200
inline constexpr int32_t kNaviNoServer = 30008;         // status 200 without a server
inline constexpr int32_t kNaviHostUnresolved = 30009;   // navigation host did not resolve
inline constexpr int32_t kNoSocket = 30010;             // "failed to create socket"
inline constexpr int32_t kSocketDisconnect = 30011;     // "socket disconnect."
inline constexpr int32_t kPingSendFailed = 30012;       // "failed to send ping."
inline constexpr int32_t kPingNoResponse = 30013;       // "ping no response."
inline constexpr int32_t kSendFailed = 30014;           // "connect send fail" / "publish or query send fail"
inline constexpr int32_t kConnAckTimeout = 31000;       // "connect ack timeout"
inline constexpr int32_t kVersionIncorrect = 31001;     // CONNACK 1
inline constexpr int32_t kIdReject = 31002;             // CONNACK 2
inline constexpr int32_t kServerUnavailable = 31003;    // CONNACK 3, or the sixth redirect
inline constexpr int32_t kTokenIncorrect = 31004;       // CONNACK 4, or navigation refusal
inline constexpr int32_t kNotAuthorized = 31005;        // CONNACK 5
inline constexpr int32_t kPackageNameInvalid = 31007;   // CONNACK 7
inline constexpr int32_t kAppBlocked = 31008;           // CONNACK 8
inline constexpr int32_t kUserBlocked = 31009;          // CONNACK 9
inline constexpr int32_t kServerKick = 31010;           // DISCONNECT reason 1
inline constexpr int32_t kServerException = 31011;      // DISCONNECT reason 2
inline constexpr int32_t kNoPayload = 32001;            // "no payload"
inline constexpr int32_t kEmptyTransfer = 32002;        // "upload/download data size is 0"
}  // namespace TransportCode

// Environment codes given to NotifyEnvironmentChange.
namespace EnvironmentCode {
inline constexpr int32_t kNetworkSwitched = 101;
inline constexpr int32_t kEnteredBackground = 102;
inline constexpr int32_t kBackInForeground = 103;
inline constexpr int32_t kHeartbeat = 105;
inline constexpr int32_t kBackgroundDelayExpired = 107;
}  // namespace EnvironmentCode

}  // namespace KovoCloud
