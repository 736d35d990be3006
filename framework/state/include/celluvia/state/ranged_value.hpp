#pragma once
// A state value in user units together with its user range and the range the kernels want.

namespace celluvia {

struct RangedValue {
    float value = 0.0f;
    float min = 0.0f;
    float max = 1.0f;
    float out_min = 0.0f;
    float out_max = 1.0f;

    // Linear remap of value from [min, max] onto [out_min, out_max]; not clamped, and a reversed
    // user range runs backwards. The order of operations is part of the contract.
    static float map(const RangedValue& r)
    {
        const float t = (r.value - r.min) / (r.max - r.min);
        const float scaled = (r.out_max - r.out_min) * t;
        return scaled + r.out_min;
    }

    static float get(const RangedValue& r) { return r.value; }

    // Falls from 1.0 at min to 0.5 at max: the bloom brightness threshold.
    template <class Triple>
    static float map_inverse_half(const Triple& t)
    {
        float v;
        if constexpr (requires { t.upper_value; })
            v = t.upper_value;
        else
            v = t.value;
        const float q = (v - t.min) / (t.max - t.min);
        return (1.0f - q) * 0.5f + 0.5f;
    }

    // Take the bloom group of State::Bloom, and the whole State::Bloom record.
    template <class BloomGroup>
    static float map_x12(const BloomGroup& bloom)
    {
        return map(bloom.diffusion_amount) * 12.0f;
    }

    template <class BloomRecord>
    static float map_x36(const BloomRecord& record)
    {
        return map(record.bloom.diffusion_amount) * 36.0f;
    }
};

} // namespace celluvia
