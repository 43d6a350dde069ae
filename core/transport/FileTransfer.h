#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/transport/CThread.h"
#include "core/transport/Transport.h"

// File upload and download over HTTP/1.1 (downloads also over TLS). UploadFile and DownloadFile
// (declared in Transport.h) start one detached thread per transfer, which
// does the whole exchange on a blocking socket and reports only there.
// The helpers below are the pieces of those threads that tests drive
// directly.

namespace KovoCloud {

class CHttpResponse;

// Every send and receive of a transfer gives up after this long.
inline constexpr int kTransferTimeoutSeconds = 60;

// `name` with every byte outside [A-Za-z0-9._-] turned into '_'; none when
// the result is empty, ".", ".." or longer than 200 bytes. Names of files
// that come from URLs go through here before they meet a folder.
std::optional<std::string> MakeSafeFileName(std::string name);

// Writes `bytes` to a private temporary file beside `path`, flushes it to
// the disk and renames it over `path`: a reader, or the next start after a
// crash, sees the old file or the whole new one, never half of it. False
// (logged, temporary file removed) when nothing was stored. The first save
// into a folder in a process removes the temporary files that saves killed
// midway left there.
bool WriteFileAtomically(const std::string& path, const uint8_t* bytes, size_t length);

// Removes from `folder` (and with `subfolders` from every folder below it,
// links not followed) the temporary files of WriteFileAtomically that no
// save writes any more, whatever their age: for the start of a process,
// before the files of the folder are read. No save in progress loses its
// file, whichever process makes it and however `folder` is spelled.
void SweepSavesLeftByEarlierProcesses(const std::string& folder, bool subfolders);

// Test seam: replaces the transfers' host lookup (an IPv4 address in
// network order, 0 for a failed lookup); null restores the platform's.
using HostResolver = uint32_t (*)(const std::string& host);
void SetHostResolverForTesting(HostResolver resolver);

// The name under which an interrupted download of `url` waits: the text
// after the first '/' that follows "://", up to the first '?', with "%2F"
// turned into '_', made safe by MakeSafeFileName. None when the URL has no
// such part or no safe name.
std::optional<std::string> ParseKeyFromUrl(const std::string& url);

// Where a download goes: only "http://" and "https://" URLs (the secure one
// over TLS with a verified certificate, port 443 unless given), a host of
// at most 127 characters, a port from 1 to 65535, and no spaces or control
// bytes anywhere (they would split the request). An empty path becomes "/".
struct DownloadTarget {
  std::string host;
  bool secure = false;
  uint16_t port = 80;
  std::string path;  // query included
};
std::optional<DownloadTarget> ParseDownloadUrl(const std::string& url);

// The partial-download file of `url` in the local path ("<key>.tmp"); empty
// when there is no local path or the URL has no key.
std::string PartialDownloadPath(const std::string& url);

// Reads and deletes the partial-download file of `url`; empty when there is
// none. A file that cannot be read whole stays.
std::vector<uint8_t> GetCacheDataAndDeleteFile(const std::string& url);

// Writes `bytes` as the partial-download file of `url` (WriteFileAtomically).
// False when nothing was stored.
bool SaveDataToFile(const std::string& url, const uint8_t* bytes, size_t length);

// One received piece of a download: feeds the response and makes the
// reports that follow from it (errors, progress, and on completion 100,
// the body and the result). kContinue asks for the next piece.
// `beforeResult`, when given, runs right before the last reports (an
// error, or 100, the body and the result).
enum class DownloadStep { kContinue, kDone };
DownloadStep ReceiveDownloadPiece(CHttpResponse& response, const uint8_t* bytes, size_t count,
                                  IUpdownCallback* callback,
                                  const std::function<void()>& beforeResult = {});

}  // namespace KovoCloud
