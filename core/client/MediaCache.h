#pragma once

#include <cstdint>
#include <string>

namespace KovoCloud {

// The per-user media cache of the file commands:
//   <local path>/<user id>/Cache/<category name>/<target id>/<media kind>/<file name>
// Every part that comes from outside (user id, target id, file name) must be
// a safe path component; the folders are made private on demand.

// The cache path of `fileName` (each '/' in it read as '_'), its folders made.
// Empty when a part is unsafe or a folder cannot be made.
std::string BuildMediaCachePath(const std::string& localPath, const std::string& userId,
                                int32_t category, const std::string& targetId, int32_t mediaType,
                                const std::string& fileName);

// The file name a download URL stands for: the last '/'-part before any
// '?', its "%2F" read as '/'; the whole URL when it has no '/'.
std::string FileNameFromUrl(const std::string& url);

// Stores `bytes` at `path` whole or not at all. False (logged) on failure.
bool SaveCacheFile(const char* operation, const std::string& path, const uint8_t* bytes,
                   size_t length);

}  // namespace KovoCloud
