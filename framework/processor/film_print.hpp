#pragma once
// The print stage: the print corrections of the State are baked into a 65^3 table, and every
// pixel is looked up in it and blended over the input by how far the corrections are from
// neutral. Tables are kept per queue and corrections, so frames with unchanged corrections bake
// nothing.

#include "processor/effect_kernel.hpp"

#include "celluvia/gpu/clut.hpp"

#include <memory>
#include <string>

namespace celluvia {

namespace impl {

// Bakes the print table from an identity table ("kernel_film_print_lut").
class FilmPrintKernelProfile : public EffectKernel {
public:
    static constexpr uint32_t lut_size = 65;

    FilmPrintKernelProfile(const void* command_queue, const State& state, bool wait_until_completed,
                           const std::string& library_path);
    ~FilmPrintKernelProfile() override;

    // Both forms take the print table of the State's corrections, baking it from the identity
    // table when no kept table matches, whatever they are given.
    void process() override;
    void process(const std::shared_ptr<TextureHolder>& source,
                 const std::shared_ptr<TextureHolder>& destination) override;
    void setup(CommandEncoder& encoder) override;

    const std::shared_ptr<TextureHolder>& print_table() const { return table_; }
    // Bakes into `table` from `identity`; the table cache calls it on a miss.
    void bake(const std::shared_ptr<TextureHolder>& identity, const std::shared_ptr<TextureHolder>& table);

private:
    std::shared_ptr<TextureHolder> table_;
};

} // namespace impl

class FilmPrintKernel : public EffectKernel {
public:
    FilmPrintKernel(const void* command_queue, const State& state, const std::shared_ptr<TextureHolder>& source,
                    const std::shared_ptr<TextureHolder>& destination, bool wait_until_completed,
                    const std::string& library_path);
    ~FilmPrintKernel() override;

    // Copies the State into both kernels and bakes the table at once.
    void set_state(const State& state) override;
    void process() override;
    void process(const std::shared_ptr<TextureHolder>& source,
                 const std::shared_ptr<TextureHolder>& destination) override;
    void setup(CommandEncoder& encoder) override;

    const std::shared_ptr<TextureHolder>& print_table() const { return profile_->print_table(); }
    // 1 with print film emulation, else min(1, ln(1 + 500 s)) for the corrections' deviation s.
    static float print_opacity(const State& state);

private:
    void bake_once();

    bool needs_bake_ = true;
    std::shared_ptr<impl::FilmPrintKernelProfile> profile_;
};

} // namespace celluvia
