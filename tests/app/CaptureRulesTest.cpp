// The capture screens' rules as tables: the photo screen's modes, upload
// addresses, verdicts and completions; the scanner's geometry and region of
// interest; the drop-down's heights and its list.
#include <gtest/gtest.h>

#include "app/DropDown1.h"
#include "app/PhotoCheckRules.h"
#include "app/ScanningViewController.h"
#include "platform/AppSettings.h"
#include "platform/NotificationCenter.h"
#include "platform/TableViewCell.h"

namespace {

using Mode = PhotoCheckRules::Mode;
using Values = PhotoCheckRules::Values;

// Gives each mode a readable name for EXPECT_STREQ, so a mismatch shows a word where the enum
// would print as a number.
const char* Name(Mode mode) {
  switch (mode) {
    case Mode::kTeacher:
      return "teacher";
    case Mode::kStudent:
      return "student";
    case Mode::kQuestion:
      return "qaid";
    case Mode::kLocated:
      return "qaidloc";
    case Mode::kLocatedSecond:
      return "qaidlocNg";
    case Mode::kFaceCheck:
      return "facecheck";
  }
  // Reached only for a value outside the listed enumerators.
  return "?";
}

class CaptureRules : public ::testing::Test {
 protected:
  void SetUp() override { kovo::SetAppSettingsForTesting({"http://school.test", "k", "/tmp"}); }
};

// --- Photo modes ----------------------------------------------------------------

struct ModeCase {
  const char* name;
  // Seven optional values. By the rows, the first is the class id, the second the user type and
  // the third the question id. The fourth and fifth are the two located ids, and the last two are
  // the face check's pair.
  Values values;
  // The mode the upload address is built from.
  Mode address;
  // The mode the reply is judged by.
  Mode reply;
  // The upload address after the base, for the number "S 1".
  const char* path;
};

// Take the modes in the order teacher, student, question, located, located again and face check.
// The last mode that applies decides the address, and the first decides the reply: "question and
// face check" uploads as a face check and is judged as a question.
TEST_F(CaptureRules, ModesChooseTheAddressByTheLastRowAndTheRepliesByTheFirst) {
  // Shorthand for an absent value.
  const std::optional<std::string> none;
  const std::vector<ModeCase> cases = {
      {"nothing stored", {"12", none, none, none, none, none, none}, Mode::kTeacher, Mode::kTeacher,
       "/fl/teacherUpload?clid=12&user_number=S%201"},
      {"a teacher", {"12", "teacher", none, none, none, none, none}, Mode::kTeacher, Mode::kTeacher,
       "/fl/teacherUpload?clid=12&user_number=S%201"},
      {"a student", {"12", "student", none, none, none, none, none}, Mode::kStudent, Mode::kStudent,
       "/fl/studentUpload?clid=12&user_number=S%201"},
      {"a question", {"12", "student", "q-21", none, none, none, none}, Mode::kQuestion,
       Mode::kQuestion, "/fl/qaType2Upload?clid=12&user_number=S%201&qaid=q-21"},
      {"located", {"12", none, none, "q-31", none, none, none}, Mode::kLocated, Mode::kLocated,
       "/fl/stuUpload?user_number=S%201&place_id=5"},
      {"located again", {"12", none, none, none, "q-41", none, none}, Mode::kLocatedSecond,
       Mode::kLocatedSecond, "/fl/stuUpload?user_number=S%201&place_id=5"},
      {"a face check", {"12", "student", none, none, none, "q-51", "12"}, Mode::kFaceCheck,
       Mode::kFaceCheck, "/fl/stuUpload?user_number=S%201&place_id=5"},
      // A face check needs both of its keys.
      {"half a face check", {"12", "student", none, none, none, "q-51", none}, Mode::kStudent,
       Mode::kStudent, "/fl/studentUpload?clid=12&user_number=S%201"},
      // The address takes the last row that applies, the reply the first.
      {"question and face check", {"12", none, "q-21", none, none, "q-51", "12"}, Mode::kFaceCheck,
       Mode::kQuestion, "/fl/stuUpload?user_number=S%201&place_id=5"},
      {"located and question", {"12", none, "q-21", "q-31", none, none, none}, Mode::kLocated,
       Mode::kQuestion, "/fl/stuUpload?user_number=S%201&place_id=5"},
      {"both located", {"12", none, none, "q-31", "q-41", none, none}, Mode::kLocatedSecond,
       Mode::kLocated, "/fl/stuUpload?user_number=S%201&place_id=5"},
      // Values go into the address percent-encoded; a missing class is empty.
      {"hostile values", {"1&x=2", none, "q/../x#", none, none, none, none}, Mode::kQuestion,
       Mode::kQuestion, "/fl/qaType2Upload?clid=1%26x%3D2&user_number=S%201&qaid=q%2F..%2Fx%23"},
      {"no class", {none, none, none, none, none, none, none}, Mode::kTeacher, Mode::kTeacher,
       "/fl/teacherUpload?clid=&user_number=S%201"},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The address is built from the address mode, never from the reply mode.
    const Mode address = PhotoCheckRules::addressMode(c.values);
    EXPECT_STREQ(Name(address), Name(c.address));
    EXPECT_STREQ(Name(PhotoCheckRules::replyMode(c.values)), Name(c.reply));
    // "S 1" reaches the address as "S%201"; the located and face-check rows all carry place_id=5
    // and no class.
    EXPECT_EQ(PhotoCheckRules::uploadAddress(address, c.values, "S 1"),
              std::string("http://school.test") + c.path);
  }
}

// --- Verdicts -------------------------------------------------------------------

struct VerdictCase {
  Mode mode;
  // The platform's verdict text.
  const char* vl;
  // Whether the reply carried a QR result, written "+qr" in the traces.
  bool hasQr;
  // The alert's title.
  const char* title;
  // The alert's tag, which completionForTag later maps to a completion or to nothing.
  int tag;
  // The alert's button title; in student and teacher modes it is the verdict text itself.
  const char* button;
};

// Long alert texts shared by several rows.
constexpr const char* kRetry = "验证失败,请调整脸部位置再次扫描";
constexpr const char* kNoRecord = "验证失败,无记录。";
constexpr const char* kComparePassed = "对比照通过，请再次扫描确认";
constexpr const char* kNoFace = "没有探测到面部信息";
constexpr const char* kScanFailed =
    "扫描失败，这张将会作为对比照，请摆正姿势，不要拍到其他人，光线不要太强或太弱";

// A mode's rules are tried in order, and each rule that holds replaces the earlier result. In
// question mode, "nothing" matches "no" and then "not", ending on kScanFailed with tag 512. When
// no rule holds, the verdict text becomes the title, with tag 0.
TEST_F(CaptureRules, VerdictsFollowEveryRuleThatHoldsTheLastOneWinning) {
  const std::vector<VerdictCase> cases = {
      // Question mode.
      {Mode::kQuestion, "quest", false, kRetry, 12, "确定"},
      {Mode::kQuestion, "fail", false, kNoRecord, 13, "确定"},
      {Mode::kQuestion, "anything", true, "通过验证", 33, "确定"},
      {Mode::kQuestion, "fail", true, "通过验证", 33, "确定"},  // "qr" comes after "fail"
      {Mode::kQuestion, "fail2", false, kComparePassed, 512, "确定"},  // "fail2" overrides "fail"
      {Mode::kQuestion, "fail2", true, kComparePassed, 512, "确定"},
      {Mode::kQuestion, "no", false, kNoFace, 512, "确定"},
      {Mode::kQuestion, "not", false, kScanFailed, 512, "确定"},  // "not" overrides "no"
      {Mode::kQuestion, "nothing", true, kScanFailed, 512, "确定"},
      {Mode::kQuestion, "ok", false, "ok", 0, "确定"},  // no rule: the verdict as it stands
      {Mode::kQuestion, "", false, "", 0, "确定"},
      // The located modes.
      {Mode::kLocated, "ok", false, "通过验证", 133, "确定"},
      {Mode::kLocated, "quest", false, kRetry, 113, "确定"},
      {Mode::kLocated, "failed", false, kNoRecord, 112, "确定"},
      {Mode::kLocated, "fail2", false, kComparePassed, 512, "确定"},
      {Mode::kLocated, "ok", true, "通过验证", 133, "确定"},  // "qr" means nothing here
      {Mode::kLocatedSecond, "ok", false, "通过验证", 134, "确定"},
      {Mode::kLocatedSecond, "quest", false, kRetry, 114, "确定"},
      {Mode::kLocatedSecond, "fail", false, kNoRecord, 112, "确定"},
      {Mode::kLocatedSecond, "not", false, kScanFailed, 512, "确定"},
      // Face check.
      {Mode::kFaceCheck, "ok", false, "通过验证", 534, "确定"},
      {Mode::kFaceCheck, "quest", false, "请调整脸部位置再次扫描", 514, "确定"},
      {Mode::kFaceCheck, "fail", false, kNoRecord, 512, "确定"},
      {Mode::kFaceCheck, "no face", false, kNoFace, 512, "确定"},
      {Mode::kFaceCheck, "okay", false, "okay", 0, "确定"},  // "is" compares the whole text
      // Student: the button is the verdict; no face rules.
      {Mode::kStudent, "ok", false, "通过验证", 11, "ok"},
      {Mode::kStudent, "quest", false, kRetry, 12, "quest"},
      {Mode::kStudent, "fail2", false, kNoRecord, 13, "fail2"},
      {Mode::kStudent, "not", false, "not", 0, "not"},
      // Teacher.
      {Mode::kTeacher, "ok", false, "初扫成功,请登陆学生端进行复扫完成签到！", 21, "ok"},
      {Mode::kTeacher, "fail", false, "验证失败", 22, "fail"},
      {Mode::kTeacher, "quest", false, "quest", 0, "quest"},
  };
  for (const VerdictCase& c : cases) {
    // Labels each row by its mode, its verdict and a "+qr" mark.
    SCOPED_TRACE(std::string(Name(c.mode)) + " " + c.vl + (c.hasQr ? " +qr" : ""));
    PhotoCheckRules::Verdict verdict = PhotoCheckRules::verdict(c.mode, c.vl, c.hasQr);
    EXPECT_EQ(verdict.title, c.title);
    EXPECT_EQ(verdict.tag, c.tag);
    EXPECT_EQ(verdict.buttonTitle, c.button);
  }
}

// Only the five passing tags from the verdict table complete, and each posts its own notification;
// tag 11, the student pass, clears no key.
TEST_F(CaptureRules, OnlyThePassedTagsComplete) {
  struct Case {
    int tag;
    const char* notification;
    // The user default the completion clears, or nullptr for none.
    const char* cleared;
    // Whether the notification's value is the class id.
    bool classId;
  };
  const std::vector<Case> cases = {
      {11, "RegisterCompletionNotification", nullptr, true},
      {33, "RegisterCompletionNotification2", "qaid", false},
      {133, "RegisterCompletionNotification3", "qaidloc", true},
      {134, "RegisterCompletionNotification4", "qaidlocNg", false},
      {534, "RegisterCompletionNotification5", "facecheckqaid", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    auto completion = PhotoCheckRules::completionForTag(c.tag);
    ASSERT_TRUE(completion);
    EXPECT_STREQ(completion->notification, c.notification);
    // A missing key is compared as an empty string, so both sides can be std::string.
    EXPECT_EQ(completion->clearedKey ? std::string(completion->clearedKey) : "",
              c.cleared ? std::string(c.cleared) : "");
    EXPECT_EQ(completion->valueIsClassId, c.classId);
  }
  // Every failure tag, tag 0, and the teacher's tags 21 and 22 give no completion.
  for (int tag : {0, 12, 13, 21, 22, 112, 113, 114, 512, 514}) {
    EXPECT_FALSE(PhotoCheckRules::completionForTag(tag)) << tag;
  }
}

// --- Scanner geometry -------------------------------------------------------------

TEST_F(CaptureRules, TheScanWindowIsCentredAndBecomesTheTransposedRegionOfInterest) {
  struct Case {
    kovo::Rect view;
    kovo::Rect window;
    kovo::NormalizedRect interest;
    // The index of the scan line's final step.
    int lastStep;
  };
  // The rows fit a centred square whose side is half the view's width plus 30. For 320×568 the
  // side is 190, x is (320−190)/2 = 65 and y is (568−190)/2 = 189.
  const std::vector<Case> cases = {
      {{0, 0, 320, 568}, {65, 189, 190, 190}, {189.0 / 568, 65.0 / 320, 190.0 / 568, 190.0 / 320}, 90},
      {{0, 0, 375, 667}, {78.75, 224.75, 217.5, 217.5},
       {224.75 / 667, 78.75 / 375, 217.5 / 667, 217.5 / 375}, 103},
      {{0, 0, 768, 1024}, {177, 305, 414, 414}, {305.0 / 1024, 177.0 / 768, 414.0 / 1024, 414.0 / 768}, 202},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.view.width);
    const kovo::Rect window = ScanningViewController::scanWindowFrame(c.view);
    EXPECT_EQ(window, c.window);
    // The region is transposed: its x is window.y / view.height and its width is window.height /
    // view.height, so the first row gives 189/568 and 190/568.
    const kovo::NormalizedRect interest =
        ScanningViewController::rectOfInterestByScanViewRect(window, c.view);
    // EXPECT_DOUBLE_EQ allows only a few units in the last place, so each quotient must match the
    // expected division almost exactly.
    EXPECT_DOUBLE_EQ(interest.x, c.interest.x);
    EXPECT_DOUBLE_EQ(interest.y, c.interest.y);
    EXPECT_DOUBLE_EQ(interest.width, c.interest.width);
    EXPECT_DOUBLE_EQ(interest.height, c.interest.height);
    // The rows fit (side − 10) / 2 rounded down: 190 gives 90, and 217.5 gives 103.
    EXPECT_EQ(ScanningViewController::lastLineStep(window), c.lastStep);
    // The region, turned upright, is the window's share of the picture.
    const kovo::NormalizedRect upright = kovo::CodeScanner::uprightRegion(interest);
    EXPECT_NEAR(upright.x, window.x / c.view.width, 1e-12);
    EXPECT_NEAR(upright.y, window.y / c.view.height, 1e-12);
    EXPECT_NEAR(upright.width, window.width / c.view.width, 1e-12);
    EXPECT_NEAR(upright.height, window.height / c.view.height, 1e-12);
  }
  // A view without size has the whole picture as its region, not a division by zero.
  EXPECT_EQ(ScanningViewController::rectOfInterestByScanViewRect({0, 0, 0, 0}, {0, 0, 0, 0}),
            kovo::NormalizedRect());
}

// The line starts 5 points in from the window's left, top and right, and each step moves it 2
// points down. Step 90 puts it at 194 + 180 = 374, 5 points above the window's bottom at 379.
TEST_F(CaptureRules, TheScanLineRunsFivePointsInsideTheWindow) {
  const kovo::Rect window{65, 189, 190, 190};
  EXPECT_EQ(ScanningViewController::scanLineFrame(window, 0), (kovo::Rect{70, 194, 180, 1}));
  EXPECT_EQ(ScanningViewController::scanLineFrame(window, 90), (kovo::Rect{70, 374, 180, 1}));
}

// --- Drop-down list -----------------------------------------------------------------

class DropDown : public ::testing::Test {
 protected:
  // The first responder and the notification center are shared across tests, so both are reset
  // after each one.
  void TearDown() override {
    kovo::TextField::resignCurrentFirstResponder();
    kovo::NotificationCenter::defaultCenter().resetForTesting();
  }
};

// The closed control is 30 tall whatever height it was given. The given height only sets the open
// height, raised to at least 200, and the list gets the open height less the 30-point field: 100
// opens to 200 with a 170 list.
TEST_F(DropDown, OpensToTheGivenHeightAndAtLeastTwoHundred) {
  struct Case {
    double given;
    double open;
    double list;
  };
  for (const Case& c : std::vector<Case>{{100, 200, 170}, {0, 200, 170}, {200, 200, 170},
                                         {300, 300, 270}, {250.5, 250.5, 220.5}}) {
    SCOPED_TRACE(c.given);
    auto parent = std::make_shared<kovo::View>(kovo::Rect{0, 0, 320, 568});
    auto control = DropDown1::initWithFrame({10, 10, 140, c.given});
    parent->addSubview(control);
    EXPECT_EQ(control->frame(), (kovo::Rect{10, 10, 140, 30}));
    EXPECT_EQ(control->tv()->frame(), (kovo::Rect{0, 30, 140, 0}));
    EXPECT_EQ(control->textField()->frame(), (kovo::Rect{0, 0, 140, 30}));
    EXPECT_TRUE(control->tv()->isHidden());
    EXPECT_EQ(control->frameHeight(), c.open);
    EXPECT_EQ(control->tabheight(), c.list);

    // One row, so the list has content when it opens.
    control->setTableArray({"S1"});
    control->textField()->tap();
    EXPECT_TRUE(control->showList());
    EXPECT_FALSE(control->tv()->isHidden());
    EXPECT_EQ(control->frame(), (kovo::Rect{10, 10, 140, c.open}));
    EXPECT_EQ(control->tv()->frame(), (kovo::Rect{0, 30, 140, c.list}));
  }
}

TEST_F(DropDown, ASelectionBecomesTheTextAndClosesTheList) {
  auto parent = std::make_shared<kovo::View>(kovo::Rect{0, 0, 320, 568});
  auto other = std::make_shared<kovo::View>(kovo::Rect{0, 0, 320, 568});
  auto control = DropDown1::initWithFrame({10, 10, 140, 100});
  parent->addSubview(control);
  parent->addSubview(other);
  control->setTableArray({"S1", "S2", "S3"});

  control->textField()->tap();
  // Opening brings the control above its siblings.
  EXPECT_EQ(parent->subviews().back(), control);
  EXPECT_EQ(control->tv()->cellTexts(), (std::vector<std::string>{"S1", "S2", "S3"}));
  // Rows are 35 tall.
  EXPECT_EQ(control->tv()->heightForRow({0, 1}), 35);
  auto cell = control->tv()->cellForRow({0, 0});
  ASSERT_TRUE(cell);
  EXPECT_EQ(cell->reuseIdentifier(), "Cell");
  EXPECT_EQ(cell->textLabel()->font().size, 16);
  EXPECT_EQ(cell->selectionStyle(), kovo::TableViewCellSelectionStyle::kGray);

  // A second touch while open leaves it open.
  control->textField()->tap();
  // With rows present, a second tap keeps the list open; AnEmptyListStaysOpenUntilTheNextTouch
  // shows an empty list closing on it instead.
  EXPECT_TRUE(control->showList());

  // Tapping the third row copies its text to the field and collapses the control back to the
  // 30-point field, with a zero-height list.
  ASSERT_TRUE(control->tv()->tapRow({0, 2}));
  EXPECT_EQ(control->textField()->text(), "S3");
  EXPECT_FALSE(control->showList());
  EXPECT_TRUE(control->tv()->isHidden());
  EXPECT_EQ(control->frame().height, 30);
  EXPECT_EQ(control->tv()->frame().height, 0);
}

// With no rows, the list still opens, and a row tap fails and leaves it open. The next touch on
// the field closes it, and a third touch opens it again.
TEST_F(DropDown, AnEmptyListStaysOpenUntilTheNextTouch) {
  auto parent = std::make_shared<kovo::View>(kovo::Rect{0, 0, 320, 568});
  auto control = DropDown1::initWithFrame({10, 10, 140, 100});
  parent->addSubview(control);
  control->textField()->tap();
  EXPECT_TRUE(control->showList());
  EXPECT_EQ(control->tv()->numberOfRowsInSection(0), 0);
  EXPECT_FALSE(control->tv()->tapRow({0, 0}));
  EXPECT_TRUE(control->showList());
  control->textField()->tap();
  EXPECT_FALSE(control->showList());
  EXPECT_EQ(control->frame().height, 30);
  control->textField()->tap();
  EXPECT_TRUE(control->showList());
}

// While a drop-down exists, no text field, its own or any other, becomes first responder; once it
// is gone, a new field can.
TEST_F(DropDown, NoKeyboardStaysUpWhileTheControlExists) {
  auto parent = std::make_shared<kovo::View>(kovo::Rect{0, 0, 320, 568});
  auto control = DropDown1::initWithFrame({10, 10, 140, 100});
  auto elsewhere = std::make_shared<kovo::TextField>(kovo::Rect{0, 300, 200, 30});
  parent->addSubview(control);
  parent->addSubview(elsewhere);

  // Its own field cannot be typed into.
  control->textField()->tap();
  EXPECT_FALSE(control->textField()->isFirstResponder());
  EXPECT_FALSE(control->textField()->typeText("S9"));
  // Nor can any other field while the control exists.
  EXPECT_FALSE(elsewhere->becomeFirstResponder());
  EXPECT_FALSE(kovo::TextField::currentFirstResponder());

  // Both handles held here are dropped before the new field is tried.
  parent.reset();
  control.reset();
  auto later = std::make_shared<kovo::TextField>(kovo::Rect{0, 0, 200, 30});
  EXPECT_TRUE(later->becomeFirstResponder());
}

}  // namespace
