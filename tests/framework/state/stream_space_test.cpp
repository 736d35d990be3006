/*
 * Pins the byte layout of the device stream-space record for both GPU back ends, along with the
 * host record's defaults, its copy and move behaviour, and what pack_stream_space writes. Each
 * Layout entry carries a CUDA offset and an OpenCL offset, and cuda_build picks one of the two at
 * compile time. read_at and flag_at read raw bytes of a packed record at those offsets, so the
 * packing tests check placement independently of the device struct's member names.
 */
#include <celluvia/state/stream_space.hpp>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include <gtest/gtest.h>

using celluvia::CLVA_StreamSpace;
namespace device = celluvia::device;

namespace {

#if defined(CELLUVIA_GPU_CUDA)
// Fixed when compiling from CELLUVIA_GPU_CUDA. It selects both the layout column and the width of
// a flag, which is one byte under CUDA and four otherwise.
constexpr bool cuda_build = true;
#else
constexpr bool cuda_build = false;
#endif

// Byte offsets of the device record: first column CUDA (one-byte flags), second OpenCL.
struct Layout {
    size_t cuda, opencl;
    size_t get() const { return cuda_build ? cuda : opencl; }
};
// The columns differ only through flag width. Under OpenCL, the four-byte flag at 8 puts the
// forward matrix at 12, then 12 + 64 = 76, then 76 + 64 = 140 for gamma, then 140 + 28 = 168 for
// log, then 168 + 44 = 212 for the LUT part. Under CUDA, log ends at 162 + 44 = 206, and the LUT
// flag sits at 208. Each LUT slot is 12 bytes, so the record ends at 224 + 12 = 236 under CUDA and
// at 228 + 12 = 240 under OpenCL.
constexpr Layout size_of_record{236, 240};
constexpr Layout at_expandable{4, 4};
constexpr Layout at_func_identity{5, 8};
constexpr Layout at_forward_matrix{6, 12};
constexpr Layout at_inverse_matrix{70, 76};
constexpr Layout at_gamma{134, 140};
constexpr Layout at_log{162, 168};
constexpr Layout at_lut_identity{208, 212};
constexpr Layout at_lut_forward{212, 216};
constexpr Layout at_lut_inverse{224, 228};

// Copies sizeof(T) bytes starting at a byte offset, which works at unaligned offsets such as the
// CUDA matrix at 6. The offset plus sizeof(T) must stay within the record.
template <class T>
T read_at(const device::CLVA_StreamSpace& record, size_t offset)
{
    T value;
    std::memcpy(&value, reinterpret_cast<const unsigned char*>(&record) + offset, sizeof value);
    return value;
}

// Reads a flag at the width CLVA_Flag has in this build, so the same expectation holds for both
// back ends.
uint32_t flag_at(const device::CLVA_StreamSpace& record, size_t offset)
{
    return cuda_build ? read_at<uint8_t>(record, offset) : read_at<uint32_t>(record, offset);
}

} // namespace

TEST(StreamSpaceDevice, SizesAndOffsetsFollowTheDeliverable)
{
    EXPECT_EQ(sizeof(CLVA_Flag), cuda_build ? 1u : 4u);
    // Fails the build, rather than the run, if CLVA_Flag's type differs from the one chosen for
    // this back end.
    static_assert(std::is_same_v<CLVA_Flag, std::conditional_t<cuda_build, bool, uint32_t>>);

    using R = device::CLVA_StreamSpace;
    EXPECT_EQ(sizeof(R), size_of_record.get());
    EXPECT_EQ(offsetof(R, type), 0u);
    EXPECT_EQ(offsetof(R, expandable), at_expandable.get());
    // The start of transform_func is checked against the offset of its is_identity flag, so that
    // flag must stay the struct's first member. In the same way, the start of cs_params is where
    // gamma lies.
    EXPECT_EQ(offsetof(R, transform_func), at_func_identity.get());
    EXPECT_EQ(offsetof(R, transform_func) + offsetof(device::CLVA_StreamSpace_TransformFunc, cs_forward_matrix),
              at_forward_matrix.get());
    EXPECT_EQ(offsetof(R, transform_func) + offsetof(device::CLVA_StreamSpace_TransformFunc, cs_inverse_matrix),
              at_inverse_matrix.get());
    EXPECT_EQ(offsetof(R, transform_func) + offsetof(device::CLVA_StreamSpace_TransformFunc, cs_params),
              at_gamma.get());
    EXPECT_EQ(offsetof(R, transform_func) + offsetof(device::CLVA_StreamSpace_TransformFunc, cs_params) +
                  offsetof(device::CLVA_StreamSpace_Params, log),
              at_log.get());
    EXPECT_EQ(offsetof(R, transform_lut), at_lut_identity.get());
    EXPECT_EQ(offsetof(R, transform_lut) + offsetof(device::CLVA_StreamSpace_TransformLut, forward),
              at_lut_forward.get());
    EXPECT_EQ(offsetof(R, transform_lut) + offsetof(device::CLVA_StreamSpace_TransformLut, inverse),
              at_lut_inverse.get());
    EXPECT_EQ(sizeof(device::CLVA_GammaParameters), 28u);
    EXPECT_EQ(sizeof(device::CLVA_LogParameters), 44u);
    // The published size constant must agree with the struct so that code sizing buffers from it
    // stays in step.
    EXPECT_EQ(CLVA_STREAM_SPACE_SIZE, size_of_record.get());
}

TEST(StreamSpaceHost, DefaultIsTheRec709ColourSpace)
{
    const CLVA_StreamSpace space;
    EXPECT_EQ(space.type, 0);
    EXPECT_EQ(space.id, "rec_709_g22");
    EXPECT_EQ(space.name, "Rec.709");
    EXPECT_FALSE(space.expandable);
    EXPECT_TRUE(space.transform_func.is_identity);
    EXPECT_TRUE(space.transform_lut.is_identity);
    const arma::fmat44 eye(arma::fill::eye);
    EXPECT_TRUE(arma::approx_equal(space.transform_func.cs_forward_matrix, eye, "absdiff", 0.0f));
    EXPECT_TRUE(arma::approx_equal(space.transform_func.cs_inverse_matrix, eye, "absdiff", 0.0f));
    EXPECT_FALSE(space.transform_func.cs_params.gamma.enabled);
    EXPECT_EQ(space.transform_func.cs_params.gamma.base, 0.0f);
    EXPECT_FALSE(space.transform_func.cs_params.log.enabled);
    EXPECT_EQ(space.transform_func.cs_params.log.log2_base, 0.0f);
    // Both LUTs point at one shared placeholder buffer. Index 255 is the last of 4 * 4 * 4 * 4 =
    // 256 floats.
    for (const auto* lut : {&space.transform_lut.forward, &space.transform_lut.inverse}) {
        EXPECT_EQ(lut->enabled, 1u);
        EXPECT_EQ(lut->size, 4u);
        EXPECT_EQ(lut->channels, 0u);
        ASSERT_NE(lut->data, nullptr);
        EXPECT_EQ(lut->data, celluvia::placeholder_lut_data()); // one process-wide object
        EXPECT_EQ(lut->data[255], 0.0f);                       // room for a 4 x 4 x 4 RGBA table
    }
    // The numbers are pinned because the device record carries the type as a 32-bit integer, and
    // the OpenCL test expects 30 echoed back.
    EXPECT_EQ(CLVA_Pass, -1);
    EXPECT_EQ(CLVA_Camera, 30);
}

TEST(StreamSpaceHost, CopyIsIndependentOfItsSource)
{
    CLVA_StreamSpace source;
    // Both strings are longer than a small-string buffer, so they are heap-allocated, and the copy
    // must own storage separate from its source.
    source.id = std::string(64, 'i');
    source.name = "a colour space name longer than the small-string buffer";
    CLVA_StreamSpace copy = source;
    copy.id.replace(0, 1, "j");
    copy.name.append(" (copy)");
    copy.transform_func.cs_inverse_matrix(2, 3) = 7.0f;
    EXPECT_EQ(source.id, std::string(64, 'i'));
    EXPECT_EQ(source.name, "a colour space name longer than the small-string buffer");
    EXPECT_EQ(source.transform_func.cs_inverse_matrix(2, 3), 0.0f);

    CLVA_StreamSpace moved = std::move(copy);
    EXPECT_EQ(moved.id[0], 'j');
    EXPECT_EQ(moved.transform_func.cs_inverse_matrix(2, 3), 7.0f);
}

TEST(StreamSpacePacking, EveryFieldLandsAtItsDeviceOffset)
{
    CLVA_StreamSpace space;
    space.type = CLVA_Camera;
    space.expandable = 1;
    space.transform_func.is_identity = 0;
    // Fills flat index i with 1 + i and the inverse with -1 - i. The (0, 1) write then replaces
    // element 4, so forward holds 1 at 0, 42 at 4 and 16 at 15, while inverse holds -16 at 15.
    for (unsigned i = 0; i < 16; ++i) {
        space.transform_func.cs_forward_matrix(i) = 1.0f + static_cast<float>(i);
        space.transform_func.cs_inverse_matrix(i) = -1.0f - static_cast<float>(i);
    }
    space.transform_func.cs_forward_matrix(0, 1) = 42.0f; // column-major: element 4
    // Gamma is a flag followed by six floats, so 2.0 sits at byte 4 and the last float, 0.3, at 4
    // + 5 * 4 = 24. Log is a flag followed by ten floats, with its last float at byte 40.
    space.transform_func.cs_params.gamma = {1, 2.0f, 0.1f, 1.5f, 0.2f, 1.1f, 0.3f};
    space.transform_func.cs_params.log = {1, 10.0f, 1.f, 2.f, 3.f, 4.f, 5.f, 6.f, 7.f, 8.f, 9.f};
    space.transform_lut.is_identity = 0;
    space.transform_lut.forward = {1, 65, 4, nullptr};
    space.transform_lut.inverse = {0, 33, 3, nullptr};

    const device::CLVA_StreamSpace packed = celluvia::pack_stream_space(space);
    EXPECT_EQ(read_at<int32_t>(packed, 0), 30);
    EXPECT_EQ(flag_at(packed, at_expandable.get()), 1u);
    EXPECT_EQ(flag_at(packed, at_func_identity.get()), 0u);
    EXPECT_EQ(read_at<float>(packed, at_forward_matrix.get()), 1.0f);
    EXPECT_EQ(read_at<float>(packed, at_forward_matrix.get() + 4 * 4), 42.0f);
    EXPECT_EQ(read_at<float>(packed, at_forward_matrix.get() + 15 * 4), 16.0f);
    EXPECT_EQ(read_at<float>(packed, at_inverse_matrix.get() + 15 * 4), -16.0f);
    // Masking keeps the flag's first byte, assuming a little-endian host, so the check holds
    // whether the flag is one byte or four.
    EXPECT_EQ(read_at<uint32_t>(packed, at_gamma.get()) & 0xFFu, 1u);
    EXPECT_EQ(read_at<float>(packed, at_gamma.get() + 4), 2.0f);
    EXPECT_EQ(read_at<float>(packed, at_gamma.get() + 24), 0.3f);
    EXPECT_EQ(read_at<uint32_t>(packed, at_log.get()) & 0xFFu, 1u);
    EXPECT_EQ(read_at<float>(packed, at_log.get() + 4), 10.0f);
    EXPECT_EQ(read_at<float>(packed, at_log.get() + 40), 9.0f);
    EXPECT_EQ(flag_at(packed, at_lut_identity.get()), 0u);
    // Reading the whole four-byte slot as 1 also checks that the three bytes after a one-byte CUDA
    // flag are zero. Size and channels follow at 4 and 8, so each LUT slot carries those three
    // words only.
    EXPECT_EQ(read_at<uint32_t>(packed, at_lut_forward.get()), 1u); // flag slot, rest zero
    EXPECT_EQ(read_at<uint32_t>(packed, at_lut_forward.get() + 4), 65u);
    EXPECT_EQ(read_at<uint32_t>(packed, at_lut_forward.get() + 8), 4u);
    EXPECT_EQ(read_at<uint32_t>(packed, at_lut_inverse.get()), 0u);
    EXPECT_EQ(read_at<uint32_t>(packed, at_lut_inverse.get() + 4), 33u);
    // The record's last four bytes are inverse at offset 8, at 232 under CUDA and 236 under
    // OpenCL.
    EXPECT_EQ(read_at<uint32_t>(packed, size_of_record.get() - 4), 3u); // inverse.channels ends the record
}

TEST(StreamSpacePacking, PaddingIsZero)
{
    // The record travels to the device as raw bytes: no stale bytes may ride along, even when the
    // host record's own padding holds garbage.
    CLVA_StreamSpace space;
    // The 0xAB bytes cover both parameter blocks, floats and any padding alike. The two flags are
    // then set back to a definite 0.
    std::memset(&space.transform_func.cs_params, 0xAB, sizeof space.transform_func.cs_params);
    space.transform_func.cs_params.gamma.enabled = 0;
    space.transform_func.cs_params.log.enabled = 0;
    const auto packed = celluvia::pack_stream_space(space);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&packed);
    // The offsets follow from the layout: 206 and 207 between log and the LUT flag at 208, then
    // the three bytes after each one-byte flag at 208, 212, 224, 134 and 162. Under OpenCL, no
    // padding bytes are checked.
    if constexpr (cuda_build) {
        // Two bytes before the LUT part, three after each one-byte flag of the LUT part and of
        // the gamma and log parameters.
        for (size_t offset : {206u, 207u, 209u, 210u, 211u, 213u, 214u, 215u, 225u, 226u, 227u, 135u, 136u, 137u,
                              163u, 164u, 165u})
            EXPECT_EQ(bytes[offset], 0u) << "offset " << offset;
    }
    // Both identity flags default to true, so their first byte reads 1 at either width on a
    // little-endian host.
    EXPECT_EQ(bytes[at_lut_identity.get()], 1u);
    EXPECT_EQ(bytes[at_func_identity.get()], 1u);
}
