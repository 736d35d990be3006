#pragma once
// The GPU framework's public interface.

#include "celluvia/gpu/Command.hpp"
#include "celluvia/gpu/CommandEncoder.hpp"
#include "celluvia/gpu/DeviceCache.hpp"
#include "celluvia/gpu/Filter.hpp"
#include "celluvia/gpu/LibraryKernels.hpp"
#include "celluvia/gpu/MemoryHolder.hpp"
#include "celluvia/gpu/TextureHolder.hpp"
#include "celluvia/gpu/Types.hpp"
