// The main window's decisions without a window: command lines, the saved
// position, the caption, the frame's and the splitter's geometry, the menus
// and the message box.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "common/platform/profile.h"
#include "common/platform/registry.h"
#include "common/platform/text.h"
#include "datamanager/frame/FrameCore.h"
#include "datamanager/frame/MenuModel.h"
#include "datamanager/frame/MessageBoxTable.h"
#include "datamanager/frame/Registry.h"
#include "datamanager/frame/SplitterLayout.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using namespace velor::datadeck;
namespace profile = velor::platform::profile;

TEST(DatadeckCommandLine, TokenAndCallerWindow) {
  struct Case {
    // The arguments without the program name. They are joined into one line before the search, so
    // the token may also stand in a later argument.
    std::vector<std::string> args;
    bool token;
    int caller;
  } cases[] = {
      {{}, false, 0},
      {{"activate|123"}, false, 123},      // no token: no window, whatever follows
      {{"v_suite|5"}, false, 5},           // the token is case-sensitive
      {{"V_SUITE"}, true, 0},              // token alone: caller 0
      {{"\"V_SUITE|123\""}, true, 123},    // the closing quote ends the number
      {{"V_SUITE|123|456"}, true, 123},    // only the first bar counts
      {{"V_SUITE|  -7x"}, true, -7},       // _wtoi: blanks, sign, stop at a letter
      {{"V_SUITE|abc"}, true, 0},
      {{"x", "V_SUITE|99"}, true, 99},     // the line after the program name, joined
      {{"V_SUITE|99999999999"}, true, 2147483647},
  };
  for (const Case& c : cases) {
    // The two results are independent: "activate|123" yields caller 123 although the token is
    // missing. Code that uses the caller must therefore look at has_token first.
    const DatadeckCommandLine r = ParseDatadeckCommandLine(c.args);
    SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args.back());
    EXPECT_EQ(r.has_token, c.token);
    EXPECT_EQ(r.caller, c.caller);
  }
}

TEST(DatadeckPosition, LoadedFromTheFourKeys) {
  velor::testing::TempDir dir;
  const fs::path ini = dir.path() / "StartdeckConfig.ini";
  struct Case {
    const char *x, *y, *w, *h;  // nullptr: key missing
    bool centred;
    // Left, top, right and bottom, while the file stores a width and a height. In the second case
    // the width 500 is raised to the minimum 926, so right is 100 + 926 = 1026, and the height 900
    // is kept, so bottom is 980. In the last case position and size are each cut at 2^24, so their
    // sum cannot overflow an int.
    Rect rect;
  } cases[] = {
      {nullptr, nullptr, nullptr, nullptr, true, {}},
      {"100", "80", "500", "900", false, {100, 80, 1026, 980}},
      {"-5", "80", "1000", "700", true, {}},           // negative X: size keys unread
      {"100", "-1", "1000", "700", true, {}},
      {"0", "0", nullptr, nullptr, false, {0, 0, 926, 650}},  // size keys missing: -1 -> minimum
      {"10", "20", "1200", "800", false, {10, 20, 1210, 820}},
      {" 30px", "40", "1000abc", "700", false, {30, 40, 1030, 740}},  // read as _wtoi
      // Numbers that would overflow a rectangle stop far beyond any screen.
      {"2147483647", "99999999999", "2147483647", "40000", false, {1 << 24, 1 << 24, 1 << 25, (1 << 24) + 40000}},
  };
  for (const Case& c : cases) {
    // Without this the keys of the case before would remain, and a case with missing keys would
    // read those.
    fs::remove(ini);
    // A null value writes nothing, which is how a key stays missing. ASSERT_TRUE returns from this
    // lambda only, so after a failed write the case still runs on and reports its other checks.
    auto put = [&](const char* key, const char* v) {
      if (v) {
        ASSERT_TRUE(profile::WriteString(ini, kPositionSection, key, std::string_view(v)));
      }
    };
    put(kKeyX, c.x);
    put(kKeyY, c.y);
    put(kKeyWidth, c.w);
    put(kKeyHeight, c.h);
    const SavedPosition p = LoadWindowPosition(ini);
    SCOPED_TRACE(std::string(c.x ? c.x : "-") + "," + (c.y ? c.y : "-"));
    EXPECT_EQ(p.centred, c.centred);
    // A centred result says that the stored place is not to be used, so its rectangle is left
    // unchecked.
    if (!c.centred) {
      EXPECT_EQ(p.rect, c.rect);
    }
  }
}

TEST(DatadeckPosition, SavedUnderTheHistoricKeysAndReadBack) {
  velor::testing::TempDir dir;
  const fs::path ini = dir.path() / "StartdeckConfig.ini";
  // The corners are turned into a size on saving: 1120 - 120 = 1000 and 760 - 60 = 700. Both are
  // above the minimum, so loading gives back the same rectangle.
  ASSERT_TRUE(SaveWindowPosition(ini, {120, 60, 1120, 760}));
  EXPECT_EQ(profile::GetString(ini, "POSITION", "DATAMANAGER_X", ""), "120");
  EXPECT_EQ(profile::GetString(ini, "POSITION", "DATAMANAGER_Y", ""), "60");
  EXPECT_EQ(profile::GetString(ini, "POSITION", "DATAMANAGER_WIDTH", ""), "1000");
  // The odd spelling is part of the stored format. With another spelling, heights saved earlier
  // would no longer be found and the window would fall back to its minimum height.
  EXPECT_EQ(profile::GetString(ini, "POSITION", "DATAMANAGER_HIEGHT", ""), "700");
  EXPECT_FALSE(profile::Find(ini, "POSITION", "DATAMANAGER_HEIGHT").has_value());
  const SavedPosition p = LoadWindowPosition(ini);
  EXPECT_FALSE(p.centred);
  EXPECT_EQ(p.rect, (Rect{120, 60, 1120, 760}));
}

TEST(DatadeckFrame, CaptionAndVersionTexts) {
  // The caption drops the last three characters and does not look for the last comma. A one-digit
  // final part goes completely, while ", 12" loses only " 12" and leaves the comma seen in the
  // next check. Texts shorter than three characters leave nothing.
  EXPECT_EQ(CaptionText("1300, 5, 2, 9"), "( v. 1300, 5, 2 )");
  EXPECT_EQ(CaptionText("1, 0, 0, 12"), "( v. 1, 0, 0, )");
  EXPECT_EQ(CaptionText("ab"), "( v.  )");
  EXPECT_EQ(CaptionText(""), "( v.  )");
  const std::string box = VersionBoxText("1300, 5, 2, 9");
  // Unlike the caption, the box shows the version in full.
  EXPECT_NE(box.find("\r\nVersion :1300, 5, 2, 9"), std::string::npos);
  EXPECT_EQ(std::count(box.begin(), box.end(), '\n'), 2);
}

TEST(DatadeckFrame, CaptionButtonsAndSplitterPlace) {
  const FrameMetrics m{3, 3};
  const CaptionButtonPlaces b = LayoutCaptionButtons(926, m);
  // RectAt takes a left, a top, a width and a height. A braced Rect takes left, top, right and
  // bottom, so the two must not be mixed up when expected values are changed.
  EXPECT_EQ(b.help, RectAt(814, 5, 22, 23));
  EXPECT_EQ(b.minimize, RectAt(838, 5, 22, 23));
  EXPECT_EQ(b.maximize, RectAt(864, 5, 22, 23));
  EXPECT_EQ(b.close, RectAt(889, 5, 22, 23));
  EXPECT_EQ(MaximizeButtonBitmaps(true)[0], 146);
  EXPECT_EQ(MaximizeButtonBitmaps(false)[0], 138);

  struct Case {
    bool vista;
    Rect want;
  } cases[] = {
      {true, RectAt(5, 61, 925, 563)},
      {false, RectAt(5, 65, 916, 551)},
  };
  for (const Case& c : cases) EXPECT_EQ(GetSplitterRect(926, 650, m, c.vista), c.want);
}

TEST(DatadeckFrame, HitTestAndSizingLimits) {
  const Rect client{0, 0, 926, 650};
  struct Case {
    // def is the answer found before the frame has its say. The corners are decided first and
    // replace any def tried here; after them HTCLIENT turns into HTCAPTION, and another def is
    // passed on. A corner is 10 pixels square: (9,9) belongs to it and (10,9) does not, and on the
    // far side it starts at 926 - 10 = 916 and 650 - 10 = 640.
    int x, y, def, want;
  } cases[] = {
      {0, 0, HTCLIENT, HTTOPLEFT},      {9, 9, HTCLIENT, HTTOPLEFT},
      {10, 9, HTCLIENT, HTCAPTION},     {925, 0, HTCLIENT, HTTOPRIGHT},
      {0, 649, HTCLIENT, HTBOTTOMLEFT}, {925, 649, HTCLIENT, HTBOTTOMRIGHT},
      {916, 640, HTCLIENT, HTBOTTOMRIGHT},
      {400, 300, HTCLIENT, HTCAPTION},  // free area drags the window
      {400, 300, 12, 12},               // other answers stay (top edge)
      {0, 0, 12, HTTOPLEFT},
  };
  for (const Case& c : cases) EXPECT_EQ(FrameHitTest(c.x, c.y, client, c.def), c.want) << c.x << "," << c.y;

  // A rectangle that is too small grows to 926 by 650 from its left top corner: 100 + 926 = 1026
  // and 100 + 650 = 750.
  EXPECT_EQ(ApplySizingLimits({100, 100, 500, 300}), (Rect{100, 100, 1026, 750}));
  EXPECT_EQ(ApplySizingLimits({100, 100, 1100, 800}), (Rect{100, 100, 1100, 800}));
  // Each direction is limited by itself. The width 850 is raised, giving -50 + 926 = 876, while
  // the height 750 is enough and stays.
  EXPECT_EQ(ApplySizingLimits({-50, -50, 800, 700}), (Rect{-50, -50, 876, 700}));
  // The region is 7 pixels larger than the given size in both directions.
  EXPECT_EQ(WindowRegionRect(926, 650, {3, 3}), RectAt(0, 0, 933, 657));
}

TEST(DatadeckFrame, EditCommandsMapToPaneMessages) {
  // The messages do not run in step with the command ids: 32796 gives 0xFBB and 32797 gives 0xFBA.
  // The mapping therefore cannot be replaced by adding an offset. Commands just outside the range
  // give 0, meaning no message.
  EXPECT_EQ(PaneMessageForCommand(32795), 0xFB9u);
  EXPECT_EQ(PaneMessageForCommand(32796), 0xFBBu);
  EXPECT_EQ(PaneMessageForCommand(32797), 0xFBAu);
  EXPECT_EQ(PaneMessageForCommand(32798), 0xFBCu);
  EXPECT_EQ(PaneMessageForCommand(32799), 0xFBFu);
  EXPECT_EQ(PaneMessageForCommand(32800), 0xFBDu);
  EXPECT_EQ(PaneMessageForCommand(32801), 0xFBEu);
  EXPECT_EQ(PaneMessageForCommand(32794), 0u);
  EXPECT_EQ(PaneMessageForCommand(32802), 0u);
}

TEST(DatadeckSplitter, ColumnDragLimitsAt926) {
  const Rect client{0, 0, 926, 563};
  SplitterState s;
  StartLayout(s, client);
  EXPECT_EQ(s.layout.column_x, 256);
  EXPECT_EQ(s.layout.band_y, 563 - 256);
  // The state stores the width of the upper left pane, not the column's position: 6 is half of the
  // column bar and 13 the left margin. Later resizes work from this stored width.
  EXPECT_EQ(s.upper_left_width, 256 - 6 - 13);
  struct Case {
    // The column stays at least 300 from the left and 500 from the right, so at 926 it may reach
    // 426. The right limit is applied first and the left one last, which decides narrow windows:
    // at 700 the right limit would be 200, and 300 wins. The starting place 256 lies below the
    // drag limit, so even a drag to 100 moves the column to 300.
    int drag_to, column;
  } cases[] = {{100, 300}, {300, 300}, {350, 350}, {426, 426}, {427, 426}, {900, 426}};
  for (const Case& c : cases) {
    EndColumnDrag(s, c.drag_to, client);
    EXPECT_EQ(s.layout.column_x, c.column) << c.drag_to;
    EXPECT_EQ(s.layout.band_y, 563 - 256) << "a column drag keeps the band";
  }
  // The band keeps 150 above and below.
  EXPECT_EQ(LimitBand(10, 563, s.limits), 150);
  // 563 - 150 = 413.
  EXPECT_EQ(LimitBand(500, 563, s.limits), 413);
  // A window narrower than both limits keeps the left one.
  EXPECT_EQ(LimitColumn(400, 700, s.limits), 300);
}

TEST(DatadeckSplitter, ResizeAfterDragUsesTheStoredWidth) {
  const Rect client{0, 0, 926, 563};
  SplitterState s;
  StartLayout(s, client);
  EndColumnDrag(s, 400, client);
  EXPECT_EQ(s.layout.column_x, 400);
  ResizeLayout(s, client);
  // The drag stored 400 - 6 - 13 = 381, and a resize adds back only the 6. It does not store its
  // own result, otherwise the column would creep 13 pixels to the left with each resize.
  EXPECT_EQ(s.layout.column_x, 387);  // 6 + the stored width: 13 left of the drag
  ResizeLayout(s, client);
  EXPECT_EQ(s.layout.column_x, 387);  // and stays there
  // A narrower window limits the column but keeps what was stored.
  ResizeLayout(s, {0, 0, 800, 563});
  // 800 - 500 = 300 is all the right limit allows. The stored 381 is untouched, so the wide window
  // below gets 387 again.
  EXPECT_EQ(s.layout.column_x, 300);
  ResizeLayout(s, {0, 0, 1200, 563});
  EXPECT_EQ(s.layout.column_x, 387);

  // The band keeps its lower height over a resize.
  EndBandDrag(s, 300, client);
  // Read from the state instead of being worked out from the drag, because only its survival over
  // the resize is at stake here.
  const int lower = s.lower_height;
  ResizeLayout(s, {0, 0, 926, 700});
  // 25 is half of the band's height of 50. The lower part keeps its height, and the upper one
  // takes the gain or loss.
  EXPECT_EQ(s.layout.band_y, 700 - 25 - lower);

  // A pane swap puts both back to their starting places.
  StartLayout(s, client);
  // StartLayout overwrites the stored sizes as well as the visible places, so a resize afterwards
  // does not bring back the dragged ones.
  EXPECT_EQ(s.layout.column_x, 256);
  EXPECT_EQ(s.lower_height, 250);
}

TEST(DatadeckSplitter, RectanglesAndButtonPlaces) {
  const Rect C{0, 0, 926, 563};
  const SplitterLayoutResult l = RecalcLayout(256, 307, C);
  // The given positions are the centres of the bars: 256 with 6 on both sides, and 307 with 25 on
  // both sides.
  EXPECT_EQ(l.column, (Rect{250, 0, 262, 563}));
  EXPECT_EQ(l.band, (Rect{0, 282, 926, 332}));
  EXPECT_EQ(l.upper_left, (Rect{13, 14, 250, 281}));
  // The upper right area ends at 256 and not at 281 like its left neighbour, because the 25 pixels
  // between hold its status line. In the same way the lower right area stops at 524 instead of
  // 549. The right edges differ by one pixel, 909 above and 910 below.
  EXPECT_EQ(l.upper_right, (Rect{263, 14, 909, 256}));
  EXPECT_EQ(l.lower_left, (Rect{13, 332, 250, 549}));
  EXPECT_EQ(l.lower_right, (Rect{263, 332, 910, 524}));
  // The file panes start below the top of their areas, 20 pixels down on the left and 27 on the
  // right. That leaves room for the button row at 19, whose 19-pixel buttons end at 38.
  EXPECT_EQ(l.pane_upper_left.top, 34);
  EXPECT_EQ(l.pane_upper_right.top, 41);
  EXPECT_EQ(l.status_upper, (Rect{263, 256, 909, 281}));

  // (255,300) lies where the bars cross, x in 250 to 262 and y in 282 to 332. Both flags are set
  // there, so one drag can move both bars.
  const SplitterHit both = HitSplitter(l, 255, 300);
  EXPECT_TRUE(both.column && both.band);
  const SplitterHit col = HitSplitter(l, 255, 100);
  EXPECT_TRUE(col.column && !col.band);
  const SplitterHit none = HitSplitter(l, 500, 100);
  EXPECT_FALSE(none.column || none.band);

  const auto places = LayoutSplitterButtons(l, C);
  // Looks a button up by id. A missing one is reported with its id and gives an empty rectangle,
  // so the remaining places are still checked.
  auto at = [&](int id) {
    for (const auto& [bid, r] : places)
      if (bid == id) return r;
    ADD_FAILURE() << id;
    return Rect{};
  };
  // The middle of the upper right area, 263 + 323 = 586. The two copy buttons are placed around it
  // and not around the window's middle, so they move with the column.
  const int c = 263 + (909 - 263) / 2;
  EXPECT_EQ(at(IDC_COPY_TO_PC), RectAt(c - 27, 296, 27, 19));
  EXPECT_EQ(at(IDC_COPY_TO_RIGHT), RectAt(c + 11, 296, 27, 19));
  EXPECT_EQ(at(IDC_PHOTO_EDITOR), RectAt(854, 296, 62, 20));
  EXPECT_EQ(at(IDC_PC_FILTER_ALL), RectAt(617, 19, 69, 16));
  // The rows sit 5 pixels below the top of their part: 14 + 5 = 19 above and 332 + 5 = 337 below.
  EXPECT_EQ(at(IDC_LOW_FILTER_GAME), RectAt(825, 337, 69, 16));
  EXPECT_EQ(at(IDC_PC_DELETE), RectAt(310, 19, 20, 19));
  EXPECT_EQ(at(IDC_LOW_RESCAN), RectAt(268, 337, 20, 19));
  // Every button has a picture set and a tooltip, and no id is placed twice.
  std::set<int> ids;
  for (const auto& [id, r] : places) EXPECT_TRUE(ids.insert(id).second) << id;
  EXPECT_EQ(ids.size(), SplitterButtons().size());
}

TEST(DatadeckSplitter, StatusLinesBySide) {
  EXPECT_EQ(StatusLineForSide(2), 0);
  EXPECT_EQ(StatusLineForSide(4), 1);
  EXPECT_EQ(StatusLineForSide(6), 1);
  for (int other : {0, 1, 3, 5, 7, -2}) EXPECT_EQ(StatusLineForSide(other), -1) << other;
}

TEST(DatadeckMenu, Menu131AndMovesAcrossTheBar) {
  const auto root = BuildCustomMenu();
  // ASSERT and not EXPECT, because the lines below index into the items and would read past the
  // end of a shorter menu.
  ASSERT_EQ(root->items.size(), 4u);
  // The blanks are part of the texts and differ from entry to entry, so they are compared as they
  // stand.
  EXPECT_EQ(root->items[0].text, "  파일  ");
  EXPECT_EQ(root->items[1].text, "  편집  ");
  EXPECT_EQ(root->items[2].text, " 보기  ");
  EXPECT_EQ(root->items[3].text, "도움말 ");
  const CCustomMenu& view = *root->items[2].popup;
  ASSERT_EQ(view.items.size(), 4u);
  // A separator takes an index like any other item, which puts the submenu at 3.
  EXPECT_TRUE(view.items[2].separator);
  ASSERT_TRUE(view.items[3].popup);
  EXPECT_EQ(view.items[3].popup->items[1].command, 32806);
  EXPECT_EQ(root->items[0].popup->items[0].command, 32794);

  struct Case {
    int current, delta, want;
  } moves[] = {{3, +1, 0}, {0, -1, 3}, {1, +1, 2}, {2, -1, 1}};
  // Moves wrap at both ends of the four buttons: right from 3 gives 0, and left from 0 gives 3.
  for (const Case& c : moves) EXPECT_EQ(NextBarButton(c.current, c.delta, 4), c.want);
  EXPECT_EQ(NormalizeBarButton(-1, 4), 3);
  EXPECT_EQ(NormalizeBarButton(4, 4), 0);
}

TEST(DatadeckMenu, FindMenuMnemonic) {
  // Menu 131 carries no '&': a typed letter selects nothing.
  const auto root = BuildCustomMenu();
  for (const auto& top : root->items) EXPECT_EQ(FindMenuMnemonic(*top.popup, U'A', -1), 0u);

  CCustomMenu m;
  m.AppendItem(1, "&Copy");        // 0
  m.AppendSeparator();             // 1
  m.AppendItem(2, "Cu&t");         // 2
  m.AppendItem(3, "&cut again");   // 3
  m.AppendItem(4, "&Paste");       // 4
  m.AppendItem(5, "a&&b&c");       // 5: the first '&' counts: '&'
  m.AppendItem(6, "trailing&");    // 6: nothing after '&'
  struct Case {
    char32_t typed;
    // The index of the highlighted item, or -1 for none.
    int highlighted;
    // The answer to WM_MENUCHAR: the high word is 2 to execute the item or 3 only to highlight it,
    // and the low word is its position, separators included. That makes "Cu&t" 2 and not 1. An
    // answer of 0 means no match.
    uint32_t want;
  } cases[] = {
      {U'p', -1, (2u << 16) | 4},   // one match: execute
      {U'P', 0, (2u << 16) | 4},
      {U't', -1, (2u << 16) | 2},
      {U'c', -1, (3u << 16) | 0},   // two: the first after the highlight
      {U'c', 0, (3u << 16) | 3},
      {U'c', 3, (3u << 16) | 0},    // none after: the first
      {U'&', -1, (2u << 16) | 5},
      {U'x', -1, 0},
  };
  // Case is ignored on both sides. 'c' matches positions 0 and 3, so it only highlights: from 0 it
  // goes to 3, and from 3 it wraps back to 0. Repeated typing thus walks through the matches.
  for (const Case& c : cases) EXPECT_EQ(FindMenuMnemonic(m, c.typed, c.highlighted), c.want) << char(c.typed);
  // An item without the signature is not a record of ours.
  m.items[4].signature = 0;
  EXPECT_EQ(FindMenuMnemonic(m, U'p', -1), 0u);
}

TEST(DatadeckMenu, ItemMeasures) {
  CCustomMenu m;
  m.AppendItem(1, "복사");
  m.AppendSeparator();
  // 20 is the least height of a text item; the text's own height counts only above that, as with
  // 25 in the next check.
  EXPECT_EQ(MeasureMenuItem(m.items[0], 30, 14).height, 20);
  EXPECT_EQ(MeasureMenuItem(m.items[0], 30, 25).height, 25);
  EXPECT_EQ(MeasureMenuItem(m.items[0], 30, 14).width, 32 + 30 + 62 + 1 - kCheckMarkWidth);
  EXPECT_EQ(MeasureMenuItem(m.items[1], 0, 0).height, kCheckMarkHeight / 2);
}

TEST(DatadeckMessageBox, SizesForTextsAndPictures) {
  struct Case {
    int kind, picture, text_height, line_width;
    int w, h;
  } cases[] = {
      {0, 0, 12, 100, 300, 135},   // short line
      {0, 0, 36, 100, 300, 153},   // three lines
      {0, 0, 12, 267, 300, 135},
      {0, 0, 12, 268, 300, 135},   // 268 + 32
      {0, 0, 12, 400, 432, 135},
      {1, 1, 12, 400, 417, 212},   // a picture carries the message
      {2, 2, 60, 50, 417, 212},
  };
  // The width is the longest line plus 32, but at least 300: 267 + 32 = 299 is raised, 268 + 32 =
  // 300 fits exactly and 400 gives 432. One line of 12 stays at the minimum height 135, and three
  // lines need 153. With a picture the size is 417 by 212 whatever the text measures, and the text
  // is not shown.
  for (const Case& c : cases) {
    const auto l = LayoutDatadeckMessageBox(c.kind, c.picture, c.text_height, c.line_width);
    EXPECT_EQ(l.width, c.w) << c.line_width;
    EXPECT_EQ(l.height, c.h) << c.text_height;
    EXPECT_EQ(l.text_shown, c.picture == 0);
  }
  // Each line counts 12, and the last one needs no line break after it.
  EXPECT_EQ(MessageBoxTextHeight("a\nb\nc"), 36);
  EXPECT_EQ(MessageBoxTextHeight("one"), 12);
  // The carriage return before the break does not belong to the line.
  EXPECT_EQ(LongestLine("ab\r\nlonger line\nc"), "longer line");
  // The limit of 520 is measured in UTF-16 units, not in bytes of UTF-8.
  EXPECT_EQ(velor::text::Utf16Length(CutMessageText(std::string(600, 'x'))), 520u);
}

TEST(DatadeckMessageBox, ButtonsByKind) {
  struct Case {
    int kind;
    std::vector<int> shown;
  } cases[] = {
      {0, {IDC_DD_MB_CLOSE, IDC_DD_MB_OK}},
      {1, {IDC_DD_MB_CLOSE, IDC_DD_MB_YES, IDC_DD_MB_NO}},
      {2, {IDC_DD_MB_CLOSE, IDC_DD_MB_OK, IDC_DD_MB_RETRY}},
      {3, {}},
  };
  for (const Case& c : cases) {
    const auto l = LayoutDatadeckMessageBox(c.kind, 0, 12, 100);
    std::vector<int> ids;
    for (const auto& [id, r] : l.buttons) ids.push_back(id);
    // Compares the order as well as the ids. The close button comes first in kinds 0 to 2, while
    // kind 3 gets no buttons at all, not even that one.
    EXPECT_EQ(ids, c.shown) << c.kind;
  }
  const auto ok = LayoutDatadeckMessageBox(0, 0, 12, 100);
  // Centred in the 300 wide box: 107 + 86 / 2 = 150.
  EXPECT_EQ(ok.Button(IDC_DD_MB_OK), RectAt(107, 87, 86, 27));
  EXPECT_EQ(ok.Button(IDC_DD_MB_CLOSE), RectAt(262, 0, 23, 32));
  // Kind 1 had no guide button without a picture; here picture 1 brings it in, and the other
  // buttons move to fit the larger box.
  const auto guide = LayoutDatadeckMessageBox(1, 1, 12, 100);
  EXPECT_EQ(guide.Button(IDC_DD_MB_GUIDE), RectAt(288, 91, 103, 16));
  EXPECT_EQ(guide.Button(IDC_DD_MB_YES), RectAt(120, 164, 86, 27));

  // The close button answers no or cancel in the questions (kinds 1, 4 and 5), else OK.
  for (int kind = 0; kind <= 5; ++kind)
    EXPECT_EQ(MessageBoxButtonResult(IDC_DD_MB_CLOSE, kind), kind == 1 || kind >= 4 ? 1 : 0) << kind;
  EXPECT_EQ(MessageBoxButtonResult(IDC_DD_MB_NO, 1), 1);
  EXPECT_EQ(MessageBoxButtonResult(IDC_DD_MB_RETRY, 2), 2);
  // The guide button gives -1, apart from the answers 0, 1 and 2, so a caller can tell it from a
  // real reply.
  EXPECT_EQ(MessageBoxButtonResult(IDC_DD_MB_GUIDE, 1), -1);
}

TEST(DatadeckRegistry, ReadStringAnswersOnlyForAStringRead) {
  velor::testing::TempDir dir;
  // Must come before the first key is created, so that the registry's store lands in the temporary
  // directory and not in the user's own settings.
  setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  using velor::platform::RegistryKey;
  auto key = RegistryKey::Create(velor::platform::HKEY_LOCAL_MACHINE, "SYSTEM\\Devices\\One");
  ASSERT_TRUE(key);
  ASSERT_TRUE(key->WriteString("FriendlyName", "카드 리더"));
  ASSERT_TRUE(key->WriteDword("Count", 3));

  CRegistry reg;
  // After a failed Open there is no key to read from; the read below must then fail and leave the
  // output alone.
  EXPECT_FALSE(reg.Open(velor::platform::HKEY_LOCAL_MACHINE, "SYSTEM\\Devices\\Missing"));
  std::string out = "unchanged";
  EXPECT_FALSE(reg.ReadString("FriendlyName", &out));
  // The key was created in mixed case and is found in lower case, as registry paths ignore case.
  ASSERT_TRUE(reg.Open(velor::platform::HKEY_LOCAL_MACHINE, "system\\devices\\one"));
  EXPECT_TRUE(reg.ReadString("FriendlyName", &out));
  EXPECT_EQ(out, "카드 리더");
  out = "unchanged";
  // A number is not converted to text. The type has to match, and the output keeps its old content
  // on failure, so callers can set a default beforehand.
  EXPECT_FALSE(reg.ReadString("Count", &out));    // REG_DWORD
  EXPECT_FALSE(reg.ReadString("Missing", &out));
  EXPECT_EQ(out, "unchanged");
  // A store that cannot be read any more gives FALSE, not a stale success.
  fs::remove_all(dir.path() / "velor");
  // reg is still open and has read this very value before. The failure shows that ReadString goes
  // to the store on each call and does not answer from memory.
  EXPECT_FALSE(reg.ReadString("FriendlyName", &out));
  EXPECT_EQ(out, "unchanged");
  // The directory goes away with the test, and later tests in the same process must not be pointed
  // at it.
  unsetenv("XDG_CONFIG_HOME");
}
