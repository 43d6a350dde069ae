#pragma once

#include <string>

// The school platform's page and request addresses. Each starts with
// kServerBaseURL(); every value put into one is percent-encoded, so a value
// can neither end its parameter nor change the path.
class AppAddresses {
 public:
  static std::string encode(const std::string& value);

  // The pages the root screen loads itself.
  static std::string start(const std::string& deviceId, const std::string& modelName,
                           const std::string& dashedSystemVersion);
  static std::string refresh();
  static std::string logOut();

  // Requests of the page commands.
  static std::string token();       // "classmenu"
  static std::string pageReport();  // "pageload"
  static std::string userFile(const std::string& phone, const std::string& fileName);  // "download"

  // Result pages and the face check's status report.
  static std::string classResult(const std::string& classId, const std::string& deviceId,
                                 const std::string& modelName,
                                 const std::string& dashedSystemVersion);
  static std::string faceScanResult(const std::string& questionId);
  static std::string locatedResult(const std::string& classId);
  static std::string locatedSecondResult(const std::string& questionId);
  static std::string faceCheckResult(const std::string& questionId);
  static std::string studentPage(const std::string& classId);
  static std::string studentStatusReport(const std::string& studentNumber,
                                         const std::string& status);
};
