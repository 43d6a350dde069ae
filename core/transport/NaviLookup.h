#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace KovoCloud {

class CWork;

// Finding the message server: the "navcache" file (7200 s), the per-host
// address cache files (86400 s) under the local path, and the navigation
// service. Work thread only.

inline constexpr int64_t kNavCacheLifetime = 7200;
inline constexpr int64_t kAddressCacheLifetime = 86400;

// Fills the channel's server host and port; false after a failure, which
// has then gone to the channel's connect callback (and dropped it).
bool GetNavData(CWork* channel);

// Asks the service; 0 or a transport code. `host` is a 32-byte field.
int32_t _GetNavData(const std::string& appId, const std::string& token, char* host,
                    int32_t* port, const char* fallbackHost, int32_t fallbackPort);

// 0 when the XML names a non-empty "<server>" (host at most 31 characters),
// else 30008. Takes "<uploadServer>" too.
int32_t ParseNaviXml(const char* xml, char* host, int32_t* port);

std::string GetTextBetween(const std::string& text, const std::string& startTag,
                           const std::string& endTag);
// True when "navcache" holds a fresh entry for this app id and token; the
// XML of a matching entry is handed back even when stale.
bool GetNavCache(const std::string& appId, const std::string& token, std::string& xml);
// Removes "navcache" and sets the channel's reconnect flag.
void ClearNavCache(CWork* channel, bool reconnect);
std::optional<std::string> GetCachedHostIp(const std::string& host);
bool IsIpAddress(const std::string& text);
// Whole files directly under the local path; written 0600.
std::optional<std::string> ReadFromFile(const std::string& name);
void SaveToFile(const std::string& name, const std::string& bytes);

}  // namespace KovoCloud
