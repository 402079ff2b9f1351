/*
 * Sorts a list control's rows by lending it wrappers: construction replaces each row's item data
 * with a pointer to a record of its text, data and place, and the control hands those pointers to
 * the static comparisons. Because the comparisons are plain functions without an object, the
 * column travels in the sort value and the shell callback is reached through the wrapper's owner.
 * The list must outlive the object, and while the object lives, code reading a wrapped row's item
 * data gets a wrapper pointer instead of the record.
 */
#include "datamanager/engine/SortClass.h"

#include <glib.h>

#include "common/platform/text.h"

namespace velor::datadeck {

std::string CE_LIST_ITEM::Name() const { return text::Utf16ToUtf8(find.cFileName); }

int CompareNamesForList(const std::string& a, const std::string& b) {
  gchar* ua = g_utf8_strup(a.c_str(), -1);
  gchar* ub = g_utf8_strup(b.c_str(), -1);
  const int r = g_utf8_collate(ua ? ua : "", ub ? ub : "");
  g_free(ua);
  g_free(ub);
  return r;
}

namespace {

using Item = CSortClass::CSortItem;
const Item* W(uintptr_t p) { return reinterpret_cast<const Item*>(p); }
const CE_LIST_ITEM* Rec(const Item* w) { return reinterpret_cast<const CE_LIST_ITEM*>(w->data); }

// Equal keys keep their places, whichever the direction.
int Tie(const Item* a, const Item* b) { return a->place < b->place ? -1 : a->place > b->place ? 1 : 0; }

int Sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// The ascending key order of two rows in text mode (0 when equal).
int TextKey(const Item* a, const Item* b, int column) {
  // Other columns compare by bytes, so "10" comes before "9".
  if (column != 0) return Sign(a->text.compare(b->text));
  const CE_LIST_ITEM* ra = Rec(a);
  const CE_LIST_ITEM* rb = Rec(b);
  if (!ra || !rb) return 0;
  if (ra->file != rb->file) return ra->file ? 1 : -1;  // folders first
  return Sign(CompareNamesForList(ra->Name(), rb->Name()));
}

int SizeKey(const Item* a, const Item* b) {
  const CE_LIST_ITEM* ra = Rec(a);
  const CE_LIST_ITEM* rb = Rec(b);
  if (!ra || !rb) return 0;
  return ra->size < rb->size ? -1 : ra->size > rb->size ? 1 : 0;
}

}  // namespace

CSortClass::CSortClass(ISortableList* list, int column, bool numeric, bool shell, ShellCompare shell_compare)
    : column_(column), shell_(shell), list_(list), numeric_(numeric), shell_compare_(std::move(shell_compare)) {
  const int n = list_->GetItemCount();
  for (int row = 0; row < n; ++row) {
    auto w = std::make_unique<CSortItem>();
    w->data = list_->GetItemData(row);
    if (!numeric_) w->text = list_->GetItemText(row, column_);
    w->place = static_cast<size_t>(row);
    w->owner = this;
    // The list stores a bare address; the unique_ptr keeps the wrapper at that address even when
    // the vector of owners grows.
    list_->SetItemData(row, reinterpret_cast<uintptr_t>(w.get()));
    wrappers_.push_back(std::move(w));
  }
}

CSortClass::~CSortClass() {
  const int n = list_->GetItemCount();
  for (int row = 0; row < n; ++row) {
    const auto* w = reinterpret_cast<const CSortItem*>(list_->GetItemData(row));
    // Only our own wrappers are given back (a row added meanwhile keeps its data).
    for (const auto& mine : wrappers_)
      if (mine.get() == w) {
        // Sorting may have moved the rows, so the wrapper is found by address, not by row, and w
        // is read only after it matched.
        list_->SetItemData(row, w->data);
        break;
      }
  }
}

void CSortClass::Sort(bool ascending) {
  if (shell_) return;
  if (numeric_)
    list_->SortItems(ascending ? &CompareSizeAscending : &CompareSizeDescending, static_cast<uintptr_t>(column_));
  else
    list_->SortItems(ascending ? &CompareTextAscending : &CompareTextDescending, static_cast<uintptr_t>(column_));
}

void CSortClass::SortByShell(int column, bool ascending) {
  if (!shell_) return;
  column_ = column;
  // Bits 0 to 15 carry the column and the bits above them the direction: column 3 gives 0x10003
  // ascending and 0x3 descending.
  list_->SortItems(&CompareByShell, (static_cast<uintptr_t>(ascending ? 1 : 0) << 16) + static_cast<uintptr_t>(column));
}

int CSortClass::CompareByShell(uintptr_t a, uintptr_t b, uintptr_t value) {
  const Item* wa = W(a);
  const Item* wb = W(b);
  const int column = static_cast<int>(value & 0xFFFF);
  const bool ascending = (value >> 16) != 0;
  int key = 0;
  if (wa->data && wb->data && wa->owner && wa->owner->shell_compare_)
    key = Sign(static_cast<int16_t>(wa->owner->shell_compare_(wa->data, wb->data, column) & 0xFFFF));
  if (key == 0) return Tie(wa, wb);
  return ascending ? key : -key;
}

int CSortClass::CompareSizeAscending(uintptr_t a, uintptr_t b, uintptr_t) {
  const int key = SizeKey(W(a), W(b));
  return key ? key : Tie(W(a), W(b));
}

int CSortClass::CompareSizeDescending(uintptr_t a, uintptr_t b, uintptr_t) {
  const int key = SizeKey(W(a), W(b));
  // Only the key is negated, not the tie: sizes 5, 9, 5 at places 0, 1, 2 come out as places 1, 0,
  // 2.
  return key ? -key : Tie(W(a), W(b));
}

int CSortClass::CompareTextAscending(uintptr_t a, uintptr_t b, uintptr_t value) {
  const int key = TextKey(W(a), W(b), static_cast<int>(value));
  return key ? key : Tie(W(a), W(b));
}

int CSortClass::CompareTextDescending(uintptr_t a, uintptr_t b, uintptr_t value) {
  // The whole order reversed (files first on column 0); ties keep their places.
  const int key = TextKey(W(a), W(b), static_cast<int>(value));
  return key ? -key : Tie(W(a), W(b));
}

}  // namespace velor::datadeck
