/*
 * Plain C enums, so the header also compiles as device code, each constant with a fixed number:
 * host and device compare the same integers, so changing or reordering a value changes what both
 * sides mean by it.
 */
#ifndef CELLUVIA_GPU_KERNELS_ENUMS_H
#define CELLUVIA_GPU_KERNELS_ENUMS_H
// Enumerations shared by the host code and the device code of the library kernels.

typedef enum {
    CLVA_ADDRESS_CLAMP = 0,
    CLVA_ADDRESS_BORDER = 1,
    CLVA_ADDRESS_WRAP = 2
} CLVA_EdgeMode;

typedef enum {
    CLVA_Normal = 0,
    CLVA_Luminosity = 1,
    CLVA_Color = 2,
    CLVA_Mix = 3,
    CLVA_Overlay = 4,
    CLVA_Min = 5,
    CLVA_Max = 6,
    CLVA_Add = 7,
    CLVA_Subtract = 8
} CLVA_BlendingMode;

typedef enum {
    CLVA_Bilinear = 0,
    CLVA_Bicubic = 1,
    CLVA_BoxAverage = 2
} CLVA_InterpolationMode;

typedef enum {
    CLVA_Forward = 0,
    CLVA_Inverse = 1,
    CLVA_None = 2
} CLVA_TransformDirection;

typedef enum {
    CLVA_log_linear = 0,
    CLVA_pow_linear = 1
} CLVA_TransformType;

#endif
