#pragma once

// The app shell's user-defaults keys. Values are texts as the page or the
// scanner gave them; writing an absent value removes the key.
inline constexpr const char* kQuovUser = "quov_user";              // the user bound to this device
inline constexpr const char* kQuovUserPassword = "quov_user_pasw";  // never kept (see classmenu)
inline constexpr const char* kQuovUserType = "quov_user_typ";
inline constexpr const char* kQuovUserNumber = "quov_user_number";
inline constexpr const char* kQuovUserPhone = "quov_user_phone";  // folder of the user's files
inline constexpr const char* kStu = "stu";                        // "1": scans become result pages
inline constexpr const char* kQuovSynCode = "quov_syn_code";      // the last scanned code
inline constexpr const char* kQuovClassId = "quov_classid";
inline constexpr const char* kQaid = "qaid";
inline constexpr const char* kQaidLoc = "qaidloc";
inline constexpr const char* kQaidLocNg = "qaidlocNg";
inline constexpr const char* kFaceCheckClid = "facecheckclid";
inline constexpr const char* kFaceCheckQaid = "facecheckqaid";
inline constexpr const char* kFaceStuNum = "facestunum";
inline constexpr const char* kBaoMac = "baomac";
inline constexpr const char* kBaoMac2Class = "baomac2class";
inline constexpr const char* kBaoQaaid = "baoqaaid";
inline constexpr const char* kBaoTeaid = "baoteaid";
