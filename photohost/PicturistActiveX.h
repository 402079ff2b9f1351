// CPicturistActiveX: the child window that hosts the photo-editing control.
// The control is created by its class id through the registry store, fills
// this window, and takes the eleven settings as properties 1 to 11.
#pragma once

#include <wx/window.h>

#include <memory>
#include <string>

#include "common/platform/inproc_server.h"
#include "photohost/PicturistControlApi.h"
#include "photohost/PicturistOptions.h"

namespace velor::photohost {

class CPicturistActiveX : public wxWindow {
 public:
  CPicturistActiveX(wxWindow* parent, int id, const wxPoint& pos, const wxSize& size);
  ~CPicturistActiveX() override;

  // Creates the control in this window; false (and *why) when the class is
  // not registered, its library does not load or it makes no window.
  bool CreateControl(std::string* why);

  // One setter per property, each with the type the control expects.
  void SetProductList(const std::string& v) { SetText(1, v); }
  void SetUploadURL(const std::string& v) { SetText(2, v); }
  void SetUploadPath(const std::string& v) { SetText(3, v); }
  void SetUploadField(const std::string& v) { SetText(4, v); }
  void SetUploadFormat(const std::string& v) { SetText(5, v); }
  void SetThumbPath(const std::string& v) { SetText(6, v); }
  void SetThumbField(const std::string& v) { SetText(7, v); }
  void SetThumbFormat(const std::string& v) { SetText(8, v); }
  void SetThumbSizeW(int32_t v) { SetLong(9, v); }
  void SetThumbSizeH(int32_t v) { SetLong(10, v); }
  void SetImageQuality(int16_t v);

  // All eleven in their order.
  void SetSettings(const PicturistSettings& s);

 private:
  void SetText(int32_t dispid, const std::string& v);
  void SetLong(int32_t dispid, int32_t v);
  void Put(int32_t dispid, const VelorVariant& v);

  std::unique_ptr<platform::InprocServer> server_;
  IPicturistControl* control_ = nullptr;
};

}  // namespace velor::photohost
