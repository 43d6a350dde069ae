#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Image.h"

// A size in points (one pixel a point).
struct KVSize {
  double width = 0;
  double height = 0;
};

// Class operations shared by the model and the client library: base64 of
// media bytes, image scaling and JPEG compression, the client library's
// folders, a time text and the device facts sent at connect. Stateless
// apart from the decoder's table, which is built once under a guard; every
// operation may run on any thread.
class KVUtilities {
 public:
  // Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks);
  // empty or absent bytes give the empty text.
  static std::string base64EncodedStringFrom(const std::optional<std::vector<uint8_t>>& data);
  // The bytes of base64 text. White space and every "=" are skipped; empty
  // text gives empty bytes. None for a character outside ASCII or outside
  // the alphabet, and for a last group of a single character. Absent text
  // is a programming error: it throws std::invalid_argument.
  static std::optional<std::vector<uint8_t>> dataWithBase64EncodedString(
      const std::optional<std::string>& text);

  // The whole image scaled by min(target w / w, target h / h), keeping its
  // aspect ratio (enlarged when smaller than the target), on a canvas of
  // exactly the scaled size. Logs "could not scale image" and answers none
  // when nothing can be drawn.
  static std::optional<kovo::Image> imageByScalingAndCropSize(const std::optional<kovo::Image>& image,
                                                              KVSize targetSize);
  // JPEG bytes at quality 0 to 1 of the image, scaled first unless it is
  // strictly narrower and lower than the target.
  static std::optional<std::vector<uint8_t>> compressedImageAndScalingSize(
      const std::optional<kovo::Image>& image, KVSize targetSize, double percent);
  static std::optional<std::vector<uint8_t>> compressedImageAndScalingSizeTargetSizeMaxDataLen(
      const std::optional<kovo::Image>& image, KVSize targetSize, size_t maxDataLen);
  // JPEG at quality 1; when that exceeds the limit, once more at quality
  // limit / size (one step, not checked again).
  static std::optional<std::vector<uint8_t>> compressedImageWithMaxDataLength(
      const std::optional<kovo::Image>& image, size_t maxDataLength);
  static std::optional<kovo::Image> scaleImage(const std::optional<kovo::Image>& image, float scale);
  // The image scaled to fit, centred on a transparent canvas of exactly the
  // target size.
  static std::optional<kovo::Image> scaleToSize(KVSize targetSize,
                                                const std::optional<kovo::Image>& original);
  // Marks a file as not to be backed up. This platform keeps no backup
  // mark: the answer tells whether the file exists (a failure is logged).
  static bool excludeBackupKeyForURL(const std::string& path);

  // Folders (none is created here).
  static std::string applicationDocumentsDirectory();  // home + "/Documents"
  static std::string kovoImageCacheDirectory();        // caches + "/KovoCloud"; logged
  static std::string kovoDocumentsDirectory();         // Documents + "/io.kovocloud"

  // Local time as "yyyy-MM-dd HH:mm:ss".
  static std::string currentSystemTime();

  // Device facts handed to the core at connect.
  static std::string currentCarrier();
  static std::optional<std::string> currentNetWork();
  static std::string currentSystemVersion();
  static std::string currentDeviceModel();
  // The model name for a hardware identifier: the table's name, or the
  // identifier itself when the table has no row for it.
  static std::string deviceModelForIdentifier(const std::string& identifier);
};
