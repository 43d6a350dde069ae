#pragma once

#include <string>

// The school platform's page and request addresses. Each starts with
// kServerBaseURL(); every value put into one is percent-encoded, so a value
// can neither end its parameter nor change the path.
class AppAddresses {
 public:
  static std::string encode(const std::string& value);

  // Whether the text is an http or https address on the host of
  // kServerBaseURL() (any port).
  static bool isPlatformPage(const std::string& text);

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

  // Bluetooth attendance: which peripheral the platform expects for a
  // discovered one, the attendance record, and the pages after a match.
  static std::string peripheralCheck(const std::string& peripheralName, const std::string& deviceId,
                                     const std::string& peripheralIdentifier);
  static std::string attendanceRecord(const std::string& attendanceId, const std::string& userId,
                                      const std::string& deviceName, const std::string& teacherId);
  static std::string classSignInPage(const std::string& classId);
  static std::string attendancePage();

  // The scanner's report of a read code.
  static std::string scanReport();

  // The photo screen: the student list (all of a class, or the one student)
  // and the uploads of the five modes.
  static std::string studentList();
  static std::string studentListFor(const std::string& userId);
  static std::string teacherUpload(const std::string& classId, const std::string& number);
  static std::string studentUpload(const std::string& classId, const std::string& number);
  static std::string questionUpload(const std::string& classId, const std::string& number,
                                    const std::string& questionId);
  static std::string placeUpload(const std::string& number);

  // The demo test screen's log-in and photo upload.
  static std::string demoLogin();
  static std::string demoUpload();
};
