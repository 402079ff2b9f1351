// The suite box with a long text: how long the window's thread takes to lay
// the box out and paint it, for texts of 500 to 200,000 characters of three
// shapes (one word, words of six characters, lines of sixty), against the
// 500-character text a box usually shows. The box keeps the text whole, as
// the launcher's does; medians of 5 rounds, wall and the thread's CPU time.
// Needs an X display:
//   tests/support/with_display.sh build/bin/velor-box-layout-bench
#include <wx/app.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "common/ui/VelorMessageBox.h"

namespace {

using velor::bench::Median;
using velor::bench::Now;
using velor::bench::CpuNow;

// The kit's geometry, the text kept whole (a program's rule keeps it so).
velor::ui::MessageBoxLayout WholeText(int kind, int picture, const std::string& text,
                                      const velor::ui::LineWidth& line_width) {
  int widest = 0;
  for (size_t from = 0; from <= text.size();) {
    const size_t lf = text.find('\n', from);
    widest = std::max(widest, line_width(text.substr(from, lf == std::string::npos ? lf : lf - from)));
    if (lf == std::string::npos) break;
    from = lf + 1;
  }
  return velor::ui::LayoutMessageBox(kind, picture, velor::ui::MessageTextHeight(text), widest);
}

std::string Text(size_t chars, size_t word, size_t line) {
  const char* const syllables[] = {"서", "버", "안", "내", "문", "입", "니", "다"};
  std::string s;
  for (size_t i = 0; i < chars; ++i) {
    if (line && i && i % line == 0) s += '\n';
    else if (word && i && i % word == 0) s += ' ';
    else s += syllables[i % 8];
  }
  return s;
}

class BenchApp : public wxApp {
 public:
  bool OnInit() override {
    wxSetAssertHandler(nullptr);  // a failed check must not wait for a click
    velor::ui::SetMessageBoxLayoutRule(&WholeText);
    const struct {
      const char* name;
      size_t word, line;
    } shapes[] = {{"one word", 0, 0}, {"words of 6", 6, 0}, {"lines of 60", 0, 60}};
    std::printf("%-12s %9s %12s %12s\n", "shape", "chars", "wall ms", "cpu ms");
    for (const auto& shape : shapes)
      for (const size_t chars : {size_t{500}, size_t{10000}, size_t{40000}, size_t{200000}}) {
        const std::string text = Text(chars, shape.word, shape.line);
        std::vector<double> wall, cpu;
        for (int round = 0; round < 5; ++round) {
          const double t0 = Now(), c0 = CpuNow();
          {
            velor::ui::CDlgVELORMessageBox box(text, 0, 0, nullptr);
            box.Show();
            box.Update();  // the paint, the text's rows drawn
          }
          wall.push_back(Now() - t0);
          cpu.push_back(CpuNow() - c0);
        }
        std::printf("%-12s %9zu %12.1f %12.1f\n", shape.name, chars, 1000 * Median(wall), 1000 * Median(cpu));
      }
    return false;  // done: no main loop
  }
};

}  // namespace

int main(int argc, char** argv) {
  wxApp::SetInstance(new BenchApp);
  return wxEntry(argc, argv);
}
