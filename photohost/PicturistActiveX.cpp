/*
 * Hosts the photo-editing control in a child window and hands it settings as tagged values.
 * CreateControl loads the library, obtains the object and gives it this window to fill. The
 * setters build a variant and end in Put, which drops the value while there is no control, so
 * CreateControl has to succeed first.
 */
#include "photohost/PicturistActiveX.h"

#include "common/service/LogManager.h"

namespace velor::photohost {

CPicturistActiveX::CPicturistActiveX(wxWindow* parent, int id, const wxPoint& pos, const wxSize& size)
    : wxWindow(parent, id, pos, size, wxBORDER_NONE) {
  SetBackgroundColour(wxColour(255, 255, 255));
}

// This body runs before the wxWindow base is torn down, so the control is released while its host
// window still exists.
CPicturistActiveX::~CPicturistActiveX() {
  // The object goes before its library.
  if (control_) control_->vtbl->Release(control_);
  control_ = nullptr;
  server_.reset();
}

bool CPicturistActiveX::CreateControl(std::string* why) {
  server_ = platform::LoadInprocServer(PICTURIST_CLSID, why);
  if (!server_) return false;
  void* obj = nullptr;
  const VELOR_HRESULT hr = server_->CreateInstance(PICTURIST_IID_ICONTROL, &obj);
  if (hr != VELOR_S_OK || obj == nullptr) {
    if (why) *why = "the control makes no object (" + std::to_string(hr) + ")";
    return false;
  }
  control_ = static_cast<IPicturistControl*>(obj);
  const wxSize size = GetClientSize();
  if (control_->vtbl->CreateWindow(control_, GetHandle(), size.x, size.y) != VELOR_S_OK) {
    if (why) *why = "the control makes no window";
    // The object exists but has no window. Clearing control_ after the release keeps the
    // destructor from releasing it again and turns later setters into no-ops.
    control_->vtbl->Release(control_);
    control_ = nullptr;
    return false;
  }
  return true;
}

void CPicturistActiveX::Put(int32_t dispid, const VelorVariant& v) {
  if (!control_) return;
  const VELOR_HRESULT hr = control_->vtbl->SetProperty(control_, dispid, &v);
  // A refused property is only logged, so the settings after it are still sent.
  if (hr != VELOR_S_OK)
    VELOR_LOG("property " + std::to_string(dispid) + " refused (" + std::to_string(hr) + ")");
}

void CPicturistActiveX::SetText(int32_t dispid, const std::string& value) {
  VelorVariant v{};
  v.vt = VELOR_VT_BSTR;
  // The variant borrows value's buffer, which lives just until Put returns.
  v.bstrVal = value.c_str();
  Put(dispid, v);
}

void CPicturistActiveX::SetLong(int32_t dispid, int32_t value) {
  VelorVariant v{};
  v.vt = VELOR_VT_I4;
  v.lVal = value;
  Put(dispid, v);
}

void CPicturistActiveX::SetImageQuality(int16_t value) {
  VelorVariant v{};
  // The tag has to name the union member that is filled, and this property travels as 16 bits, so
  // SetLong does not fit.
  v.vt = VELOR_VT_I2;
  v.iVal = value;
  Put(11, v);
}

void CPicturistActiveX::SetSettings(const PicturistSettings& s) {
  SetProductList(s.texts[0]);
  SetUploadURL(s.texts[1]);
  SetUploadPath(s.texts[2]);
  SetUploadField(s.texts[3]);
  SetUploadFormat(s.texts[4]);
  SetThumbPath(s.texts[5]);
  SetThumbField(s.texts[6]);
  SetThumbFormat(s.texts[7]);
  SetThumbSizeW(s.thumb_width);
  SetThumbSizeH(s.thumb_height);
  SetImageQuality(s.image_quality);
}

}  // namespace velor::photohost
