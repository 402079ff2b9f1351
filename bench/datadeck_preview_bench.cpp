// Datadeck's preview fill against a bare decode-and-scale loop: 500 JPEGs
// (640 x 480) in a temporary folder; the file list's preview fill (worker,
// rows posted to the window thread, thumbnails added, the wait notice up and
// closed) versus wxImage LoadFile + Rescale(100, 100) on one thread. Medians
// of 5 rounds each, side by side in one run. Needs an X display:
//   xvfb-run -a build/bench/datadeck_preview_bench [count]
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/image.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "datamanager/ui/PcPanes.h"

namespace {

namespace fs = std::filesystem;
using velor::bench::Median;
using velor::bench::Now;

class BenchApp : public wxApp {
 public:
  bool OnInit() override {
    wxInitAllImageHandlers();
    wxSetAssertHandler(nullptr);  // a failed check must not wait for a click
    const int count = argc > 1 ? std::atoi(argv[1].utf8_string().c_str()) : 500;
    const fs::path dir = fs::temp_directory_path() / ("datadeck-preview-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    wxImage img(640, 480);
    for (int y = 0; y < 480; ++y)
      for (int x = 0; x < 640; ++x) img.SetRGB(x, y, x % 256, y % 256, (x * y) % 256);
    for (int i = 0; i < count; ++i) {
      img.SetRGB(i % 640, 0, 255, 255, 255);  // each file its own bytes
      img.SaveFile(wxString::FromUTF8((dir / ("p" + std::to_string(i) + ".jpg")).string()), wxBITMAP_TYPE_JPEG);
    }

    velor::datadeck::CVELOR_FileManager fm(nullptr);
    velor::datadeck::PaneContext ctx;
    ctx.fm = &fm;
    auto* frame = new wxFrame(nullptr, wxID_ANY, "bench", wxDefaultPosition, wxSize(800, 600));
    auto* list = new velor::datadeck::CQuen_ListCtrl(frame, 80002 & 0xFFFF, 2, &ctx);
    frame->Show();
    list->SetViewMode(1);
    velor::datadeck::PcFolderFill fill;
    fill.path = dir.string();
    fill.folder = fm.shell().PidlFromPath(fill.path).value_or(velor::datadeck::ItemIdList{});

    std::vector<double> fills, bare;
    for (int round = 0; round < 5; ++round) {
      double t0 = Now();
      list->ShowFolder(fill);
      fills.push_back(Now() - t0);
      if (list->GetItemCount() != count) std::fprintf(stderr, "fill gave %d rows\n", list->GetItemCount());
      t0 = Now();
      long sum = 0;
      for (const auto& e : fs::directory_iterator(dir)) {
        wxImage one;
        if (one.LoadFile(wxString::FromUTF8(e.path().string()))) {
          one.Rescale(100, 100, wxIMAGE_QUALITY_BILINEAR);
          sum += one.GetData()[0];
        }
      }
      bare.push_back(Now() - t0);
      if (sum < 0) std::puts("");
    }
    const double f = Median(fills), b = Median(bare);
    std::printf("%d JPEGs 640x480: preview fill median %.3f s, bare decode-and-scale median %.3f s, ratio %.2f\n",
                count, f, b, f / b);
    frame->Destroy();
    fs::remove_all(dir);
    return false;  // done: no main loop
  }
};

}  // namespace

// The macro defines wxGetApp(), which nothing here calls.
#ifdef __clang__
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wunused-function"
#endif
wxIMPLEMENT_APP_NO_MAIN(BenchApp);
#ifdef __clang__
#pragma clang diagnostic pop
#endif

int main(int argc, char** argv) { return wxEntry(argc, argv); }
