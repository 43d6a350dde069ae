#pragma once

#include <optional>
#include <string>

// The photo screen's rules: which upload a photo is, where it goes, how the
// platform's verdict reads as an alert, and what confirming that alert
// completes. Pure functions over the values the screen reads from the user
// defaults. Safe from any thread.
class PhotoCheckRules {
 public:
  enum class Mode { kTeacher, kStudent, kQuestion, kLocated, kLocatedSecond, kFaceCheck };

  // The user defaults that choose the mode and fill the address; none where
  // a key is absent.
  struct Values {
    std::optional<std::string> classId;        // "quov_classid"
    std::optional<std::string> userType;       // "quov_user_typ"
    std::optional<std::string> questionId;     // "qaid"
    std::optional<std::string> locatedId;      // "qaidloc"
    std::optional<std::string> locatedNgId;    // "qaidlocNg"
    std::optional<std::string> faceCheckQaid;  // "facecheckqaid"
    std::optional<std::string> faceCheckClid;  // "facecheckclid"

    // The current values of the standard user defaults. Main thread.
    static Values fromUserDefaults();
  };

  // The alert that answers an upload.
  struct Verdict {
    std::string title;
    int tag = 0;
    std::string buttonTitle;
  };

  // The mode whose address the photo goes to: the last that applies of
  // teacher (always), student, question, located, located second, face
  // check.
  static Mode addressMode(const Values& values);
  // The mode whose rules read the reply: the first that applies of
  // question, located, located second, face check, student, teacher.
  static Mode replyMode(const Values& values);

  // The upload address for the mode, the class and the student number
  // (missing values are sent empty).
  static std::string uploadAddress(Mode mode, const Values& values, const std::string& number);

  // The alert for the verdict `vl` read with the mode's rules; `hasQr`
  // tells whether the reply holds "qr". A verdict no rule matches is the
  // title as it stands, with tag 0.
  static Verdict verdict(Mode mode, const std::string& vl, bool hasQr);

  // What confirming an alert with this tag completes: the notification to
  // post, the user default that the check clears (and hands on as the
  // value, unless `valueIsClassId`). None for a tag that completes nothing
  // (the camera stays open).
  struct Completion {
    const char* notification;
    const char* clearedKey;  // null: nothing cleared
    bool valueIsClassId;     // the value is "quov_classid"
  };
  static std::optional<Completion> completionForTag(int tag);
};
