// Probewell, the device-side library of the data manager: five exports that
// the PC calls over the remote API (CeRapiInvoke, block mode) after copying
// the library to the handheld as \Windows\Probewell.dll.
//
// Every export takes the input size and block, the reply size and block
// pointers and a stream (ignored), and returns 0 on success. A failure leaves
// no reply. The reply block comes from the handheld's local heap; the remote
// API hands it to the PC and frees it. Texts are UTF-16LE. Nothing is kept
// between calls.
//   RAPIGetAppVersion  51 bytes: bytes 2..51 of <installDir>\res\AppDataInfo.bin
//                      and a zero; -1 no key, -2 no usable installDir,
//                      -3 no file, -4 no memory
//   RAPIGetDiskSize    input: a storage path; 16 bytes: total and free bytes
//                      (u64 LE); -2 bad input, else the handheld's last error
//   RAPIGetMapVersion  input: a map folder; the whole MapData\MapVerInfo.bin,
//                      else MapData\MapDataInfo.bin; -1 bad input, -2 no file,
//                      -3 no memory, -4 short read
//   RAPIGetOemInfo     "%2d|%s": the OEM table's code and display name; -1
//   RAPIGetPlatInfo    the platform type text; -1
#pragma once

#include <cstdint>

#define PROBEWELL_EXPORT extern "C" __attribute__((visibility("default")))

PROBEWELL_EXPORT int32_t RAPIGetAppVersion(uint32_t input_size, uint8_t* input, uint32_t* output_size,
                                           uint8_t** output, void* stream);
PROBEWELL_EXPORT int32_t RAPIGetDiskSize(uint32_t input_size, uint8_t* input, uint32_t* output_size,
                                         uint8_t** output, void* stream);
PROBEWELL_EXPORT int32_t RAPIGetMapVersion(uint32_t input_size, uint8_t* input, uint32_t* output_size,
                                           uint8_t** output, void* stream);
PROBEWELL_EXPORT int32_t RAPIGetOemInfo(uint32_t input_size, uint8_t* input, uint32_t* output_size,
                                        uint8_t** output, void* stream);
PROBEWELL_EXPORT int32_t RAPIGetPlatInfo(uint32_t input_size, uint8_t* input, uint32_t* output_size,
                                         uint8_t** output, void* stream);
