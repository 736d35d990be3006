#pragma once
// The shared form of a film-emulation kernel: a Kernel that keeps a full copy of the State and
// encodes its parameters from that copy, so it renders the State it was last given.

#include "celluvia/gpu/Command.hpp"
#include "celluvia/state/state.hpp"

#include <memory>
#include <string>

namespace celluvia {

class EffectKernel : public Kernel {
public:
    EffectKernel(const void* command_queue, const std::string& kernel_name, const State& state,
                 const std::shared_ptr<TextureHolder>& source, const std::shared_ptr<TextureHolder>& destination,
                 bool wait_until_completed, const std::string& library_path)
        : Kernel(command_queue, kernel_name, source, destination, wait_until_completed, library_path), state_(state)
    {
    }

    // Kernels that derive more from the State override this and assign first.
    virtual void set_state(const State& state) { state_ = state; }
    const State& get_state() const { return state_; }

protected:
    State state_;
};

} // namespace celluvia
