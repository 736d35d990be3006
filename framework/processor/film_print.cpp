/*
 * The print look is applied through a lookup table. FilmPrintKernel owns a FilmPrintKernelProfile,
 * and on set_state, or on the first process call, the profile fetches a 65^3 table from a shared
 * cache. The cache is keyed on the bit patterns of the print settings and kept per device store
 * entry. On a miss the table is baked from an identity table on that entry's queue, lent to the
 * entry and kept. The per-pixel kernel then receives the table and a blend opacity worked out from
 * how far the settings are from neutral.
 */
#include "processor/film_print.hpp"

#include "celluvia/gpu/device_store.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>

namespace celluvia {

namespace impl {

namespace {

// What the bake reads of the State, as bits: equal keys bake equal tables.
struct PrintTableKey {
    // Floats are compared by their bits, so 0.0 and -0.0 make different keys, and a NaN matches
    // only the same NaN bits.
    uint32_t exposure = 0;
    bool emulation = false;
    uint32_t contrast = 0;
    uint32_t density = 0;
    uint32_t color_density = 0;
    int32_t model = 0;

    bool operator==(const PrintTableKey&) const = default;
};

PrintTableKey print_table_key(const State::Print& print)
{
    // Contrast and colour density are keyed on their mapped values, the same values setup sends,
    // so two stored values that map alike share one table.
    return PrintTableKey{std::bit_cast<uint32_t>(print.exposure),
                         print.print_film_emulation,
                         std::bit_cast<uint32_t>(RangedValue::map(print.tonal_contrast)),
                         std::bit_cast<uint32_t>(print.print_density),
                         std::bit_cast<uint32_t>(RangedValue::map(print.color_density)),
                         static_cast<int32_t>(print.print_model)};
}

// The corrections change with the user's edits, not with the frames: a few recent tables (several
// instances, a scrub back and forth) are kept per GPU context and device, in the device store. A
// kept table is never baked again, so a render still reading it is safe. Tables are baked on the
// store entry's own queue.
class PrintTables {
public:
    static constexpr size_t kept = 4;

    std::shared_ptr<TextureHolder> get(FilmPrintKernelProfile& kernel, const State::Print& print)
    {
        const PrintTableKey key = print_table_key(print);
        // The entry is looked up before the lock is taken. The single mutex then covers the search
        // and the bake for every entry.
        const auto entry = DeviceStore::instance().entry(kernel.get_command_queue());
        std::lock_guard hold(lock_);
        auto& tables = entry->record<Kept>()->tables;
        for (const auto& [k, table] : tables)
            if (k == key)
                return table;
        const void* queue = entry->command_queue();
        // The baker runs on the entry's own queue, not on the caller's, with a copy of the
        // caller's State.
        FilmPrintKernelProfile baker(queue, kernel.get_state(), kernel.get_wait_completed(), kernel.get_library_path());
        const CLut3DIdentity identity(queue, FilmPrintKernelProfile::lut_size, kernel.get_wait_completed(),
                                      kernel.get_library_path());
        const uint32_t n = FilmPrintKernelProfile::lut_size;
        auto table = baker.make_texture(n, n, n);
        // With n = 65 the bake writes 274,625 texels.
        baker.bake(identity.get_texture(), table);
        // Finish is called before the table is lent and stored, so no other caller can be handed
        // it earlier.
        entry->finish();
        entry->lend(table);
        tables.emplace_back(key, table);
        // A hit returns without reordering the deque, so the fifth distinct key drops the oldest
        // bake, even if that table was just used.
        if (tables.size() > kept)
            tables.pop_front();
        return table;
    }

private:
    struct Kept {
        std::deque<std::pair<PrintTableKey, std::shared_ptr<TextureHolder>>> tables;
    };
    std::mutex lock_;
};

// Never destroyed: at exit the GPU runtime may already be gone.
PrintTables& print_tables()
{
    // The object is leaked on purpose, so it has no destructor to run at exit.
    static auto* tables = new PrintTables();
    return *tables;
}

} // namespace

FilmPrintKernelProfile::FilmPrintKernelProfile(const void* command_queue, const State& state,
                                               bool wait_until_completed, const std::string& library_path)
    : EffectKernel(command_queue, "kernel_film_print_lut", state, nullptr, nullptr, wait_until_completed,
                   library_path)
{
}

FilmPrintKernelProfile::~FilmPrintKernelProfile() = default;

// The table is only taken here, not applied: the result sits in table_ for FilmPrintKernel to
// bind.
void FilmPrintKernelProfile::process() { table_ = print_tables().get(*this, state_.print_options); }

void FilmPrintKernelProfile::bake(const std::shared_ptr<TextureHolder>& identity,
                                  const std::shared_ptr<TextureHolder>& table)
{
    // Source and destination are set only for the run and cleared afterwards, so the baker keeps
    // no reference to the identity or the table.
    set_source(identity);
    set_destination(table);
    Kernel::process();
    set_source(nullptr);
    set_destination(nullptr);
}

void FilmPrintKernelProfile::process(const std::shared_ptr<TextureHolder>&, const std::shared_ptr<TextureHolder>&)
{
    process();
}

void FilmPrintKernelProfile::setup(CommandEncoder& encoder)
{
    const State::Print& print = state_.print_options;
    // These slots must match the fields of PrintTableKey. A value sent here but missing from the
    // key would let a stale table be reused.
    encoder.set(print.exposure, 2);
    encoder.set(print.print_film_emulation, 3);
    encoder.set(RangedValue::map(print.tonal_contrast), 4);
    encoder.set(print.print_density, 5);
    encoder.set(RangedValue::map(print.color_density), 6);
    encoder.set(static_cast<int32_t>(print.print_model), 7);
}

} // namespace impl

FilmPrintKernel::FilmPrintKernel(const void* command_queue, const State& state,
                                 const std::shared_ptr<TextureHolder>& source,
                                 const std::shared_ptr<TextureHolder>& destination, bool wait_until_completed,
                                 const std::string& library_path)
    : EffectKernel(command_queue, "kernel_film_print", state, source, destination, wait_until_completed, library_path),
      profile_(std::make_shared<impl::FilmPrintKernelProfile>(command_queue, state, wait_until_completed,
                                                              library_path))
{
}

FilmPrintKernel::~FilmPrintKernel() = default;

void FilmPrintKernel::set_state(const State& state)
{
    // The profile must get the same State first, because process reads its state_ to build the
    // key.
    EffectKernel::set_state(state);
    profile_->set_state(state);
    profile_->process();
    // The constructor does not bake, and needs_bake_ starts true, so a kernel never given a State
    // bakes on its first process.
    needs_bake_ = false;
}

void FilmPrintKernel::bake_once()
{
    // After the first bake, only set_state changes table_.
    if (!needs_bake_)
        return;
    profile_->process();
    needs_bake_ = false;
}

void FilmPrintKernel::process()
{
    bake_once();
    Kernel::process();
}

void FilmPrintKernel::process(const std::shared_ptr<TextureHolder>& source,
                              const std::shared_ptr<TextureHolder>& destination)
{
    bake_once();
    Kernel::process(source, destination);
}

float FilmPrintKernel::print_opacity(const State& state)
{
    const State::Print& print = state.print_options;
    if (print.print_film_emulation)
        return 1.0f;
    // For example, exposure 0.03 with contrast and colour density 0 gives s = 0.01, and ln(1 + 5)
    // ≈ 1.79 is clamped to 1. s = 0.001 gives ln 1.5 ≈ 0.405, and s = 0 gives opacity 0.
    // print_density is not part of s.
    const float s = std::fabs(print.exposure) / 3.0f + std::fabs(RangedValue::map(print.tonal_contrast))
        + std::fabs(RangedValue::map(print.color_density));
    return std::min(1.0f, std::log(1.0f + 500.0f * s));
}

void FilmPrintKernel::setup(CommandEncoder& encoder)
{
    // Slot 2 is the table cached by the profile. A kernel that has never baked would bind a null
    // table.
    encoder.set(print_table(), 2);
    encoder.set(print_opacity(state_), 3);
}

} // namespace celluvia
