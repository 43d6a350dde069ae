#pragma once

#include <string>

// The page half of the public-service bridge, put into every main-frame
// document at document start. It defines, in the page's global scope:
// KVJSBridge_objCount (the next operation id), KVJSBridge_objArray (each
// operation's message text until the native side pulls it),
// KVJSBridge_bridgeArray (each operation's message object until an answer
// with doDelete 1), the message constructor KVJSBridgeObj with addObject and
// sendBridgeObject, KVJSBridgeObj_AddObject, KVJSBridgeObj_AddObjectAuxiliar,
// KVJSBridgeObj_SendObject, KVJSBridge_getJsonStringForObjectWithId,
// KVJSBridge_retResultForObjectWithId, getBase64Image and isObjAnArray.
//
// Running it again in a document that has it already changes nothing, so
// counters and operations waiting for answers survive. Notices go through
// the "KVJSBridge" message handler, each on its own, so several operations
// sent in one script turn all arrive.
const std::string& KVJSBridgePageScript();
