/* The photo-editing control that Picturist hosts (Picturist.ocx on Windows):
 * an in-process server (see common/platform/com_abi.h) whose object is a
 * child window of the host and takes eleven properties by number, each as a
 * tagged value. The control lies in Picturist's folder as libPicturist.so and
 * is found by its class id through the registry store.
 *
 *   IPicturistControl* c = ...;   (CreateInstance with PICTURIST_IID_ICONTROL)
 *   c->vtbl->CreateWindow(c, gtk_widget_of_host_child, 798, 523);
 *   VelorVariant v = {VELOR_VT_BSTR}; v.bstrVal = "a|b"; c->vtbl->SetProperty(c, 1, &v);
 *   c->vtbl->Release(c);
 *
 * Texts are UTF-8 and only lent for the call. */
#ifndef VELOR_PHOTOHOST_PICTURIST_CONTROL_API_H
#define VELOR_PHOTOHOST_PICTURIST_CONTROL_API_H

#include "common/platform/com_abi.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PICTURIST_CLSID "{3F5980A1-DB2A-45AB-ADC3-DCD1E90C5B1F}"
#define PICTURIST_IID_ICONTROL "{8C2D4E61-7B1A-4F0E-9A53-2E6B1C4D7F90}"

/* Variant types, as VARENUM numbers them. */
#define VELOR_VT_I2 2
#define VELOR_VT_I4 3
#define VELOR_VT_BSTR 8

typedef struct VelorVariant {
  uint16_t vt;
  union {
    int16_t iVal;
    int32_t lVal;
    const char* bstrVal;
  };
} VelorVariant;

typedef struct IPicturistControl IPicturistControl;
typedef struct IPicturistControlVtbl {
  VELOR_HRESULT (*QueryInterface)(void* self, const char* iid, void** out);
  uint32_t (*AddRef)(void* self);
  uint32_t (*Release)(void* self);
  /* parent: the host's child window (a GtkWidget* container) that the control
   * fills; width and height: its size. */
  VELOR_HRESULT (*CreateWindow)(void* self, void* parent, int32_t width, int32_t height);
  /* dispid 1..11; the value's type as the host's table gives it. */
  VELOR_HRESULT (*SetProperty)(void* self, int32_t dispid, const VelorVariant* value);
} IPicturistControlVtbl;
struct IPicturistControl {
  const IPicturistControlVtbl* vtbl;
};

#ifdef __cplusplus
}
#endif

#endif
