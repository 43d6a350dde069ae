/*
 * Works out where a downloaded medium lives in the per-user cache, and writes it there. A path is
 * built by joining the user id, then the target id, each under its parent through JoinUnderRoot.
 * The media-kind folder is then made on demand, and the file name is vetted by MakeSafeFileName.
 * Any failure to save is logged together with its errno.
 */
#include "core/client/MediaCache.h"

#include <cerrno>
#include <cstring>
#include <optional>

#include "core/store/Schema.h"
#include "core/transport/CoreLog.h"
#include "core/transport/CoreUtil.h"
#include "core/transport/FileTransfer.h"

namespace KovoCloud {

std::string BuildMediaCachePath(const std::string& localPath, const std::string& userId,
                                int32_t category, const std::string& targetId, int32_t mediaType,
                                const std::string& fileName) {
  std::string folder = JoinUnderRoot(localPath, userId);
  // The target join runs only if the user folder was accepted, and an empty result from either
  // join refuses the whole path.
  if (!folder.empty()) folder = JoinUnderRoot(folder + "/Cache/" + GetCategoryName(category), targetId);
  if (folder.empty() || localPath.empty()) {
    KV_CLOG("media cache folder refused for target [%s]\n", targetId.c_str());
    return {};
  }
  folder = folder + "/" + GetMediaKindName(mediaType) + "/";
  if (!IsFileExist(folder) && !MakeDirectories(folder.c_str(), 0777)) return {};
  std::string name = fileName;
  ReplaceAll(name, "/", "_");
  std::optional<std::string> safe = MakeSafeFileName(name);
  return safe ? folder + *safe : std::string();
}

std::string FileNameFromUrl(const std::string& url) {
  std::string name = url.substr(0, url.find('?'));
  size_t slash = name.rfind('/');
  if (slash != std::string::npos) {
    name.erase(0, slash + 1);
    // The "%2F" sequence is decoded only after the split, so an encoded slash stays inside the
    // name instead of cutting it.
    ReplaceAll(name, "%2F", "/");
  }
  return name;
}

bool SaveCacheFile(const char* operation, const std::string& path, const uint8_t* bytes,
                   size_t length) {
  if (!path.empty() && WriteFileAtomically(path, bytes, length)) return true;
  // For an empty path no write was attempted and errno would be stale, so ENOENT is reported
  // instead.
  int error = path.empty() ? ENOENT : errno;
  char text[128];
  KV_CLOG_AS(operation, "open cache file [%s] failed [%d:%s]\n\n", path.c_str(), error,
             strerror_r(error, text, sizeof text));
  return false;
}

}  // namespace KovoCloud
