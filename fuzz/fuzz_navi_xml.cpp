// The navigation data over hostile bytes: the XML-to-dictionary reader, the
// client library's navigation data, the core's reader of the navigation
// XML and of the navigation reply, and the core's cache files ("navcache"
// and a host's address cache), which hold the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "KovoIMLib/KVNaviDataInfo.h"
#include "core/transport/NaviHttp.h"
#include "core/transport/NaviLookup.h"
#include "core/transport/TransportState.h"
#include "fuzz/FuzzSupport.h"
#include "platform/XmlDictionary.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::Silence();
  KovoCloud::SetLocalPath(fuzz::ScratchFolder("navi"));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  (void)kovo::XmlDictionary::dictionaryForXMLString(text);
  (void)KVNaviDataInfo::decodeWithXmlString(text);

  char host[32] = {};
  int32_t port = 0;
  (void)KovoCloud::ParseNaviXml(text.c_str(), host, &port);
  KovoCloud::CNaviResponse response(text);
  if (const char* xml = response.GetXml()) (void)KVNaviDataInfo::decodeWithXmlString(xml);

  // The same bytes as the cache files, read back as the lookup reads them.
  KovoCloud::SaveToFile("navcache", text);
  std::string cached;
  (void)KovoCloud::GetNavCache("appkey", "token", cached);
  if (!cached.empty()) (void)KovoCloud::ParseNaviXml(cached.c_str(), host, &port);
  KovoCloud::SaveToFile("navi.host.test", text);
  (void)KovoCloud::GetCachedHostIp("navi.host.test");
  return 0;
}
