/* The download broker's class and interfaces, shared by libWebbridge.so
 * (which implements them) and the suite's web view (which calls them). */
#ifndef VELOR_SERVICE_WEBBRIDGE_API_H
#define VELOR_SERVICE_WEBBRIDGE_API_H

#include "common/platform/com_abi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* This ProgID names the class without a version, and the next one adds ".1" to name one release.
   COM callers look the class up by either text. The identifiers below are strings too, matching
   the const char* iid parameters of the vtables. */
#define WEBBRIDGE_PROGID "Webbridge.DownloadBroker"
#define WEBBRIDGE_PROGID_VERSION "Webbridge.DownloadBroker.1"
#define WEBBRIDGE_CLSID "{54CFEB81-A2C0-4BCC-82FA-EB085431CD9E}"
#define WEBBRIDGE_IID_IDOWNLOADBROKER "{AE99B02A-B824-4F46-8E3B-A9211F4B76FF}"
#define WEBBRIDGE_LIBID "{5855F75D-9473-4D2B-9FF2-0219FD9DBF1F}"
#define WEBBRIDGE_APPID "{702EBF68-DFCC-41C5-B293-C038EC346379}"

/* Object-safety options: safe for untrusted caller (1) and data (2). */
#define WEBBRIDGE_SAFETY_OPTIONS 3u

typedef struct IDownloadBroker IDownloadBroker;
/* The slot order is the binary contract: callers reach a method by its position, so moving or
   inserting a slot breaks a web view built against the old order. The first three slots follow
   IUnknown. */
typedef struct IDownloadBrokerVtbl {
  VELOR_HRESULT (*QueryInterface)(void* self, const char* iid, void** out);
  uint32_t (*AddRef)(void* self);
  uint32_t (*Release)(void* self);
  /* success (in/out) is 1 when the downloader started, else 0. */
  VELOR_HRESULT (*DownloadContentsFiles)(void* self, const char* URL, const char* FileName,
                                         const char* FilePath, const char* Kind, const char* Date,
                                         const char* Membercode, int32_t* success);
} IDownloadBrokerVtbl;
/* An interface pointer leads to its table first, so a call reads p->vtbl->Release(p), with the
   object passed again as self. */
struct IDownloadBroker {
  const IDownloadBrokerVtbl* vtbl;
};

typedef struct ISupportErrorInfoVtbl {
  VELOR_HRESULT (*QueryInterface)(void* self, const char* iid, void** out);
  uint32_t (*AddRef)(void* self);
  uint32_t (*Release)(void* self);
  VELOR_HRESULT (*InterfaceSupportsErrorInfo)(void* self, const char* iid);
} ISupportErrorInfoVtbl;

typedef struct IObjectSafetyVtbl {
  VELOR_HRESULT (*QueryInterface)(void* self, const char* iid, void** out);
  uint32_t (*AddRef)(void* self);
  uint32_t (*Release)(void* self);
  VELOR_HRESULT (*GetInterfaceSafetyOptions)(void* self, const char* iid, uint32_t* supported,
                                             uint32_t* enabled);
  /* By the IObjectSafety convention, mask picks the bits to change and enabled holds their new
     values: mask 3 with enabled 1 sets bit 1 and clears bit 2. */
  VELOR_HRESULT (*SetInterfaceSafetyOptions)(void* self, const char* iid, uint32_t mask,
                                             uint32_t enabled);
} IObjectSafetyVtbl;

#ifdef __cplusplus
}
#endif

#endif
