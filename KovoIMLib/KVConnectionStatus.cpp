/*
 * Maps a reachability status of the monitor or a code of the core to a connection status with one
 * switch; any value not listed, negative ones included, falls to ConnectionStatus_Unknown.
 */
#include "KovoIMLib/KVConnectionStatus.h"

KVConnectionStatus ConnectionStatusFromCode(int64_t code) {
  switch (code) {
    case 0: case 100: case 3001: case 9002:
      return ConnectionStatus_NetworkUnavailable;
    case 1:
      return ConnectionStatus_ReachableCellular;
    case 2: case 3:
      return ConnectionStatus_ReachableLocal;
    case 4:
      return ConnectionStatus_ReachableOther;
    case 2001: case 2002: case 2004:
      return ConnectionStatus_ServerRefused;
    case 2003: case 3002:
      return ConnectionStatus_ServerBusy;
    case 10004: case 33005:
      return ConnectionStatus_Connected;
    case 31010:
      return ConnectionStatus_KickedOffline;
    default:
      return ConnectionStatus_Unknown;
  }
}
