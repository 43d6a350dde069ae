/*
 * Serves the kit's resources: the build's resource list and its installation, localized text from
 * a string table, and paths of files in the resource folder. The parsed table is kept with its
 * path, modification time and size. Each look-up stats the file again and reparses it only when
 * one of those differs. A missing or unparsable file, or one whose top level is not a dictionary,
 * gives an empty table.
 */
#include "KovoIMKit/Utility/KVKitBundle.h"

#include <sys/stat.h>

#include <mutex>

#include "platform/Paths.h"
#include "platform/PropertyList.h"

// Generated from KovoIMKit/Bundle/ by the build.
extern const std::vector<kovo::BundleResource>& KVKitBundleResources();

namespace {

constexpr const char* kStringTableFile = "KovoCloudKit.strings";
constexpr const char* kResourceFolder = "KovoCloud.bundle";

// The table last read, kept while its file stays the same.
struct TableCache {
  std::mutex mutex;
  // State below is protected by mutex.
  std::string path;
  int64_t modified = -1;
  int64_t size = -1;
  kovo::Json entries = kovo::Json::object();
};

TableCache& Cache() {
  static auto* cache = new TableCache();
  return *cache;
}

// The table's text for the key, read again when its file has changed.
std::optional<std::string> TableText(const std::string& key) {
  const std::string path = kovo::Paths::bundleResources() + "/" + kStringTableFile;
  struct stat info {};
  const bool present = ::stat(path.c_str(), &info) == 0;
  // The time is in nanoseconds, and -1 stands for a missing file. A file that appears or
  // disappears therefore counts as changed.
  const int64_t modified = present ? static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 +
                                         info.st_mtim.tv_nsec
                                   : -1;
  const int64_t size = present ? static_cast<int64_t>(info.st_size) : -1;
  TableCache& cache = Cache();
  // The lock covers both the reload and the look-up, so no caller reads a table while it is being
  // replaced.
  std::lock_guard<std::mutex> lock(cache.mutex);
  // On the first call the cached path is empty, so the table is always read then. For example, a
  // file now present after a missing one (-1 before, a real time now) is reread.
  if (cache.path != path || cache.modified != modified || cache.size != size) {
    std::optional<kovo::Json> table = present ? kovo::PropertyList::readFile(path) : std::nullopt;
    cache.path = path;
    cache.modified = modified;
    cache.size = size;
    cache.entries = table && table->is_object() ? std::move(*table) : kovo::Json::object();
  }
  auto found = cache.entries.find(key);
  // A missing key or a non-string value gives none, and localizedString then returns the key
  // itself.
  if (found == cache.entries.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace

const std::vector<kovo::BundleResource>& KVKitBundle::resources() { return KVKitBundleResources(); }

bool KVKitBundle::install() { return kovo::InstallBundleResources(resources(), "[KovoIMKit] "); }

std::string KVKitBundle::localizedString(const std::string& key) {
  return TableText(key).value_or(key);
}

std::optional<std::string> KVKitBundle::pathForResource(const std::string& fileName) {
  const std::string path = kovo::Paths::bundleResources() + "/" + kResourceFolder + "/" + fileName;
  struct stat info {};
  // Only a regular file counts. A directory or a missing path gives none.
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return path;
}
