#pragma once

#include <cstdint>
#include <functional>

namespace KovoTest {

// A SQLite file system layered over the default one, made the default for
// every connection opened after Install(), whose files can be made to fail
// as a full disk or a read-only file system would, without privileges, and
// which counts the syncs SQLite asks of them.
class FaultySqliteVfs {
 public:
  enum class Fault {
    kNone,
    kFull,      // every write fails with SQLITE_FULL
    kReadOnly,  // databases open read-only, journals cannot be made
  };

  // Idempotent. Connections opened before keep the previous file system.
  static void Install();
  // Takes effect at once, also for connections already opened through it.
  static void Set(Fault fault);
  // Syncs (each an fsync or fdatasync) of files opened through it so far.
  static uint64_t Syncs();
  // Called with the file's name and SQLite's open flags as a file is
  // opened through it, before the open, on the opening thread (a test
  // holds a step of the code under test there). Empty: none.
  static void SetOpenHook(std::function<void(const char* name, int flags)> hook);
};

// Sets a fault for one scope and clears it at the end.
class ScopedSqliteFault {
 public:
  explicit ScopedSqliteFault(FaultySqliteVfs::Fault fault) { FaultySqliteVfs::Set(fault); }
  ~ScopedSqliteFault() { FaultySqliteVfs::Set(FaultySqliteVfs::Fault::kNone); }
  ScopedSqliteFault(const ScopedSqliteFault&) = delete;
  ScopedSqliteFault& operator=(const ScopedSqliteFault&) = delete;
};

}  // namespace KovoTest
