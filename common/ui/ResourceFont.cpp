#include "common/ui/ResourceFont.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <glib-object.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>

#include <wx/fontenum.h>
#include <wx/thread.h>

#include "common/platform/text.h"

namespace velor::ui {
namespace {

constexpr uint64_t kMaxFontBytes = 64u << 20;

std::mutex g_font_mu;
std::filesystem::path g_font_path_override;
bool g_private_font_added = false;

constexpr const char* kEmbeddedFontFile = "/usr/share/fonts/truetype/nanum/NanumGothic.ttf";

// The names of a font file (an empty file is none). The file is mapped, not
// read: the names are a few pages of a file of megabytes, and a window's first
// picture waits for them.
bool ReadFontNames(const std::filesystem::path& path, CFontNameReader& reader) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  const bool usable = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
                      static_cast<uint64_t>(st.st_size) <= kMaxFontBytes;
  const auto size = usable ? static_cast<size_t>(st.st_size) : 0;
  void* map = usable ? ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
  ::close(fd);
  if (map == MAP_FAILED) return false;
  reader.OpenMemory(static_cast<const uint8_t*>(map), size);
  ::munmap(map, size);
  return true;
}

// Adds the face to the process's one font configuration, fontconfig's
// default, which the toolkit's text (pango) uses. wx's AddPrivateFont makes a
// second configuration for it instead: the whole of /etc/fonts read and the
// font folders listed again on the window's thread, while pango still reads
// the default one on a thread of its own, which the first text measured then
// waits for; two reads before the first paint, where one is needed.
bool AddFaceForProcess(const std::filesystem::path& path) {
  if (!FcInit()) return false;
  if (!FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8*>(path.c_str()))) return false;
  // A font map made before has cached the configuration's fonts: told they
  // changed, it reads them again. Pango is the toolkit's, loaded with it;
  // its names are looked up so that the kit needs none of its headers.
  using GetDefault = void* (*)();
  using TypeOf = GType (*)();
  using Changed = void (*)(void*);
  const auto get_default = reinterpret_cast<GetDefault>(::dlsym(RTLD_DEFAULT, "pango_cairo_font_map_get_default"));
  const auto fc_type = reinterpret_cast<TypeOf>(::dlsym(RTLD_DEFAULT, "pango_fc_font_map_get_type"));
  const auto changed = reinterpret_cast<Changed>(::dlsym(RTLD_DEFAULT, "pango_fc_font_map_config_changed"));
  if (get_default && fc_type && changed) {
    void* map = get_default();
    if (map && g_type_check_instance_is_a(static_cast<GTypeInstance*>(map), fc_type())) changed(map);
  }
  // The face names wx offers are listed again with the new face.
  wxFontEnumerator::InvalidateCache();
  return true;
}

}  // namespace

std::filesystem::path EmbeddedFontPath() {
  std::lock_guard lock(g_font_mu);
  return g_font_path_override.empty() ? std::filesystem::path(kEmbeddedFontFile) : g_font_path_override;
}

void SetEmbeddedFontPathForTesting(std::filesystem::path path) {
  std::lock_guard lock(g_font_mu);
  g_font_path_override = std::move(path);
}

wxString MapFaceName(const std::string& face) {
  static const char* const kEmbedded[] = {"나눔고딕", "나눔고딕 Regular", "돋움", "굴림", "NanumGothic", ""};
  for (const char* f : kEmbedded)
    if (face == f) return "NanumGothic";
  return wxString::FromUTF8(face);
}

int32_t PointsToHeight(int points) {
  return -static_cast<int32_t>(std::lround(points * 96.0 / 72.0));
}

namespace {

wxFont BuildFont(const LogFont& lf, const wxString& face) {
  const wxFontStyle style = lf.lfItalic ? wxFONTSTYLE_ITALIC : wxFONTSTYLE_NORMAL;
  wxFont font;
  if (lf.lfHeight > 0) {
    // A pixel size in wx is the height of a line, as the cell height is.
    font = wxFont(wxSize(0, lf.lfHeight), wxFONTFAMILY_SWISS, style, wxFONTWEIGHT_NORMAL, lf.lfUnderline != 0, face);
  } else {
    // The character height in pixels at 96 dots per inch, as points.
    const int px = lf.lfHeight == 0 ? 12 : -lf.lfHeight;
    font = wxFont(wxFontInfo(px * 72.0 / 96.0).Family(wxFONTFAMILY_SWISS).Style(style).Underlined(lf.lfUnderline != 0)
                      .FaceName(face));
  }
  const int weight = lf.lfWeight == 0 ? 400 : std::clamp(lf.lfWeight, 1, 1000);
  font.SetNumericWeight(weight);
  font.SetStrikethrough(lf.lfStrikeOut != 0);
  return font;
}

}  // namespace

wxFont MakeFont(const LogFont& lf) {
  const wxString face = MapFaceName(lf.lfFaceName);
  // A cell height is found by trying point sizes until a line is that tall,
  // each try a font made and measured: a window's many labels of a few sizes
  // asked for the same search again and again before its first paint. A
  // font is shared between its copies (a change to one copies it first); the
  // fonts are the window thread's, so only it keeps them.
  if (!wxIsMainThread()) return BuildFont(lf, face);
  // Kept to the end: wx may be cleaned up before the statics go.
  static auto* made = new std::map<std::string, wxFont>;
  const std::string key = std::to_string(lf.lfHeight) + '/' + std::to_string(lf.lfWeight) + '/' +
                          std::to_string(lf.lfItalic) + std::to_string(lf.lfUnderline) +
                          std::to_string(lf.lfStrikeOut) + '/' + face.utf8_string();
  auto it = made->find(key);
  if (it == made->end()) it = made->emplace(key, BuildFont(lf, face)).first;
  return it->second;
}

void CResourceFont::LoadFromResource() {
  static std::map<std::filesystem::path, std::unique_ptr<CFontNameReader>> cache;
  const std::filesystem::path path = EmbeddedFontPath();
  std::lock_guard lock(g_font_mu);
  auto it = cache.find(path);
  if (it == cache.end()) {
    auto reader = std::make_unique<CFontNameReader>();
    if (!ReadFontNames(path, *reader)) return;
    if (!g_private_font_added) g_private_font_added = AddFaceForProcess(path);
    it = cache.emplace(path, std::move(reader)).first;
  }
  handle_ = g_private_font_added ? 1 : 0;
  names_ = it->second.get();
}

void CResourceFont::Release() {
  handle_ = 0;
  names_ = nullptr;
}

void CAutoFont::CreateFont() { static_cast<wxFont&>(*this) = MakeFont(lf); }

void CAutoFont::SetFaceName(const std::string& face) {
  lf.lfFaceName = text::CutUtf16(face, 32);
  CreateFont();
}

int32_t CAutoFont::SetWeight(int32_t weight) {
  const int32_t previous = lf.lfWeight;
  lf.lfWeight = weight;
  CreateFont();
  return previous;
}

void CAutoFont::SetHeight(int32_t height) {
  lf.lfHeight = height;
  CreateFont();
}

std::string CAutoFont::ToString() const {
  return text::Format("%i,%i,%i,%i,%i,%i,%i,%i,%i,%i,%i,%i,%i,%s,%u", lf.lfHeight, lf.lfWidth,
                      lf.lfEscapement, lf.lfOrientation, lf.lfWeight, lf.lfItalic, lf.lfUnderline,
                      lf.lfStrikeOut, lf.lfCharSet, lf.lfOutPrecision, lf.lfClipPrecision, lf.lfQuality,
                      lf.lfPitchAndFamily, lf.lfFaceName.c_str(), colour);
}

void SetUpSkinnedFont(CResourceFont& resource, CAutoFont& font) {
  resource.LoadFromResource();
  font.lf.lfFaceName = text::CutUtf16(resource.GetFamilyName(), 32);
  font.lf.lfWeight = 400;
  font.CreateFont();
}

}  // namespace velor::ui
