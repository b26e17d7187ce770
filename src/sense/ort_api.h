/*
 * Declares the types and the function table through which a model is loaded and run. The library's
 * entry point returns an OrtApiBase, whose GetApi hands out the OrtApi table that the other calls
 * go through. An environment and session options make a session; input tensors are wrapped around
 * the caller's memory, Run fills in output values, and their type, element count and data are then
 * read. Calls that return an OrtStatus* give null on success; any other status is the caller's to
 * release.
 */
#pragma once
// The part of ONNX Runtime's C interface this program calls, declared here from its published,
// append-only layout: the library is loaded at run time, so nothing links against it and no
// header of it is needed. The API table is an array of function pointers in a fixed order; a
// slot this program never calls is kept as an unnamed placeholder so the called ones land at
// their published positions (the static_asserts below pin each one).
#include <cstddef>
#include <cstdint>

extern "C" {

// Left incomplete on purpose: the program holds pointers to these and never sees inside. Separate
// types stop one kind of handle being passed for another.
struct OrtEnv;
struct OrtStatus;
struct OrtSession;
struct OrtSessionOptions;
struct OrtRunOptions;
struct OrtValue;
struct OrtMemoryInfo;
struct OrtTensorTypeAndShapeInfo;
struct OrtAllocator;

// The numbers cross into the library as plain ints, so they must keep their published values.
enum OrtLoggingLevel : int {
  ORT_LOGGING_LEVEL_VERBOSE = 0,
  ORT_LOGGING_LEVEL_INFO = 1,
  ORT_LOGGING_LEVEL_WARNING = 2,
  ORT_LOGGING_LEVEL_ERROR = 3,
  ORT_LOGGING_LEVEL_FATAL = 4,
};

// The published list goes on past these. The fixed int type lets GetTensorElementType write a
// value not named here without undefined behaviour, so compare against the expected type rather
// than assume one of these.
enum ONNXTensorElementDataType : int {
  ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED = 0,
  ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT = 1,
  ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8 = 2,
  ONNX_TENSOR_ELEMENT_DATA_TYPE_INT8 = 3,
  ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT16 = 4,
  ONNX_TENSOR_ELEMENT_DATA_TYPE_INT16 = 5,
  ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32 = 6,
  ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64 = 7,
};

enum OrtAllocatorType : int { OrtInvalidAllocator = -1, OrtDeviceAllocator = 0, OrtArenaAllocator = 1 };
enum OrtMemType : int { OrtMemTypeCPUInput = -2, OrtMemTypeCPUOutput = -1, OrtMemTypeDefault = 0 };

using OrtSlot = void (*)();

// The library fills this by position and knows nothing of the names. Inserting, removing or
// reordering a member would send later calls to the wrong function. A slot of type OrtSlot needs
// its real signature before it can be called.
struct OrtApi {
  OrtSlot CreateStatus;                                                        // 0
  OrtSlot GetErrorCode;                                                        // 1
  // The text belongs to the status, so copy it before ReleaseStatus.
  const char* (*GetErrorMessage)(const OrtStatus* status);                     // 2
  OrtStatus* (*CreateEnv)(OrtLoggingLevel level, const char* log_id, OrtEnv** out);  // 3
  OrtSlot CreateEnvWithCustomLogger;                                           // 4
  OrtSlot EnableTelemetryEvents;                                               // 5
  OrtStatus* (*DisableTelemetryEvents)(const OrtEnv* env);                     // 6
  // The path is plain char, as on Linux; on Windows the library takes wide characters here.
  OrtStatus* (*CreateSession)(const OrtEnv* env, const char* model_path, const OrtSessionOptions* options,
                              OrtSession** out);                               // 7
  OrtSlot CreateSessionFromArray;                                              // 8
  // Names and values pair up by index. An output entry that is null on entry is allocated by the
  // runtime, and the caller then releases it with ReleaseValue, so clear the array first.
  OrtStatus* (*Run)(OrtSession* session, const OrtRunOptions* run_options, const char* const* input_names,
                    const OrtValue* const* inputs, size_t input_count, const char* const* output_names,
                    size_t output_count, OrtValue** outputs);                  // 9
  OrtStatus* (*CreateSessionOptions)(OrtSessionOptions** out);                 // 10
  // Slots 11 to 23 inclusive make 13. A wrong length here would shift all the members after it.
  OrtSlot slots_11_23[13];
  OrtStatus* (*SetIntraOpNumThreads)(OrtSessionOptions* options, int threads);  // 24
  OrtSlot slots_25_30[6];
  OrtStatus* (*SessionGetOutputCount)(const OrtSession* session, size_t* out);  // 31
  OrtSlot slots_32_36[5];
  // The name is allocated with the given allocator and must go back through AllocatorFree with the
  // same one.
  OrtStatus* (*SessionGetOutputName)(const OrtSession* session, size_t index, OrtAllocator* allocator,
                                     char** out);                              // 37
  OrtSlot slots_38_47[10];
  OrtSlot CreateTensorAsOrtValue;                                              // 48
  // The tensor uses `data` in place, so the buffer must outlive the value, and ReleaseValue
  // doesn't free it. The size is in bytes, not elements: a 1 x 3 x 224 x 224 float tensor has
  // 150528 elements and needs 602112.
  OrtStatus* (*CreateTensorWithDataAsOrtValue)(const OrtMemoryInfo* info, void* data, size_t data_bytes,
                                               const int64_t* shape, size_t shape_len,
                                               ONNXTensorElementDataType type, OrtValue** out);  // 49
  OrtSlot IsTensor;                                                            // 50
  // Points into the value's own storage, so it is good until the value is released. It carries no
  // type; check the element type before casting.
  OrtStatus* (*GetTensorMutableData)(OrtValue* value, void** out);             // 51
  OrtSlot slots_52_59[8];
  OrtStatus* (*GetTensorElementType)(const OrtTensorTypeAndShapeInfo* info, ONNXTensorElementDataType* out);  // 60
  OrtSlot slots_61_63[3];
  // The product of the dimensions, 512 for a 1 x 512 output, which bounds how far the data may be
  // read.
  OrtStatus* (*GetTensorShapeElementCount)(const OrtTensorTypeAndShapeInfo* info, size_t* out);  // 64
  // Comes before the two queries above, which read the info object it creates. The caller releases
  // that object through slot 99.
  OrtStatus* (*GetTensorTypeAndShape)(const OrtValue* value, OrtTensorTypeAndShapeInfo** out);  // 65
  OrtSlot slots_66_68[3];
  OrtStatus* (*CreateCpuMemoryInfo)(OrtAllocatorType type, OrtMemType mem_type, OrtMemoryInfo** out);  // 69
  OrtSlot slots_70_75[6];
  OrtStatus* (*AllocatorFree)(OrtAllocator* allocator, void* p);               // 76
  OrtSlot AllocatorGetInfo;                                                    // 77
  // This allocator is shared and owned by the library, so the caller doesn't release it.
  OrtStatus* (*GetAllocatorWithDefaultOptions)(OrtAllocator** out);            // 78
  OrtSlot slots_79_91[13];
  OrtSlot ReleaseEnv;  // 92: the one environment lives as long as the process
  void (*ReleaseStatus)(OrtStatus*);                                           // 93
  void (*ReleaseMemoryInfo)(OrtMemoryInfo*);                                   // 94
  void (*ReleaseSession)(OrtSession*);                                         // 95
  void (*ReleaseValue)(OrtValue*);                                             // 96
  OrtSlot ReleaseRunOptions;                                                   // 97
  OrtSlot ReleaseTypeInfo;                                                     // 98
  void (*ReleaseTensorTypeAndShapeInfo)(OrtTensorTypeAndShapeInfo*);           // 99
  void (*ReleaseSessionOptions)(OrtSessionOptions*);                           // 100
};

// The first thing read from the library. GetApi returns null when the library is too old for the
// requested version, so check it before using the table.
struct OrtApiBase {
  const OrtApi* (*GetApi)(uint32_t version);
  const char* (*GetVersionString)();
};

using OrtGetApiBaseFn = const OrtApiBase* (*)();

}  // extern "C"

// The table only ever grows at its end, so a version's table starts with every slot above.
static_assert(offsetof(OrtApi, GetErrorMessage) == 2 * sizeof(void*));
// With 8-byte pointers this is byte 24. The checks catch a miscounted placeholder array: 12 slots
// instead of 13 at slots_11_23 would put SetIntraOpNumThreads at 23 and stop the build. They don't
// check signatures.
static_assert(offsetof(OrtApi, CreateEnv) == 3 * sizeof(void*));
static_assert(offsetof(OrtApi, DisableTelemetryEvents) == 6 * sizeof(void*));
static_assert(offsetof(OrtApi, CreateSession) == 7 * sizeof(void*));
static_assert(offsetof(OrtApi, Run) == 9 * sizeof(void*));
static_assert(offsetof(OrtApi, CreateSessionOptions) == 10 * sizeof(void*));
static_assert(offsetof(OrtApi, SetIntraOpNumThreads) == 24 * sizeof(void*));
static_assert(offsetof(OrtApi, SessionGetOutputCount) == 31 * sizeof(void*));
static_assert(offsetof(OrtApi, SessionGetOutputName) == 37 * sizeof(void*));
static_assert(offsetof(OrtApi, CreateTensorWithDataAsOrtValue) == 49 * sizeof(void*));
static_assert(offsetof(OrtApi, GetTensorMutableData) == 51 * sizeof(void*));
static_assert(offsetof(OrtApi, GetTensorElementType) == 60 * sizeof(void*));
static_assert(offsetof(OrtApi, GetTensorShapeElementCount) == 64 * sizeof(void*));
static_assert(offsetof(OrtApi, GetTensorTypeAndShape) == 65 * sizeof(void*));
static_assert(offsetof(OrtApi, CreateCpuMemoryInfo) == 69 * sizeof(void*));
static_assert(offsetof(OrtApi, AllocatorFree) == 76 * sizeof(void*));
static_assert(offsetof(OrtApi, GetAllocatorWithDefaultOptions) == 78 * sizeof(void*));
static_assert(offsetof(OrtApi, ReleaseEnv) == 92 * sizeof(void*));
static_assert(offsetof(OrtApi, ReleaseValue) == 96 * sizeof(void*));
// The last declared slot, so a miscount anywhere above shows up here too.
static_assert(offsetof(OrtApi, ReleaseSessionOptions) == 100 * sizeof(void*));
