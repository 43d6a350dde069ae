#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <string_view>
#include <vector>

namespace KovoCloud {

// --- Text and numbers ------------------------------------------------------

// Appends the non-empty pieces of `source` between occurrences of the whole
// `delimiter` (leading delimiter characters skipped) to `pieces`; never
// clears it. Always 0. The delimiter must not be empty.
int SplitString(const std::string& source, std::vector<std::string>& pieces,
                const std::string& delimiter);
int SplitString(const std::string& source, std::list<std::string>& pieces,
                const std::string& delimiter);

// Replaces every occurrence of `search` in place; inserted text is never
// searched again. `search` must not be empty.
void ReplaceAll(std::string& text, const std::string& search, const std::string& replacement);

// Replaces, in place, the one character at each occurrence of the one-character
// `search`; returns a copy of the changed text.
std::string ReplaceChar(std::string& text, const std::string& search,
                        const std::string& replacement);

// A copy ending at the last '}' (included); unchanged without one.
std::string TrimAfterLastBrace(const std::string& text);

// Byte-wise strict "less than" of two NUL-terminated texts.
bool StringLess(const char* a, const char* b);

std::string LongToString(int64_t value);
// Leading decimal digits (an optional '-' first); other text ends the number.
// Empty text gives 0. Never overflows: the value wraps as unsigned.
int64_t StringToLong(const std::string& text);

// --- Name tables and media cache names ------------------------------------

const char* GetFileTypeName(int type);   // 1 image_jpeg, 2 audio_amr, 3 video_3gpp, else text_plain
const char* GetCategoryName(int category);  // 1..5; else private
const char* GetMediaKindName(int kind);  // 1 image, 2 video, 3 audio, 4 file; else image

// "%s__KV-%04d-%02d-%02d_%d_%ld": type name, local date, a number 0..887,
// the current time in seconds.
std::string MakeCacheFileName(int fileType);

// --- Folders and paths -----------------------------------------------------

// Creates every directory named by `path` up to its last '/'. The mode is
// limited to the owner's bits: the core's folders are private. False for a
// null path, one longer than 1024 characters, or a failed creation.
bool MakeDirectories(const char* path, mode_t mode);

// True for a name that can safely be one component of a path: not empty,
// not "." or "..", and without '/' or NUL.
bool IsSafePathComponent(std::string_view name);

// root + "/" + component when the component is safe; empty otherwise.
std::string JoinUnderRoot(const std::string& root, std::string_view component);

// Cuts `text` at its first ':' (the ':' becomes NUL) and reads the port
// after it (leading digits; none gives 0); without ':' the port is kept.
// When `host` is given, copies the host part into it (hostSize bytes with
// the NUL). A host that does not fit is not copied: `host` becomes empty and
// the result is false. Nothing is ever written past hostSize.
bool SplitHostPort(char* text, char* host, size_t hostSize, int32_t* port);

// --- Device information text of the CONNECT packet -------------------------
void SetDeviceInfoText(const std::string& text);
std::string GetDeviceInfoText();

}  // namespace KovoCloud
