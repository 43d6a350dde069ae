/*
 * Builds every page and request address of the school platform as plain strings from
 * kServerBaseURL(), fixed paths and query parameters. Each caller-supplied value passes through
 * encode() before it is joined in, while the separators "?", "&", "=", "/" and "," are added as
 * literal text. No function keeps state or checks that a value is non-empty, so an empty id yields
 * a parameter with nothing after its "=".
 */
#include "app/AppAddresses.h"

#include "app/AppConstants.h"
#include "platform/Url.h"
#include "platform/UrlEncoding.h"

// Single point of percent-encoding; every builder below routes its arguments through here.
std::string AppAddresses::encode(const std::string& value) {
  return kovo::UrlEncoding::percentEncode(value);
}

// Both texts are parsed on every call, so a change to the base address setting is seen at once.
bool AppAddresses::isPlatformPage(const std::string& text) {
  std::optional<kovo::Url> address = kovo::Url::parse(text);
  std::optional<kovo::Url> base = kovo::Url::parse(kServerBaseURL());
  // The non-empty host test keeps a hostless address from matching when the base address has no
  // host either; the port and path are not compared.
  return address && base && address->isHttp() && !address->host().empty() &&
         address->host() == base->host();
}

// The "n" parameter joins device id, model name and dashed system version with literal commas that
// are added after each part is encoded separately.
std::string AppAddresses::start(const std::string& deviceId, const std::string& modelName,
                                const std::string& dashedSystemVersion) {
  return kServerBaseURL() + "?m=1&v=" + encode(kAppVersion) + "&n=" + encode(deviceId) + "," +
         encode(modelName) + "," + encode(dashedSystemVersion) + kURLSuffix;
}

// The query is the same as logOut() except that kURLSuffix is appended here.
std::string AppAddresses::refresh() {
  return kServerBaseURL() + "?m=1&n=1&v=" + encode(kAppVersion) + kURLSuffix;
}

std::string AppAddresses::logOut() { return kServerBaseURL() + "?m=1&n=1&v=" + encode(kAppVersion); }

std::string AppAddresses::token() { return kServerBaseURL() + "/gtk"; }

std::string AppAddresses::pageReport() { return kServerBaseURL() + "/syn/send"; }

std::string AppAddresses::userFile(const std::string& phone, const std::string& fileName) {
  return kServerBaseURL() + "/resources/upload/userFiles/" + encode(phone) + "/" + encode(fileName);
}

// Same path and "clid" as classSignInPage(), with "m=1" and the same comma-joined device triple as
// start() added.
std::string AppAddresses::classResult(const std::string& classId, const std::string& deviceId,
                                      const std::string& modelName,
                                      const std::string& dashedSystemVersion) {
  return kServerBaseURL() + "/clqaa/adm?clid=" + encode(classId) + "&pagesign=test&m=1&n=" +
         encode(deviceId) + "," + encode(modelName) + "," + encode(dashedSystemVersion);
}

std::string AppAddresses::faceScanResult(const std::string& questionId) {
  return kServerBaseURL() + "/clqaa/usr_sel?qaid=" + encode(questionId);
}

std::string AppAddresses::locatedResult(const std::string& classId) {
  return kServerBaseURL() + "/check/baostu2class?clid=" + encode(classId);
}

std::string AppAddresses::locatedSecondResult(const std::string& questionId) {
  return kServerBaseURL() + "/check/baostu?qaid=" + encode(questionId);
}

std::string AppAddresses::faceCheckResult(const std::string& questionId) {
  return kServerBaseURL() + "/check/facestu?qaid=" + encode(questionId);
}

std::string AppAddresses::studentPage(const std::string& classId) {
  return kServerBaseURL() + "/stu?clid=" + encode(classId);
}

// Both the student number and the status text go into the query encoded.
std::string AppAddresses::studentStatusReport(const std::string& studentNumber,
                                              const std::string& status) {
  return kServerBaseURL() + "/stu/adm_sta?num=" + encode(studentNumber) + "&sta=" + encode(status);
}

// The peripheral name goes into "dvi", the device id into "iph" and the peripheral identifier into
// "uid".
std::string AppAddresses::peripheralCheck(const std::string& peripheralName,
                                          const std::string& deviceId,
                                          const std::string& peripheralIdentifier) {
  return kServerBaseURL() + "/check/sbios?dvi=" + encode(peripheralName) + "&iph=" +
         encode(deviceId) + "&uid=" + encode(peripheralIdentifier);
}

// The device name is sent under the "mac" key.
std::string AppAddresses::attendanceRecord(const std::string& attendanceId,
                                           const std::string& userId,
                                           const std::string& deviceName,
                                           const std::string& teacherId) {
  return kServerBaseURL() + "/check/baostu_up?qaaid=" + encode(attendanceId) + "&userid=" +
         encode(userId) + "&mac=" + encode(deviceName) + "&teaid=" + encode(teacherId);
}

std::string AppAddresses::classSignInPage(const std::string& classId) {
  return kServerBaseURL() + "/clqaa/adm?clid=" + encode(classId) + "&pagesign=test";
}

// The sign-in page without a class id: classSignInPage() minus its "clid" parameter.
std::string AppAddresses::attendancePage() { return kServerBaseURL() + "/clqaa/adm?pagesign=test"; }

std::string AppAddresses::scanReport() { return kServerBaseURL() + "/syn/plant"; }

std::string AppAddresses::studentList() { return kServerBaseURL() + "/cl/userList"; }

// Adds "stu" to the studentList() path so that the list is narrowed to one user.
std::string AppAddresses::studentListFor(const std::string& userId) {
  return kServerBaseURL() + "/cl/userList?stu=" + encode(userId);
}

std::string AppAddresses::teacherUpload(const std::string& classId, const std::string& number) {
  return kServerBaseURL() + "/fl/teacherUpload?clid=" + encode(classId) +
         "&user_number=" + encode(number);
}

std::string AppAddresses::studentUpload(const std::string& classId, const std::string& number) {
  return kServerBaseURL() + "/fl/studentUpload?clid=" + encode(classId) +
         "&user_number=" + encode(number);
}

std::string AppAddresses::questionUpload(const std::string& classId, const std::string& number,
                                         const std::string& questionId) {
  return kServerBaseURL() + "/fl/qaType2Upload?clid=" + encode(classId) +
         "&user_number=" + encode(number) + "&qaid=" + encode(questionId);
}

// Unlike the other uploads, the place comes from the constant kPlaceId, not from the caller, and
// no class id is sent.
std::string AppAddresses::placeUpload(const std::string& number) {
  return kServerBaseURL() + "/fl/stuUpload?user_number=" + encode(number) +
         "&place_id=" + encode(kPlaceId);
}

std::string AppAddresses::demoLogin() { return kServerBaseURL() + "/test/login"; }

std::string AppAddresses::demoUpload() { return kServerBaseURL() + "/test/upload"; }
