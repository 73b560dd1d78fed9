/*
 * Checks the camera letter picker at two levels: the plain functions that change a State owned by
 * the test, and the widget driven by mouse clicks on buttons found by object name. An Answer pairs
 * an audio flag with a letter, and the letter is empty when the flag is set. In the widget tests
 * the answers collect in m_answers, which tells a click that only moves the selection from one
 * that sends an answer.
 */
#include "app/views/sheets/camera_picker_view.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>

#include <optional>
#include <string>
#include <vector>

#include "app/views/sheets/camera_picker_presenter.h"

namespace ardentwick {
namespace {

using CameraPicker::Answer;
using CameraPicker::State;

// The row as it stands before anything is added. A letter beyond it goes to the end, so the row
// keeps the order of adding, not the alphabet.
const std::vector<std::string> kShown = {"A", "B", "C", "D", "E", "F"};

// The defaults describe a video source without a camera model. The volume name is fixed, which is
// why the source lines below end in "Untitled".
DetectedSource source(CardType type, MediaKind kind = MediaKind::video,
                      std::optional<std::string> model = std::nullopt) {
  DetectedSource result(Uuid::random(),
                        VolumeInfo("/media/Untitled", "Untitled", "U", false, false, true),
                        "/media/Untitled", type, {}, kind, DetectedSource::Role::card);
  result.cameraModel = std::move(model);
  return result;
}

TEST(CameraPickerPresenterTest, AppearProposesTheSuggestionAndAppendsItWhenNotShown) {
  State fresh;
  CameraPicker::appear(fresh, "A", MediaKind::video);
  EXPECT_EQ(fresh.selected, "A");
  EXPECT_EQ(fresh.letters, kShown);
  EXPECT_EQ(CameraPicker::confirmTitle(fresh), "Use A Cam");

  // "H" is outside the shown row and is appended without filling in "G", which leaves a gap.
  State h;
  CameraPicker::appear(h, "H", MediaKind::video);
  EXPECT_EQ(h.letters, (std::vector<std::string>{"A", "B", "C", "D", "E", "F", "H"}));
  EXPECT_EQ(h.selected, "H");

  State audio;
  CameraPicker::appear(audio, "A", MediaKind::audio);
  EXPECT_TRUE(audio.isAudio);
  EXPECT_FALSE(CameraPicker::showsLetters(audio));
  EXPECT_EQ(CameraPicker::confirmTitle(audio), "Use as Audio");
  // The suggested "A" is dropped from the answer: for audio only the flag counts.
  EXPECT_EQ(CameraPicker::confirm(audio), (Answer{true, ""}));
}

TEST(CameraPickerPresenterTest, PlusAddsTheNextFreeLetterAndZWhenAllAreThere) {
  State state;
  CameraPicker::appear(state, "A", MediaKind::video);
  CameraPicker::addLetter(state);
  EXPECT_EQ(state.letters.back(), "G");
  EXPECT_EQ(state.selected, "G");
  EXPECT_EQ(CameraPicker::confirmTitle(state), "Use G Cam");

  // With H suggested, "+" fills the gap first.
  State gap;
  CameraPicker::appear(gap, "H", MediaKind::video);
  CameraPicker::addLetter(gap);
  EXPECT_EQ(gap.letters, (std::vector<std::string>{"A", "B", "C", "D", "E", "F", "H", "G"}));

  // Starts without appear(). The loop ends only because addLetter() grows the row by one letter at
  // a time up to 26.
  State full;
  while (full.letters.size() < 26) CameraPicker::addLetter(full);
  // The selection is moved off "Z" first, so the last check proves that the call selected it and
  // did not just leave it there.
  full.selected = "C";
  const std::vector<std::string> all = full.letters;
  CameraPicker::addLetter(full);
  EXPECT_EQ(full.letters, all) << "nothing is added";
  EXPECT_EQ(full.selected, "Z");
}

TEST(CameraPickerPresenterTest, PickingALetterAnswersAtOnce) {
  State state;
  CameraPicker::appear(state, "A", MediaKind::video);
  EXPECT_EQ(CameraPicker::pick(state, "C"), (Answer{false, "C"}));
  EXPECT_EQ(state.selected, "C");
  EXPECT_EQ(CameraPicker::letterName("C"), "C Cam");
}

TEST(CameraPickerPresenterTest, KindControlAndSourceLine) {
  EXPECT_TRUE(CameraPicker::showsKindControl(source(CardType::unknown)));
  EXPECT_FALSE(CameraPicker::showsKindControl(source(CardType::sony)));
  // With no known type and no model the line is the volume name alone. A known type goes in front
  // of it, and a model takes the place of the type.
  EXPECT_EQ(CameraPicker::sourceLine(source(CardType::unknown)), "Untitled");
  EXPECT_EQ(CameraPicker::sourceLine(source(CardType::sony)), "Sony · Untitled");
  EXPECT_EQ(CameraPicker::sourceLine(source(CardType::sony, MediaKind::video, "ILME-FX3")),
            "ILME-FX3 · Untitled");
}

// The widget: letters, "+", the kind control and the answers it sends.
class CameraPickerViewTest : public ::testing::Test {
 protected:
  std::unique_ptr<CameraPickerView> make(const DetectedSource& shown, std::string suggestion) {
    // The suggestion is captured by value because the callback outlives this call. The answer
    // callback holds the fixture, so the view must be destroyed before it, as a local of the test
    // body is.
    auto view = std::make_unique<CameraPickerView>(
        shown, [suggestion] { return suggestion; },
        [this](const Answer& answer) { m_answers.push_back(answer); });
    // Needed for the isVisible() checks: in Qt a child of a hidden parent does not count as
    // visible.
    view->show();
    return view;
  }
  QPushButton* button(QWidget* view, const char* name) {
    return view->findChild<QPushButton*>(QString::fromUtf8(name));
  }
  std::vector<Answer> m_answers;
};

TEST_F(CameraPickerViewTest, SuggestedLetterIsProminentAndALetterClickAnswers) {
  auto view = make(source(CardType::sony), "H");
  QPushButton* h = button(view.get(), "letterH");
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(h->property("prominent").toBool());
  EXPECT_FALSE(button(view.get(), "letterA")->property("prominent").toBool());
  EXPECT_EQ(h->accessibleName(), "H Cam");
  EXPECT_EQ(button(view.get(), "confirmButton")->text(), "Use H Cam");
  // For a known card type the control is missing from the widget tree, not just hidden;
  // findChild() would still find a hidden one.
  EXPECT_EQ(view->findChild<QWidget*>("kindControl"), nullptr) << "a Sony card is video";

  QTest::mouseClick(button(view.get(), "letterC"), Qt::LeftButton);
  EXPECT_EQ(m_answers, (std::vector<Answer>{{false, "C"}}));
}

TEST_F(CameraPickerViewTest, PlusSelectsWithoutAnsweringAndReturnConfirms) {
  auto view = make(source(CardType::sony), "A");
  QTest::mouseClick(button(view.get(), "addLetterButton"), Qt::LeftButton);
  EXPECT_TRUE(m_answers.empty()) << "the popover stays open";
  ASSERT_NE(button(view.get(), "letterG"), nullptr);
  EXPECT_TRUE(button(view.get(), "letterG")->property("prominent").toBool());
  EXPECT_EQ(button(view.get(), "confirmButton")->text(), "Use G Cam");
  QTest::mouseClick(button(view.get(), "confirmButton"), Qt::LeftButton);
  EXPECT_EQ(m_answers, (std::vector<Answer>{{false, "G"}}));
}

TEST_F(CameraPickerViewTest, UnknownCardCanBeDeclaredAudio) {
  auto view = make(source(CardType::unknown), "A");
  ASSERT_NE(view->findChild<QWidget*>("kindControl"), nullptr);
  QTest::mouseClick(button(view.get(), "audioSegment"), Qt::LeftButton);
  // The letter row stays in the tree when audio is chosen, so its visibility is checked and not
  // its presence.
  EXPECT_FALSE(view->findChild<QWidget*>("letterRow")->isVisible());
  EXPECT_EQ(button(view.get(), "confirmButton")->text(), "Use as Audio");
  QTest::mouseClick(button(view.get(), "confirmButton"), Qt::LeftButton);
  EXPECT_EQ(m_answers, (std::vector<Answer>{{true, ""}}));

  // An unknown source already marked audio opens on "Audio".
  auto audio = make(source(CardType::unknown, MediaKind::audio), "A");
  EXPECT_TRUE(button(audio.get(), "audioSegment")->isChecked());
  EXPECT_FALSE(audio->findChild<QWidget*>("letterRow")->isVisible());
}

TEST_F(CameraPickerViewTest, EachOpeningStartsAfresh) {
  auto view = make(source(CardType::sony), "B");
  QTest::mouseClick(button(view.get(), "addLetterButton"), Qt::LeftButton);
  ASSERT_NE(button(view.get(), "letterG"), nullptr);
  // Hiding and showing the same widget counts as a new opening: the added "G" is gone and the
  // selection is the suggestion again.
  view->hide();
  view->show();
  EXPECT_EQ(button(view.get(), "letterG"), nullptr);
  EXPECT_EQ(view->state().selected, "B");
}

}  // namespace
}  // namespace ardentwick
