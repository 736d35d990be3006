/*
 * Checks three host-side helpers of the CUDA back end that need no device. The first is the byte
 * size of a stored texel for each format, texture dimension and half-texture support. The second
 * is how many bytes of a wrapped buffer lie from a pointer inside it to its end. The third is the
 * exact text device_description writes for a hand-filled cudaDeviceProp.
 */
#include "celluvia/cuda/DeviceCache.hpp"
#include "celluvia/cuda/Memory.hpp"
#include "celluvia/cuda/Texture.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

namespace {

using celluvia::TextureDesc;
using celluvia::cuda::stored_texel_bytes;

TEST(CudaTextureLayout, RowsUseTheBytesOfTheStoredTexel)
{
    // One row gives the pixel format, the texture dimension, whether the device supports half
    // textures, and the expected bytes of one stored texel.
    struct Case {
        TextureDesc::PixelFormat format;
        TextureDesc::Type type;
        bool half_support;
        size_t bytes;
    };
    const Case cases[] = {
        // 16-bit storage only for 2D float16 on devices with half textures; float4 otherwise.
        {TextureDesc::float16, TextureDesc::type_2d, true, 8},
        {TextureDesc::float16, TextureDesc::type_1d, true, 16},
        {TextureDesc::float16, TextureDesc::type_3d, true, 16},
        {TextureDesc::float16, TextureDesc::type_2d, false, 16},
        {TextureDesc::float32, TextureDesc::type_2d, true, 16},
        {TextureDesc::uint8, TextureDesc::type_2d, true, 4},
        {TextureDesc::uint16, TextureDesc::type_3d, false, 8},
        {TextureDesc::uint32, TextureDesc::type_1d, false, 16},
    };
    for (const Case& c : cases)
        EXPECT_EQ(stored_texel_bytes(c.format, c.type, c.half_support), c.bytes)
            << "format " << c.format << " type " << c.type << " half " << c.half_support;

    // A 1920 x 1080 uint8 texture moves rows of 7,680 bytes and 8,294,400 bytes in all.
    EXPECT_EQ(1920 * stored_texel_bytes(TextureDesc::uint8, TextureDesc::type_2d, true), 7680u);
    // A uint8 texel is stored in 4 bytes, so a row is 1920 * 4 = 7,680 bytes and the whole texture
    // is 7,680 * 1080 = 8,294,400.
    EXPECT_EQ(1920 * 1080 * stored_texel_bytes(TextureDesc::uint8, TextureDesc::type_2d, true), 8294400u);
}

TEST(CudaBufferLayout, WrappedPointerReportsWhatLiesAfterIt)
{
    using celluvia::cuda::wrapped_length;
    // Judging by the cases, the arguments are the buffer start, its length and a pointer into it.
    // The result is the length minus the pointer's offset: 4096 - 256 = 3840, and the last byte at
    // offset 4095 leaves 1.
    EXPECT_EQ(wrapped_length(0x10000, 4096, 0x10000), 4096u);
    EXPECT_EQ(wrapped_length(0x10000, 4096, 0x10000 + 256), 3840u);
    EXPECT_EQ(wrapped_length(0x10000, 4096, 0x10000 + 4095), 1u);
}

TEST(CudaDeviceCache, PrintsEachPropertyRightAlignedUnderItsName)
{
    cudaDeviceProp props;
    // Zeroing the whole record makes every field the test does not set, such as computeMode, print
    // as 0.
    std::memset(&props, 0, sizeof(props));
    std::strcpy(props.name, "Test GPU");
    props.major = 8;
    props.minor = 6;
    props.memPitch = 2147483647;
    props.textureAlignment = 512;
    props.texturePitchAlignment = 32;
    props.surfaceAlignment = 512;
    props.ECCEnabled = 0;
    props.unifiedAddressing = 1;
    props.directManagedMemAccessFromHost = 0;
    // The two attributes CUDA 13 moved out of the record read 0 where no device answers.
    const std::string text = celluvia::cuda::device_description(props, 0);
    // Each name is right-aligned in a 33-character column, the longest name
    // singleToDoublePrecisionPerfRatio plus one space, and is followed by ": value". A " === "
    // line and an empty line end the text.
    EXPECT_EQ(text,
              "                           Device: Test GPU\n"
              "                            major: 8\n"
              "                            minor: 6\n"
              "                         memPitch: 2147483647\n"
              "                      computeMode: 0\n"
              "                 textureAlignment: 512\n"
              "            texturePitchAlignment: 32\n"
              "                 surfaceAlignment: 512\n"
              "                       ECCEnabled: 0\n"
              "                unifiedAddressing: 1\n"
              " singleToDoublePrecisionPerfRatio: 0\n"
              "   directManagedMemAccessFromHost: 0\n"
              " === \n\n");
}

} // namespace
