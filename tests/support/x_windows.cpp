#include "tests/support/x_windows.h"

#include <poll.h>
#include <signal.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/png_file.h"
#include "tests/support/wait_scale.h"

namespace velor::testing {

namespace {

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;
template <typename T>
Reply<T> OwnReply(T* reply) {
  return Reply<T>(reply, &std::free);
}

// One connection for the process, made at first use with the DISPLAY of the
// time; every request's error comes back with its reply, so a window that
// went away between two requests is only a missing reply.
struct TestDisplay {
  std::mutex lock;
  xcb_connection_t* conn = nullptr;
  xcb_screen_t* screen = nullptr;
  xcb_atom_t net_wm_name = XCB_ATOM_NONE, utf8_string = XCB_ATOM_NONE, net_wm_pid = XCB_ATOM_NONE;
  bool xtest = false;  // the server fakes input for its clients
};

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
  auto reply = OwnReply(xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr));
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// The display, locked, or nullptr when there is none.
TestDisplay* Open(std::unique_lock<std::mutex>& held) {
  static TestDisplay display;
  held = std::unique_lock<std::mutex>(display.lock);
  if (display.conn && !xcb_connection_has_error(display.conn)) return &display;
  if (display.conn) xcb_disconnect(display.conn);
  display.conn = nullptr;
  int screen_number = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screen_number);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return nullptr;
  }
  auto roots = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screen_number && roots.rem; ++i) xcb_screen_next(&roots);
  if (!roots.rem) {
    xcb_disconnect(c);
    return nullptr;
  }
  display.conn = c;
  display.screen = roots.data;
  display.net_wm_name = Atom(c, "_NET_WM_NAME");
  display.utf8_string = Atom(c, "UTF8_STRING");
  display.net_wm_pid = Atom(c, "_NET_WM_PID");
  const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(c, &xcb_test_id);
  display.xtest = xtest && xtest->present;
  return &display;
}

std::string Latin1ToUtf8(const char* text, int length) {
  std::string out;
  for (int i = 0; i < length; ++i) {
    const auto ch = static_cast<unsigned char>(text[i]);
    if (ch < 0x80) {
      out += static_cast<char>(ch);
    } else {
      out += static_cast<char>(0xC0 | (ch >> 6));
      out += static_cast<char>(0x80 | (ch & 0x3F));
    }
  }
  return out;
}

// A round trip: the server has handled every request sent before it.
bool Synced(xcb_connection_t* c) {
  return OwnReply(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)) != nullptr;
}

// A mapped child of the root window, with what the listings ask of it.
struct Mapped {
  xcb_window_t window;
  bool bypasses_manager;  // override-redirect or input-only
  XWindow place;          // id and geometry; no name
};

// The viewable children of the root window, the top of the stack first
// (the tree lists the bottom first). Every question is sent before the first
// answer is read: one round trip for the whole listing.
std::vector<Mapped> MappedChildren(xcb_connection_t* c, xcb_window_t root) {
  std::vector<Mapped> mapped;
  auto tree = OwnReply(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
  if (!tree) return mapped;
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  const int count = xcb_query_tree_children_length(tree.get());
  std::vector<std::pair<xcb_get_window_attributes_cookie_t, xcb_get_geometry_cookie_t>> asked;
  asked.reserve(count);
  for (int i = 0; i < count; ++i)
    asked.emplace_back(xcb_get_window_attributes(c, children[i]), xcb_get_geometry(c, children[i]));
  for (int i = count - 1; i >= 0; --i) {
    auto state = OwnReply(xcb_get_window_attributes_reply(c, asked[i].first, nullptr));
    auto geometry = OwnReply(xcb_get_geometry_reply(c, asked[i].second, nullptr));
    if (!state || !geometry || state->map_state != XCB_MAP_STATE_VIEWABLE) continue;
    char id[24];
    std::snprintf(id, sizeof id, "0x%x", children[i]);
    mapped.push_back({children[i], state->override_redirect || state->_class == XCB_WINDOW_CLASS_INPUT_ONLY,
                      XWindow{id, {}, geometry->x, geometry->y, geometry->width, geometry->height}});
  }
  return mapped;
}

}  // namespace

namespace {

// A mapped child of the root window with its title (`named` false when it
// has none) and the process id its program gave it (0 when none).
struct Described {
  XWindow window;
  bool named = false;
  uint32_t pid = 0;
};

// Every question is sent before the first answer is read: one round trip.
std::vector<Described> Describe(TestDisplay* d, const std::vector<Mapped>& mapped) {
  xcb_connection_t* c = d->conn;
  struct Asked {
    xcb_get_property_cookie_t utf8_name, name, pid;
  };
  std::vector<Asked> asked;
  asked.reserve(mapped.size());
  for (const Mapped& m : mapped)
    asked.push_back({xcb_get_property(c, 0, m.window, d->net_wm_name, d->utf8_string, 0, 4096),
                     xcb_get_property(c, 0, m.window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096),
                     xcb_get_property(c, 0, m.window, d->net_wm_pid, XCB_ATOM_CARDINAL, 0, 1)});
  std::vector<Described> described;
  described.reserve(mapped.size());
  for (size_t i = 0; i < mapped.size(); ++i) {
    auto utf8_name = OwnReply(xcb_get_property_reply(c, asked[i].utf8_name, nullptr));
    auto name = OwnReply(xcb_get_property_reply(c, asked[i].name, nullptr));
    auto pid = OwnReply(xcb_get_property_reply(c, asked[i].pid, nullptr));
    Described one{mapped[i].place};
    if (utf8_name && utf8_name->type == d->utf8_string) {
      one.window.name.assign(static_cast<const char*>(xcb_get_property_value(utf8_name.get())),
                             xcb_get_property_value_length(utf8_name.get()));
      one.named = true;
    } else if (name && name->type != XCB_ATOM_NONE) {
      const auto* text = static_cast<const char*>(xcb_get_property_value(name.get()));
      const int length = xcb_get_property_value_length(name.get());
      one.window.name = name->type == XCB_ATOM_STRING ? Latin1ToUtf8(text, length) : std::string(text, length);
      one.named = true;
    }
    if (pid && pid->type == XCB_ATOM_CARDINAL && pid->format == 32 && xcb_get_property_value_length(pid.get()) == 4)
      one.pid = *static_cast<const uint32_t*>(xcb_get_property_value(pid.get()));
    described.push_back(std::move(one));
  }
  return described;
}

}  // namespace

std::vector<XWindow> MappedTopLevelWindows() {
  std::vector<XWindow> windows;
  std::unique_lock<std::mutex> held;
  TestDisplay* d = Open(held);
  if (!d) return windows;
  for (Described& one : Describe(d, MappedChildren(d->conn, d->screen->root)))
    if (one.named) windows.push_back(std::move(one.window));
  return windows;
}

std::vector<XWindow> ShownWindowsOfProcess(int pid) {
  std::vector<XWindow> windows;
  std::unique_lock<std::mutex> held;
  TestDisplay* d = Open(held);
  if (!d || pid <= 0) return windows;
  for (Described& one : Describe(d, MappedChildren(d->conn, d->screen->root)))
    if (one.pid == static_cast<uint32_t>(pid)) windows.push_back(std::move(one.window));
  std::reverse(windows.begin(), windows.end());
  return windows;
}

std::optional<XWindow> MappedWindowNamed(const std::string& name) {
  for (const XWindow& w : MappedTopLevelWindows())
    if (w.name == name) return w;
  return std::nullopt;
}

std::optional<XWindow> CentredWindowNamed(const std::string& name) {
  const auto window = MappedWindowNamed(name);
  if (!window) return std::nullopt;
  int width = 0, height = 0;
  {
    std::unique_lock<std::mutex> held;
    TestDisplay* d = Open(held);
    if (!d) return std::nullopt;
    width = d->screen->width_in_pixels;
    height = d->screen->height_in_pixels;
  }
  // The free room halved, whichever way the toolkit rounds it.
  const auto centred = [](int at, int size, int screen) { return std::abs(2 * at + size - screen) <= 1; };
  if (!centred(window->x, window->w, width) || !centred(window->y, window->h, height)) return std::nullopt;
  return window;
}

std::optional<XWindow> WindowPlace(const std::string& id) {
  char* end = nullptr;
  const unsigned long number = std::strtoul(id.c_str(), &end, 0);
  if (id.empty() || *end || number == 0 || number > UINT32_MAX) return std::nullopt;
  const auto window = static_cast<xcb_window_t>(number);
  std::unique_lock<std::mutex> held;
  TestDisplay* d = Open(held);
  if (!d) return std::nullopt;
  xcb_connection_t* c = d->conn;
  const auto tree_asked = xcb_query_tree(c, window);
  const auto geometry_asked = xcb_get_geometry(c, window);
  const auto on_root_asked = xcb_translate_coordinates(c, window, d->screen->root, 0, 0);
  auto tree = OwnReply(xcb_query_tree_reply(c, tree_asked, nullptr));
  auto geometry = OwnReply(xcb_get_geometry_reply(c, geometry_asked, nullptr));
  auto on_root = OwnReply(xcb_translate_coordinates_reply(c, on_root_asked, nullptr));
  if (!tree || !geometry || !on_root) return std::nullopt;
  char hex[24];
  std::snprintf(hex, sizeof hex, "0x%x", window);
  // A child of the root stands where its geometry says (its border's outer
  // corner, as xdotool reads it); a framed one where its inside lies.
  if (tree->parent == d->screen->root) return XWindow{hex, {}, geometry->x, geometry->y, geometry->width, geometry->height};
  return XWindow{hex, {}, on_root->dst_x, on_root->dst_y, geometry->width, geometry->height};
}

std::optional<XWindow> TopLevelAt(int x, int y) {
  std::unique_lock<std::mutex> held;
  TestDisplay* d = Open(held);
  if (!d) return std::nullopt;
  for (const Mapped& m : MappedChildren(d->conn, d->screen->root)) {
    const XWindow& w = m.place;
    if (!m.bypasses_manager && x >= w.x && y >= w.y && x < w.x + w.w && y < w.y + w.h) return w;
  }
  return std::nullopt;
}

bool TooltipAt(int x, int y) {
  std::unique_lock<std::mutex> held;
  TestDisplay* d = Open(held);
  if (!d) return false;
  xcb_connection_t* c = d->conn;
  for (const Mapped& m : MappedChildren(c, d->screen->root)) {
    const XWindow& w = m.place;
    if (x < w.x || y < w.y || x >= w.x + w.w || y >= w.y + w.h) continue;
    if (!m.bypasses_manager) return false;
    const xcb_atom_t type = Atom(c, "_NET_WM_WINDOW_TYPE"), tooltip = Atom(c, "_NET_WM_WINDOW_TYPE_TOOLTIP");
    auto reply = OwnReply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, m.window, type, XCB_ATOM_ATOM, 0, 8), nullptr));
    if (!reply || reply->format != 32) return false;
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    const int n = xcb_get_property_value_length(reply.get()) / 4;
    return std::find(atoms, atoms + n, tooltip) != atoms + n;
  }
  return false;
}

std::string ScreenPixels::At(int x, int y) const {
  if (x < 0 || y < 0 || x >= w || y >= h) return {};
  const unsigned char* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
  return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
}

namespace {

// The screen's pixels of a rectangle handed over a band of rows at a time
// (RGB, rows top down): a band's reply is reused memory, where one reply for
// a whole screen (five megabytes) cost a page fault for every page of it.
// `begin` learns the size of the part on the screen first; false when
// nothing of it is there or it cannot be read.
bool GrabRows(int x, int y, int w, int h, const std::function<void(int w, int h)>& begin,
              const std::function<bool(const unsigned char* rgb, int rows)>& take) {
  std::unique_lock<std::mutex> held;
  TestDisplay* d = Open(held);
  if (!d) return false;
  xcb_connection_t* c = d->conn;
  const xcb_screen_t* s = d->screen;
  // What lies off the screen is left out, as a cropped screenshot does.
  const int left = std::max(x, 0), top = std::max(y, 0);
  const int right = std::min(x + w, static_cast<int>(s->width_in_pixels));
  const int bottom = std::min(y + h, static_cast<int>(s->height_in_pixels));
  if (right <= left || bottom <= top) return false;
  // The root's visual tells where each colour lies in a pixel.
  const xcb_visualtype_t* visual = nullptr;
  for (auto depths = xcb_screen_allowed_depths_iterator(s); depths.rem && !visual; xcb_depth_next(&depths))
    for (auto v = xcb_depth_visuals_iterator(depths.data); v.rem; xcb_visualtype_next(&v))
      if (v.data->visual_id == s->root_visual) {
        visual = v.data;
        break;
      }
  const xcb_setup_t* setup = xcb_get_setup(c);
  int bits = 0, pad = 32;
  for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
    if (f.data->depth == s->root_depth) {
      bits = f.data->bits_per_pixel;
      pad = f.data->scanline_pad;
    }
  // Xvfb's and every true-colour desktop's: 32 bits a pixel.
  if (!visual || bits != 32 || visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR) return false;
  const int gw = right - left, gh = bottom - top;
  const size_t stride = ((static_cast<size_t>(gw) * bits + pad - 1) / pad) * pad / 8;
  const bool lsb_first = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
  const auto channel = [](uint32_t pixel, uint32_t mask) -> unsigned char {
    if (!mask) return 0;
    const int shift = __builtin_ctz(mask);
    const uint32_t max = mask >> shift;
    return static_cast<unsigned char>(((pixel & mask) >> shift) * 255 / max);
  };
  // A band of about 64 KiB of the server's pixels.
  const int band = std::max(1, static_cast<int>(65536 / stride));
  std::vector<unsigned char> rgb(static_cast<size_t>(gw) * 3 * std::min(band, gh));
  // The bands are one picture: no other client draws between them.
  const bool banded = gh > band;
  if (banded) xcb_grab_server(c);
  struct Ungrab {
    xcb_connection_t* c;
    bool on;
    ~Ungrab() {
      if (!on) return;
      xcb_ungrab_server(c);
      xcb_flush(c);
    }
  } ungrab{c, banded};
  bool begun = false;
  for (int row0 = 0; row0 < gh; row0 += band) {
    const int rows = std::min(band, gh - row0);
    auto image = OwnReply(xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, s->root, left, top + row0, gw, rows, ~0u), nullptr));
    if (!image || static_cast<size_t>(xcb_get_image_data_length(image.get())) < stride * rows) return false;
    const unsigned char* data = xcb_get_image_data(image.get());
    unsigned char* to = rgb.data();
    for (int row = 0; row < rows; ++row) {
      const unsigned char* p = data + row * stride;
      for (int col = 0; col < gw; ++col, p += 4) {
        const uint32_t pixel = lsb_first ? p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24
                                         : static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
        *to++ = channel(pixel, visual->red_mask);
        *to++ = channel(pixel, visual->green_mask);
        *to++ = channel(pixel, visual->blue_mask);
      }
    }
    if (!begun) begin(gw, gh);
    begun = true;
    if (!take(rgb.data(), rows)) return false;
  }
  return true;
}

}  // namespace

std::optional<ScreenPixels> GrabScreen(int x, int y, int w, int h) {
  ScreenPixels out;
  unsigned char* to = nullptr;
  const bool grabbed = GrabRows(
      x, y, w, h,
      [&](int gw, int gh) {
        out.w = gw;
        out.h = gh;
        out.rgb.resize(static_cast<size_t>(gw) * gh * 3);
        to = out.rgb.data();
      },
      [&](const unsigned char* rgb, int rows) {
        const size_t bytes = static_cast<size_t>(out.w) * 3 * rows;
        std::copy(rgb, rgb + bytes, to);
        to += bytes;
        return true;
      });
  if (!grabbed) return std::nullopt;
  return out;
}

bool SaveScreenPng(const std::string& path, int x, int y, int w, int h) {
  std::optional<PngFileWriter> png;
  const bool grabbed = GrabRows(
      x, y, w, h, [&](int gw, int gh) { png.emplace(path, gw, gh); },
      [&](const unsigned char* rgb, int rows) {
        for (int row = 0; row < rows; ++row)
          if (!png->AddRow(rgb + static_cast<size_t>(png->width()) * 3 * row)) return false;
        return true;
      });
  return grabbed && png && png->Finish();
}

bool SaveScreenPng(const std::string& path) {
  int width = 0, height = 0;
  {
    std::unique_lock<std::mutex> held;
    TestDisplay* d = Open(held);
    if (!d) return false;
    width = d->screen->width_in_pixels;
    height = d->screen->height_in_pixels;
  }
  return SaveScreenPng(path, 0, 0, width, height);
}

bool SaveWindowPng(const std::string& path, const std::string& id) {
  const auto place = WindowPlace(id);
  return place && SaveScreenPng(path, place->x, place->y, place->w, place->h);
}

bool PointerHeld() {
  std::unique_lock<std::mutex> held;
  TestDisplay* d = Open(held);
  if (!d) return false;
  xcb_connection_t* c = d->conn;
  // Another client's active grab makes ours fail: only so can a client tell.
  auto grab = OwnReply(xcb_grab_pointer_reply(
      c,
      xcb_grab_pointer(c, 0, d->screen->root, 0, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE,
                       XCB_CURRENT_TIME),
      nullptr));
  if (!grab) return false;
  if (grab->status == XCB_GRAB_STATUS_SUCCESS) {
    xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
    Synced(c);
  }
  return grab->status == XCB_GRAB_STATUS_ALREADY_GRABBED;
}

namespace {

// One faked event, checked: the check is a round trip, so the server has
// handled the event (and sent what it brings about to the windows) when the
// call returns, as its queue of input runs before the next request.
bool FakeInput(uint8_t type, uint8_t detail, int x, int y) {
  std::unique_lock<std::mutex> held;
  TestDisplay* d = Open(held);
  if (!d || !d->xtest) return false;
  xcb_connection_t* c = d->conn;
  const xcb_window_t root = type == XCB_MOTION_NOTIFY ? d->screen->root : XCB_NONE;
  const auto checked = xcb_test_fake_input_checked(c, type, detail, XCB_CURRENT_TIME, root, static_cast<int16_t>(x),
                                                   static_cast<int16_t>(y), 0);
  if (xcb_generic_error_t* error = xcb_request_check(c, checked)) {
    std::free(error);
    return false;
  }
  return !xcb_connection_has_error(c);
}

}  // namespace

bool PointerMoveTo(int x, int y) { return FakeInput(XCB_MOTION_NOTIFY, 0, x, y); }

bool PointerButton(int button, bool press) {
  if (button < 1 || button > 255) return false;
  return FakeInput(press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, static_cast<uint8_t>(button), 0, 0);
}

bool PointerClick(int button) { return PointerButton(button, true) && PointerButton(button, false); }

namespace {

// Whether the process is stopped, by its state in /proc.
bool ProcessStopped(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t name_end = stat.rfind(')');  // the name may hold anything, ')' too
  return name_end != std::string::npos && name_end + 2 < stat.size() &&
         (stat[name_end + 2] == 'T' || stat[name_end + 2] == 't');
}

// Whether the server answers a round trip within the time; a late answer is
// dropped when it comes.
bool ServerAnswersWithin(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> held;
  TestDisplay* d = Open(held);
  if (!d) return false;
  xcb_connection_t* c = d->conn;
  const xcb_get_input_focus_cookie_t cookie = xcb_get_input_focus(c);
  if (xcb_flush(c) <= 0) return false;
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    if (xcb_poll_for_reply(c, cookie.sequence, &reply, &error)) {
      std::free(reply);
      std::free(error);
      return !xcb_connection_has_error(c);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || xcb_connection_has_error(c)) break;
    pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(left.count()));
  }
  xcb_discard_reply(c, cookie.sequence);
  return false;
}

}  // namespace

bool StopOutsideServerGrab(int pid) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (::kill(pid, SIGSTOP) != 0) return false;
    bool stopped = false;
    for (int i = 0; i < WaitTries(5000) && !(stopped = ProcessStopped(pid)); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Stopped, it takes no grab; one it held shows as a server that answers
    // no one. A grab it asked for just before it stopped may still wait in
    // its connection when the server first answers: the server reads a
    // client's requests in turns, and takes the grab at that request's turn.
    // Several answers in a row, a moment apart, leave it the turns to come.
    bool answers = stopped;
    for (int round = 0; answers && round < 3; ++round) {
      if (round > 0) std::this_thread::sleep_for(WaitCeiling(std::chrono::milliseconds(10)));
      answers = ServerAnswersWithin(WaitCeiling(std::chrono::milliseconds(500)));
    }
    if (answers) return true;
    if (::kill(pid, SIGCONT) != 0) return false;
    // Going on, it lets the grab go: the server answers again.
    ServerAnswersWithin(WaitCeiling(std::chrono::milliseconds(5000)));
  }
  return false;
}

bool DisplayHasExtension(const std::string& name) {
  std::unique_lock<std::mutex> held;
  TestDisplay* d = Open(held);
  if (!d) return false;
  auto reply = OwnReply(xcb_query_extension_reply(
      d->conn, xcb_query_extension(d->conn, static_cast<uint16_t>(name.size()), name.c_str()), nullptr));
  return reply && reply->present;
}

bool AnnounceWorkArea(int x, int y, int w, int h) {
  std::unique_lock<std::mutex> held;
  TestDisplay* d = Open(held);
  if (!d) return false;
  xcb_connection_t* c = d->conn;
  const xcb_window_t root = d->screen->root;
  const xcb_atom_t check = Atom(c, "_NET_SUPPORTING_WM_CHECK"), supported = Atom(c, "_NET_SUPPORTED"),
                   workarea = Atom(c, "_NET_WORKAREA"), desktops = Atom(c, "_NET_NUMBER_OF_DESKTOPS"),
                   current = Atom(c, "_NET_CURRENT_DESKTOP");
  const auto set = [&](xcb_atom_t property, xcb_atom_t type, const std::vector<uint32_t>& values) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, property, type, 32, static_cast<uint32_t>(values.size()),
                        values.data());
  };
  set(check, XCB_ATOM_WINDOW, {root});
  set(supported, XCB_ATOM_ATOM, {workarea, desktops, current});
  set(desktops, XCB_ATOM_CARDINAL, {1});
  set(current, XCB_ATOM_CARDINAL, {0});
  set(workarea, XCB_ATOM_CARDINAL,
      {static_cast<uint32_t>(x), static_cast<uint32_t>(y), static_cast<uint32_t>(w), static_cast<uint32_t>(h)});
  return Synced(c);
}

}  // namespace velor::testing
