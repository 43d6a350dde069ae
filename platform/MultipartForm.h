#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/UrlEncoding.h"

namespace kovo {

// A multipart/form-data body: the text fields first, in order, then the
// file parts, in order. Names, file names and content types go into part
// headers: a double quote becomes "%22" and CR and LF become "%0D" and
// "%0A" there, so no value can end its header or add one. Build on any
// thread; an object is not shared between threads.
class MultipartForm {
 public:
  struct File {
    std::string name;         // the form field's name
    std::string fileName;
    std::string contentType;  // "application/octet-stream" when empty
    std::vector<uint8_t> bytes;
  };

  void addField(std::string name, std::string value);
  void addFile(File file);

  const FormFields& fields() const { return fields_; }
  const std::vector<File>& files() const { return files_; }

  // The body bytes for `boundary`, which must occur in no value.
  std::vector<uint8_t> encode(const std::string& boundary) const;

  // A random boundary ("Boundary-" and 32 hex digits) that occurs in none
  // of the values.
  std::string makeBoundary() const;

  static std::string contentType(const std::string& boundary) {
    return "multipart/form-data; boundary=" + boundary;
  }

 private:
  bool occursInValues(const std::string& text) const;

  FormFields fields_;
  std::vector<File> files_;
};

}  // namespace kovo
