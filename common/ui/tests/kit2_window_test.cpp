// Windows of the kit's second part under Xvfb: the progress painter, the
// item list, a box with a very long line, the static text's underscore.
#include <gtest/gtest.h>
#include <wx/dcbuffer.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/stattext.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <random>
#include <thread>

#include "common/ui/HoverButton.h"
#include "common/ui/HyperLink.h"
#include "common/ui/ScrollDeviceView.h"
#include "common/ui/Skin.h"
#include "common/ui/SkinProgress.h"
#include "common/ui/StaticEx.h"
#include "common/ui/VelorMessageBox.h"
#include "common/ui/tests/ui_harness.h"
#include "common/ui/tests/window_test_util.h"
#include "tests/support/wait_scale.h"

namespace velor::ui {
namespace {

using namespace testing;

// Compares the RGB bytes, three per pixel; alpha is not looked at. An invalid image equals
// nothing, not even another invalid one, so a wait for "not the same" also ends on a failed grab.
bool SameImage(const wxImage& a, const wxImage& b) {
  if (!a.IsOk() || !b.IsOk() || a.GetSize() != b.GetSize()) return false;
  return memcmp(a.GetData(), b.GetData(), size_t(a.GetWidth()) * a.GetHeight() * 3) == 0;
}

// A page that paints its bars in z-order, the lower one first.
class BarPage : public wxFrame {
 public:
  // The bars are not windows: the panel's paint handler draws them in list order, and the anchor
  // only lends them its place and size. It is hidden so that it does not cover what is painted
  // there. wxBG_STYLE_PAINT is what wxAutoBufferedPaintDC requires, since the handler clears the
  // background itself.
  BarPage() : wxFrame(nullptr, wxID_ANY, "bars", wxPoint(40, 40), wxSize(360, 160), wxBORDER_NONE) {
    panel = new wxPanel(this, wxID_ANY, wxPoint(0, 0), wxSize(360, 160));
    panel->SetBackgroundColour(palette::kPaper);
    panel->SetBackgroundStyle(wxBG_STYLE_PAINT);
    anchor = new wxWindow(panel, wxID_ANY, wxPoint(20, 30), wxSize(320, 24));
    anchor->Hide();
    panel->Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
      wxAutoBufferedPaintDC dc(panel);
      dc.SetBackground(wxBrush(palette::kPaper));
      dc.Clear();
      for (CSkinProgress* bar : bars) bar->Paint(dc);
    });
  }
  wxPanel* panel;
  wxWindow* anchor;
  // Not owned. Destroying a frame is deferred, so a late paint could still walk this list after a
  // test's local bars are gone; it must be emptied before they go.
  std::vector<CSkinProgress*> bars;
};

TEST(SkinProgressWindow, IncrementalDrawingEqualsFullComposition) {
  auto* page = new BarPage;
  page->Show();
  for (bool reverse : {false, true}) {
    // Neither bar joins the page's list, so nothing here depends on a paint: the test compares the
    // composed images directly.
    CSkinProgress bar(page->anchor, 1000, IDB_PROGRESS_LOWER, reverse);
    CSkinProgress fresh(page->anchor, 1000, IDB_PROGRESS_LOWER, reverse);
    std::mt19937 rng(reverse ? 7 : 3);
    std::uniform_int_distribution<int> pos(-50, 1050);
    for (int i = 0; i < 60; ++i) {
      // Positions run from -50 to 1050, so both ends of the range 0 to 1000 are overstepped too.
      // Every tenth step goes to exactly 1000, which makes the next one usually a fall from a full
      // bar, where a partial redraw has the most to take away. `bar` draws with 0 and `fresh` with
      // 1, the latter serving as the reference.
      const int p = i % 10 == 9 ? 1000 : pos(rng);
      bar.SetPos(p, false);
      bar.Draw(0);
      fresh.SetPos(p, false);
      fresh.Draw(1);
      ASSERT_TRUE(SameImage(bar.Composed().ConvertToImage(), fresh.Composed().ConvertToImage()))
          << "position " << p << " step " << i << (reverse ? " reverse" : "");
    }
  }
  page->bars.clear();  // the bars on the stack go before the page
  page->Destroy();
}

TEST(SkinProgressWindow, LowerBarShowsThroughTheUpperBarsKeyColour) {
  auto* page = new BarPage;
  CSkinProgress lower(page->anchor, 100, IDB_PROGRESS_LOWER);
  CSkinProgress upper(page->anchor, 100, IDB_PROGRESS_UPPER);
  page->bars = {&lower, &upper};
  page->Show();
  lower.SetPos(80);
  upper.SetPos(30);
  lower.Draw(0);
  upper.Draw(0);
  PumpUntil([&] { return page->IsShownOnScreen(); });
  const wxRect r = page->anchor->GetScreenRect();
  wxImage img;
  // Samples a point inside the one-pixel edge. For a 320-pixel anchor the fractions 0.15, 0.6 and
  // 0.9 give columns 48, 191 and 287: within the upper bar's 30 %, past it but within the lower
  // bar's 80 %, and past both. The lower sample row shows the upper bar's own green, the higher
  // one its key colour, where the bar beneath must appear.
  auto at = [&](double frac, bool bottom) {
    const int x = 1 + static_cast<int>((r.width - 2) * frac);
    const int y = bottom ? r.height - 5 : 8;
    return wxColour(img.GetRed(x, y), img.GetGreen(x, y), img.GetBlue(x, y));
  };
  const wxColour blue(0x1E, 0x6B, 0xB8), green(0x2E, 0x9E, 0x5B), track(0xE8, 0xEB, 0xEE);
  // Waits on one point of the upper bar and one of the lower, so that both have been painted
  // before the separate checks below name what is wrong.
  EXPECT_TRUE(PumpUntilScreen(r, [&](const wxImage& shown) {
    img = shown;
    return at(0.15, true) == green && at(0.9, true) == track;
  })) << "the bars painted";
  ASSERT_TRUE(img.IsOk());
  EXPECT_FALSE(Screenshot(page, "progress_stacked_bars").empty());
  EXPECT_EQ(at(0.15, true), green) << "the upper bar's own pixels";
  EXPECT_EQ(at(0.15, false), blue) << "the lower bar through the upper one's key colour";
  EXPECT_EQ(at(0.6, true), blue) << "the lower bar where the upper one is empty";
  EXPECT_EQ(at(0.9, true), track) << "the lower bar's empty track";
  for (int x = 0; x < img.GetWidth(); x += 7)
    for (int y = 1; y < img.GetHeight() - 1; ++y)
      EXPECT_FALSE(img.GetRed(x, y) == 212 && img.GetGreen(x, y) == 212 && img.GetBlue(x, y) == 212)
          << "key colour on the screen at " << x << "," << y;
  page->bars.clear();  // the bars on the stack go before the page
  page->Destroy();
}

TEST(SkinProgressWindow, BarMadeAtZeroSizeDrawsOnceSized) {
  auto* page = new BarPage;
  page->anchor->SetSize(0, 0);
  CSkinProgress bar(page->anchor, 100, IDB_PROGRESS_LOWER);
  page->bars = {&bar};
  page->Show();
  bar.SetPos(50);
  bar.Draw(1);  // nothing to draw yet: no image, no error
  EXPECT_FALSE(bar.Composed().IsOk());
  // The anchor gets its size only now, and Refresh has to pick it up: 320 by 24 less one pixel of
  // edge on each side composes to 318 by 22.
  page->anchor->SetSize(20, 30, 320, 24);
  bar.Refresh();
  ASSERT_TRUE(bar.Composed().IsOk());
  EXPECT_EQ(bar.Composed().GetSize(), wxSize(318, 22));
  EXPECT_FALSE(bar.Vertical());
  PumpUntil([&] { return page->IsShownOnScreen(); });
  const wxRect r = page->anchor->GetScreenRect();
  const int y = r.height / 2;
  wxImage img;
  EXPECT_TRUE(PumpUntilScreen(r, [&](const wxImage& shown) {
    img = shown;
    // At 50 the fill ends near column 160, so column 80 is blue and column 240 is track. The red
    // channel alone tells them apart, 0x1E against 0xE8.
    return shown.GetRed(r.width / 4, y) == 0x1E && shown.GetRed(r.width * 3 / 4, y) == 0xE8;
  })) << "the bar painted";
  ASSERT_TRUE(img.IsOk());
  Screenshot(page, "progress_sized_after_creation");
  EXPECT_EQ(wxColour(img.GetRed(r.width / 4, y), img.GetGreen(r.width / 4, y), img.GetBlue(r.width / 4, y)),
            wxColour(0x1E, 0x6B, 0xB8));
  EXPECT_EQ(wxColour(img.GetRed(r.width * 3 / 4, y), img.GetGreen(r.width * 3 / 4, y),
                     img.GetBlue(r.width * 3 / 4, y)),
            wxColour(0xE8, 0xEB, 0xEE));
  page->bars.clear();  // the bars on the stack go before the page
  page->Destroy();
}

// What the screen shows of a bar is its done fraction, to the pixel: no stub
// at the lower bound, no fill ahead of the percentage, no mark inside the
// fill. The built-in skin and a skinned bar alike; fill pixels are the bar's
// blues, the track is grey.
TEST(SkinProgressWindow, FillIsExactlyTheDoneFractionOnTheScreen) {
  auto* page = new BarPage;
  page->Show();
  PumpUntil([&] { return page->IsShownOnScreen(); });
  const wxRect r = page->anchor->GetScreenRect();
  const int length = r.width - 2;  // the bar's client, inside the static edge
  const int middle = r.height / 2;
  // Tells fill from track by how far blue exceeds red: 154 for the colour 1E6BB8, but only 6 for
  // the grey E8EBEE.
  auto is_fill = [](const wxImage& img, int x, int y) { return img.GetBlue(x, y) - img.GetRed(x, y) > 60; };
  for (int skin : {0, static_cast<int>(IDB_PROGRESS_LOWER)}) {
    for (int percent : {0, 1, 50, 99, 100}) {
      CSkinProgress bar(page->anchor, 100, skin);
      page->bars = {&bar};
      bar.SetPos(percent);
      bar.Draw(1);
      // Integer division rounds down: over 318 columns, 1 % is 3, 50 % is 159, 99 % is 314 and 100
      // % is 318.
      const int want = percent * length / 100;
      std::vector<int> rows;  // the fill's columns on the rows that matter
      wxImage img;
      // Settles on the middle row alone, by count. The last grab stays in `img`, so a bar that
      // never settles is still examined row by row below.
      const bool settled = PumpUntilScreen(r, [&](const wxImage& shown) {
        img = shown;
        int columns = 0;
        for (int x = 1; x <= length; ++x) columns += is_fill(shown, x, middle) ? 1 : 0;
        return columns == want;
      });
      ASSERT_TRUE(img.IsOk());
      const std::string name = "skin " + std::to_string(skin) + " at " + std::to_string(percent) + " %";
      if (percent == 0 || percent == 50) Screenshot(page, "progress_exact_fill_" + std::to_string(skin) + "_" +
                                                              std::to_string(percent));
      EXPECT_TRUE(settled) << name;
      auto rgb = [&img](int x, int row) { return wxColour(img.GetRed(x, row), img.GetGreen(x, row), img.GetBlue(x, row)); };
      // Every row between the edges: the fill is one run from the start,
      // exactly `want` columns long, and every column in it is fill.
      for (int row = 3; row < r.height - 3; ++row) {
        // Columns count from 1, so the fill is one shorter than the first track column's number:
        // track at 160 means 159 filled. With no track found the row is full, which is what 100 %
        // expects.
        int first_track = -1;
        for (int x = 1; x <= length && first_track < 0; ++x)
          if (!is_fill(img, x, row)) first_track = x;
        const int filled = first_track < 0 ? length : first_track - 1;
        EXPECT_EQ(filled, want) << name << ", row " << row;
        // Inside its ends the fill is one colour along a row: no mark.
        for (int x = 3; x < filled - 1; ++x)
          if (rgb(x, row) != rgb(2, row)) {
            ADD_FAILURE() << name << ": a mark inside the fill at " << x << "," << row;
            break;
          }
        for (int x = filled + 1; x <= length; ++x)
          if (is_fill(img, x, row)) {
            ADD_FAILURE() << name << ": fill beyond the fraction at " << x << "," << row;
            break;
          }
      }
      // The bar ends with this pass, so the page has to forget it first; the refresh asks for a
      // repaint that no longer shows it.
      page->bars.clear();
      page->panel->Refresh();
    }
  }
  page->Destroy();
}

TEST(SkinProgressWindow, WorkersOnlySetThePosition) {
  auto* page = new BarPage;
  CSkinProgress bar(page->anchor, 1000, IDB_PROGRESS_LOWER);
  page->bars = {&bar};
  page->Show();
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w)
    workers.emplace_back([&bar, w] {
      // The four threads cover 0 to 250, 250 to 500, 500 to 750 and 750 to 1000, in whatever order
      // they happen to interleave. No position in between can be predicted, so none is checked.
      for (int i = 0; i <= 250; ++i) {
        bar.SetPos(w * 250 + i);
        bar.Draw(0);  // from a worker: only asks the UI thread
      }
    });
  for (auto& t : workers) t.join();
  // Set only after the join, since a worker still running could overwrite it. Draining the queue
  // next lets the drawing they asked for happen while the bar exists, and the final image can then
  // be compared with a bar drawn full at once.
  bar.SetPos(1000);
  // The workers' requests have been drawn.
  ASSERT_TRUE(PumpQueued());
  CSkinProgress full(page->anchor, 1000, IDB_PROGRESS_LOWER);
  full.SetPos(1000, false);
  full.Draw(1);
  bar.Draw(0);
  EXPECT_TRUE(SameImage(bar.Composed().ConvertToImage(), full.Composed().ConvertToImage()));
  page->bars.clear();  // the bars on the stack go before the page
  page->Destroy();
}

TEST(SkinProgressWindow, TextWindowGetsPercentageAndGetsItsTextBack) {
  auto* page = new BarPage;
  auto* label = new wxStaticText(page->panel, wxID_ANY, "before", wxPoint(20, 80), wxSize(300, 20));
  page->Show();
  {
    // The bar borrows the label's text for its lifetime: 50 of 200 shows as 25 %, and the bar's
    // destructor puts "before" back. The inner scope forces that to happen before the last check,
    // and the label has to outlive the bar.
    CSkinProgress bar(page->anchor, 200, IDB_PROGRESS_LOWER, false, label, "받는 중", 1);
    bar.SetPos(50);
    EXPECT_EQ(label->GetLabel().utf8_string(), "받는 중 (25%)");
  }
  EXPECT_EQ(label->GetLabel().utf8_string(), "before");
  page->bars.clear();  // the bars on the stack go before the page
  page->Destroy();
}

// ---------------------------------------------------------------------------

class ItemListDialog : public wxFrame {
 public:
  ItemListDialog() : wxFrame(nullptr, wxID_ANY, "list", wxPoint(60, 60), wxSize(300, 320), wxBORDER_NONE) {
    for (int i = 0; i < 12; ++i) {
      _MAPDOWNLOADINFO item;
      // Only two names alternate over twelve items, so a group with one row per name has two rows.
      item.DisplayName = i % 2 ? "여성 고음" : "남성 저음";
      item.DisplaySubName = "지역 데이터 " + std::to_string(i + 1);
      item.Default = i % 3 == 0;
      items.push_back(item);
    }
    voice.name = kVoiceGroupName;
    other.name = "기타";
    // The groups keep pointers into `items`, so they are filled only once the vector is complete:
    // a later push_back could move the elements and leave the pointers dangling. Both groups refer
    // to the same twelve items, so only the group's name can make their layouts differ.
    for (auto& i : items) {
      voice.items.push_back(&i);
      other.items.push_back(&i);
    }
    groups = {&voice, &other};
    ctrl = new CScrollDeviceCtrl(this, 1100, wxRect(20, 20, 130, 270), &groups);
    Bind(EVT_MAPDATA_ITEM_TOGGLED, [this](MapDataItemToggleEvent& e) { toggles.push_back(e.Record()); });
  }
  std::vector<_MAPDOWNLOADINFO> items;
  CCategoryGroup voice, other;
  CategoryGroups groups;
  CScrollDeviceCtrl* ctrl;
  std::vector<MapDataItemToggle> toggles;
};

TEST(ItemListWindow, ClickDeliversIndexAndGroupAndTheListScrollsVerticallyOnly) {
  auto* dlg = new ItemListDialog;
  dlg->Show();
  // The number picks the group: 1 is `other`, with a row for each item. Twelve rows of 35 pixels
  // make 420, more than the 270-pixel control, hence the vertical bar expected below.
  dlg->ctrl->ScrollToItem(1);
  CScrollDeviceView& view = dlg->ctrl->View();
  ASSERT_EQ(view.Items().size(), 12u);
  // A second layout replaces the first boxes.
  view.LayoutItems();
  EXPECT_EQ(view.Items().size(), 12u);
  size_t boxes = 0;
  // Counted among the canvas's children as well, because boxes left over from the first layout
  // would not show in Items().
  for (wxWindow* c : view.Canvas()->GetChildren()) boxes += dynamic_cast<CVELORCheckBox*>(c) != nullptr;
  EXPECT_EQ(boxes, 12u);
  EXPECT_TRUE(view.HasVBar());
  EXPECT_FALSE(view.HasHBar());
  PumpUntil([&] { return dlg->IsShownOnScreen(); });
  EXPECT_TRUE(PumpUntilScreen(dlg->GetScreenRect(), Varied)) << "the list painted";
  Screenshot(dlg, "item_list_other_group");

  // Fetched after the repeated layout, which replaced the boxes; an earlier pointer would be
  // stale.
  CVELORCheckBox* second = view.Items()[1];
  const bool was = second->GetCheck() == BST_CHECKED;
  const wxRect r = second->GetScreenRect();
  ASSERT_TRUE(ClickAt(wxPoint(r.x + r.width / 2, r.y + r.height / 2)));
  ASSERT_TRUE(PumpUntil([&] { return !dlg->toggles.empty(); }));
  EXPECT_EQ(dlg->toggles[0].item, 1);
  EXPECT_EQ(dlg->toggles[0].group, 1);
  EXPECT_EQ(dlg->toggles[0].group_ptr, &dlg->other);
  EXPECT_NE(second->GetCheck() == BST_CHECKED, was);

  // Two quick clicks on the row's box area beside the picture toggle the
  // box twice: the second comes as a double click.
  {
    // Height 53 is the middle of row 1, which covers 35 to 70 of the content; the scroll position
    // is taken off to turn content into screen coordinates. With the click before, that makes
    // three toggles, so the box again differs from how it began.
    const wxPoint area = view.Canvas()->GetScreenPosition() - view.ScrollPosition() + wxPoint(76, 35 + 18);
    ASSERT_FALSE(r.Contains(area)) << "the point is on the picture itself";
    ASSERT_TRUE(ClickAt(area) && ClickAt(area));
    EXPECT_TRUE(PumpUntil([&] { return dlg->toggles.size() == 3; })) << dlg->toggles.size() << " toggles";
    EXPECT_NE(second->GetCheck() == BST_CHECKED, was);
  }

  // Ctrl and the wheel: nothing; the wheel alone scrolls.
  EXPECT_FALSE(view.DoMouseWheel(-120, false, true, 3));
  EXPECT_EQ(view.ScrollPosition(), wxPoint(0, 0));
  const wxRect vr = view.GetScreenRect();
  // X sends wheel steps to the window under the pointer, as clicks of buttons 4 and 5, so the
  // pointer must be over the view before button 5 scrolls it down.
  MoveTo(wxPoint(vr.x + 60, vr.y + 100));
  ClickButton(5);
  ASSERT_TRUE(PumpUntil([&] { return view.ScrollPosition().y > 0; }));
  EXPECT_EQ(view.ScrollPosition().x, 0);
  // The boxes moved with the content.
  for (size_t k = 0; k < view.Items().size(); ++k)
    EXPECT_EQ(view.Items()[k]->GetPosition().y, 35 * int(k) + 11 - view.ScrollPosition().y) << k;

  // The voice group: one row per name.
  const wxImage other_group = GrabScreen(dlg->GetScreenRect());
  // The same twelve items shrink to two rows here, which fit without a bar. The grab taken just
  // before lets the wait below tell the new painting from the old one.
  dlg->ctrl->ScrollToItem(0);
  EXPECT_EQ(view.Items().size(), 2u);
  EXPECT_FALSE(view.HasVBar());
  EXPECT_TRUE(PumpUntilScreen(dlg->GetScreenRect(), [&](const wxImage& img) { return !SameImage(img, other_group); }))
      << "the voice group painted";
  Screenshot(dlg, "item_list_voice_group");
  dlg->Destroy();
}

// ---------------------------------------------------------------------------

TEST(MessageBoxLongLine, A600CharacterLineKeepsTheButtonOnTheScreen) {
  CMessageBoxHost host;
  std::string line;
  // A space after every six syllables gives the text places to wrap, though it holds no line break
  // of its own.
  for (int i = 0; i < 600; ++i) line += (i % 7 == 6) ? " " : "가";
  bool left_open = false;
  std::optional<wxRect> ok_rect, box_rect;
  const int r = ShowWithDriver([&] { return ShowMessageBox(0, line, 0); },
                               [&] {
                                 const auto at = WaitForBoxControl(IDC_MB_OK);
                                 ASSERT_TRUE(at);
                                 // The box exists only until the click ends it, so its rectangles
                                 // are copied out on the UI thread first and checked after the
                                 // call has returned.
                                 OnUi([&] {
                                   CDlgVELORMessageBox* box = OpenBox();
                                   ok_rect = box->FindWindow(IDC_MB_OK)->GetScreenRect();
                                   box_rect = box->GetScreenRect();
                                   Screenshot(box, "message_box_600_characters");
                                 });
                                 ClickAt(*at);
                               },
                               &left_open);
  EXPECT_FALSE(left_open);
  EXPECT_EQ(r, 0);
  ASSERT_TRUE(ok_rect && box_rect);
  const wxRect screen(0, 0, 1280, 1024);
  EXPECT_TRUE(screen.Contains(*ok_rect)) << ok_rect->x << "," << ok_rect->y;
  EXPECT_TRUE(screen.Contains(*box_rect));
  EXPECT_LE(box_rect->width, kMaxMessageTextWidth + 2 * kMessageTextSideMargin);
}

TEST(MessageBoxText, UnderscoresAreDrawn) {
  CMessageBoxHost host;
  wxImage grabbed;
  ShowWithDriver([&] { return ShowMessageBox(0, "mapdata_full_package.zip\n__________", 0); },
                 [&] {
                   const auto at = WaitForBoxControl(IDC_MB_OK);
                   ASSERT_TRUE(at);
                   const wxRect text = OnUi([] {
                     CDlgVELORMessageBox* box = OpenBox();
                     Screenshot(box, "message_box_underscores");
                     return box->FindWindow(IDC_MB_TEXT)->GetScreenRect();
                   });
                   // Taken from the screen, not from the control, so underscores that are cut off
                   // count as missing.
                   grabbed = GrabScreen(text);
                   ClickAt(*at);
                 });
  ASSERT_TRUE(grabbed.IsOk());
  // The second line holds only underscores.
  int dark = 0;
  for (int y = 12; y < grabbed.GetHeight(); ++y)
    for (int x = 0; x < grabbed.GetWidth(); ++x) dark += grabbed.GetRed(x, y) < 200;
  EXPECT_GT(dark, 20) << "the underscores are not drawn";
}

TEST(MessageBoxLink, HoverUnderlineIsNotClipped) {
  CMessageBoxHost host;
  wxImage plain, hovered;
  ShowWithDriver([&] { return ShowMessageBox(18, "메모리 최적화", 16); },
                 [&] {
                   const auto yes = WaitForBoxControl(IDC_MB_YES);
                   ASSERT_TRUE(yes);
                   const wxRect link = OnUi([] { return OpenBox()->FindWindow(IDC_MB_LINK)->GetScreenRect(); });
                   plain = GrabScreen(link);
                   MoveTo(wxPoint(link.x + link.width / 2, link.y + link.height / 2));
                   // A second move of one pixel gives the link a motion event while the pointer is
                   // already within it. The loop then waits up to 50 scaled tries of 20 ms for
                   // IsOver, and the pause after it leaves time for the underlined text to reach
                   // the screen.
                   MoveTo(wxPoint(link.x + link.width / 2 + 1, link.y + link.height / 2));
                   for (int i = 0; i < velor::testing::WaitTries(50) && !OnUi([] {
                                     return static_cast<CHyperLink*>(OpenBox()->FindWindow(IDC_MB_LINK))->IsOver();
                                   });
                        ++i)
                     std::this_thread::sleep_for(std::chrono::milliseconds(20));
                   std::this_thread::sleep_for(std::chrono::milliseconds(150));
                   hovered = GrabScreen(link);
                   OnUi([] { Screenshot(OpenBox(), "message_box_link_hovered"); });
                   ClickAt(*yes);
                 });
  ASSERT_TRUE(plain.IsOk() && hovered.IsOk());
  // A row in the lower part that is mostly ink only under the pointer: the
  // underline.
  bool underline = false;
  // Looks at the lower half only. A row counts when over three quarters of it is ink under the
  // pointer and less than half was before, so a row that is merely dense with letters does not
  // pass for the underline.
  for (int y = hovered.GetHeight() / 2; y < hovered.GetHeight(); ++y) {
    int ink = 0, ink_plain = 0;
    for (int x = 0; x < hovered.GetWidth(); ++x) {
      ink += hovered.GetRed(x, y) < 220;
      ink_plain += plain.GetRed(x, y) < 220;
    }
    underline = underline || (ink > hovered.GetWidth() * 3 / 4 && ink_plain < hovered.GetWidth() / 2);
  }
  EXPECT_TRUE(underline);
}

// A link clicked with the pointer whose page cannot be opened (no browser)
// tells the user so in the suite's box, and the box draws every line of it.
TEST(HyperLinkWindow, APageThatCannotBeOpenedIsToldInTheSuitesBox) {
  CMessageBoxHost host;
  // Every open now fails as if no browser existed. The setting outlives this test, so it is taken
  // back below once the driver has finished.
  SetBrowserLauncherForTesting([](const std::string&) { return false; });
  auto* frame = new wxFrame(nullptr, wxID_ANY, "link", wxPoint(60, 60), wxSize(300, 80), wxBORDER_NONE);
  auto* link = new CHyperLink;
  link->Create(frame, 1087, "[FAQ: 자세한 업그레이드 방법 바로 가기]", wxRect(20, 20, 10, 10));
  link->SetLinkTarget("https://example.test/faq");
  frame->Show();
  ASSERT_TRUE(PumpUntil([&] { return frame->IsShownOnScreen(); }));
  const wxRect at = link->GetScreenRect();
  std::string shown;
  wxImage text;
  std::atomic<bool> done{false};
  // Nothing here opens the box itself: the click on the link does, so the first function merely
  // keeps events running until the driver says it is done or 60 seconds pass. `done` is set even
  // when no box came up, so that the failure shows in the checks and not as a long wait.
  ShowWithDriver(
      [&] { return PumpUntil([&] { return done.load(); }, 60000) ? 0 : -1; },
      [&] {
        ClickAt(wxPoint(at.x + at.width / 2, at.y + at.height / 2));
        const auto ok = WaitForBoxControl(IDC_MB_OK);
        if (ok) {
          OnUi([&] {
            CDlgVELORMessageBox* box = OpenBox();
            box->Update();
            shown = box->text();
            text = GrabScreen(box->FindWindow(IDC_MB_TEXT)->GetScreenRect());
            Screenshot(box, "link_failure_box");
          });
          ClickAt(*ok);
        }
        done = true;
      });
  SetBrowserLauncherForTesting(nullptr);
  frame->Destroy();
  EXPECT_EQ(shown, OpenErrorText(kNoBrowser));
  ASSERT_TRUE(text.IsOk()) << "no box";
  // Each of the text's lines has ink on the screen: runs of inked pixel rows,
  // a gap of a row or two (above a descender) counting as within a line.
  int rows = 0;
  // Starts at 3 so that ink in the very first row already counts as a line. After that a line
  // begins only past three or more blank rows: ink, two blank rows and ink again is still one
  // line.
  int blank = 3;
  for (int y = 0; y < text.GetHeight(); ++y) {
    bool ink = false;
    for (int x = 0; x < text.GetWidth() && !ink; ++x)
      ink = text.GetRed(x, y) + text.GetGreen(x, y) + text.GetBlue(x, y) < 3 * 170;
    if (ink && blank >= 3) ++rows;
    blank = ink ? 0 : blank + 1;
  }
  EXPECT_EQ(rows, 3) << "the heading and the two lines of the reason";
}

TEST(HoverButtonOwner, PicturesByNameSizeAndTheOwnersState) {
  auto* frame = new wxFrame(nullptr, wxID_ANY, "b", wxPoint(90, 90), wxSize(200, 80), wxBORDER_NONE);
  auto* b = new CHoverButton;
  // Pictures can be loaded before the window exists, and a number is taken with or without the
  // leading #. Create then sizes the button to the first picture; the later load by id resizes the
  // existing window.
  EXPECT_EQ(b->LoadBitmaps("#135", "136", "137", nullptr), 1);
  ASSERT_TRUE(b->Create(frame, 1046, "확인"));
  EXPECT_EQ(b->GetSize(), wxSize(80, 30)) << "sized to its first picture";
  // One name that cannot be found makes the whole call report 0, although the other is good.
  EXPECT_EQ(b->LoadBitmaps("135", "no such"), 0);
  EXPECT_EQ(b->LoadBitmapIds(IDB_INSTALL_NORMAL, IDB_INSTALL_PRESSED, IDB_INSTALL_HOVER, IDB_INSTALL_DISABLED), 1);
  EXPECT_EQ(b->GetSize(), LoadSkinBitmap(IDB_INSTALL_NORMAL).GetSize());
  frame->Show();
  // The button's pixels once they show something other than `before` (the
  // first time: once painted at all).
  const auto shown_unlike = [&](const wxImage& before) {
    wxImage shot;
    EXPECT_TRUE(PumpUntilScreen(b->GetScreenRect(), [&](const wxImage& img) {
      shot = img;
      return before.IsOk() ? !SameImage(img, before) : Varied(img);
    })) << "the button painted its new state";
    return shot;
  };
  // The owner's numbers 2, 3 and 0 stand for pressed, disabled and normal. 3 also disables the
  // window itself and 0 enables it again. Each grab is the baseline of the next wait, so an old
  // picture still on the screen is not taken for the new state.
  b->SetState(2);
  EXPECT_EQ(b->state(), HoverStateMachine::kPressed);
  const wxImage selected = shown_unlike(wxImage());
  b->SetState(3);
  EXPECT_EQ(b->state(), HoverStateMachine::kDisabled);
  EXPECT_FALSE(b->IsEnabled());
  const wxImage disabled = shown_unlike(selected);
  b->SetState(0);
  EXPECT_TRUE(b->IsEnabled());
  EXPECT_EQ(b->state(), HoverStateMachine::kNormal);
  const wxImage normal = shown_unlike(disabled);
  // The waits compared only neighbouring states, so pressed and normal have not yet been set
  // against each other.
  EXPECT_FALSE(SameImage(selected, normal));
  frame->Destroy();
}

}  // namespace
}  // namespace velor::ui
