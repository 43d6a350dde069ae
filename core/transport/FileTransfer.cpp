#include "core/transport/FileTransfer.h"

#include "core/transport/CThread.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <string_view>

#include "core/transport/CHttpResponse.h"
#include "core/transport/CoreLog.h"
#include "core/transport/CoreUtil.h"
#include "core/transport/NaviHttp.h"
#include "core/transport/TransferStream.h"
#include "core/transport/TransportState.h"

namespace KovoCloud {
namespace {

// The multipart boundary B and the delimiter D ("--" B) the upload server
// expects.
constexpr std::string_view kBoundary = "--HYJA7712C1F664E4851AC95F3B87BEDACF0";
constexpr std::string_view kDelimiter = "----HYJA7712C1F664E4851AC95F3B87BEDACF0";
constexpr size_t kChunkBytes = 4096;
constexpr size_t kUploadReplyBytes = 2048;
constexpr size_t kDownloadRequestBytes = 2048;
constexpr size_t kRangeLineBytes = 31;
constexpr size_t kMaxDownloadHost = 127;
// A name plus ".tmp" and the temporary suffix of WriteFileAtomically must
// stay a valid file name.
constexpr size_t kMaxKeyLength = 200;
constexpr char kUploadUnreachable[] = "could not connect to the upload server";
constexpr char kNoThread[] = "could not start the transfer thread";

std::atomic<HostResolver> g_hostResolver{nullptr};

// Last address of the upload host (network order, 0 = none), for when a
// later lookup fails.
std::atomic<uint32_t> g_uploadAddress{0};
// The same per download host.
std::mutex g_downloadAddressMutex;
std::map<std::string, uint32_t> g_downloadAddresses;

struct UploadParam {
  std::string token;
  std::string key;
  std::string mimeType;
  std::vector<uint8_t> data;
  uint64_t length = 0;
  bool copied = false;  // the data copy succeeded
  IUpdownCallback* callback = nullptr;
};

struct DownloadParam {
  std::string url;
  IUpdownCallback* callback = nullptr;
};

std::string ErrorText(int error) {
  char buffer[128];
  return strerror_r(error, buffer, sizeof buffer);
}

// The resolver does not always leave an error number behind.
std::string LookupErrorText() { return errno != 0 ? ErrorText(errno) : "host not found"; }

// Host lookup through the platform resolver; 0 when it fails.
uint32_t LookupIpv4(const std::string& host) {
  errno = 0;
  if (HostResolver resolver = g_hostResolver.load()) return resolver(host);
  std::optional<std::string> dotted = ResolveIpv4(host);
  in_addr address{};
  if (!dotted || inet_pton(AF_INET, dotted->c_str(), &address) != 1) return 0;
  return address.s_addr;
}

std::string DottedText(uint32_t address) {
  char text[INET_ADDRSTRLEN] = {};
  in_addr value{};
  value.s_addr = address;
  inet_ntop(AF_INET, &value, text, sizeof text);
  return text;
}

// A blocking TCP socket with the transfer time-outs. -1 with `*failedAt`
// naming the step ("socket" or "connect") and errno kept.
int ConnectTransferSocket(uint32_t address, uint16_t port, const char** failedAt) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd == -1) {
    *failedAt = "socket";
    return -1;
  }
  struct timeval timeout = {kTransferTimeoutSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  peer.sin_addr.s_addr = address;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
    int error = errno;
    ::close(fd);
    errno = error;
    *failedAt = "connect";
    return -1;
  }
  return fd;
}

// ----------------------------------------------------------------- upload

std::string DispositionLine(std::string_view name) {
  std::string line = "Content-Disposition: form-data; name=\"";
  line.append(name);
  line += '"';
  return line;
}

std::string UploadFormPart(const UploadParam& param) {
  std::string part;
  auto line = [&part](std::string_view text) {
    part.append(text);
    part += "\r\n";
  };
  line(kDelimiter);
  line(DispositionLine("token"));
  line("");
  line(param.token);
  line(kDelimiter);
  line(DispositionLine("key"));
  line("");
  line(param.key);
  line(kDelimiter);
  line(DispositionLine("file") + "; filename=\"" + param.key + "\"");
  line("Content-Type: " + param.mimeType);
  line("");
  return part;
}

// The request goes out as three pieces (head, file, closing text) without
// a second copy of the file; chunks of kChunkBytes run across them.
void SendUploadRequest(TransferStream& stream, const UploadParam& param,
                       const UploadServer& server) {
  KV_TLOG("upload socket connect success\n");
  IUpdownCallback* callback = param.callback;
  callback->OnProgress(1);
  std::string formPart = UploadFormPart(param);
  std::string tail = "\r\n";
  tail.append(kDelimiter);
  tail += "--";
  uint64_t contentLength = formPart.size() + param.length + tail.size();
  std::string head = "POST / HTTP/1.1\r\nHost: " + server.host + ":" +
                     std::to_string(server.port) +
                     "\r\nContent-Type: multipart/form-data; boundary=" + std::string(kBoundary) +
                     "\r\nContent-Length: " + std::to_string(contentLength) + "\r\n\r\n" + formPart;
  const std::string_view pieces[3] = {
      head, std::string_view(reinterpret_cast<const char*>(param.data.data()), param.data.size()),
      tail};
  const uint64_t total = head.size() + param.length + tail.size();

  callback->OnProgress(2);
  uint8_t chunk[kChunkBytes];
  size_t piece = 0, offset = 0;
  uint64_t sent = 0;
  while (sent < total) {
    size_t filled = 0;
    while (filled < kChunkBytes && piece < 3) {
      size_t take = std::min(kChunkBytes - filled, pieces[piece].size() - offset);
      std::memcpy(chunk + filled, pieces[piece].data() + offset, take);
      filled += take;
      offset += take;
      if (offset == pieces[piece].size()) {
        ++piece;
        offset = 0;
      }
    }
    if (!stream.SendAll(chunk, filled)) {
      KV_TLOG("upload send error: %s\n", stream.LastError().c_str());
      return;  // the receive below meets the broken connection
    }
    sent += filled;
    int percent = static_cast<int>(2.0f + 98.0f * static_cast<float>(sent) /
                                              static_cast<float>(total));
    if (percent < 100) callback->OnProgress(percent);
  }
}

// Reads the status line of the upload server's reply.
void ReportUploadReply(const char* reply, int32_t length, IUpdownCallback* callback) {
  KV_TLOG("upload socket recv data (%d):%s\n", length, reply);
  const char* space = std::strchr(reply, ' ');
  int64_t status = 0;
  const char* after = space == nullptr ? reply + std::strlen(reply) : space + 1;
  while (*after >= '0' && *after <= '9' && status < 1000) status = status * 10 + (*after++ - '0');
  if (status == 200) {
    callback->OnProgress(100);
    callback->Error(TransportCode::kSuccess, "success");
    return;
  }
  if (status < 100 || status > 999) {
    // Without a readable status nothing says the file arrived; code 0
    // must never come from here.
    callback->Error(TransportCode::kNetUnavailable, "invalid reply from the upload server");
    return;
  }
  if (*after == ' ') ++after;
  const char* lineEnd = std::strchr(after, '\n');
  std::string text = lineEnd == nullptr ? std::string(after) : std::string(after, lineEnd);
  callback->Error(static_cast<int32_t>(status), text.c_str());
}

void RunUpload(const UploadParam& param) {
  IUpdownCallback* callback = param.callback;
  if (callback == nullptr) {
    KV_TLOG("OnConnect::callback of upload socket is NULL\n");
    return;
  }
  if (param.length == 0) {
    callback->Error(TransportCode::kEmptyTransfer, "upload data size is 0");
    return;
  }
  if (!param.copied) {
    // Sending the length without the bytes would store a broken file.
    callback->Error(TransportCode::kNetUnavailable, "upload data could not be copied");
    return;
  }
  if (param.key.empty() || param.token.empty()) {
    // The server would wait for the missing part and the transfer would
    // only end with the receive time-out.
    KV_TLOG("file name and token cannot be NULL.\n");
    callback->Error(TransportCode::kNetUnavailable, "file name and token cannot be NULL.");
    return;
  }
  UploadServer server = GetUploadServer();
  uint32_t address = LookupIpv4(server.host);
  if (address != 0) {
    g_uploadAddress.store(address);
  } else {
    std::string error = LookupErrorText();
    KV_TLOG("query DNS fail, for %s. (%s)\n", server.host.c_str(), error.c_str());
    address = g_uploadAddress.load();
    if (address == 0) {
      KV_TLOG("dns not cache\n");
      callback->Error(TransportCode::kNetUnavailable, error.c_str());
      return;
    }
  }
  if (server.port < 1 || server.port > 65535) {
    KV_TLOG("connect failed to %s, (port %d)\n", server.host.c_str(), server.port);
    callback->Error(TransportCode::kNetUnavailable, kUploadUnreachable);
    return;
  }
  const char* failedAt = "";
  int fd = ConnectTransferSocket(address, static_cast<uint16_t>(server.port), &failedAt);
  if (fd == -1) {
    std::string error = ErrorText(errno);
    if (std::strcmp(failedAt, "socket") == 0) {
      KV_TLOG("create sokcet fail.(%s)\n", error.c_str());
      callback->Error(TransportCode::kNetUnavailable, "could not create socket");
    } else {
      KV_TLOG("connect failed to %s, (%s)\n", server.host.c_str(), error.c_str());
      callback->Error(TransportCode::kNetUnavailable, kUploadUnreachable);
    }
    return;
  }
  KV_TLOG("connect success, to: %s\n", DottedText(address).c_str());
  std::string streamError;
  std::unique_ptr<TransferStream> stream = TransferStream::Open(fd, false, server.host, &streamError);
  SendUploadRequest(*stream, param, server);

  char reply[kUploadReplyBytes + 1] = {};
  int32_t received = stream->Receive(reply, kUploadReplyBytes);
  stream.reset();
  if (received <= 0) {
    KV_TLOG("upload recv error (%s)\n", received == 0 ? "closed" : ErrorText(errno).c_str());
    callback->Error(TransportCode::kNetUnavailable, "recv data error.");
    return;
  }
  ReportUploadReply(reply, received, callback);
}

void* UploadThread2(void* argument) {
  auto* param = static_cast<UploadParam*>(argument);
  RunUpload(*param);
  delete param;
  return nullptr;
}

// --------------------------------------------------------------- download

std::string DownloadRequest(const DownloadTarget& target) {
  return "GET " + target.path + " HTTP/1.1\r\nHost: " + target.host +
         "\r\nConnection: keep-alive\r\n"
         "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,image/webp,*/*;q=0.8\r\n"
         "User-Agent: Mozilla/5.0 (Macintosh; Intel Mac OS X 10_9_3) AppleWebKit/537.36 (KHTML, "
         "like Gecko) Chrome/35.0.1916.153 Safari/537.36\r\n"
         "Accept-Encoding: identity\r\n"
         "Accept-Language: zh-CN,zh;q=0.8\r\n";
}

const char* AppendErrorText(CHttpResponse::AppendResult result) {
  switch (result) {
    case CHttpResponse::AppendResult::kHeadersTooLong: return "response headers too long";
    case CHttpResponse::AppendResult::kMoreThanDeclared: return "more data than declared";
    case CHttpResponse::AppendResult::kRangeMismatch: return "range does not match";
    case CHttpResponse::AppendResult::kTooLarge: return "download too large";
    case CHttpResponse::AppendResult::kNoMemory: return "out of memory";
    case CHttpResponse::AppendResult::kOk: break;
  }
  return "";
}

// The host's address, or the one cached from an earlier lookup; 0 (with
// `*error` set) when there is neither.
uint32_t DownloadAddress(const std::string& host, std::string* error) {
  uint32_t address = LookupIpv4(host);
  if (address == 0) {
    *error = LookupErrorText();
    KV_TLOG("gethostbyname return null, %s\n", error->c_str());
  }
  std::lock_guard<std::mutex> lock(g_downloadAddressMutex);
  if (address != 0) {
    g_downloadAddresses[host] = address;
    return address;
  }
  auto it = g_downloadAddresses.find(host);
  return it == g_downloadAddresses.end() ? 0 : it->second;
}

void RunDownload(const std::string& url, IUpdownCallback* callback) {
  KV_TLOG("Download: %s\n", url.c_str());
  if (callback == nullptr) {
    KV_TLOG("download callback is null\n");
    return;
  }
  std::optional<DownloadTarget> target = ParseDownloadUrl(url);
  std::string request = target ? DownloadRequest(*target) : std::string();
  if (!target || request.size() + kRangeLineBytes + 2 > kDownloadRequestBytes) {
    KV_TLOG("download url refused\n");
    callback->Error(TransportCode::kNetUnavailable, "invalid download url");
    return;
  }
  std::string lookupError;
  uint32_t address = DownloadAddress(target->host, &lookupError);
  if (address == 0) {
    KV_TLOG("dns not cache\n");
    callback->Error(TransportCode::kNetUnavailable, lookupError.c_str());
    return;
  }
  const char* failedAt = "";
  int fd = ConnectTransferSocket(address, target->port, &failedAt);
  if (fd == -1) {
    std::string error = ErrorText(errno);
    if (std::strcmp(failedAt, "socket") == 0) {
      KV_TLOG("create socket fail, %s\n", error.c_str());
    } else {
      KV_TLOG("connect failed, %s\n", error.c_str());
    }
    callback->Error(TransportCode::kNetUnavailable, error.c_str());
    return;
  }
  KV_TLOG("down socket connect ok\n");
  std::string streamError;
  std::unique_ptr<TransferStream> stream =
      TransferStream::Open(fd, target->secure, target->host, &streamError);
  if (!stream) {
    KV_TLOG("secure connection to %s failed: %s\n", target->host.c_str(), streamError.c_str());
    callback->Error(TransportCode::kNetUnavailable, streamError.c_str());
    return;
  }

  std::vector<uint8_t> cached = GetCacheDataAndDeleteFile(url);
  if (!cached.empty()) {
    request += "Range: bytes=" + std::to_string(cached.size()) + "-\r\n";
  }
  callback->OnProgress(1);
  request += "\r\n";
  KV_TLOG("%s", request.c_str());
  callback->OnProgress(2);
  if (!stream->SendAll(reinterpret_cast<const uint8_t*>(request.data()), request.size())) {
    std::string error = stream->LastError();
    KV_TLOG("send error: %s\n", error.c_str());
    stream.reset();
    callback->Error(TransportCode::kNetUnavailable, error.c_str());
    return;
  }

  CHttpResponse response(std::move(cached));
  uint8_t piece[kChunkBytes];
  bool first = true;
  for (;;) {
    int32_t n = stream->Receive(reinterpret_cast<char*>(piece), sizeof piece);
    if (n <= 0) {
      std::string error = n == 0 ? std::string("connection closed") : stream->LastError();
      KV_TLOG("down socket recv fail, %s\n", error.c_str());
      stream.reset();
      // Kept before the result is reported, so that a retry started from
      // the callback can resume from it.
      std::optional<std::string> ranges = response.GetHeader("Accept-Ranges");
      if (response.GetBody() != nullptr && ranges && *ranges == "bytes") {
        SaveDataToFile(url, response.GetBody(), static_cast<size_t>(response.GetReceived()));
      }
      callback->Error(TransportCode::kNetUnavailable, error.c_str());
      return;
    }
    if (first) {
      KV_TLOG("down socket recv(%ld bytes):%.*s\n", static_cast<long>(n), static_cast<int>(n),
              reinterpret_cast<const char*>(piece));
      first = false;
    }
    // The connection is closed before the result is told: whoever hears
    // it may end the process, and the TLS library's state with it.
    if (ReceiveDownloadPiece(response, piece, static_cast<size_t>(n), callback,
                             [&stream] { stream.reset(); }) == DownloadStep::kDone) {
      break;
    }
  }
}

void* DownloadThread2(void* argument) {
  auto* param = static_cast<DownloadParam*>(argument);
  RunDownload(param->url, param->callback);
  delete param;
  return nullptr;
}

bool IsKeyByte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

}  // namespace

// ------------------------------------------------------------------ public

void SetHostResolverForTesting(HostResolver resolver) { g_hostResolver.store(resolver); }

std::optional<std::string> MakeSafeFileName(std::string name) {
  for (char& c : name) {
    if (!IsKeyByte(static_cast<unsigned char>(c))) c = '_';
  }
  if (name.size() > kMaxKeyLength || !IsSafePathComponent(name)) return std::nullopt;
  return name;
}

namespace {

// Temporary files of WriteFileAtomically: "<name>~saving-XXXXXX". Their
// writer locks one (flock) before it writes and holds the lock until the
// rename. Where the file system can, the file is made without a name,
// locked, and only then named, so that no sweep ever finds it unlocked.
// Elsewhere it is named as it is made and locked right after: a sweep
// removes a file only while it holds that lock itself and the name still
// names the file it locked, and a writer that finds, once it holds the
// lock, that its name no longer names its file starts again with a new
// one. So no sweep, of this process or another, takes a save in progress,
// however its folder is spelled, and a file whose writer died is unlocked
// and goes. The '~' is a byte that MakeSafeFileName never lets through, so
// no saved file (a download is named after its URL) can be taken for one.
constexpr char kSavingMark[] = "~saving-";
// The sweep before a process's first save into a folder, run mid-session,
// takes only files older than this: a younger one is more likely a save just
// begun, which would have to start again.
constexpr time_t kAbandonedAfterSeconds = 60;
// Named as it is made, a new temporary file needs a sweep to meet it in
// the moment between its creation and its lock to be lost: a few tries are
// plenty.
constexpr int kTemporaryFileTries = 8;
// Names tried for a file made without one before giving up: only another
// file of the same random name stands in the way.
constexpr int kTemporaryNameTries = 100;

// The six characters mkostemp puts after the mark.
bool IsTemporarySuffix(const std::string& name, size_t from) {
  if (name.size() != from + 6) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(from), name.end(),
                     [](unsigned char c) { return std::isalnum(c) != 0; });
}

bool IsTemporaryName(const std::string& name) {
  const size_t mark = name.rfind(kSavingMark);
  return mark != std::string::npos && IsTemporarySuffix(name, mark + std::strlen(kSavingMark));
}

// Whether `path` (not followed if a link) is the file open as `fd`.
bool NamesOpenFile(const std::string& path, int fd) {
  struct stat named;
  struct stat opened;
  return ::lstat(path.c_str(), &named) == 0 && ::fstat(fd, &opened) == 0 &&
         named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

// The folders swept in this process, which a first save into them need not
// sweep again. Only the record is shared: sweeps and saves guard each
// temporary file with its lock, so none waits for a sweep of a large tree.
std::mutex g_sweptMutex;
std::set<std::string> g_sweptFolders;

// Removes the temporary file at `path` unless a writer holds its lock or
// (with `minimumAge`) it is younger than that.
void RemoveIfAbandoned(const std::string& path, time_t minimumAge) {
  // Not blocking: a pipe given such a name must not stop the sweep.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd == -1) return;
  struct stat info;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
      (minimumAge == 0 || info.st_mtime <= ::time(nullptr) - minimumAge) &&
      ::flock(fd, LOCK_EX | LOCK_NB) == 0 && NamesOpenFile(path, fd)) {
    KV_TLOG("removing abandoned temporary file %s\n", path.c_str());
    ::unlink(path.c_str());
  }
  ::close(fd);
}

// Removes the abandoned temporary files of `folder`, and with `subfolders`
// those of the folders below it (links are not followed).
void SweepFolder(const std::string& folder, time_t minimumAge, bool subfolders) {
  {
    std::lock_guard<std::mutex> lock(g_sweptMutex);
    g_sweptFolders.insert(folder);
  }
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> below;
  while (struct dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = folder + "/" + name;
    if (IsTemporaryName(name)) {
      RemoveIfAbandoned(path, minimumAge);
    } else if (subfolders) {
      struct stat info;
      if (::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) below.push_back(path);
    }
  }
  ::closedir(dir);
  for (const std::string& path : below) SweepFolder(path, minimumAge, true);
}

// Before the first save into `folder` in a process: the temporary files
// left there, once they are old enough.
void SweepAbandonedSaves(const std::string& folder) {
  {
    std::lock_guard<std::mutex> lock(g_sweptMutex);
    if (g_sweptFolders.count(folder) != 0) return;
  }
  SweepFolder(folder, kAbandonedAfterSeconds, false);
}

std::string WithoutTrailingSlashes(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

// The folder `path` names a file in.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".")
         : slash == 0                ? std::string("/")
                                     : path.substr(0, slash);
}

int LockFile(int fd) {
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX);
  } while (locked != 0 && errno == EINTR);
  return locked;
}

// The temporary file of a save of `path`, made without a name in its
// folder, locked, and then named `temporary`; -1 where the file system or
// the kernel cannot make such a file (or /proc is missing).
int CreateLockedUnnamedFile(const std::string& path, std::string& temporary) {
  const int fd = ::open(FolderOf(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd == -1) return -1;
  // This thread's table of files: a thread may have one of its own, where
  // the process's number `fd` is another file.
  const std::string opened = "/proc/thread-self/fd/" + std::to_string(fd);
  if (LockFile(fd) == 0) {
    static constexpr char kNameBytes[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int tries = 0; tries < kTemporaryNameTries; ++tries) {
      unsigned char random[6];
      if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) break;
      temporary = path + kSavingMark;
      for (unsigned char byte : random) temporary += kNameBytes[byte % (sizeof kNameBytes - 1)];
      if (::linkat(AT_FDCWD, opened.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        if (NamesOpenFile(temporary, fd)) return fd;
        ::unlink(temporary.c_str());  // a name given to some other file
        errno = EBADF;
        break;
      }
      if (errno != EEXIST) break;
    }
  }
  const int error = errno;
  ::close(fd);
  errno = error;
  return -1;
}

// Creates the temporary file of a save of `path` (its name in `temporary`)
// and locks it; -1 with errno set when none could be had.
int CreateLockedTemporaryFile(const std::string& path, std::string& temporary) {
  if (const int fd = CreateLockedUnnamedFile(path, temporary); fd != -1) return fd;
  for (int tries = 0; tries < kTemporaryFileTries; ++tries) {
    temporary = path + kSavingMark + "XXXXXX";
    // Created 0600 and closed on exec: a program started meanwhile would
    // hold the file and its lock, and keep a killed save's file from the
    // next start's sweep for as long as it lives.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd == -1) return -1;
    if (LockFile(fd) != 0) {
      const int error = errno;
      ::unlink(temporary.c_str());
      ::close(fd);
      errno = error;
      return -1;
    }
    // Unlocked until now, the file may have been swept: then the name is
    // gone or names another file, and the lock guards nothing.
    if (NamesOpenFile(temporary, fd)) return fd;
    ::close(fd);
  }
  errno = EAGAIN;
  return -1;
}

}  // namespace

void SweepSavesLeftByEarlierProcesses(const std::string& folder, bool subfolders) {
  SweepFolder(WithoutTrailingSlashes(folder), 0, subfolders);
}

bool WriteFileAtomically(const std::string& path, const uint8_t* bytes, size_t length) {
  SweepAbandonedSaves(FolderOf(path));
  std::string temporary;
  const int fd = CreateLockedTemporaryFile(path, temporary);
  if (fd == -1) {
    KV_TLOG("open %s failed: %s\n", temporary.c_str(), ErrorText(errno).c_str());
    return false;
  }
  // The lock marks the file as being written until it is closed, also when
  // this process dies: a sweep leaves it alone only while the lock holds.
  bool written = true;
  for (size_t done = 0; done < length && written;) {
    ssize_t n = ::write(fd, bytes + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) done += static_cast<size_t>(n);
  }
  // The bytes reach the disk before the name does: a crash right after the
  // rename must not leave an empty or partial file under the real name.
  written = written && ::fsync(fd) == 0;
  written = written && ::rename(temporary.c_str(), path.c_str()) == 0;
  int error = errno;
  if (!written) ::unlink(temporary.c_str());
  if (::close(fd) != 0 && written) {
    error = errno;
    written = false;
  }
  if (!written) {
    KV_TLOG("save %s failed: %s\n", path.c_str(), ErrorText(error).c_str());
    errno = error;  // for the caller's own report
    return false;
  }
  return true;
}

std::optional<std::string> ParseKeyFromUrl(const std::string& url) {
  size_t scheme = url.find("://");
  if (scheme == std::string::npos) return std::nullopt;
  size_t slash = url.find('/', scheme + 3);
  if (slash == std::string::npos) return std::nullopt;
  size_t end = url.find('?', slash + 1);
  std::string key = url.substr(slash + 1, end == std::string::npos ? end : end - slash - 1);
  ReplaceAll(key, "%2F", "_");
  return MakeSafeFileName(std::move(key));
}

std::optional<DownloadTarget> ParseDownloadUrl(const std::string& url) {
  for (unsigned char c : url) {
    if (c <= ' ' || c == 0x7F) return std::nullopt;
  }
  auto startsWith = [&url](std::string_view scheme) {
    if (url.size() < scheme.size()) return false;
    return std::equal(scheme.begin(), scheme.end(), url.begin(),
                      [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
  };
  size_t at;
  DownloadTarget target;
  if (startsWith("http://")) {
    at = 7;
  } else if (startsWith("https://")) {
    at = 8;
    target.secure = true;
    target.port = 443;
  } else {
    return std::nullopt;
  }
  size_t hostEnd = url.find_first_of("/:", at);
  if (hostEnd == std::string::npos) hostEnd = url.size();
  target.host = url.substr(at, hostEnd - at);
  if (target.host.empty() || target.host.size() > kMaxDownloadHost) return std::nullopt;
  size_t pathStart = hostEnd;
  if (hostEnd < url.size() && url[hostEnd] == ':') {
    pathStart = url.find('/', hostEnd);
    if (pathStart == std::string::npos) pathStart = url.size();
    std::string digits = url.substr(hostEnd + 1, pathStart - hostEnd - 1);
    if (digits.empty() || digits.size() > 5 ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
      return std::nullopt;
    }
    long port = std::stol(digits);
    if (port < 1 || port > 65535) return std::nullopt;
    target.port = static_cast<uint16_t>(port);
  }
  target.path = url.substr(pathStart);
  if (target.path.empty()) target.path = "/";
  return target;
}

std::string PartialDownloadPath(const std::string& url) {
  std::string localPath = GetLocalPath();
  std::optional<std::string> key = ParseKeyFromUrl(url);
  if (localPath.empty() || !key) return {};
  return JoinUnderRoot(localPath, *key + ".tmp");
}

std::vector<uint8_t> GetCacheDataAndDeleteFile(const std::string& url) {
  std::string path = PartialDownloadPath(url);
  if (path.empty()) return {};
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd == -1) return {};
  struct stat info {};
  std::vector<uint8_t> bytes;
  bool whole = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
               info.st_size < CHttpResponse::kMaxBodyBytes;
  if (whole) {
    try {
      bytes.resize(static_cast<size_t>(info.st_size));
    } catch (const std::bad_alloc&) {
      KV_TLOG("*ppData is NULL, malloc error.\n");
      ::close(fd);
      return {};
    }
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    bytes.resize(done);
  }
  ::close(fd);
  // A file too large to be a prefix of any download is useless; it goes too.
  ::unlink(path.c_str());
  return bytes;
}

bool SaveDataToFile(const std::string& url, const uint8_t* bytes, size_t length) {
  std::string path = PartialDownloadPath(url);
  return !path.empty() && WriteFileAtomically(path, bytes, length);
}

DownloadStep ReceiveDownloadPiece(CHttpResponse& response, const uint8_t* bytes, size_t count,
                                  IUpdownCallback* callback, const std::function<void()>& beforeResult) {
  // The last report: `beforeResult` first.
  const auto fail = [&](int32_t code, const std::string& text) {
    if (beforeResult) beforeResult();
    callback->Error(code, text.c_str());
    return DownloadStep::kDone;
  };
  CHttpResponse::AppendResult result = response.Append(bytes, count);
  if (!response.HeadersComplete()) {
    if (result == CHttpResponse::AppendResult::kOk) return DownloadStep::kContinue;
    return fail(TransportCode::kNetUnavailable, AppendErrorText(result));
  }
  int32_t status = response.GetStatus();
  if (status != 200 && status != 206) {
    KV_TLOG("server return error\n");
    // A status that could be read as success must not be passed on.
    if (status < 100 || status > 999) return fail(TransportCode::kNetUnavailable, "invalid response status");
    return fail(status, ErrorText(errno));
  }
  std::optional<std::string> encoding = response.GetHeader("Content-Encoding");
  if (encoding && !encoding->empty() && *encoding != "identity") {
    // Only the resource's own bytes may be stored, and nothing here decodes.
    KV_TLOG("content encoding %s refused\n", encoding->c_str());
    return fail(TransportCode::kNetUnavailable, "encoded content refused");
  }
  if (response.GetTotalLength() < 1) {
    KV_TLOG("server return size is 0 !!!!\n");
    return fail(TransportCode::kEmptyTransfer, "download data size is 0");
  }
  if (result != CHttpResponse::AppendResult::kOk) {
    return fail(TransportCode::kNetUnavailable, AppendErrorText(result));
  }
  int percent = static_cast<int>(2.0f + 98.0f * static_cast<float>(response.GetReceived()) /
                                            static_cast<float>(response.GetTotalLength()));
  KV_TLOG("down progress %d\n", percent);
  callback->OnProgress(percent);
  if (!response.IsComplete()) return DownloadStep::kContinue;
  KV_TLOG("download success, notify biz\n");
  if (beforeResult) beforeResult();
  callback->OnProgress(100);
  callback->OnDownloadData(response.GetTotalLength(), response.GetBody());
  callback->Error(TransportCode::kSuccess, "ok");
  return DownloadStep::kDone;
}

// ----------------------------------------------------------- entry points

void UploadFile(const char* token, const char* key, const unsigned char* data, uint64_t length,
                const char* mimeType, IUpdownCallback* callback) {
  auto text = [](const char* value) { return std::string(value == nullptr ? "" : value); };
  KV_TLOG("upload to cloud: %s, %s, %s, %ld\n", SecretText(text(token)).c_str(),
          text(key).c_str(), text(mimeType).c_str(), static_cast<long>(length));
  auto* param = new (std::nothrow) UploadParam;
  if (param == nullptr) {
    if (callback != nullptr) callback->Error(TransportCode::kNetUnavailable, kNoThread);
    return;
  }
  param->token = text(token);
  param->key = text(key);
  param->mimeType = text(mimeType);
  param->length = length;
  param->callback = callback;
  if (length > 0 && data != nullptr) {
    try {
      param->data.assign(data, data + length);
      param->copied = true;
    } catch (const std::exception&) {
      KV_TLOG("m_pbData is NULL, malloc error.\n");
    }
  }
  if (!StartThread(&UploadThread2, param)) {
    delete param;
    // Nothing else will ever answer this transfer.
    if (callback != nullptr) callback->Error(TransportCode::kNetUnavailable, kNoThread);
  }
}

void DownloadFile(const char* url, IUpdownCallback* callback) {
  auto* param = new (std::nothrow) DownloadParam;
  if (param == nullptr) {
    if (callback != nullptr) callback->Error(TransportCode::kNetUnavailable, kNoThread);
    return;
  }
  param->url = url == nullptr ? "" : url;
  param->callback = callback;
  if (!StartThread(&DownloadThread2, param)) {
    delete param;
    if (callback != nullptr) callback->Error(TransportCode::kNetUnavailable, kNoThread);
  }
}

}  // namespace KovoCloud
