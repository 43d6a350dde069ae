#pragma once

#include <cstdint>

// The connection status the client library keeps and reports to its
// connection-status delegate.
enum KVConnectionStatus : int64_t {
  ConnectionStatus_Connected = 0,
  ConnectionStatus_NetworkUnavailable = 1,
  ConnectionStatus_ReachableOther = 3,     // monitor status 4: another kind of link
  ConnectionStatus_ReachableLocal = 4,     // monitor status 2 or 3: Wi-Fi or wired
  ConnectionStatus_ReachableCellular = 5,  // monitor status 1
  ConnectionStatus_KickedOffline = 6,      // signed in elsewhere
  ConnectionStatus_ServerBusy = 8,         // codes 2003, 3002
  ConnectionStatus_ServerRefused = 9,      // codes 2001, 2002, 2004
  ConnectionStatus_Connecting = 10,
  ConnectionStatus_Unconnected = 11,
  ConnectionStatus_SignedOut = 12,
  ConnectionStatus_TokenIncorrect = 31004,  // reported only, never kept
  ConnectionStatus_Unknown = -1,
};

// Error codes the client library hands to error callbacks: the core's codes
// unchanged, and its own.
using KVErrorCode = int32_t;
// A connect the client library refuses itself.
constexpr KVErrorCode kKVConnectRefused = -1000;
// An operation the client library refuses or fails itself: too many or too
// long entries for the core's records, a content that cannot be sent, a
// server answer that does not decode.
constexpr KVErrorCode kKVOperationFailed = -1;
// The core's at-once refusal of an operation for a user not signed in (or
// not named here): nothing of it went out.
constexpr KVErrorCode kKVNotSignedIn = 30001;

// The one mapping from a reachability status of the monitor or a code of
// the core to a connection status.
KVConnectionStatus ConnectionStatusFromCode(int64_t code);
