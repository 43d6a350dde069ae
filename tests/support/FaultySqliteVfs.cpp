/*
 * Wraps the default SQLite file system in one that forwards every call, except that writes and
 * opens consult a process-wide fault, syncs are counted and an optional hook sees each open first.
 * Install captures the default file system once, fills the method table and the file system
 * struct, and registers the wrapper as the new default. Each opened file is a File header
 * followed, in the same block SQLite allocates, by the base file system's own file, which every io
 * method reaches through Base. Set, Syncs and SetOpenHook touch only atomics or mutex-guarded
 * globals.
 */
#include "tests/support/FaultySqliteVfs.h"

#include <sqlite3.h>

#include <atomic>
#include <mutex>

namespace KovoTest {
namespace {

// Read on every Write and Open, so a change also reaches files that are already open.
std::atomic<FaultySqliteVfs::Fault> g_fault{FaultySqliteVfs::Fault::kNone};
sqlite3_vfs* g_base = nullptr;
sqlite3_vfs g_vfs;
sqlite3_io_methods g_methods;

// Our file: the base file system's file follows it in the same allocation.
struct File {
  // Kept as the first member so SQLite's sqlite3_file pointer and this struct share an address,
  // which the casts in Base and Open rely on.
  sqlite3_file self;
  sqlite3_file* base;
};

sqlite3_file* Base(sqlite3_file* file) { return reinterpret_cast<File*>(file)->base; }

int Close(sqlite3_file* f) { return Base(f)->pMethods->xClose(Base(f)); }
int Read(sqlite3_file* f, void* out, int n, sqlite3_int64 at) {
  return Base(f)->pMethods->xRead(Base(f), out, n, at);
}
int Write(sqlite3_file* f, const void* in, int n, sqlite3_int64 at) {
  // kReadOnly also makes writes fail with SQLITE_READONLY on files that were opened before it was
  // set.
  if (g_fault.load() == FaultySqliteVfs::Fault::kFull) return SQLITE_FULL;
  if (g_fault.load() == FaultySqliteVfs::Fault::kReadOnly) return SQLITE_READONLY;
  return Base(f)->pMethods->xWrite(Base(f), in, n, at);
}
int Truncate(sqlite3_file* f, sqlite3_int64 size) {
  return Base(f)->pMethods->xTruncate(Base(f), size);
}
std::atomic<uint64_t> g_syncs{0};

int Sync(sqlite3_file* f, int flags) {
  g_syncs.fetch_add(1, std::memory_order_relaxed);
  return Base(f)->pMethods->xSync(Base(f), flags);
}
int FileSize(sqlite3_file* f, sqlite3_int64* size) {
  return Base(f)->pMethods->xFileSize(Base(f), size);
}
int Lock(sqlite3_file* f, int level) { return Base(f)->pMethods->xLock(Base(f), level); }
int Unlock(sqlite3_file* f, int level) { return Base(f)->pMethods->xUnlock(Base(f), level); }
int CheckReservedLock(sqlite3_file* f, int* out) {
  return Base(f)->pMethods->xCheckReservedLock(Base(f), out);
}
int FileControl(sqlite3_file* f, int op, void* arg) {
  return Base(f)->pMethods->xFileControl(Base(f), op, arg);
}
int SectorSize(sqlite3_file* f) { return Base(f)->pMethods->xSectorSize(Base(f)); }
int DeviceCharacteristics(sqlite3_file* f) {
  return Base(f)->pMethods->xDeviceCharacteristics(Base(f));
}
int ShmMap(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
  return Base(f)->pMethods->xShmMap(Base(f), page, size, extend, out);
}
int ShmLock(sqlite3_file* f, int offset, int n, int flags) {
  return Base(f)->pMethods->xShmLock(Base(f), offset, n, flags);
}
void ShmBarrier(sqlite3_file* f) { Base(f)->pMethods->xShmBarrier(Base(f)); }
int ShmUnmap(sqlite3_file* f, int remove) { return Base(f)->pMethods->xShmUnmap(Base(f), remove); }
int Fetch(sqlite3_file* f, sqlite3_int64 at, int n, void** out) {
  return Base(f)->pMethods->xFetch(Base(f), at, n, out);
}
int Unfetch(sqlite3_file* f, sqlite3_int64 at, void* page) {
  return Base(f)->pMethods->xUnfetch(Base(f), at, page);
}

std::mutex g_hookMutex;
std::function<void(const char*, int)> g_openHook;  // under g_hookMutex

int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
  // The hook is copied under the lock and called outside it, so a hook that blocks the opening
  // thread does not hold up SetOpenHook.
  std::function<void(const char*, int)> hook;
  {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    hook = g_openHook;
  }
  // SQLite may pass a null name for temporary files; the hook then gets an empty string.
  if (hook) hook(name != nullptr ? name : "", flags);
  auto* ours = reinterpret_cast<File*>(file);
  // Cleared first because SQLite calls xClose after a failed open only when pMethods is set, so a
  // file whose base open failed is never closed through this layer.
  ours->self.pMethods = nullptr;
  // The base file sits right after the header, in the extra szOsFile bytes reserved in Install.
  ours->base = reinterpret_cast<sqlite3_file*>(ours + 1);
  if (g_fault.load() == FaultySqliteVfs::Fault::kReadOnly) {
    // A read-only file system: databases open for reading only, and no
    // journal can be made.
    if ((flags & SQLITE_OPEN_MAIN_DB) == 0) return SQLITE_CANTOPEN;
    // For example, READWRITE|CREATE|MAIN_DB becomes READONLY|MAIN_DB, so SQLite gets a database it
    // cannot write.
    flags = (flags & ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) | SQLITE_OPEN_READONLY;
  }
  const int rc = g_base->xOpen(g_base, name, ours->base, flags, outFlags);
  // This layer's methods are installed only when the base file has its own, which keeps close and
  // later calls in step with the base file.
  if (ours->base->pMethods != nullptr) ours->self.pMethods = &g_methods;
  return rc;
}

int Delete(sqlite3_vfs*, const char* name, int sync) { return g_base->xDelete(g_base, name, sync); }
int Access(sqlite3_vfs*, const char* name, int flags, int* out) {
  return g_base->xAccess(g_base, name, flags, out);
}
int FullPathname(sqlite3_vfs*, const char* name, int n, char* out) {
  return g_base->xFullPathname(g_base, name, n, out);
}
int Randomness(sqlite3_vfs*, int n, char* out) { return g_base->xRandomness(g_base, n, out); }
int Sleep(sqlite3_vfs*, int micros) { return g_base->xSleep(g_base, micros); }
int CurrentTime(sqlite3_vfs*, double* out) { return g_base->xCurrentTime(g_base, out); }
int GetLastError(sqlite3_vfs*, int n, char* out) { return g_base->xGetLastError(g_base, n, out); }
int CurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) {
  return g_base->xCurrentTimeInt64(g_base, out);
}

}  // namespace

void FaultySqliteVfs::Install() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_base = sqlite3_vfs_find(nullptr);
    // A version 3 table, so the shared-memory (WAL) and memory-mapped fetch calls are forwarded as
    // well.
    g_methods = sqlite3_io_methods{3,           &Close,     &Read,
                                   &Write,      &Truncate,  &Sync,
                                   &FileSize,   &Lock,      &Unlock,
                                   &CheckReservedLock, &FileControl, &SectorSize,
                                   &DeviceCharacteristics, &ShmMap, &ShmLock,
                                   &ShmBarrier, &ShmUnmap,  &Fetch,
                                   &Unfetch};
    g_vfs = sqlite3_vfs{};
    g_vfs.iVersion = 2;
    // For example, with a base szOsFile of 100, SQLite allocates sizeof(File) + 100 bytes per open
    // file: room for the header and the base file behind it.
    g_vfs.szOsFile = static_cast<int>(sizeof(File)) + g_base->szOsFile;
    g_vfs.mxPathname = g_base->mxPathname;
    g_vfs.zName = "kovo-faulty";
    g_vfs.xOpen = &Open;
    g_vfs.xDelete = &Delete;
    g_vfs.xAccess = &Access;
    g_vfs.xFullPathname = &FullPathname;
    g_vfs.xRandomness = &Randomness;
    g_vfs.xSleep = &Sleep;
    g_vfs.xCurrentTime = &CurrentTime;
    g_vfs.xGetLastError = &GetLastError;
    g_vfs.xCurrentTimeInt64 = &CurrentTimeInt64;
    // The second argument makes this the default, so connections opened without a file system name
    // go through it from now on.
    sqlite3_vfs_register(&g_vfs, 1);
  });
}

void FaultySqliteVfs::Set(Fault fault) { g_fault.store(fault); }

uint64_t FaultySqliteVfs::Syncs() { return g_syncs.load(); }

void FaultySqliteVfs::SetOpenHook(std::function<void(const char* name, int flags)> hook) {
  std::lock_guard<std::mutex> lock(g_hookMutex);
  g_openHook = std::move(hook);
}

}  // namespace KovoTest
