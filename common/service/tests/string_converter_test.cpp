/*
 * Checks that Korean text survives the trip to the ANSI code page and back, and that only the
 * checked conversion of an empty text brings up the message box.
 */
#include "common/service/StringConverter.h"

#include <gtest/gtest.h>

#include "common/service/MessageBox.h"

namespace velor {
namespace {

TEST(StringConverter, RoundTripsKoreanAndComplainsOnlyAboutEmptyText) {
  ScriptedMessageBox box;
  const std::string ansi = CStringConverter::ToAnsi("업그레이드");
  // Five Hangul syllables at two bytes each.
  EXPECT_EQ(ansi.size(), 10u);
  EXPECT_EQ(CStringConverter::ToWide(ansi), "업그레이드");
  EXPECT_EQ(CStringConverter::ToWide(""), "");
  EXPECT_EQ(CStringConverter::ToAnsiChecked("카드"), ansi.substr(0, 0) + CStringConverter::ToAnsi("카드"));
  EXPECT_TRUE(box.Questions().empty());
  EXPECT_EQ(CStringConverter::ToAnsiChecked(""), "");
  ASSERT_EQ(box.Questions().size(), 1u);
  EXPECT_EQ(box.Questions()[0].text, "Error!");
}

}  // namespace
}  // namespace velor
