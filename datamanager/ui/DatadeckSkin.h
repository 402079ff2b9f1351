// Datadeck's skin: its own table of pictures, drawn by code at the sizes its
// windows expect. Its ids are its own (they collide with the kit's), so the
// program's widgets look them up here.
#pragma once

#include <wx/bitmap.h>
#include <wx/font.h>

#include <filesystem>
#include <vector>

namespace velor::datadeck {

// A face the windows name ("굴림", "돋움", "Arial") at a height as the
// windows give it (negative: character height, positive: cell height).
wxFont DatadeckFont(const char* face, int height, int weight = 400);

// A copy of the picture; invalid when the id is not in the table. UI thread.
wxBitmap LoadDatadeckBitmap(int id);
// Tests take one picture out of the table, as a skin that lacks it (0: none).
void SetMissingDatadeckBitmapForTesting(int id);
std::vector<int> DatadeckBitmapIds();
// Writes <id>.png of every picture (for a person to look at).
bool SaveDatadeckSkinPngs(const std::filesystem::path& folder);

}  // namespace velor::datadeck
