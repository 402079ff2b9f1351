/*
 * Checks how XmlDocument and XmlElement load, query and save XML. The load tests hand raw bytes to
 * LoadText or LoadFile and read the result back as UTF-8 through SelectNodes, Attribute and Text;
 * after a refused body the document must have no root. The query tests pin down document order,
 * exact name matching and what an unusable expression yields. The save tests build a tree from
 * CreateRoot down, compare the written text exactly and load the file again. Tests that need files
 * put them in a TempDir of their own.
 */
#include "common/platform/xml.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/platform/text.h"
#include "tests/support/temp_dir.h"

namespace velor::platform {
namespace {

using velor::testing::TempDir;

// The mark is optional so that a case can check that UTF-16LE is recognised from its bytes alone.
std::string Utf16Le(std::string_view utf8, bool bom) {
  return (bom ? std::string("\xFF\xFE") : std::string()) + text::Utf8ToUtf16LeBytes(utf8);
}

std::string Utf16Be(std::string_view utf8) {
  std::string le = text::Utf8ToUtf16LeBytes(utf8);
  // Swapping each byte pair turns little-endian into big-endian: '<' goes from 3C 00 to 00 3C.
  for (size_t i = 0; i + 1 < le.size(); i += 2) std::swap(le[i], le[i + 1]);
  return "\xFE\xFF" + le;
}

TEST(XmlLoad, KoreanTextArrivesAsUtf8WhateverTheBodyEncoding) {
  // 똠 is in CP949 but not among the syllables of KS X 1001, so the cases that declare euc-kr pass
  // only if that label is read as CP949.
  const std::string body = "<Answer><Navi Name=\"지도 똠방\" Code=\"A1\">가나</Navi></Answer>";
  auto declared = [&](std::string_view enc, std::string_view tail) {
    return "<?xml version=\"1.0\" encoding=\"" + std::string(enc) + "\"?>" + std::string(tail);
  };
  struct Case {
    std::string name;
    std::string bytes;
  } cases[] = {
      {"utf-8 without declaration", body},
      {"utf-8 declared", declared("UTF-8", body)},
      {"utf-8 with BOM", "\xEF\xBB\xBF" + declared("utf-8", body)},
      {"euc-kr declared", text::Utf8ToCp949(declared("euc-kr", body))},
      {"EUC-KR upper case, single quotes",
       text::Utf8ToCp949("<?xml version='1.0' encoding = 'EUC-KR' ?>\r\n" + body)},
      {"cp949 declared", text::Utf8ToCp949(declared("CP949", body))},
      {"ks_c_5601-1987 declared", text::Utf8ToCp949(declared("ks_c_5601-1987", body))},
      {"utf-16le with BOM", Utf16Le(declared("UTF-16", body), true)},
      {"utf-16le without BOM", Utf16Le(body, false)},
      {"utf-16be with BOM", Utf16Be(declared("UTF-16", body))},
  };
  for (const auto& c : cases) {
    XmlDocument doc;
    ASSERT_TRUE(doc.LoadText(c.bytes)) << c.name << ": " << doc.LastError();
    const auto navi = doc.SelectNodes("//Navi");
    // ASSERT rather than EXPECT, because navi[0] is read next and an empty result has no first
    // element.
    ASSERT_EQ(navi.size(), 1u) << c.name;
    EXPECT_EQ(navi[0].Attribute("Name"), "지도 똠방") << c.name;
    EXPECT_EQ(navi[0].Text(), "가나") << c.name;
  }
}

TEST(XmlLoad, WronglyEncodedBodiesFailInsteadOfCarryingBrokenText) {
  // 지도 becomes C1 F6 B5 B5 in CP949, and C1 can never start a UTF-8 sequence, so these bytes
  // cannot pass as UTF-8 by chance.
  const std::string cp949_body = text::Utf8ToCp949("<A v=\"지도\"/>");
  // In the last two cases C0 AF is '/' spelled in two bytes instead of one, and ED A0 80 would
  // decode to the surrogate U+D800; strict UTF-8 refuses both.
  struct Case {
    std::string name;
    std::string bytes;
  } cases[] = {
      {"cp949 bytes, nothing declared", cp949_body},
      {"cp949 bytes declared as UTF-8", "<?xml version=\"1.0\" encoding=\"utf-8\"?>" + cp949_body},
      {"encoding we cannot read", "<?xml version=\"1.0\" encoding=\"x-klingon\"?><A/>"},
      {"overlong UTF-8", "<A v=\"\xC0\xAF\"/>"},
      {"UTF-8 surrogate", "<A v=\"\xED\xA0\x80\"/>"},
  };
  for (const auto& c : cases) {
    XmlDocument doc;
    EXPECT_FALSE(doc.LoadText(c.bytes)) << c.name;
    EXPECT_FALSE(doc.Root()) << c.name;
    EXPECT_FALSE(doc.LastError().empty()) << c.name;
  }
}

TEST(XmlLoad, MalformedBodiesFailAndLeaveTheDocumentEmpty) {
  std::string garbage;
  // The multiplier is odd, so each run of 256 bytes holds every byte value once, and the sequence
  // (00, EF, DE, ...) is the same on each run of the test.
  for (int i = 0; i < 4096; ++i) garbage.push_back(static_cast<char>((i * 7919) & 0xFF));
  struct Case {
    std::string name;
    // May hold NUL bytes: the last case passes an explicit length, because a plain literal would
    // end at its first NUL.
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"blanks only", "  \r\n "},
      {"truncated inside a tag", "<List><Navi Name=\"a"},
      {"truncated before the end tag", "<List><Navi Name=\"a\"/>"},
      {"not XML", "Service temporarily unavailable"},
      {"an HTML error page", "<html><body><p>error<br></body></html>"},
      {"two roots", "<A/><B/>"},
      {"mismatched tags", "<A><B></A></B>"},
      {"binary garbage", garbage},
      {"NUL bytes", std::string("\0\0\0\0", 4)},
  };
  for (const auto& c : cases) {
    XmlDocument doc;
    // A good document goes in first, so the checks below prove that a failed load drops the
    // earlier tree instead of leaving <Old/> behind.
    ASSERT_TRUE(doc.LoadText("<Old/>"));
    EXPECT_FALSE(doc.LoadText(c.bytes)) << c.name;
    EXPECT_FALSE(doc.Root()) << c.name;
    EXPECT_TRUE(doc.SelectNodes("//*").empty()) << c.name;
  }
}

TEST(XmlLoad, DocumentTypeDeclarationsAreSkippedNeverProcessed) {
  TempDir dir;
  const auto secret = dir.Write("secret.txt", "TOP-SECRET");
  // lol1 to lol3 each repeat the entity before ten times, so a fully expanded &lol3; would be 1000
  // copies of lol. xxe points at the file written above, whose text must not turn up in the
  // result.
  const std::string bomb =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n"
      " <!ENTITY lol \"lollollollollollollollollollol\">\n"
      " <!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">\n"
      " <!ENTITY lol2 \"&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;\">\n"
      " <!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">\n"
      " <!ENTITY xxe SYSTEM \"file://" +
      secret.string() +
      "\">\n"
      "]>\n<Answer><Navi Name=\"&lol3;\">&xxe;&lol3;</Navi></Answer>";
  XmlDocument doc;
  ASSERT_TRUE(doc.LoadText(bomb)) << doc.LastError();
  const auto navi = doc.SelectNodes("//Navi");
  ASSERT_EQ(navi.size(), 1u);
  // The limit leaves room for a reference that is dropped or kept as its six characters, but not
  // for even one expanded level.
  EXPECT_LT(navi[0].Attribute("Name")->size(), 16u);
  EXPECT_EQ(navi[0].Text().find("TOP-SECRET"), std::string::npos);
  EXPECT_LT(navi[0].Text().size(), 32u);
  // Predefined entities and character references still work.
  ASSERT_TRUE(doc.LoadText("<A v=\"&lt;&amp;&#xAC00;&#44032;\"/>"));
  EXPECT_EQ(doc.Root().Attribute("v"), "<&가가");
}

TEST(XmlLoad, DeepNestingAndLongValuesDoNotBreakTheReaders) {
  std::string deep;
  // A reader that called itself once per level would need 200000 nested frames, about 42 bytes
  // each on an 8 MiB stack.
  constexpr int kDepth = 200000;
  for (int i = 0; i < kDepth; ++i) deep += "<n>";
  deep += "x";
  for (int i = 0; i < kDepth; ++i) deep += "</n>";
  XmlDocument doc;
  ASSERT_TRUE(doc.LoadText(deep)) << doc.LastError();
  EXPECT_EQ(doc.Root().Text(), "x");
  EXPECT_EQ(doc.SelectNodes("//n").size(), static_cast<size_t>(kDepth));

  const std::string long_value(4 << 20, 'v');
  ASSERT_TRUE(doc.LoadText("<A v=\"" + long_value + "\"/>"));
  EXPECT_EQ(doc.Root().Attribute("v")->size(), long_value.size());
}

TEST(XmlLoad, FilesLoadLikeTextAndOversizedOrMissingFilesFail) {
  TempDir dir;
  const auto good = dir.Write("good.xml", text::Utf8ToCp949(
                                              "<?xml version=\"1.0\" encoding=\"euc-kr\"?><A v=\"한글\"/>"));
  XmlDocument doc;
  ASSERT_TRUE(doc.LoadFile(good)) << doc.LastError();
  EXPECT_EQ(doc.Root().Attribute("v"), "한글");

  EXPECT_FALSE(doc.LoadFile(dir / "missing.xml"));
  EXPECT_FALSE(doc.Root());
  EXPECT_FALSE(doc.LoadFile(dir.path()));  // a folder

  const auto huge = dir.Write("huge.xml", "<A/>");
  // One byte past the limit. The added part reads as zeros and need not take up disk space.
  std::filesystem::resize_file(huge, XmlDocument::kMaxBytes + 1);  // sparse
  EXPECT_FALSE(doc.LoadFile(huge));
  // The padding zeros alone could make parsing fail, so the message is checked to show that the
  // size was the reason.
  EXPECT_NE(doc.LastError().find("too large"), std::string::npos);
}

TEST(XmlQuery, AttributeMapsKeepDocumentOrderAndNamesMatchExactly) {
  XmlDocument doc;
  ASSERT_TRUE(doc.LoadText("<R><Navi b=\"2\" a=\"1\" B=\"3\" e=\"\"/><x><Navi a=\"deep\"/></x></R>"));
  const auto navi = doc.SelectNodes("//Navi");
  ASSERT_EQ(navi.size(), 2u);
  const auto attrs = navi[0].Attributes();
  ASSERT_EQ(attrs.size(), 4u);
  // b comes before a in the source, so a reader that sorted its attributes by name would fail
  // here.
  EXPECT_EQ(attrs[0].name, "b");
  EXPECT_EQ(attrs[1].name, "a");
  EXPECT_EQ(attrs[2].name, "B");
  EXPECT_EQ(attrs[2].value, "3");
  EXPECT_EQ(navi[0].Attribute("B"), "3");
  // An attribute that is present but empty gives "", which callers can tell from the nullopt of a
  // missing one.
  EXPECT_EQ(navi[0].Attribute("e"), "");
  EXPECT_EQ(navi[0].Attribute("A"), std::nullopt);
  EXPECT_EQ(navi[1].Attribute("a"), "deep");
  // Relative selections and child elements.
  EXPECT_EQ(doc.Root().SelectNodes("x/Navi").size(), 1u);
  // Only direct children count, the first Navi and x; the Navi inside x is not a third.
  EXPECT_EQ(doc.Root().Children().size(), 2u);
}

TEST(XmlQuery, TextJoinsDescendantsAndBadExpressionsSelectNothing) {
  XmlDocument doc;
  ASSERT_TRUE(doc.LoadText("<R>\n  <S> one <b>two</b><![CDATA[<3>]]> </S>\n</R>"));
  // Blanks at both ends are trimmed, the one between "one" and "two" stays, and the CDATA section
  // comes through as literal characters.
  EXPECT_EQ(doc.SelectNodes("//S")[0].Text(), "one two<3>");
  EXPECT_TRUE(doc.SelectNodes("//[").empty());
  // A well-formed expression, but its result is a number and not a set of nodes.
  EXPECT_TRUE(doc.SelectNodes("count(//S)").empty());
  EXPECT_TRUE(doc.SelectNodes("//S/text()").empty());  // not elements
  // A default-made element stands for no node, and querying it must give empty results.
  EXPECT_TRUE(XmlElement().SelectNodes("//S").empty());
  EXPECT_FALSE(XmlElement().Attribute("a"));
}

TEST(XmlSave, WritesDeclarationAndOneIndentedElementPerLineAndReadsBack) {
  TempDir dir;
  XmlDocument doc;
  doc.SetDeclaration("1.0", "UTF-8", "yes");
  XmlElement root = doc.CreateRoot("SetupInfoList");
  XmlElement info = root.AppendChild("SetupInfo");
  info.SetAttribute("PDAName", "지도 \"A\" & <B>");
  info.SetAttribute("Lines", "a\nb\tc");
  info.SetAttribute("PDAName", "지도 \"A\" & <B>!");  // replaces, keeps its place
  // AppendChild returns the new child, so each call in the chain goes one level deeper.
  root.AppendChild("InstallInfoDN").AppendChild("InstallInfoINST").SetAttribute("SubID", "-1");

  const auto path = dir / "state.xml";
  ASSERT_TRUE(doc.SaveFile(path));
  const std::string saved = dir.Read("state.xml");
  // Newline and tab are written as character references because an XML parser turns raw ones
  // inside an attribute value into spaces, and the read-back below would then differ.
  EXPECT_EQ(saved,
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
            "<SetupInfoList>\n"
            "\t<SetupInfo PDAName=\"지도 &quot;A&quot; &amp; &lt;B>!\" Lines=\"a&#10;b&#09;c\" />\n"
            "\t<InstallInfoDN>\n"
            "\t\t<InstallInfoINST SubID=\"-1\" />\n"
            "\t</InstallInfoDN>\n"
            "</SetupInfoList>\n");

  XmlDocument back;
  ASSERT_TRUE(back.LoadFile(path)) << back.LastError();
  const auto setup = back.SelectNodes("//SetupInfo");
  ASSERT_EQ(setup.size(), 1u);
  EXPECT_EQ(setup[0].Attribute("PDAName"), "지도 \"A\" & <B>!");
  EXPECT_EQ(setup[0].Attribute("Lines"), "a\nb\tc");
  EXPECT_EQ(back.SelectNodes("//InstallInfoINST")[0].Attribute("SubID"), "-1");
}

TEST(XmlSave, SavingIntoAMissingFolderFails) {
  TempDir dir;
  XmlDocument doc;
  doc.CreateRoot("A").SetText("text & more");
  // Saving does not create folders on the way to the file.
  EXPECT_FALSE(doc.SaveFile(dir / "no-such-folder" / "a.xml"));
  EXPECT_FALSE(std::filesystem::exists(dir / "no-such-folder"));
  // Without SetDeclaration the text still gets a default declaration, and an element that holds
  // only text stays on one line.
  EXPECT_EQ(doc.ToText(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<A>text &amp; more</A>\n");
}

}  // namespace
}  // namespace velor::platform
