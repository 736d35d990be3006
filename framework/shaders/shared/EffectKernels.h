#ifndef CELLUVIA_FRAMEWORK_SHADERS_EFFECT_KERNELS_H
#define CELLUVIA_FRAMEWORK_SHADERS_EFFECT_KERNELS_H
// Every effect kernel of the film chain and the render path, for the device program's top files.

#include "KernelUtils.h"
#include "ColorUtils.h"
#include "ImageTransfer.h"
#include "ColorChecker.h"
#include "FalseColor.h"
#include "Halation.h"
#include "Bloom.h"
#include "HalationBloomMixer.h"
#include "StreamTransform.h"
#include "InputKernels.h"
#include "FilmProfileKernels.h"
#include "FilmGrain.h"
#include "CAReduction.h"
#include "FilmPrint.h"
#include "FilmLook.h"
#include "Vignette.h"
#include "OutputKernels.h"

#endif
