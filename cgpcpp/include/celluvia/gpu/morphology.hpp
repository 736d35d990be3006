#pragma once
// Separable maximum, minimum and chroma averaging over a line of taps, run horizontally then
// vertically, a number of passes.

#include "celluvia/gpu/LibraryKernels.hpp"
#include "celluvia/gpu/TextureHolder.hpp"

#include <cstddef>
#include <memory>
#include <string>

namespace celluvia {

class MorphKernel : public Kernel {
public:
    MorphKernel(const void* command_queue, const std::string& kernel_name,
                const std::shared_ptr<TextureHolder>& source, const std::shared_ptr<TextureHolder>& destination,
                size_t radius, size_t passes, bool wait_until_completed, const std::string& library_path);

    using Kernel::process;
    void process() override;

    size_t get_radius() const { return radius_; }
    size_t get_passes() const { return passes_; }

protected:
    // One horizontal or vertical run of the kernel from one texture into another.
    virtual void run_pass(const std::shared_ptr<TextureHolder>& from, const std::shared_ptr<TextureHolder>& to,
                          int2 step);

private:
    size_t radius_;
    size_t passes_;
};

class DilateKernel : public MorphKernel {
public:
    DilateKernel(const void* command_queue, const std::shared_ptr<TextureHolder>& source,
                 const std::shared_ptr<TextureHolder>& destination, size_t radius, size_t passes,
                 bool wait_until_completed, const std::string& library_path);
};

class ErodeKernel : public MorphKernel {
public:
    ErodeKernel(const void* command_queue, const std::shared_ptr<TextureHolder>& source,
                const std::shared_ptr<TextureHolder>& destination, size_t radius, size_t passes,
                bool wait_until_completed, const std::string& library_path);
};

// Replaces each texel's a* and b* (CIE L*a*b*) by their means over the taps.
class SaturationAverage : public MorphKernel {
public:
    SaturationAverage(const void* command_queue, const std::shared_ptr<TextureHolder>& source,
                      const std::shared_ptr<TextureHolder>& destination, size_t radius, size_t passes,
                      bool wait_until_completed, const std::string& library_path);

protected:
    // Converts the pass's source to L*a*b* first: the average then reads each tap as it is.
    void run_pass(const std::shared_ptr<TextureHolder>& from, const std::shared_ptr<TextureHolder>& to,
                  int2 step) override;

private:
    std::shared_ptr<Kernel> to_lab_;
    std::shared_ptr<TextureHolder> lab_;
};

} // namespace celluvia
