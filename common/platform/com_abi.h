/* The calling interface of the suite's in-process servers (what a COM
 * in-process server is on Windows): a shared library with the four plain
 * exports below, whose objects are C tables of function pointers, as COM
 * interfaces are. Class and interface ids are the registry's brace texts
 * ("{54CFEB81-...}"), compared without regard to case; texts are UTF-8.
 *
 *   VelorClassFactory* cf = NULL;
 *   if (DllGetClassObject(clsid, VELOR_IID_ICLASSFACTORY, (void**)&cf) == VELOR_S_OK) {
 *     void* obj = NULL;
 *     cf->vtbl->CreateInstance(cf, iid, &obj);
 *     cf->vtbl->Release(cf);
 *   }
 *
 * Every interface table begins with QueryInterface, AddRef and Release.
 * Plain C so that a plug-in may be written in either language. */
#ifndef VELOR_PLATFORM_COM_ABI_H
#define VELOR_PLATFORM_COM_ABI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t VELOR_HRESULT;

#define VELOR_S_OK ((VELOR_HRESULT)0)
#define VELOR_S_FALSE ((VELOR_HRESULT)1)
#define VELOR_E_NOTIMPL ((VELOR_HRESULT)0x80004001u)
#define VELOR_E_NOINTERFACE ((VELOR_HRESULT)0x80004002u)
#define VELOR_E_POINTER ((VELOR_HRESULT)0x80004003u)
#define VELOR_E_FAIL ((VELOR_HRESULT)0x80004005u)
#define VELOR_E_INVALIDARG ((VELOR_HRESULT)0x80070057u)
#define VELOR_E_OUTOFMEMORY ((VELOR_HRESULT)0x8007000Eu)
#define VELOR_CLASS_E_NOAGGREGATION ((VELOR_HRESULT)0x80040110u)
#define VELOR_CLASS_E_CLASSNOTAVAILABLE ((VELOR_HRESULT)0x80040111u)
#define VELOR_SELFREG_E_CLASS ((VELOR_HRESULT)0x80040201u)
#define VELOR_TYPE_E_REGISTRYACCESS ((VELOR_HRESULT)0x8002801Cu)

#define VELOR_IID_IUNKNOWN "{00000000-0000-0000-C000-000000000046}"
#define VELOR_IID_ICLASSFACTORY "{00000001-0000-0000-C000-000000000046}"
#define VELOR_IID_ISUPPORTERRORINFO "{DF0B3D60-548F-101B-8E65-08002B2BD119}"
#define VELOR_IID_IOBJECTSAFETY "{CB5BDC81-93C1-11CF-8F20-00805F2CD064}"

typedef struct VelorUnknown VelorUnknown;
typedef struct VelorUnknownVtbl {
  VELOR_HRESULT (*QueryInterface)(void* self, const char* iid, void** out);
  uint32_t (*AddRef)(void* self);
  uint32_t (*Release)(void* self);
} VelorUnknownVtbl;
struct VelorUnknown {
  const VelorUnknownVtbl* vtbl;
};

typedef struct VelorClassFactory VelorClassFactory;
typedef struct VelorClassFactoryVtbl {
  VELOR_HRESULT (*QueryInterface)(void* self, const char* iid, void** out);
  uint32_t (*AddRef)(void* self);
  uint32_t (*Release)(void* self);
  /* outer must be NULL (no aggregation). */
  VELOR_HRESULT (*CreateInstance)(void* self, void* outer, const char* iid, void** out);
  VELOR_HRESULT (*LockServer)(void* self, int32_t lock);
} VelorClassFactoryVtbl;
struct VelorClassFactory {
  const VelorClassFactoryVtbl* vtbl;
};

typedef VELOR_HRESULT (*VelorDllGetClassObjectFn)(const char* clsid, const char* iid, void** out);
typedef VELOR_HRESULT (*VelorDllCanUnloadNowFn)(void);
typedef VELOR_HRESULT (*VelorDllRegisterServerFn)(void);
typedef VELOR_HRESULT (*VelorDllUnregisterServerFn)(void);

#ifdef __cplusplus
}
#endif

#endif
