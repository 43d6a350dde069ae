#pragma once

// How fuzz_client_queries and fuzz_client_storing read their inputs, shared
// with make_fuzz_seeds, which writes their seeds. Lengths are two bytes, low
// first (fuzz::Input::LengthPrefixed).

#include <cstdint>

namespace fuzz {

// --- fuzz_client_queries -----------------------------------------------------
// [operation byte][argument byte], for kFileSend the upload server's reply
// [length][bytes], then one answer per query the operation sends, in order:
// [status byte][length][payload].
namespace queries {

enum Operation : uint8_t {
  kHistory,    // argument % 5: the conversation's category
  kAccounts,   // the account list at sign-in
  kFollow,     // argument & 1: the "mc" kind; argument & 2: unfollow
  kSearch,     // argument % 3: business type, argument >> 2 & 1: search type
  kUserData,   // the user's data text
  kUserToken,  // argument & 1: upload name and data, else a sign-on token
  kUserInfo,   // argument & 1: another user's, else the own
  kDiscussionInfo,
  kCreateDiscussion,  // creation, then the invitation
  kSyncGroups,        // argument % 4 groups: the hash, then the list when it differs
  kBlacklist,
  kBlacklistStatus,
  kBlockPush,  // argument & 1: a discussion; & 2: ask; & 4: block
  kQuietHours,
  kFileSend,      // argument % 3 + 1: the media type; token, upload, address
  kJoinChatRoom,  // argument % 50 messages: the join, then the room's pull
  kOperationCount,
};

// The status of an answer by the low three bits of its byte: mostly success,
// so that the decoders run; 1 and the refusals 20406 and 20407, which some
// commands treat apart; and, for kTimeOut, no answer at all (30003).
inline constexpr int32_t kStatuses[8] = {0, 0, 0, 0, 1, 20406, 20407, 30003};
inline constexpr uint8_t kSuccess = 0, kOne = 4, kNotMember = 5, kTimeOut = 7;

}  // namespace queries

// --- fuzz_client_storing -----------------------------------------------------
// Segment after segment, each led by a byte h:
//   h % 8 < kResend   a publish on kTopics[h % 8], QoS 1 with kQos1, the DUP
//                     flag with kDup, then [length][payload]
//   h % 8 == kResend  the previous publish again, same id, DUP set
//   h % 8 == kControl h >> 3 & 3 (Control): the pull answer [length][bytes],
//                     or the end of a step and how the store's writes go on
//   kOwnWrite         (publishes) sent in a write of their own after what
//                     came before
namespace storing {

inline constexpr const char* kTopics[] = {"s_msg", "s_msg", "s_ntf", "ppMsgP", "pgMsgN", "chatMsg"};
inline constexpr uint8_t kText = 0, kNotice = 2, kPrivateEcho = 3, kGroupEcho = 4, kChatEcho = 5;
inline constexpr uint8_t kResend = 6, kControl = 7;
inline constexpr uint8_t kQos1 = 1 << 3, kDup = 1 << 4, kOwnWrite = 1 << 5;

enum Control : uint8_t { kPullAnswer, kWritesWork, kWritesFull, kWritesReadOnly };
inline constexpr uint8_t ControlByte(Control control) {
  return static_cast<uint8_t>(kControl | control << 3);
}

}  // namespace storing

}  // namespace fuzz
