#pragma once
// Film and print profiles applied to the frame, and the re-encoding some profiles ask for first.

#include "processor/effect_kernel.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace celluvia {

class FilmProfile;

// Blends the profile's under, normal and over tables by the push/pull index. Without a loaded
// profile of all three tables it copies the frame unchanged.
class FilmBaseProfileKernel : public EffectKernel {
public:
    FilmBaseProfileKernel(const void* command_queue, const State::FilmProfile& record, const StreamSpace& space,
                          int32_t direction, const std::shared_ptr<TextureHolder>& source,
                          const std::shared_ptr<TextureHolder>& destination, bool wait_until_completed,
                          const std::string& library_path);
    ~FilmBaseProfileKernel() override;

    // Copies the record, the stream and the direction, and looks the profile up in the cache.
    void set_profile(const State::FilmProfile& record, const StreamSpace& space, int32_t direction);
    void process() override;
    void setup(CommandEncoder& encoder) override;

    const std::shared_ptr<FilmProfile>& get_profile() const { return profile_; }
    const State::FilmProfile& get_record() const { return record_; }
    // A profile with all three tables: without one the frame passes unchanged.
    bool has_profile() const;
    // Why the named profile is not loaded; empty when it is, or when none is named.
    const std::string& load_error() const { return load_error_; }

private:

    State::FilmProfile record_;
    StreamSpace space_;
    int32_t direction_;
    std::shared_ptr<FilmProfile> profile_;
    std::string load_error_;
};

// The negative stock: the record `film`.
class FilmProfileKernel : public FilmBaseProfileKernel {
public:
    FilmProfileKernel(const void* command_queue, const State& state, const std::shared_ptr<TextureHolder>& source,
                      const std::shared_ptr<TextureHolder>& destination, bool wait_until_completed,
                      const std::string& library_path);
    void set_state(const State& state) override;
};

// The print stock: print_options.print_media, always without range compression.
class FilmPrintProfileKernel : public FilmBaseProfileKernel {
public:
    FilmPrintProfileKernel(const void* command_queue, const State& state,
                           const std::shared_ptr<TextureHolder>& source,
                           const std::shared_ptr<TextureHolder>& destination, bool wait_until_completed,
                           const std::string& library_path);
    void set_state(const State& state) override;
};

// Direction false: Rec.709 decoding, then the sRGB encoding; true: back again.
class FilmNormalizeKernel : public Kernel {
public:
    FilmNormalizeKernel(const void* command_queue, const std::shared_ptr<TextureHolder>& source,
                        const std::shared_ptr<TextureHolder>& destination, bool direction, bool wait_until_completed,
                        const std::string& library_path);
    void setup(CommandEncoder& encoder) override;

private:
    bool direction_;
};

} // namespace celluvia
