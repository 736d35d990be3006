#include "processor/stream_luts.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <stdexcept>

// The shipped tables are measured data; what is known of them here is their grey axis at five
// nodes and their red corner. These are generated stand-ins: a monotone grey curve through the
// known nodes, shaped so that each forward table undoes its inverse over the middle of the range,
// and a mild per-table channel mix that leaves grey grey and lands the red corner.

namespace celluvia::processor {

namespace {

// The forward side reads its domain remapped from [-0.01, 1.009] onto [0, 1].
constexpr double remap_low = 0.01;
constexpr double remap_span = 1.019;

struct KnownNodes {
    StreamLutNodes forward;
    StreamLutNodes inverse;
};

const KnownNodes& known(StreamLutKind kind)
{
    static const KnownNodes nodes[4] = {
        // Cineon
        {{{0.0f, 0.1218f, 0.4590f, 0.8404f, 1.0f}, {0.9678f, 0.0f, 0.0f}},
         {{0.0929f, 0.3589f, 0.5249f, 0.6802f, 1.0f}, {1.0f, 0.0929f, 0.0929f}}},
        // DaVinci Intermediate
        {{{0.0f, 0.2520f, 0.3945f, 0.5296f, 1.0f}, {0.5293f, 0.2514f, 0.2325f}},
         {{0.0f, 0.2471f, 0.7001f, 0.9585f, 1.0f}, {0.0f, 0.0f, 0.0f}}},
        // DaVinci Rec709
        {{{0.0f, 0.25f, 0.5f, 0.75f, 1.0f}, {0.7495f, 0.2492f, 0.2215f}},
         {{0.0f, 0.25f, 0.5f, 0.75f, 1.0f}, {0.9961f, 0.0f, 0.1049f}}},
        // ACEScct
        {{{0.0939f, 0.3561f, 0.4486f, 0.5248f, 0.7846f}, {0.5724f, 0.3703f, 0.2227f}},
         {{0.0f, 0.1050f, 0.6734f, 0.9931f, 1.0f}, {1.0f, 0.9496f, 0.9394f}}},
    };
    return nodes[static_cast<size_t>(kind)];
}

// Monotone cubic through points with non-decreasing x and y (Fritsch-Butland slopes), flat
// outside the first and last point.
class MonotoneCurve {
public:
    struct Point {
        double x;
        double y;
    };

    explicit MonotoneCurve(std::vector<Point> points) : p_(std::move(points)), m_(p_.size(), 0.0)
    {
        const size_t n = p_.size();
        if (n < 2)
            throw std::logic_error("a curve needs two points");
        std::vector<double> d(n - 1);
        for (size_t i = 0; i + 1 < n; ++i)
            d[i] = (p_[i + 1].y - p_[i].y) / (p_[i + 1].x - p_[i].x);
        m_[0] = d[0];
        m_[n - 1] = d[n - 2];
        for (size_t i = 1; i + 1 < n; ++i) {
            if (d[i - 1] * d[i] <= 0.0)
                continue;
            const double h0 = p_[i].x - p_[i - 1].x;
            const double h1 = p_[i + 1].x - p_[i].x;
            const double w1 = 2.0 * h1 + h0;
            const double w2 = h1 + 2.0 * h0;
            m_[i] = (w1 + w2) / (w1 / d[i - 1] + w2 / d[i]);
        }
    }

    double operator()(double x) const
    {
        x = std::clamp(x, p_.front().x, p_.back().x);
        size_t i = 0;
        while (i + 2 < p_.size() && x > p_[i + 1].x)
            ++i;
        const double h = p_[i + 1].x - p_[i].x;
        const double t = (x - p_[i].x) / h;
        const double t2 = t * t;
        const double t3 = t2 * t;
        return (2 * t3 - 3 * t2 + 1) * p_[i].y + (t3 - 2 * t2 + t) * h * m_[i] + (-2 * t3 + 3 * t2) * p_[i + 1].y
            + (t3 - t2) * h * m_[i + 1];
    }

    // The smallest x in [0, 1] whose value reaches `target`.
    double inverse(double target) const
    {
        double lo = 0.0, hi = 1.0;
        if ((*this)(lo) >= target)
            return lo;
        if ((*this)(hi) < target)
            return hi;
        for (int i = 0; i < 80; ++i) {
            const double mid = 0.5 * (lo + hi);
            ((*this)(mid) >= target ? hi : lo) = mid;
        }
        return hi;
    }

private:
    std::vector<Point> p_;
    std::vector<double> m_;
};

constexpr double node_x[5] = {0.0, 0.25, 0.5, 0.75, 1.0};

std::vector<MonotoneCurve::Point> own_points(const std::array<float, 5>& grey)
{
    std::vector<MonotoneCurve::Point> points;
    for (size_t i = 0; i < 5; ++i)
        points.push_back({node_x[i], grey[i]});
    return points;
}

// Adds a point taken from the other table where it keeps clear of the known nodes and of the
// clipping ends and agrees with the monotone order; the known nodes always stay.
void insert_consistent(std::vector<MonotoneCurve::Point>& points, MonotoneCurve::Point p, double end_margin,
                       double node_margin)
{
    if (!(p.x > end_margin && p.x < 1.0 - end_margin))
        return;
    for (double x : node_x)
        if (std::abs(p.x - x) < node_margin)
            return;
    const auto next = std::find_if(points.begin(), points.end(), [&](const auto& q) { return q.x > p.x; });
    if (next == points.begin() || next == points.end())
        return;
    const auto& prev = *(next - 1);
    if (p.x - prev.x < 1e-6 || next->x - p.x < 1e-6 || p.y < prev.y || p.y > next->y)
        return;
    points.insert(next, p);
}

struct PairCurves {
    MonotoneCurve forward;
    MonotoneCurve inverse;
};

PairCurves make_curves(const KnownNodes& nodes)
{
    // Inverse curve: its own nodes plus the forward nodes seen from the other side.
    auto inverse_points = own_points(nodes.inverse.grey);
    for (size_t i = 0; i < 5; ++i)
        insert_consistent(inverse_points, {nodes.forward.grey[i], remap_span * node_x[i] - remap_low}, 0.02, 0.04);
    MonotoneCurve inverse(inverse_points);

    // Forward curve: its own nodes plus the inverse curve read backwards on a fine grid.
    auto forward_points = own_points(nodes.forward.grey);
    for (int i = 0; i <= 32; ++i) {
        const double s = i / 32.0;
        insert_consistent(forward_points, {(inverse(s) + remap_low) / remap_span, s}, 0.03, 0.03);
    }
    return {MonotoneCurve(forward_points), inverse};
}

// Rows sum to 1, so grey stays grey; the first column lands the red corner.
using Mix = std::array<std::array<double, 3>, 3>;

Mix make_mix(const MonotoneCurve& curve, const std::array<float, 3>& red_corner)
{
    Mix m{};
    for (size_t c = 0; c < 3; ++c)
        m[c][0] = std::clamp(curve.inverse(red_corner[c]), 0.0, 1.0);
    m[0][1] = m[0][2] = (1.0 - m[0][0]) / 2.0;
    m[1][1] = 1.0 - m[1][0];
    m[2][2] = 1.0 - m[2][0];
    return m;
}

StreamLutTable make_table(const MonotoneCurve& curve, const std::array<float, 3>& red_corner)
{
    const Mix m = make_mix(curve, red_corner);
    StreamLutTable table;
    const size_t n = table.size;
    table.values.resize(n * n * n * table.channels);
    float* out = table.values.data();
    for (size_t b = 0; b < n; ++b)
        for (size_t g = 0; g < n; ++g)
            for (size_t r = 0; r < n; ++r) {
                const double in[3] = {double(r) / double(n - 1), double(g) / double(n - 1), double(b) / double(n - 1)};
                for (size_t c = 0; c < 3; ++c)
                    *out++ = static_cast<float>(curve(m[c][0] * in[0] + m[c][1] * in[1] + m[c][2] * in[2]));
                *out++ = 1.0f;
            }
    return table;
}

StreamLut describe(const StreamLutTable& table)
{
    StreamLut lut;
    lut.enabled = 1;
    lut.size = static_cast<uint32_t>(table.size);
    lut.channels = static_cast<uint32_t>(table.channels);
    lut.data = table.values.data();
    return lut;
}

struct BuiltPair {
    StreamLutTable forward;
    StreamLutTable inverse;
    StreamLutPair pair;
};

const BuiltPair& built(StreamLutKind kind)
{
    static std::once_flag once[4];
    static std::unique_ptr<BuiltPair> pairs[4];
    const size_t i = static_cast<size_t>(kind);
    std::call_once(once[i], [&] {
        const KnownNodes& nodes = known(kind);
        const PairCurves curves = make_curves(nodes);
        auto made = std::make_unique<BuiltPair>();
        made->forward = make_table(curves.forward, nodes.forward.red_corner);
        made->inverse = make_table(curves.inverse, nodes.inverse.red_corner);
        made->pair = {describe(made->forward), describe(made->inverse)};
        pairs[i] = std::move(made);
    });
    return *pairs[i];
}

} // namespace

const StreamLutPair& stream_lut_pair(StreamLutKind kind) { return built(kind).pair; }

const StreamLutTable& stream_lut_table(StreamLutKind kind, bool forward)
{
    return forward ? built(kind).forward : built(kind).inverse;
}

const StreamLutNodes& stream_lut_nodes(StreamLutKind kind, bool forward)
{
    return forward ? known(kind).forward : known(kind).inverse;
}

} // namespace celluvia::processor
