/*
 * Adds per-item looks to the native GTK combo box by hooking the drawing of its list cells. Create
 * builds the wx control and registers RowLook on its first cell, with the box itself as callback
 * data. AddItem then stores each look in items_, and RowLook reads it back through Find whenever
 * GTK draws a row. The GTK calls are resolved by name at run time, and if one is missing the list
 * simply keeps its ordinary look.
 */
#include "common/ui/CustomComboBox.h"

#include <dlfcn.h>

#include <algorithm>

namespace velor::ui {

namespace {

// The toolkit's functions, looked up in the process (the desktop's toolkit
// comes with wx; its headers are not needed for these few calls).
template <class F>
F Symbol(const char* name) {
  // Null when the name is not loaded, so callers test the result before using it. Nothing checks F
  // against the real C signature.
  return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
}

using CellFunc = void (*)(void* layout, void* cell, void* model, void* iter, void* data);
using GetCells = void* (*)(void* layout);  // GList*
using SetCellFunc = void (*)(void* layout, void* cell, CellFunc func, void* data, void (*destroy)(void*));
using GetPath = void* (*)(void* model, void* iter);
using PathIndices = int* (*)(void* path);
using PathFree = void (*)(void* path);
using ModelGet = void (*)(void* model, void* iter, ...);
using ObjectSet = void (*)(void* object, const char* first, ...);
using Free = void (*)(void*);
using ListFree = void (*)(void* list);
// Must match GLib's own field order, because nodes made by the toolkit are read through it.
struct GList {
  void* data;
  GList* next;
  GList* prev;
};

// A row of the list: its text (the model's first column, as the box keeps
// it), bold and dimmed as the item was added.
void RowLook(void*, void* cell, void* model, void* iter, void* data) {
  static const auto get_path = Symbol<GetPath>("gtk_tree_model_get_path");
  static const auto indices = Symbol<PathIndices>("gtk_tree_path_get_indices");
  static const auto path_free = Symbol<PathFree>("gtk_tree_path_free");
  static const auto model_get = Symbol<ModelGet>("gtk_tree_model_get");
  static const auto object_set = Symbol<ObjectSet>("g_object_set");
  static const auto free = Symbol<Free>("g_free");
  if (!get_path || !indices || !path_free || !model_get || !object_set || !free) return;
  void* path = get_path(model, iter);
  // For a flat list the first index is the row number. It is read before the path is freed, and -1
  // makes Find return null, which draws a plain row.
  const int row = path && indices(path) ? indices(path)[0] : -1;
  if (path) path_free(path);
  // GTK hands back a newly allocated string, freed below; the -1 ends the column list.
  char* text = nullptr;
  model_get(model, iter, 0, &text, -1);
  const CCustomComboBox::Item* item = static_cast<CCustomComboBox*>(data)->Find(row);
  const bool bold = item && item->bold, dimmed = item && item->dimmed;
  // One cell renderer serves all the rows, so weight and colour are set for plain rows too;
  // otherwise a bold or dimmed look would carry over to the next row drawn.
  object_set(cell, "text", text ? text : "", "weight", bold ? 700 : 400, "weight-set", 1, "foreground",
             dimmed ? "#9F9F9F" : nullptr, "foreground-set", dimmed ? 1 : 0, nullptr);
  free(text);
}

}  // namespace

bool CCustomComboBox::Create(wxWindow* parent, int id, const wxRect& rect) {
  if (!wxComboBox::Create(parent, id, wxEmptyString, rect.GetPosition(), rect.GetSize(), 0, nullptr,
                          wxCB_DROPDOWN | wxCB_READONLY))
    return false;
  // The list's rows draw the items' looks.
  static const auto get_cells = Symbol<GetCells>("gtk_cell_layout_get_cells");
  static const auto set_func = Symbol<SetCellFunc>("gtk_cell_layout_set_cell_data_func");
  static const auto list_free = Symbol<ListFree>("g_list_free");
  void* layout = GetHandle();
  if (get_cells && set_func && list_free && layout) {
    if (auto* cells = static_cast<GList*>(get_cells(layout))) {
      set_func(layout, cells->data, &RowLook, this, nullptr);
      // Frees only the list nodes; the cells still belong to the layout.
      list_free(cells);
    }
  }
  return true;
}

void CCustomComboBox::AddItem(int index, const std::string& text, int icon_id, bool bold, bool dimmed) {
  const unsigned at = static_cast<unsigned>(std::clamp(index, 0, static_cast<int>(GetCount())));
  Insert(wxString::FromUTF8(text), at);
  items_[index] = Item{bold, dimmed, icon_id, text};
  Refresh();
}

const CCustomComboBox::Item* CCustomComboBox::Find(int index) const {
  auto it = items_.find(index);
  return it == items_.end() ? nullptr : &it->second;
}

}  // namespace velor::ui
