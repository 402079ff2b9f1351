// The suite's Korean face and the font objects of the skinned windows.
//
// CResourceFont adds the embedded face (NanumGothic) for this process and
// reads its names from the font's name table; CAutoFont keeps a LOGFONT-like
// record so that a window changes one field and creates its font again.
// Every skinned window owns one of each and calls SetUpSkinnedFont when it is
// created. The faces "나눔고딕", "나눔고딕 Regular", "돋움" and "굴림" name the
// embedded face.
#pragma once

#include <wx/font.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "common/ui/FontNameReader.h"

namespace velor::ui {

// The font file that stands for the program's embedded font resource.
std::filesystem::path EmbeddedFontPath();
void SetEmbeddedFontPathForTesting(std::filesystem::path path);  // empty: default

// The face the system knows for a face name the windows ask for ("나눔고딕", "돋움", "굴림").
wxString MapFaceName(const std::string& face);

struct LogFont {
  int32_t lfHeight = -12;  // < 0: character height in pixels; > 0: cell height
  int32_t lfWidth = 0;
  int32_t lfEscapement = 0;
  int32_t lfOrientation = 0;
  int32_t lfWeight = 400;
  uint8_t lfItalic = 0;
  uint8_t lfUnderline = 0;
  uint8_t lfStrikeOut = 0;
  uint8_t lfCharSet = 0;
  uint8_t lfOutPrecision = 0;
  uint8_t lfClipPrecision = 0;
  uint8_t lfQuality = 2;          // PROOF_QUALITY
  uint8_t lfPitchAndFamily = 18;  // VARIABLE_PITCH | FF_SWISS
  std::string lfFaceName = "나눔고딕 Regular";  // at most 31 UTF-16 units
};

// A wx font for the record; a positive height is the cell height (ascent and
// descent), as Windows reads it, a negative one the character height.
wxFont MakeFont(const LogFont& lf);
// Height for 9 points and the like: -MulDiv(points, 96, 72).
int32_t PointsToHeight(int points);

class CResourceFont {
 public:
  CResourceFont() = default;
  ~CResourceFont() { Release(); }
  CResourceFont(const CResourceFont&) = delete;
  CResourceFont& operator=(const CResourceFont&) = delete;

  // Adds the embedded face (once per process; wx cannot remove it again) and
  // reads its names (the file is read once per process, every holder shares
  // the names). A missing file leaves the holder as it was.
  void LoadFromResource();
  void Release();
  std::string GetFamilyName() const { return names_ ? names_->GetFamilyName() : std::string(); }
  bool IsLoaded() const { return handle_ != 0; }
  const CFontNameReader* Names() const { return names_; }

 private:
  int handle_ = 0;
  const CFontNameReader* names_ = nullptr;  // owned by the process-wide cache
};

class CAutoFont : public wxFont {
 public:
  CAutoFont() { CreateFont(); }

  void SetFaceName(const std::string& face);  // cut to 31 units
  int32_t SetWeight(int32_t weight);          // returns the previous weight
  void SetHeight(int32_t height);
  // Creates the font again from the record (after the record was changed).
  void CreateFont();
  std::string ToString() const;

  LogFont lf;
  uint32_t colour = 0;
};

// The set-up each skinned window performs on creation: load the embedded
// face, take its family as face name, weight 400.
void SetUpSkinnedFont(CResourceFont& resource, CAutoFont& font);

}  // namespace velor::ui
