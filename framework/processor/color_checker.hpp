#pragma once
// Colour-checker charts in CIE L*a*b*, flattened for upload.

#include "celluvia/gpu/Command.hpp"
#include "celluvia/gpu/MemoryHolder.hpp"

#include <array>
#include <cstddef>
#include <memory>
#include <vector>

namespace celluvia {

// Rows of patches, each patch (L*, a*, b*).
using ColorCheckerChart = std::vector<std::vector<std::array<float, 3>>>;

const ColorCheckerChart& sg140_chart();
const ColorCheckerChart& sg96_chart();
const ColorCheckerChart& cc24_chart();

class ColorCheckerHolder {
public:
    virtual ~ColorCheckerHolder() = default;
    // Three floats per patch, row by row, each row left to right.
    virtual const std::vector<float>& colors() const = 0;
    virtual size_t rows() const = 0;
    virtual size_t cols() const = 0;
};

namespace impl {

class ColorCheckerHolder final : public celluvia::ColorCheckerHolder,
                                 public std::enable_shared_from_this<celluvia::ColorCheckerHolder> {
public:
    ColorCheckerHolder(const ColorCheckerChart& chart, size_t rows, size_t cols);

    const std::vector<float>& colors() const override { return colors_; }
    size_t rows() const override { return rows_; }
    size_t cols() const override { return cols_; }

private:
    std::vector<float> colors_;
    size_t rows_;
    size_t cols_;
};

} // namespace impl

std::shared_ptr<ColorCheckerHolder> make_color_checker_holder(const ColorCheckerChart& chart, size_t rows,
                                                              size_t cols);

// The three charts in the order of the chart choice: SG140, SG96, CC24.
std::vector<std::shared_ptr<ColorCheckerHolder>> make_color_checker_holders();

// Replaces the frame with a chart: rows x cols equal patches, each one reference colour converted
// from L*a*b* to display RGB on the device. The source is bound but never read.
class CCGenerator : public Kernel {
public:
    CCGenerator(const void* command_queue, const std::shared_ptr<TextureHolder>& source,
                const std::shared_ptr<TextureHolder>& destination, const std::shared_ptr<ColorCheckerHolder>& holder,
                bool wait_until_completed, const std::string& library_path);
    ~CCGenerator() override;

    // Without a holder the chart is one patch (1, 1, 1).
    void set_holder(const std::shared_ptr<ColorCheckerHolder>& holder);
    void setup(CommandEncoder& encoder) override;

private:
    std::shared_ptr<ColorCheckerHolder> holder_;
    std::shared_ptr<MemoryHolder> color_map_;
};

} // namespace celluvia
