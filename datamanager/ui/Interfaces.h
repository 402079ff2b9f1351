// What the frame and the splitter call of their neighbours: the pane
// coordinator (the file engine) and the device link that makes the panes.
// The program wires the real ones; tests hand in recording doubles.
#pragma once

#include <array>

class wxWindow;

namespace velor::datadeck {

// CVELOR_FileManager's side operations, as the frame and the splitter use them.
class IPaneCoordinator {
 public:
  virtual ~IPaneCoordinator() = default;
  virtual void CopyTowardPc() = 0;
  virtual void CopyTowardRight() = 0;
  virtual void SetPaneFilter(int filter, int side) = 0;
  virtual void RefreshSide(int side) = 0;
  virtual void NewFolderInPane(int side) = 0;
  virtual void DeleteInPane(int side) = 0;
  // The view commands: sort ascending by column, view mode (1 thumbnails, 0 details).
  virtual void Sort(int column) = 0;
  virtual void SetViewMode(int mode) = 0;
};

// VelorRAPI's pane side: makes the six panes (PC tree, card tree, PC list,
// card list, handheld list, handheld tree) and scans the drives.
class IPaneProvider {
 public:
  virtual ~IPaneProvider() = default;
  virtual std::array<wxWindow*, 6> CreatePanes(wxWindow* parent) = 0;
  virtual void ScanDrives(int flag) = 0;
  virtual bool ActiveSync() const = 0;
  virtual void Disconnect() = 0;
};

}  // namespace velor::datadeck
