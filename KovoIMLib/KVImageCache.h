#pragma once

// Where the client library keeps the local copy of an outgoing image.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// True for a name that can safely be one component of a path: not empty,
// not "." or "..", without '/' or NUL.
bool KVIsSafePathComponent(std::string_view name);

// The cache file of an outgoing image message: "<cache>/<user>/KVImageCache/
// Image_<id>" under the image cache folder. A message the store refused
// (id 0 or below) gets a name of its own, never shared with another. A
// user id that is absent or no safe path component is never part of the
// path: such files go to "<cache>/KVImageCache/", each under a name of its
// own.
std::string KVImageCachePath(const std::optional<std::string>& userId, int64_t messageId);
