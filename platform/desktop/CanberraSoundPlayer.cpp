/*
 * Decides for each sound which file libcanberra plays. WAV and Ogg files are played from their own
 * path, and CAF files are converted once into a folder made with mkdtemp. files_ maps each id to
 * that path under mutex_. Plays run on queue_, where the context is opened on first need and
 * dropped after a failed play. The destructor destroys the context on the queue, then unlinks only
 * the files inside the folder and removes the folder.
 */
#include "platform/desktop/CanberraSoundPlayer.h"

#include <canberra.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/desktop/CafAudio.h"

namespace kovo {
namespace {

// Alert sounds are short; anything larger is not one.
constexpr size_t kMaxSoundBytes = 16u << 20;

// Bounds-checked prefix test at `at`; false when the bytes are too short.
bool StartsWith(const std::vector<uint8_t>& bytes, size_t at, const char* text) {
  const size_t length = std::strlen(text);
  return bytes.size() >= at + length && std::memcmp(bytes.data() + at, text, length) == 0;
}

// O_EXCL fails rather than reuse a file already at the path; mode 0600 keeps it private to the
// user.
bool WriteNew(const std::string& path, const std::vector<uint8_t>& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // A zero-byte write also counts as failure, so the loop cannot spin; the partial file is
    // removed.
    if (n <= 0) {
      ::close(fd);
      ::unlink(path.c_str());
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return ::close(fd) == 0;
}

}  // namespace

CanberraSoundPlayer::CanberraSoundPlayer(Options options)
    : options_(std::move(options)), queue_("com.kovo.sound") {}

CanberraSoundPlayer::~CanberraSoundPlayer() {
  // The context belongs to queue_, so it is destroyed there; the sync also waits for plays queued
  // before it.
  queue_.sync([this] {
    if (context_) ca_context_destroy(context_);
    context_ = nullptr;
  });
  std::lock_guard<std::mutex> lock(mutex_);
  if (folder_.empty()) return;
  for (const auto& entry : files_) {
    // Entries outside folder_ are the caller's own WAV or Ogg files and are left alone; rmdir only
    // succeeds once the folder is empty.
    if (entry.second.rfind(folder_ + "/", 0) == 0) ::unlink(entry.second.c_str());
  }
  ::rmdir(folder_.c_str());
}

void CanberraSoundPlayer::flush() {
  // An empty block run synchronously, which returns once queue_ has reached it.
  queue_.sync([] {});
}

bool CanberraSoundPlayer::load(SoundId sound, const std::string& path) {
  std::optional<std::vector<uint8_t>> bytes = Files::read(path, kMaxSoundBytes);
  if (!bytes) {
    LogPlain("sound: " + path + " cannot be read");
    return false;
  }
  // WAV needs RIFF at offset 0 and WAVE at offset 8, and Ogg needs OggS; both are registered by
  // their path without conversion.
  if ((StartsWith(*bytes, 0, "RIFF") && StartsWith(*bytes, 8, "WAVE")) ||
      StartsWith(*bytes, 0, "OggS")) {
    std::lock_guard<std::mutex> lock(mutex_);
    files_[sound] = path;
    return true;
  }
  if (!caf_audio::looksLikeCaf(*bytes)) {
    LogPlain("sound: " + path + " is not a WAV, Ogg Vorbis or CAF sound");
    return false;
  }
  std::string why;
  std::optional<std::vector<uint8_t>> wav = caf_audio::wavFromCaf(*bytes, &why);
  if (!wav) {
    LogPlain("sound: " + path + " cannot be played: " + why);
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (folder_.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    // TMPDIR is used when set and non-empty, otherwise /tmp.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kovo-sounds-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!::mkdtemp(name.data())) {  // made 0700
      LogPlain("sound: no folder for converted sounds: " + std::string(std::strerror(errno)));
      return false;
    }
    folder_ = name.data();
  }
  // E.g. sound 3 becomes <folder>/3.wav; loading the same id again fails in WriteNew because the
  // file exists.
  const std::string converted = folder_ + "/" + std::to_string(sound) + ".wav";
  if (!WriteNew(converted, *wav)) {
    LogPlain("sound: " + converted + " cannot be written");
    return false;
  }
  files_[sound] = converted;
  return true;
}

// The path is copied under the lock, so the queued block never touches files_.
void CanberraSoundPlayer::playLoaded(SoundId sound, const std::string&) {
  std::string file;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = files_.find(sound);
    if (found == files_.end()) return;
    file = found->second;
  }
  queue_.async([this, sound, file] {
    if (!openContext()) return;
    // The sound id doubles as libcanberra's event id.
    const int result = ca_context_play(context_, sound, CA_PROP_MEDIA_FILENAME, file.c_str(),
                                       CA_PROP_MEDIA_ROLE, "event", nullptr);
    if (result < 0) {
      LogPlain("sound: " + file + " was not played: " + ca_strerror(result));
      // The server may have gone: the next play connects anew.
      ca_context_destroy(context_);
      context_ = nullptr;
    }
  });
}

// Each step runs only if the previous one succeeded; on failure the partial context is destroyed
// and context_ stays null, so the next play tries again, and only the first failure is logged.
bool CanberraSoundPlayer::openContext() {
  if (context_) return true;
  ca_context* context = nullptr;
  int result = ca_context_create(&context);
  if (result >= 0 && !options_.driver.empty()) {
    result = ca_context_set_driver(context, options_.driver.c_str());
  }
  if (result >= 0 && !options_.applicationName.empty()) {
    result = ca_context_change_props(context, CA_PROP_APPLICATION_NAME,
                                     options_.applicationName.c_str(), nullptr);
  }
  if (result >= 0) result = ca_context_open(context);
  if (result < 0) {
    if (context) ca_context_destroy(context);
    if (!unavailableLogged_) {
      unavailableLogged_ = true;
      LogPlain(std::string("sound: no sound server (") + ca_strerror(result) +
               "); alert sounds are not played");
    }
    return false;
  }
  context_ = context;
  return true;
}

}  // namespace kovo
