/*
 * Writes a device description to text, parses it back and compares the fields, then feeds the
 * parser lines it must refuse.
 */
#include "common/platform/handheld.h"

#include <gtest/gtest.h>


namespace velor {
namespace {

TEST(Handheld, DescriptionRoundTripsAndRefusesWhatItDoesNotKnow) {
  handheld::Description d;
  d.oem = "Velor Twin | 300";  // a bar in a plain text stays
  d.os_major = 5;
  d.os_minor = 1;
  d.os_build = 14847;
  d.processor = 4;
  d.connect = handheld::ConnectOutcome::kNever;
  d.store = handheld::Sizes{10, 5};
  d.quota = 25000;
  // Both sizes need more than 32 bits, so a narrower field on the way would lose them.
  d.cards.push_back({"Storage Card", {1ULL << 33, 1ULL << 32}});
  d.special_folders[17] = "\\";
  d.registry.push_back({"HKEY_LOCAL_MACHINE\\SOFTWARE\\X", "installDir", "\\SD\\A | B"});
  std::string error;
  const auto back = handheld::Parse(handheld::Serialize(d), &error);
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(back->oem, d.oem);
  EXPECT_EQ(back->os_build, 14847u);
  EXPECT_EQ(back->processor, 4u);
  EXPECT_EQ(back->connect, handheld::ConnectOutcome::kNever);
  EXPECT_EQ(back->quota, 25000u);
  ASSERT_EQ(back->cards.size(), 1u);
  EXPECT_EQ(back->cards[0].sizes.total, 1ULL << 33);
  EXPECT_EQ(back->registry[0].value, "\\SD\\A | B");
  // Never set above, so it must come back absent and not as a zero.
  EXPECT_FALSE(back->heap);

  // Each string is parsed alone and breaks one thing: an unknown key, a wrong value or a line
  // without "=".
  for (const char* bad : {"colour = blue", "os = 4.20", "card = ..\\x | 1 | 1", "card = SD | many | 1",
                          "connect = maybe", "quota = -5", "just text"}) {
    EXPECT_FALSE(handheld::Parse(bad, &error)) << bad;
  }
}

}  // namespace
}  // namespace velor
