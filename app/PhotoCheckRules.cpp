/*
 * Turns the values the photo screen reads from the user defaults into a mode, an upload address,
 * an alert for the platform's verdict, and the completion that confirming the alert triggers.
 * Values::fromUserDefaults gathers the keys. addressMode and replyMode pick a mode from the same
 * values, but with opposite precedence. verdict walks that mode's rule table in order, and
 * completionForTag maps the tag it settles on to a notification and a key to clear. The rule
 * tables are function-local statics, built on the first call to RulesFor and shared by every later
 * call.
 */
#include "app/PhotoCheckRules.h"

#include <vector>

#include "app/AppAddresses.h"
#include "app/UserDefaultsKeys.h"
#include "platform/UserDefaults.h"

namespace {

using Mode = PhotoCheckRules::Mode;

bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

// One rule of a mode: when the verdict is (or contains) the text, or when
// the reply holds "qr", the alert gets this title and tag.
struct Rule {
  // kIs needs the whole verdict to equal the text, kContains needs the text anywhere in it, and
  // kHasQr ignores the text and uses only the caller's hasQr flag.
  enum class Test { kIs, kContains, kHasQr };
  Test test;
  const char* text;
  const char* title;
  int tag;
};

constexpr const char* kRetry = "验证失败,请调整脸部位置再次扫描";
constexpr const char* kNoRecord = "验证失败,无记录。";
constexpr const char* kPassed = "通过验证";

// The mode's own rules followed by the three every face mode ends with:
// "fail2" and "not" come after "fail" and "no", which they contain, so they
// win over them.
std::vector<Rule> WithFaceRules(std::vector<Rule> rules) {
  // Worked case: in question mode the verdict "fail2" first matches "fail" (tag 13), then "fail2"
  // (tag 512), so the alert reads as "fail2". The verdict "not" matches "no" and then "not", so
  // the longer rule's title stands.
  rules.push_back({Rule::Test::kContains, "fail2", "对比照通过，请再次扫描确认", 512});
  rules.push_back({Rule::Test::kContains, "no", "没有探测到面部信息", 512});
  rules.push_back({Rule::Test::kContains, "not",
                   "扫描失败，这张将会作为对比照，请摆正姿势，不要拍到其他人，光线不要太强或太弱", 512});
  return rules;
}

// Every value the switch does not return for, kTeacher included, falls through to the teacher
// table.
const std::vector<Rule>& RulesFor(Mode mode) {
  // Question mode has no "ok" rule, so a pass comes only from the QR flag. That rule comes after
  // "fail", so a verdict "fail" with a reply holding "qr" ends on tag 33 rather than 13.
  static const std::vector<Rule> kQuestion = WithFaceRules({
      {Rule::Test::kIs, "quest", kRetry, 12},
      {Rule::Test::kContains, "fail", kNoRecord, 13},
      {Rule::Test::kHasQr, "", kPassed, 33},
  });
  static const std::vector<Rule> kLocated = WithFaceRules({
      {Rule::Test::kIs, "ok", kPassed, 133},
      {Rule::Test::kIs, "quest", kRetry, 113},
      {Rule::Test::kContains, "fail", kNoRecord, 112},
  });
  static const std::vector<Rule> kLocatedSecond = WithFaceRules({
      {Rule::Test::kIs, "ok", kPassed, 134},
      {Rule::Test::kIs, "quest", kRetry, 114},
      {Rule::Test::kContains, "fail", kNoRecord, 112},
  });
  static const std::vector<Rule> kFaceCheck = WithFaceRules({
      {Rule::Test::kIs, "ok", kPassed, 534},
      {Rule::Test::kIs, "quest", "请调整脸部位置再次扫描", 514},
      {Rule::Test::kContains, "fail", kNoRecord, 512},
  });
  // The student and teacher tables lack the face rules, so a verdict such as "no" keeps its own
  // text as the title and tag 0.
  static const std::vector<Rule> kStudent = {
      {Rule::Test::kIs, "ok", kPassed, 11},
      {Rule::Test::kIs, "quest", kRetry, 12},
      {Rule::Test::kContains, "fail", kNoRecord, 13}};
  static const std::vector<Rule> kTeacher = {
      {Rule::Test::kIs, "ok", "初扫成功,请登陆学生端进行复扫完成签到！", 21},
      {Rule::Test::kContains, "fail", "验证失败", 22}};
  switch (mode) {
    case Mode::kQuestion:
      return kQuestion;
    case Mode::kLocated:
      return kLocated;
    case Mode::kLocatedSecond:
      return kLocatedSecond;
    case Mode::kFaceCheck:
      return kFaceCheck;
    case Mode::kStudent:
      return kStudent;
    case Mode::kTeacher:
      break;
  }
  return kTeacher;
}

// An absent user type compares unequal, so it counts as not a student.
bool IsStudent(const PhotoCheckRules::Values& v) { return v.userType == "student"; }
bool IsFaceCheck(const PhotoCheckRules::Values& v) {
  // Only presence counts: both keys must exist, and even empty stored strings make the mode face
  // check.
  return v.faceCheckQaid.has_value() && v.faceCheckClid.has_value();
}

}  // namespace

PhotoCheckRules::Values PhotoCheckRules::Values::fromUserDefaults() {
  const kovo::UserDefaults& defaults = kovo::UserDefaults::standard();
  // The values fill Values in declaration order, so this list and the struct's fields must stay in
  // the same order.
  return {defaults.stringForKey(kQuovClassId),   defaults.stringForKey(kQuovUserType),
          defaults.stringForKey(kQaid),          defaults.stringForKey(kQaidLoc),
          defaults.stringForKey(kQaidLocNg),     defaults.stringForKey(kFaceCheckQaid),
          defaults.stringForKey(kFaceCheckClid)};
}

PhotoCheckRules::Mode PhotoCheckRules::addressMode(const Values& values) {
  // Each later check overwrites the earlier ones, so the last that holds wins. For a student with
  // a question id and a located id stored, the result is kLocated.
  Mode mode = Mode::kTeacher;
  if (IsStudent(values)) mode = Mode::kStudent;
  if (values.questionId) mode = Mode::kQuestion;
  if (values.locatedId) mode = Mode::kLocated;
  if (values.locatedNgId) mode = Mode::kLocatedSecond;
  if (IsFaceCheck(values)) mode = Mode::kFaceCheck;
  return mode;
}

PhotoCheckRules::Mode PhotoCheckRules::replyMode(const Values& values) {
  // Checked in the reverse order of addressMode. The same student with a question id and a located
  // id gets kQuestion here, so the reply is read with rules other than those of the address it was
  // sent to.
  if (values.questionId) return Mode::kQuestion;
  if (values.locatedId) return Mode::kLocated;
  if (values.locatedNgId) return Mode::kLocatedSecond;
  if (IsFaceCheck(values)) return Mode::kFaceCheck;
  if (IsStudent(values)) return Mode::kStudent;
  return Mode::kTeacher;
}

std::string PhotoCheckRules::uploadAddress(Mode mode, const Values& values,
                                           const std::string& number) {
  const std::string classId = values.classId.value_or("");
  switch (mode) {
    case Mode::kTeacher:
      return AppAddresses::teacherUpload(classId, number);
    case Mode::kStudent:
      return AppAddresses::studentUpload(classId, number);
    case Mode::kQuestion:
      return AppAddresses::questionUpload(classId, number, values.questionId.value_or(""));
    case Mode::kLocated:
    case Mode::kLocatedSecond:
    // These three modes share the place upload, which takes only the number and no class id.
    case Mode::kFaceCheck:
      break;
  }
  return AppAddresses::placeUpload(number);
}

PhotoCheckRules::Verdict PhotoCheckRules::verdict(Mode mode, const std::string& vl, bool hasQr) {
  // The tag starts at 0 from the struct's default and changes only when a rule holds.
  Verdict verdict;
  verdict.title = vl;
  // The student and teacher alerts answer with the verdict itself.
  verdict.buttonTitle = (mode == Mode::kStudent || mode == Mode::kTeacher) ? vl : "确定";
  // Every rule that holds runs; the last one sets the alert.
  for (const Rule& rule : RulesFor(mode)) {
    bool holds = false;
    switch (rule.test) {
      case Rule::Test::kIs:
        holds = vl == rule.text;
        break;
      case Rule::Test::kContains:
        holds = Contains(vl, rule.text);
        break;
      case Rule::Test::kHasQr:
        holds = hasQr;
        break;
    }
    if (holds) {
      verdict.title = rule.title;
      verdict.tag = rule.tag;
    }
  }
  return verdict;
}

// Only tags 11, 33, 133, 134 and 534 complete anything. Retry and failure tags such as 12, 512 or
// 0 return none.
std::optional<PhotoCheckRules::Completion> PhotoCheckRules::completionForTag(int tag) {
  switch (tag) {
    case 11:
      return Completion{"RegisterCompletionNotification", nullptr, true};
    case 33:
      return Completion{"RegisterCompletionNotification2", kQaid, false};
    case 133:
      return Completion{"RegisterCompletionNotification3", kQaidLoc, true};
    case 134:
      return Completion{"RegisterCompletionNotification4", kQaidLocNg, false};
    case 534:
      return Completion{"RegisterCompletionNotification5", kFaceCheckQaid, false};
    default:
      return std::nullopt;
  }
}
