/*
 * Holds reference colour-checker charts as static tables of L*a*b* patches, flattens a chart into
 * a row-major float buffer with row and column counts, and feeds that buffer to a device kernel
 * that draws the chart. make_color_checker_holders builds one holder per chart. A CCGenerator
 * takes a holder, uploads its floats to device memory in set_holder, and binds that buffer and the
 * counts in setup each time it is encoded. The holder clamps its counts to the patches the chart
 * has, so rows times cols times three always equals the number of uploaded floats.
 */
#include "processor/color_checker.hpp"

#include <algorithm>
#include <iostream>

namespace celluvia {

// The table is a function-local static, built once on the first call; C++ makes that first
// initialisation thread-safe. The returned reference stays valid for the rest of the program.
const ColorCheckerChart& sg140_chart()
{
    static const ColorCheckerChart chart = {
        {{96.71f, -0.62f, 2.06f}, {49.70f, 0.12f, 0.68f}, {8.13f, 0.15f, -0.76f}, {96.79f, -0.66f, 1.99f}, {49.79f, 0.13f, 0.66f}, {8.09f, 0.19f, -0.69f}, {96.70f, -0.66f, 1.97f}, {49.74f, 0.14f, 0.68f}, {8.10f, 0.19f, -0.93f}, {96.69f, -0.67f, 1.95f}, {49.72f, 0.12f, 0.64f}, {8.08f, 0.13f, -0.81f}, {49.71f, 0.12f, 0.62f}, {96.79f, -0.67f, 1.97f}},
        {{8.05f, 0.17f, -0.69f}, {33.02f, 52.00f, -10.30f}, {19.65f, 20.42f, -18.82f}, {84.00f, -1.70f, -8.37f}, {32.77f, 19.91f, 22.33f}, {63.88f, 20.34f, 19.93f}, {45.84f, -3.74f, -25.32f}, {38.29f, -17.44f, 30.22f}, {51.36f, 9.52f, -26.98f}, {68.71f, -35.41f, -1.11f}, {85.68f, 10.75f, 18.39f}, {23.03f, 33.95f, 8.88f}, {42.52f, 63.55f, 11.43f}, {49.78f, 0.12f, 0.65f}},
        {{49.76f, 0.11f, 0.72f}, {61.40f, 27.14f, -18.42f}, {41.70f, 18.90f, -37.42f}, {85.48f, 15.15f, 0.79f}, {62.28f, 37.56f, 68.87f}, {35.28f, 12.93f, -51.17f}, {47.60f, 53.66f, 22.15f}, {20.76f, 31.66f, -28.04f}, {71.62f, -24.77f, 64.10f}, {70.39f, 19.37f, 79.73f}, {89.35f, -16.38f, 6.41f}, {44.35f, 67.94f, 50.62f}, {18.09f, 32.61f, -5.90f}, {8.23f, 0.18f, -0.82f}},
        {{96.72f, -0.63f, 2.06f}, {30.54f, 50.39f, -41.79f}, {20.25f, 0.26f, -36.44f}, {84.56f, -19.74f, -1.13f}, {19.92f, 25.07f, -61.05f}, {52.75f, -44.12f, 38.68f}, {36.88f, 65.72f, 41.63f}, {81.43f, 2.41f, 88.98f}, {48.75f, 57.24f, -14.45f}, {47.42f, -30.91f, -32.27f}, {84.59f, 5.21f, -5.87f}, {60.91f, 36.55f, 4.15f}, {40.66f, 65.54f, 31.98f}, {96.73f, -0.67f, 1.99f}},
        {{8.17f, 0.15f, -0.65f}, {49.56f, -13.90f, -49.65f}, {60.13f, -17.88f, -32.08f}, {85.26f, 13.37f, 7.95f}, {96.78f, -0.66f, 2.01f}, {79.65f, -0.08f, 0.62f}, {65.22f, -0.27f, 0.16f}, {49.71f, 0.12f, 0.69f}, {34.85f, -0.21f, 0.73f}, {15.43f, -0.24f, -0.25f}, {83.63f, -12.47f, -8.89f}, {62.20f, 37.45f, 18.18f}, {53.13f, 68.44f, 49.57f}, {49.80f, 0.11f, 0.67f}},
        {{49.68f, 0.14f, 0.74f}, {60.62f, -29.91f, -27.54f}, {19.75f, -17.79f, -22.37f}, {84.38f, -11.97f, 27.16f}, {8.07f, 0.12f, -0.93f}, {30.32f, -0.10f, 0.22f}, {39.55f, -0.37f, -0.09f}, {60.04f, 0.09f, 0.05f}, {75.36f, 0.35f, 0.26f}, {88.85f, -0.59f, 0.25f}, {70.60f, -0.24f, 0.07f}, {63.33f, 51.30f, 81.88f}, {82.08f, 23.39f, 87.24f}, {8.18f, 0.15f, -0.84f}},
        {{96.60f, -0.62f, 2.11f}, {20.13f, -24.81f, -7.50f}, {60.43f, -5.12f, -32.79f}, {62.35f, 29.94f, 36.89f}, {77.37f, 20.28f, 24.27f}, {63.46f, 13.53f, 26.37f}, {44.49f, 16.06f, 26.79f}, {67.60f, 14.47f, 17.12f}, {45.14f, 26.38f, 41.24f}, {64.00f, 25.09f, 27.14f}, {45.14f, -0.04f, 0.86f}, {73.74f, -11.45f, 85.07f}, {82.50f, 5.29f, 96.68f}, {96.73f, -0.65f, 2.01f}},
        {{7.99f, 0.21f, -0.75f}, {60.32f, -40.29f, -13.25f}, {50.46f, -47.90f, -11.56f}, {64.17f, 21.34f, 19.36f}, {74.01f, 29.00f, 25.80f}, {64.44f, 14.31f, 17.63f}, {64.97f, 15.89f, 16.79f}, {64.75f, 17.30f, 18.88f}, {36.20f, 16.70f, 27.06f}, {66.65f, 22.21f, 28.81f}, {20.33f, 0.40f, -0.21f}, {62.35f, 1.96f, 57.52f}, {71.90f, -17.32f, 77.72f}, {49.75f, 0.13f, 0.67f}},
        {{49.67f, 0.15f, 0.73f}, {19.62f, 1.77f, 11.99f}, {60.53f, -40.75f, 19.37f}, {50.48f, -53.21f, 12.65f}, {20.33f, -23.98f, 7.20f}, {60.05f, -44.00f, 7.27f}, {60.77f, -30.19f, 40.76f}, {51.26f, -50.65f, 43.80f}, {61.65f, -54.33f, 46.18f}, {62.05f, 16.45f, 51.74f}, {62.33f, -14.54f, 54.58f}, {72.77f, -29.09f, 71.26f}, {21.95f, 13.41f, 16.36f}, {8.11f, 0.15f, -0.90f}},
        {{96.51f, -0.63f, 2.11f}, {49.68f, 0.15f, 0.78f}, {8.09f, 0.19f, -0.69f}, {96.57f, -0.64f, 2.00f}, {49.72f, 0.14f, 0.71f}, {8.08f, 0.18f, -0.78f}, {96.71f, -0.64f, 2.01f}, {49.76f, 0.14f, 0.71f}, {7.97f, 0.14f, -0.80f}, {96.71f, -0.64f, 2.02f}, {49.74f, 0.14f, 0.69f}, {8.13f, 0.15f, -0.86f}, {49.74f, 0.12f, 0.69f}, {96.55f, -0.64f, 2.02f}},
    };
    return chart;
}

const ColorCheckerChart& sg96_chart()
{
    static const ColorCheckerChart chart = {
        {{33.15f, 51.09f, -9.76f}, {21.76f, 18.77f, -17.90f}, {84.20f, -1.76f, -9.15f}, {32.39f, 18.35f, 22.71f}, {63.30f, 21.27f, 19.50f}, {46.19f, -3.99f, -25.33f}, {38.71f, -16.61f, 28.92f}, {51.84f, 9.31f, -26.89f}, {69.12f, -34.09f, -1.05f}, {85.25f, 10.49f, 17.80f}, {22.23f, 35.12f, 11.02f}, {42.38f, 64.33f, 12.64f}},
        {{62.40f, 25.27f, -17.54f}, {41.86f, 18.64f, -37.58f}, {85.32f, 14.35f, 0.80f}, {61.31f, 37.69f, 72.25f}, {35.46f, 13.16f, -50.80f}, {47.93f, 53.02f, 22.00f}, {22.91f, 27.92f, -25.27f}, {70.88f, -24.21f, 64.06f}, {70.05f, 19.57f, 78.21f}, {88.70f, -17.18f, 6.76f}, {43.92f, 67.49f, 48.49f}, {20.05f, 32.46f, -4.98f}},
        {{29.27f, 48.47f, -36.42f}, {22.73f, -2.02f, -34.04f}, {84.18f, -19.60f, -1.46f}, {20.28f, 20.96f, -58.16f}, {52.31f, -43.83f, 37.30f}, {37.93f, 63.77f, 41.59f}, {81.19f, 4.01f, 88.06f}, {48.77f, 56.60f, -13.68f}, {48.02f, -31.69f, -30.90f}, {84.98f, 5.06f, -5.58f}, {60.49f, 36.43f, 4.22f}, {40.39f, 65.79f, 33.55f}},
        {{50.07f, -14.62f, -49.19f}, {59.73f, -16.72f, -32.54f}, {85.16f, 13.82f, 7.74f}, {96.84f, -1.25f, 1.15f}, {79.97f, 0.09f, 0.14f}, {65.67f, -0.18f, -0.24f}, {49.75f, -0.03f, 0.12f}, {35.88f, -0.19f, -0.54f}, {18.07f, -0.42f, -1.37f}, {83.45f, -12.64f, -9.52f}, {62.41f, 37.19f, 17.81f}, {54.36f, 67.66f, 51.10f}},
        {{60.33f, -29.24f, -27.73f}, {19.64f, -15.02f, -21.93f}, {84.53f, -10.66f, 26.61f}, {7.33f, 0.17f, -0.41f}, {31.33f, -0.15f, -0.95f}, {40.81f, -0.20f, -0.72f}, {60.78f, -0.06f, -0.43f}, {75.67f, -0.01f, 0.18f}, {89.49f, -0.58f, -0.02f}, {71.31f, -0.13f, -0.09f}, {63.39f, 51.62f, 76.25f}, {81.75f, 22.43f, 88.76f}},
        {{20.12f, -24.24f, -6.11f}, {60.02f, -4.37f, -32.83f}, {62.45f, 29.87f, 36.61f}, {77.39f, 20.08f, 23.04f}, {64.54f, 14.41f, 26.11f}, {44.46f, 16.13f, 26.73f}, {67.68f, 14.40f, 17.06f}, {45.86f, 25.65f, 38.20f}, {64.19f, 24.76f, 26.63f}, {46.37f, -0.18f, -0.04f}, {73.60f, -11.16f, 88.50f}, {82.37f, 5.47f, 96.41f}},
        {{59.75f, -39.42f, -13.85f}, {50.40f, -47.72f, -10.94f}, {64.92f, 20.91f, 18.98f}, {73.88f, 28.62f, 24.87f}, {65.11f, 14.84f, 17.39f}, {65.23f, 16.98f, 16.84f}, {65.31f, 16.98f, 18.90f}, {36.24f, 16.94f, 26.71f}, {66.48f, 21.38f, 27.69f}, {19.82f, 0.25f, -0.32f}, {62.18f, 2.48f, 56.78f}, {71.49f, -16.76f, 75.19f}},
        {{20.04f, 2.04f, 11.16f}, {60.49f, -39.97f, 19.09f}, {50.15f, -52.44f, 12.25f}, {21.21f, -22.91f, 5.84f}, {59.71f, -42.78f, 6.92f}, {60.99f, -30.81f, 40.68f}, {50.59f, -50.33f, 44.74f}, {61.45f, -51.45f, 44.46f}, {61.65f, 16.42f, 49.78f}, {62.38f, -15.34f, 53.38f}, {72.95f, -29.66f, 71.84f}, {21.30f, 13.01f, 17.16f}},
    };
    return chart;
}

const ColorCheckerChart& cc24_chart()
{
    static const ColorCheckerChart chart = {
        {{32.32f, 18.28f, 22.41f}, {63.18f, 21.31f, 19.65f}, {46.05f, -3.91f, -25.29f}, {38.60f, -16.40f, 28.80f}, {51.81f, 9.02f, -26.20f}, {69.05f, -33.93f, -0.92f}},
        {{61.09f, 37.72f, 71.71f}, {35.17f, 13.07f, -50.51f}, {47.73f, 52.83f, 21.86f}, {22.83f, 27.79f, -25.43f}, {70.74f, -24.11f, 64.14f}, {69.80f, 19.62f, 78.38f}},
        {{20.32f, 20.72f, -57.78f}, {52.19f, -43.43f, 37.01f}, {37.71f, 63.42f, 40.47f}, {80.93f, 4.10f, 88.03f}, {48.51f, 57.15f, -13.84f}, {47.90f, -31.56f, -30.85f}},
        {{96.67f, -1.22f, 1.01f}, {79.71f, 0.05f, 0.09f}, {65.50f, -0.18f, -0.35f}, {49.67f, -0.03f, 0.19f}, {35.84f, -0.15f, -0.59f}, {18.29f, -0.40f, -1.39f}},
    };
    return chart;
}
namespace impl {

ColorCheckerHolder::ColorCheckerHolder(const ColorCheckerChart& chart, size_t rows, size_t cols)
    : rows_(rows), cols_(cols)
{
    // Writes the requested row count and the chart's row count to standard error on every
    // construction, whether or not the chart is empty.
    std::cerr << "Default rows[" << rows << "]: " << chart.size() << std::endl;
    // An empty chart becomes a single all-zero patch, so the upload and the counts are never empty
    // or zero.
    if (chart.empty()) {
        colors_ = {0.0f, 0.0f, 0.0f};
        rows_ = cols_ = 1;
        return;
    }
    // The generator reads rows x cols patches: sizes beyond the chart shrink to the patches it has,
    // so the device never reads past the colour buffer.
    rows_ = std::min(rows, chart.size());
    // cols_ becomes the smallest of the requested count and the lengths of the first rows_ rows.
    // For example, asking for 4 x 6 from a chart whose third row has 5 patches gives cols_ 5, so
    // every row is cut to 5 and the buffer holds 4 * 5 * 3 = 60 floats.
    for (size_t i = 0; i < rows_; ++i)
        cols_ = std::min(cols_, chart[i].size());
    // Copies patches row by row, three floats each. Patches past cols_ in longer rows, and rows
    // past rows_, are left out.
    for (size_t i = 0; i < rows_; ++i) {
        const auto& row = chart[i];
        // Logs the requested column count as passed in, not the clamped cols_, next to each row's
        // own length.
        std::cerr << "Default cols[" << cols << "]: " << row.size() << std::endl;
        for (size_t j = 0; j < cols_; ++j)
            colors_.insert(colors_.end(), row[j].begin(), row[j].end());
    }
    // A request with zero rows or zero columns leaves the buffer empty. That case falls back to
    // the same one-patch zero chart as an empty input.
    if (colors_.empty()) {
        colors_ = {0.0f, 0.0f, 0.0f};
        rows_ = cols_ = 1;
    }
}

} // namespace impl

// The caller gets the abstract interface. A chart that is later changed does not affect this
// holder, because the holder keeps its own flattened copy.
std::shared_ptr<ColorCheckerHolder> make_color_checker_holder(const ColorCheckerChart& chart, size_t rows,
                                                              size_t cols)
{
    return std::make_shared<impl::ColorCheckerHolder>(chart, rows, cols);
}

std::vector<std::shared_ptr<ColorCheckerHolder>> make_color_checker_holders()
{
    // The three charts in the order of the chart choice, with the sizes requested for each. Any
    // size the table cannot supply is shrunk by the holder's constructor.
    return {
        make_color_checker_holder(sg140_chart(), 10, 14),
        make_color_checker_holder(sg96_chart(), 8, 12),
        make_color_checker_holder(cc24_chart(), 4, 6),
    };
}

// set_holder runs here so that color_map_ exists before the first setup. A null holder is accepted
// and yields the fallback patch.
CCGenerator::CCGenerator(const void* command_queue, const std::shared_ptr<TextureHolder>& source,
                         const std::shared_ptr<TextureHolder>& destination,
                         const std::shared_ptr<ColorCheckerHolder>& holder, bool wait_until_completed,
                         const std::string& library_path)
    : Kernel(command_queue, "kernel_color_checker", source, destination, wait_until_completed, library_path)
{
    // Keeps holder_ and color_map_ in step, because setup reads its counts from holder_ while the
    // data comes from color_map_.
    set_holder(holder);
}

CCGenerator::~CCGenerator() = default;

void CCGenerator::set_holder(const std::shared_ptr<ColorCheckerHolder>& holder)
{
    holder_ = holder;
    // Takes a copy of the holder's floats. With no holder it uses three floats, one patch, which
    // matches the 1 x 1 counts that setup binds in that case.
    const std::vector<float> data = holder_ ? holder_->colors() : std::vector<float>{1.0f, 1.0f, 1.0f};
    // Each call makes a new device buffer sized in bytes. A 10 x 14 chart gives 140 patches, which
    // is 420 floats or 1680 bytes. The previous buffer is released from this kernel when
    // color_map_ is reassigned.
    color_map_ = MemoryHolder::Make(get_command_queue(), data.data(), data.size() * sizeof(float));
}

void CCGenerator::setup(CommandEncoder& encoder)
{
    // Binds the kernel arguments that follow the source and destination textures: the colour
    // buffer first, then the row and column counts.
    encoder.set(color_map_, 2);
    // The counts are narrowed to int32_t for the device and fall back to 1 without a holder. With
    // a holder they are the holder's clamped values, so the kernel never indexes past the uploaded
    // patches.
    encoder.set(static_cast<int32_t>(holder_ ? holder_->rows() : 1), 3);
    encoder.set(static_cast<int32_t>(holder_ ? holder_->cols() : 1), 4);
}

} // namespace celluvia
