/*
 * Stateless helpers of the client: base64 encoding and decoding over the standard alphabet, image
 * scaling and JPEG compression on kovo::Image, and lookups of paths, local time, carrier, network,
 * system version and device model from the platform layer. The image helpers share ScaledSide,
 * which turns a computed side into whole pixels or 0. The compression helpers chain through
 * imageByScalingAndCropSize. The only shared state is the reverse base64 table, built lazily.
 */
#include "KovoIMLib/Utilities/KVUtilities.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "platform/Clock.h"
#include "platform/DeviceInfo.h"
#include "platform/Log.h"
#include "platform/Paths.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Marks characters outside the alphabet. A real index is a 6-bit value below 64, so 127 never
// clashes with one.
constexpr uint8_t kNotInAlphabet = 127;

const std::array<uint8_t, 256>& ReverseTable() {
  static std::once_flag once;
  static std::array<uint8_t, 256> table;
  // call_once lets the first caller fill the table while the others wait, so a concurrent decoder
  // never reads a half-filled table.
  std::call_once(once, [] {
    table.fill(kNotInAlphabet);
    for (uint8_t i = 0; i < 64; ++i) table[static_cast<uint8_t>(kAlphabet[i])] = i;
  });
  return table;
}

bool IsBase64Space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A scaled side in whole pixels; 0 when it cannot be drawn. A side that
// shrinks below one pixel keeps one, so a very long and narrow picture
// still gives an image.
int ScaledSide(double side) {
  // !(side > 0) also rejects NaN, because every comparison with NaN is false. Example: 0.4 rounds
  // to 0 and is lifted to 1, while 959.5 rounds to 960.
  if (!(side > 0) || side > kovo::Image::kMaxSide) return 0;
  return std::max(1, static_cast<int>(std::lround(side)));
}

}  // namespace

std::string KVUtilities::base64EncodedStringFrom(const std::optional<std::vector<uint8_t>>& data) {
  std::string out;
  // Absent and empty input both give an empty string.
  if (!data || data->empty()) return out;
  const std::vector<uint8_t>& bytes = *data;
  // Each started group of three bytes becomes four characters, so 5 bytes reserve (5+2)/3*4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes form 24 bits, which are cut into four 6-bit indexes, highest bits first.
    uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  size_t left = bytes.size() - i;
  // One leftover byte gives two characters and "==", and two leftover bytes give three characters
  // and "=". For example, the single byte 0x4D becomes "TQ==".
  if (left == 1) {
    uint32_t v = bytes[i] << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (left == 2) {
    uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::optional<std::vector<uint8_t>> KVUtilities::dataWithBase64EncodedString(
    const std::optional<std::string>& text) {
  // An absent text throws std::invalid_argument instead of returning none, while an empty text
  // gives an empty byte vector.
  if (!text) throw std::invalid_argument("");
  std::vector<uint8_t> out;
  if (text->empty()) return out;
  const std::array<uint8_t, 256>& table = ReverseTable();
  out.reserve((text->size() + 3) / 4 * 3);
  uint8_t group[4];
  int count = 0;
  for (char c : *text) {
    // Any non-ASCII byte, or any character outside the alphabet, fails the whole decode with none.
    // Whitespace is skipped and '=' is ignored wherever it appears, so the position of padding is
    // never checked.
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
    if (IsBase64Space(c) || c == '=') continue;
    uint8_t value = table[static_cast<unsigned char>(c)];
    if (value == kNotInAlphabet) return std::nullopt;
    group[count++] = value;
    // Each full group of four characters yields three bytes, and the count restarts for the next
    // group.
    if (count == 4) {
      out.push_back(static_cast<uint8_t>((group[0] << 2) | (group[1] >> 4)));
      out.push_back(static_cast<uint8_t>((group[1] << 4) | (group[2] >> 2)));
      out.push_back(static_cast<uint8_t>((group[2] << 6) | group[3]));
      count = 0;
    }
  }
  // A lone trailing character holds only 6 bits, too few for a byte, so it fails. Two leftover
  // characters give one byte and three give two; for example, "TQ" decodes to the byte 0x4D.
  if (count == 1) return std::nullopt;
  if (count >= 2) out.push_back(static_cast<uint8_t>((group[0] << 2) | (group[1] >> 4)));
  if (count == 3) out.push_back(static_cast<uint8_t>((group[1] << 4) | (group[2] >> 2)));
  return out;
}

std::optional<kovo::Image> KVUtilities::imageByScalingAndCropSize(
    const std::optional<kovo::Image>& image, KVSize targetSize) {
  if (image && !image->empty()) {
    // The smaller ratio keeps the aspect ratio with both sides inside the target: a 2000x1000
    // image fitted to 960x960 gets factor 0.48 and becomes 960x480.
    double factor = std::min(targetSize.width / image->width(), targetSize.height / image->height());
    int width = ScaledSide(image->width() * factor);
    int height = ScaledSide(image->height() * factor);
    kovo::Image scaled = image->scaled(width, height);
    // An empty result, as when a side came out 0, falls through to the log and gives none.
    if (!scaled.empty()) return scaled;
  }
  KV_LOG("could not scale image");
  return std::nullopt;
}

std::optional<std::vector<uint8_t>> KVUtilities::compressedImageAndScalingSize(
    const std::optional<kovo::Image>& image, KVSize targetSize, double percent) {
  if (!image) return std::nullopt;
  // Only when both sides are below the target is the image encoded unscaled. If either side
  // reaches the target, that side's ratio is at most 1, so scaling never enlarges the image.
  if (image->width() < targetSize.width && image->height() < targetSize.height) {
    return image->encodeJpeg(percent);
  }
  std::optional<kovo::Image> scaled = imageByScalingAndCropSize(image, targetSize);
  if (!scaled) return std::nullopt;
  return scaled->encodeJpeg(percent);
}

std::optional<std::vector<uint8_t>> KVUtilities::compressedImageWithMaxDataLength(
    const std::optional<kovo::Image>& image, size_t maxDataLength) {
  if (!image) return std::nullopt;
  // Quality 1.0 is tried first and returned when it already fits. Otherwise one more encode runs
  // at the ratio of the limit to that size, e.g. 100000 of 400000 bytes gives 0.25, and its result
  // is returned as it comes.
  std::optional<std::vector<uint8_t>> best = image->encodeJpeg(1.0);
  if (!best || maxDataLength >= best->size()) return best;
  return image->encodeJpeg(static_cast<double>(maxDataLength) / static_cast<double>(best->size()));
}

std::optional<std::vector<uint8_t>> KVUtilities::compressedImageAndScalingSizeTargetSizeMaxDataLen(
    const std::optional<kovo::Image>& image, KVSize targetSize, size_t maxDataLen) {
  // An image that cannot be scaled gives none, because the absent result passes straight through
  // compressedImageWithMaxDataLength.
  return compressedImageWithMaxDataLength(imageByScalingAndCropSize(image, targetSize), maxDataLen);
}

std::optional<kovo::Image> KVUtilities::scaleImage(const std::optional<kovo::Image>& image,
                                                   float scale) {
  if (!image || image->empty()) return std::nullopt;
  kovo::Image scaled =
      image->scaled(ScaledSide(image->width() * static_cast<double>(scale)),
                    ScaledSide(image->height() * static_cast<double>(scale)));
  if (scaled.empty()) return std::nullopt;
  return scaled;
}

std::optional<kovo::Image> KVUtilities::scaleToSize(KVSize targetSize,
                                                    const std::optional<kovo::Image>& original) {
  if (!original || original->empty()) return std::nullopt;
  // The canvas has exactly the target size. If a side rounds to 0 or exceeds the maximum, the
  // canvas is empty and the result is none.
  kovo::Image canvas(ScaledSide(targetSize.width), ScaledSide(targetSize.height));
  if (canvas.empty()) return std::nullopt;
  // The image is fitted by the smaller ratio and centred on the canvas: a 400x200 image into
  // 100x100 gets factor 0.25 and is drawn 100x50 at x 0, y 25.
  float factor = std::min(static_cast<float>(targetSize.height) / original->height(),
                          static_cast<float>(targetSize.width) / original->width());
  double drawnWidth = original->width() * static_cast<double>(factor);
  double drawnHeight = original->height() * static_cast<double>(factor);
  int x = static_cast<int>((targetSize.width - drawnWidth) / 2);
  int y = static_cast<int>((targetSize.height - drawnHeight) / 2);
  original->drawInto(canvas, x, y, ScaledSide(drawnWidth), ScaledSide(drawnHeight));
  return canvas;
}

// Returns true when stat succeeds on the path. The errno text is taken right after stat, before
// later calls can change errno, and only the last path component is logged with it.
bool KVUtilities::excludeBackupKeyForURL(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return true;
  std::string error = std::strerror(errno);
  size_t slash = path.find_last_of('/');
  std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  KV_LOG("*** [Error occurs while excluding %s from backup!]:%s", last.c_str(), error.c_str());
  return false;
}

std::string KVUtilities::applicationDocumentsDirectory() { return kovo::Paths::documents(); }

// Logs the caches path on every call.
std::string KVUtilities::kovoImageCacheDirectory() {
  std::string caches = kovo::Paths::libraryCaches();
  KV_LOG("cacheDirectory=%s", caches.c_str());
  return caches + "/KovoCloud";
}

std::string KVUtilities::kovoDocumentsDirectory() {
  return applicationDocumentsDirectory() + "/io.kovocloud";
}

std::string KVUtilities::currentSystemTime() {
  double now = kovo::Clock::nowSeconds();
  // Fractional seconds are dropped, and the time is written in the local time zone as a 24-hour
  // "%Y-%m-%d %H:%M:%S".
  std::time_t seconds = static_cast<std::time_t>(std::floor(now));
  std::tm local {};
  localtime_r(&seconds, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

std::string KVUtilities::currentCarrier() {
  // Country code and network code are joined with no separator.
  return kovo::DeviceInfo::mobileCountryCode() + kovo::DeviceInfo::mobileNetworkCode();
}

std::optional<std::string> KVUtilities::currentNetWork() {
  kovo::DeviceInfo::NetworkFacts facts = kovo::DeviceInfo::networkFacts();
  // A reachable Wi-Fi network wins and gives "WIFI". Otherwise the radio access technology is
  // returned when it can be queried, else an empty text.
  if (facts.localWifiReachable) return std::string("WIFI");
  if (facts.radioQueryAvailable) return facts.radioAccessTechnology;
  return std::string();
}

std::string KVUtilities::currentSystemVersion() { return kovo::DeviceInfo::systemVersion(); }

std::string KVUtilities::currentDeviceModel() {
  return deviceModelForIdentifier(kovo::DeviceInfo::machineIdentifier());
}

// Searches a fixed table from machine identifier to model name in order. An identifier not in the
// table is returned unchanged.
std::string KVUtilities::deviceModelForIdentifier(const std::string& identifier) {
  static const std::pair<const char*, const char*> kModels[] = {
      {"iPhone1,1", "iPhone 2G (A1203)"},
      {"iPhone1,2", "iPhone 3G (A1241/A1324)"},
      {"iPhone2,1", "iPhone 3GS (A1303/A1325)"},
      {"iPhone3,1", "iPhone 4 (A1332)"},
      {"iPhone3,2", "iPhone 4 (A1332)"},
      {"iPhone3,3", "iPhone 4 (A1349)"},
      {"iPhone4,1", "iPhone 4S (A1387/A1431)"},
      {"iPhone5,1", "iPhone 5 (A1428)"},
      {"iPhone5,2", "iPhone 5 (A1429/A1442)"},
      {"iPhone5,3", "iPhone 5c (A1456/A1532)"},
      {"iPhone5,4", "iPhone 5c (A1507/A1516/A1526/A1529)"},
      {"iPhone6,1", "iPhone 5s (A1453/A1533)"},
      {"iPhone6,2", "iPhone 5s (A1457/A1518/A1528/A1530)"},
      {"iPhone7,1", "iPhone 6 Plus (A1522/A1524)"},
      {"iPhone7,2", "iPhone 6 (A1549/A1586)"},
      {"iPod1,1", "iPod Touch 1G (A1213)"},
      {"iPod2,1", "iPod Touch 2G (A1288)"},
      {"iPod3,1", "iPod Touch 3G (A1318)"},
      {"iPod4,1", "iPod Touch 4G (A1367)"},
      {"iPod5,1", "iPod Touch 5G (A1421/A1509)"},
      {"iPad1,1", "iPad 1G (A1219/A1337)"},
      {"iPad2,1", "iPad 2 (A1395)"},
      {"iPad2,2", "iPad 2 (A1396)"},
      {"iPad2,3", "iPad 2 (A1397)"},
      {"iPad2,4", "iPad 2 (A1395+New Chip)"},
      {"iPad2,5", "iPad Mini 1G (A1432)"},
      {"iPad2,6", "iPad Mini 1G (A1454)"},
      {"iPad2,7", "iPad Mini 1G (A1455)"},
      {"iPad3,1", "iPad 3 (A1416)"},
      {"iPad3,2", "iPad 3 (A1403)"},
      {"iPad3,3", "iPad 3 (A1430)"},
      {"iPad3,4", "iPad 4 (A1458)"},
      {"iPad3,5", "iPad 4 (A1459)"},
      {"iPad3,6", "iPad 4 (A1460)"},
      {"iPad4,1", "iPad Air (A1474)"},
      {"iPad4,2", "iPad Air (A1475)"},
      {"iPad4,3", "iPad Air (A1476)"},
      {"iPad4,4", "iPad Mini 2G (A1489)"},
      {"iPad4,5", "iPad Mini 2G (A1490)"},
      {"iPad4,6", "iPad Mini 2G (A1491)"},
      {"i386", "iPhone Simulator"},
      {"x86_64", "iPhone Simulator"},
  };
  for (const auto& [id, model] : kModels) {
    if (identifier == id) return model;
  }
  return identifier;
}
