/*
 * Runs the hover button's state machine without a window, through a table of mouse and paint
 * events. Feed plays the window's part: it passes the current capture into Move and Up, applies
 * the capture and release the machine asks for, and counts clicks. The final state, the click
 * count and the capture left over are then compared with the table.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ui/HoverButton.h"

namespace velor::ui {
namespace {

using S = HoverStateMachine::State;

// One mouse event as the window sees it.
struct Ev {
  enum Kind { kMove, kLeave, kDown, kUp, kPaintEnabled, kPaintDisabled } kind;
  bool inside = true;
};

struct HoverCase {
  const char* name;
  std::vector<Ev> events;
  S final_state;
  int clicks;
  bool holds_capture = false;  // the button is still down
};

// Feeds the events, keeping the capture as the window would.
void Feed(const HoverCase& c) {
  HoverStateMachine m;
  bool capture = false;
  int clicks = 0;
  for (const Ev& e : c.events) {
    // Paint events assign nothing here, so they leave capture and clicks alone only as long as a
    // new Effect starts with its flags false.
    HoverStateMachine::Effect fx;
    switch (e.kind) {
      case Ev::kMove: fx = m.Move(e.inside, capture); break;
      case Ev::kLeave: fx = m.Leave(); break;
      case Ev::kDown: fx = m.Down(e.inside); break;
      case Ev::kUp: fx = m.Up(e.inside, capture); break;
      case Ev::kPaintEnabled: m.Paint(true); break;
      case Ev::kPaintDisabled: m.Paint(false); break;
    }
    if (fx.capture) capture = true;
    if (fx.release) capture = false;
    clicks += fx.click ? 1 : 0;
  }
  EXPECT_EQ(m.state(), c.final_state) << c.name;
  EXPECT_EQ(clicks, c.clicks) << c.name;
  EXPECT_EQ(capture, c.holds_capture) << c.name;
}

TEST(HoverStateMachine, MouseEventTable) {
  const Ev in_move{Ev::kMove, true}, out_move{Ev::kMove, false}, leave{Ev::kLeave};
  const Ev down{Ev::kDown, true}, up_in{Ev::kUp, true}, up_out{Ev::kUp, false};
  // Cases ending between press and release expect the capture still held. Leaving and coming back
  // goes hover, pressed, normal, hover, and the release inside then counts one click: what matters
  // is where the button is released, not the path.
  const HoverCase cases[] = {
      {"enter hovers", {in_move}, S::kHover, 0},
      {"enter then leave", {in_move, leave}, S::kNormal, 0},
      {"press shows pressed", {in_move, down}, S::kPressed, 0, true},
      {"click", {in_move, down, up_in}, S::kHover, 1},
      {"pressed then moved inside shows hover", {in_move, down, in_move}, S::kHover, 0, true},
      {"pressed then moved outside shows normal", {in_move, down, out_move}, S::kNormal, 0, true},
      {"press inside, release outside: no click", {in_move, down, out_move, up_out}, S::kNormal, 0},
      {"out and back in before release still clicks", {in_move, down, out_move, in_move, up_in}, S::kHover, 1},
      {"leave while pressed keeps pressed", {in_move, down, leave}, S::kPressed, 0, true},
      {"disabled paint", {in_move, Ev{Ev::kPaintDisabled}}, S::kDisabled, 0},
      {"enabled again looks normal", {Ev{Ev::kPaintDisabled}, Ev{Ev::kPaintEnabled}}, S::kNormal, 0},
      {"two clicks", {in_move, down, up_in, down, up_in}, S::kHover, 2},
  };
  for (const HoverCase& c : cases) Feed(c);
}

}  // namespace
}  // namespace velor::ui
