#pragma once
// The CUDA driver API, reached at run time through the runtime's entry-point query, so that the
// library loads on machines without an NVIDIA driver. Each call returns the driver's result, or
// the runtime's reason (for example cudaErrorInsufficientDriver) when the driver cannot be reached.

#include <cuda.h>
#include <cuda_runtime_api.h>

namespace celluvia::cuda::driver {

// The driver entry points. Each has the signature that this toolkit's cuda.h gives the unversioned
// name; the query asks the driver for exactly that version of the symbol.
struct Table {
    CUresult status = CUDA_SUCCESS;
    decltype(&::cuStreamGetCtx) stream_get_ctx = nullptr;
    decltype(&::cuCtxPushCurrent) ctx_push_current = nullptr;
    decltype(&::cuCtxPopCurrent) ctx_pop_current = nullptr;
    decltype(&::cuCtxGetCurrent) ctx_get_current = nullptr;
    decltype(&::cuCtxGetDevice) ctx_get_device = nullptr;
    decltype(&::cuCtxCreate) ctx_create = nullptr;
    decltype(&::cuCtxDestroy) ctx_destroy = nullptr;
    decltype(&::cuStreamDestroy) stream_destroy = nullptr;
    decltype(&::cuModuleLoad) module_load = nullptr;
    decltype(&::cuModuleLoadData) module_load_data = nullptr;
    decltype(&::cuModuleGetFunction) module_get_function = nullptr;
    decltype(&::cuLaunchKernel) launch_kernel = nullptr;
    decltype(&::cuMemGetAddressRange) mem_get_address_range = nullptr;
    decltype(&::cuTexObjectDestroy) tex_object_destroy = nullptr;
    decltype(&::cuSurfObjectDestroy) surf_object_destroy = nullptr;
    // Optional: drivers before 12.4 lack it.
    decltype(&::cuFuncGetParamInfo) func_get_param_info = nullptr;
    // The runtime calls that make and free texture objects, which tests without a GPU stand in for
    // to see what is asked; null (always, outside tests): the runtime's own.
    decltype(&::cudaMallocArray) malloc_array = nullptr;
    decltype(&::cudaMalloc3DArray) malloc_3d_array = nullptr;
    decltype(&::cudaCreateSurfaceObject) create_surface_object = nullptr;
    decltype(&::cudaCreateTextureObject) create_texture_object = nullptr;
    decltype(&::cudaFreeArray) free_array = nullptr;
    // The runtime calls that count the devices and make the device cache's streams, likewise.
    decltype(&::cudaGetDeviceCount) get_device_count = nullptr;
    decltype(&::cudaStreamCreate) stream_create = nullptr;
};

// Tests without a GPU put stand-in entry points in place of the driver's (null: the driver again).
void replace_table_for_testing(const Table* table);

CUresult stream_get_ctx(CUstream stream, CUcontext* context);
CUresult ctx_push_current(CUcontext context);
CUresult ctx_pop_current(CUcontext* context);
CUresult ctx_get_current(CUcontext* context);
CUresult ctx_get_device(CUdevice* device);
CUresult ctx_create(CUcontext* context, unsigned int flags, CUdevice device);
CUresult ctx_destroy(CUcontext context);
CUresult stream_destroy(CUstream stream);
CUresult module_load(CUmodule* module, const char* path);
CUresult module_load_data(CUmodule* module, const void* image);
CUresult module_get_function(CUfunction* function, CUmodule module, const char* name);
CUresult launch_kernel(CUfunction f, unsigned int grid_x, unsigned int grid_y, unsigned int grid_z,
                       unsigned int block_x, unsigned int block_y, unsigned int block_z,
                       unsigned int shared_bytes, CUstream stream, void** params, void** extra);
CUresult mem_get_address_range(CUdeviceptr* base, size_t* size, CUdeviceptr pointer);
CUresult tex_object_destroy(CUtexObject texture);
CUresult surf_object_destroy(CUsurfObject surface);
// CUDA_ERROR_NOT_SUPPORTED where the driver lacks the query.
CUresult func_get_param_info(CUfunction f, size_t index, size_t* offset, size_t* size);

// Runtime calls of the texture objects (the stand-ins of the table when a test set them).
cudaError_t malloc_array(cudaArray_t* array, const cudaChannelFormatDesc* format, size_t width, size_t height,
                         unsigned int flags);
cudaError_t malloc_3d_array(cudaArray_t* array, const cudaChannelFormatDesc* format, cudaExtent extent,
                            unsigned int flags);
cudaError_t create_surface_object(cudaSurfaceObject_t* surface, const cudaResourceDesc* resource);
cudaError_t create_texture_object(cudaTextureObject_t* texture, const cudaResourceDesc* resource,
                                  const cudaTextureDesc* settings, const cudaResourceViewDesc* view);
cudaError_t free_array(cudaArray_t array);
cudaError_t get_device_count(int* count);
cudaError_t stream_create(cudaStream_t* stream);

} // namespace celluvia::cuda::driver
