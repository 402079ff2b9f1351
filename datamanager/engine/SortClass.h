// CSortClass: sorts a file list's rows by one column for one sort. Its
// constructor wraps every row's item data (the row's text in the column, its
// record, its place), the list's own sort runs with one of the comparisons
// below, and the destructor gives every row its own item data back.
//
// Every comparison is a strict weak ordering: rows with equal keys keep the
// order they had, in either direction, so two sorts in a row never swap them.
// Three modes: text (the device list's columns 0, 2, 3; column 0 puts folders
// first and compares names by the locale's collation), numeric (the device
// list's size column) and shell (the PC lists, whose records the list itself
// compares).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/platform/rapi.h"

namespace velor::datadeck {

// The device list's row record.
struct CE_LIST_ITEM {
  std::string full_path;  // current folder + name
  int file = 1;           // 1 file, 0 folder
  rapi::CE_FIND_DATA find{};
  uint64_t size = 0;      // the whole size (the handheld's high and low words)
  uint64_t time = 0;      // file time of the last access, as the handheld reports it
  bool cut = false;
  std::string Name() const;
};

// What a sort needs of a list control.
class ISortableList {
 public:
  virtual ~ISortableList() = default;
  virtual int GetItemCount() const = 0;
  virtual uintptr_t GetItemData(int row) const = 0;
  virtual void SetItemData(int row, uintptr_t data) = 0;
  virtual std::string GetItemText(int row, int column) const = 0;
  // The list control's own sort: calls compare with two rows' item data and value.
  virtual void SortItems(int (*compare)(uintptr_t, uintptr_t, uintptr_t), uintptr_t value) = 0;
};

class CSortClass {
 public:
  // The shell mode's comparison of two rows' own records for a column:
  // negative, 0 or positive; nullopt-like failures answer 0.
  using ShellCompare = std::function<int(uintptr_t a, uintptr_t b, int column)>;

  CSortClass(ISortableList* list, int column, bool numeric, bool shell, ShellCompare shell_compare = {});
  ~CSortClass();
  CSortClass(const CSortClass&) = delete;
  CSortClass& operator=(const CSortClass&) = delete;

  void Sort(bool ascending);
  void SortByShell(int column, bool ascending);

  struct CSortItem {
    virtual ~CSortItem() = default;
    std::string text;
    uintptr_t data = 0;  // the row's own item data
    size_t place = 0;    // the row's place before the sort
    const CSortClass* owner = nullptr;
  };

  static int CompareByShell(uintptr_t a, uintptr_t b, uintptr_t value);
  static int CompareSizeAscending(uintptr_t a, uintptr_t b, uintptr_t value);
  static int CompareSizeDescending(uintptr_t a, uintptr_t b, uintptr_t value);
  static int CompareTextAscending(uintptr_t a, uintptr_t b, uintptr_t value);
  static int CompareTextDescending(uintptr_t a, uintptr_t b, uintptr_t value);

 private:
  int column_;
  bool shell_;
  ISortableList* list_;
  bool numeric_;
  ShellCompare shell_compare_;
  std::vector<std::unique_ptr<CSortItem>> wrappers_;
};

// Names compared as the device list's column 0 does: upper-cased, by the
// current locale's collation.
int CompareNamesForList(const std::string& a, const std::string& b);

}  // namespace velor::datadeck
