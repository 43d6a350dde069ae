/*
 * Returns the page script as one string, built on the first call and never freed, so the reference
 * stays valid for the rest of the program. The script keeps two arrays indexed by operation id.
 * One holds each message's text, which KVJSBridge_getJsonStringForObjectWithId hands out once and
 * then clears. The other holds the message object, whose retObject callback
 * KVJSBridge_retResultForObjectWithId calls on a later script turn through setTimeout. Each send
 * posts its address through the message handler if the page had one at injection, and otherwise
 * navigates to it.
 */
#include "KovoIMLib/PublicService/KVJSBridgePageScript.h"

// The local static is initialised once, even when first calls race on several threads.
const std::string& KVJSBridgePageScript() {
  // The function's first line returns when KVJSBridge_objCount is already a number, so a second
  // injection keeps the existing counter and arrays. Arrays nest as obj-numbered members: ['a',
  // undefined] gives obj0 of type "string" and obj1 of type "undefined". An unreadable image is
  // sent as the empty text. An answer with doDelete 0 leaves the message object in place, so one
  // operation may be answered several times.
  static const std::string* script = new std::string(R"JS((function () {
  if (typeof window.KVJSBridge_objCount === 'number') return;

  // Taken before the page's own scripts run.
  var handlers = window.webkit && window.webkit.messageHandlers;
  var transport = handlers && handlers.KVJSBridge;
  var prefix = 'kvjsbridge://PUBLIC_SERVICE?operationId=';
  var quote = JSON.stringify;

  window.KVJSBridge_objCount = 0;
  window.KVJSBridge_objArray = [];
  window.KVJSBridge_bridgeArray = [];

  window.isObjAnArray = function (value) {
    return typeof value === 'object' && value !== null &&
        String(value.constructor).toLowerCase().indexOf('array') !== -1;
  };

  window.getBase64Image = function (image) {
    try {
      var canvas = document.createElement('canvas');
      canvas.width = image.naturalWidth || image.width;
      canvas.height = image.naturalHeight || image.height;
      canvas.getContext('2d').drawImage(image, 0, 0);
      var address = canvas.toDataURL('image/png');
      return address.substring(address.indexOf('base64,') + 7);
    } catch (e) {
      return '';  // a picture of another origin cannot be read
    }
  };

  // The entry text of one value, or undefined for none. Elements of an
  // array are numbered obj0, obj1, ... without gaps: an undefined element
  // is written with the type "undefined", which has no native value.
  window.KVJSBridgeObj_AddObjectAuxiliar = function (name, value) {
    if (value === undefined) return undefined;
    var key = quote(String(name)) + ': ';
    if (isObjAnArray(value)) {
      var parts = [];
      for (var i = 0; i < value.length; i++) {
        var part = KVJSBridgeObj_AddObjectAuxiliar('obj' + i, value[i]);
        parts.push(part !== undefined ? part : quote('obj' + i) + ': {"type": "undefined", "value": "undefined"}');
      }
      return key + '{"type": "array", "value": {' + parts.join(', ') + '}}';
    }
    if (typeof value === 'object' && value !== null && value.nodeName === 'IMG') {
      return key + '{"type": "image", "value": ' + quote(getBase64Image(value)) + '}';
    }
    var text;
    try { text = String(value); } catch (e) { text = ''; }
    return key + '{"type": ' + quote(typeof value) + ', "value": ' + quote(text) + '}';
  };

  window.KVJSBridgeObj_AddObject = function (name, value) {
    var entry = KVJSBridgeObj_AddObjectAuxiliar(name, value);
    if (entry === undefined) return;
    if (this.objectJson.length > 0) this.objectJson += ', ';
    this.objectJson += entry;
  };

  window.KVJSBridgeObj_SendObject = function (callback) {
    var id = KVJSBridge_objCount;
    this.retObject = callback;
    KVJSBridge_objArray[id] = this.objectJson;
    KVJSBridge_bridgeArray[id] = this;
    KVJSBridge_objCount = id + 1;
    if (transport) {
      transport.postMessage(prefix + id);
    } else {
      window.location.href = prefix + id;
    }
  };

  window.KVJSBridgeObj = function () {
    this.objectJson = '';
    this.addObject = KVJSBridgeObj_AddObject;
    this.sendBridgeObject = KVJSBridgeObj_SendObject;
  };

  window.KVJSBridge_getJsonStringForObjectWithId = function (id) {
    var text = KVJSBridge_objArray[id];
    KVJSBridge_objArray[id] = null;
    return typeof text === 'string' ? '{' + text + '}' : '';
  };

  window.KVJSBridge_retResultForObjectWithId = function (id, doDelete, answer) {
    var object = KVJSBridge_bridgeArray[id];
    if (doDelete == 1) KVJSBridge_bridgeArray[id] = null;
    if (!object) return;
    setTimeout(function () {
      if (typeof object.retObject === 'function') object.retObject(answer);
    }, 0);
  };
})();
)JS");
  return *script;
}
