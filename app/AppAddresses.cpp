#include "app/AppAddresses.h"

#include "app/AppConstants.h"
#include "platform/UrlEncoding.h"

std::string AppAddresses::encode(const std::string& value) {
  return kovo::UrlEncoding::percentEncode(value);
}

std::string AppAddresses::start(const std::string& deviceId, const std::string& modelName,
                                const std::string& dashedSystemVersion) {
  return kServerBaseURL() + "?m=1&v=" + encode(kAppVersion) + "&n=" + encode(deviceId) + "," +
         encode(modelName) + "," + encode(dashedSystemVersion) + kURLSuffix;
}

std::string AppAddresses::refresh() {
  return kServerBaseURL() + "?m=1&n=1&v=" + encode(kAppVersion) + kURLSuffix;
}

std::string AppAddresses::logOut() { return kServerBaseURL() + "?m=1&n=1&v=" + encode(kAppVersion); }

std::string AppAddresses::token() { return kServerBaseURL() + "/gtk"; }

std::string AppAddresses::pageReport() { return kServerBaseURL() + "/syn/send"; }

std::string AppAddresses::userFile(const std::string& phone, const std::string& fileName) {
  return kServerBaseURL() + "/resources/upload/userFiles/" + encode(phone) + "/" + encode(fileName);
}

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

std::string AppAddresses::studentStatusReport(const std::string& studentNumber,
                                              const std::string& status) {
  return kServerBaseURL() + "/stu/adm_sta?num=" + encode(studentNumber) + "&sta=" + encode(status);
}
