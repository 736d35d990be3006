#pragma once
// The GPU operation tree: a Command is bound to one command queue, a Function launches one device
// function by name, a Kernel reads a source texture and writes a destination texture.

#include "celluvia/gpu/CommandEncoder.hpp"
#include "celluvia/gpu/TextureHolder.hpp"

#include <functional>
#include <memory>
#include <string>

namespace celluvia {

namespace impl {
// Back-end records (see celluvia/gpu/Backend.hpp).
struct Command;
struct Function;

struct Kernel {
    std::shared_ptr<TextureHolder> source;
    std::shared_ptr<TextureHolder> destination;
};
} // namespace impl

using EncodeCallback = std::function<CommandEncoder::Size(CommandEncoder&)>;

class Command : public std::enable_shared_from_this<Command> {
public:
    Command(const void* command_queue, bool wait_until_completed);

    virtual void set_wait_completed(bool wait);
    virtual bool get_wait_completed() const;
    // Kept for its place among the virtual operations; it does nothing.
    virtual void reserved_hook() {}
    virtual ~Command();

    const void* get_command_queue() const;
    // A float32 RGBA texture on this command's queue: 3D when depth > 1, else 2D when height != 1, else 1D.
    std::shared_ptr<TextureHolder> make_texture(size_t width, size_t height, size_t depth) const;

protected:
    std::shared_ptr<impl::Command> command_;
};

class Function : public Command {
public:
    // Binds the named device function; a missing one throws the back end's std::runtime_error.
    Function(const void* command_queue, const std::string& kernel_name, bool wait_until_completed,
             const std::string& library_path);
    ~Function() override;

    // One launch: the callback sets the arguments and returns the work size.
    void execute(const EncodeCallback& callback);
    const std::string& get_kernel_name() const;
    const std::string& get_library_path() const;

protected:
    std::shared_ptr<impl::Function> function_;
};

class Kernel : public Function {
public:
    Kernel(const void* command_queue, const std::string& kernel_name, const std::shared_ptr<TextureHolder>& source,
           const std::shared_ptr<TextureHolder>& destination, bool wait_until_completed,
           const std::string& library_path);
    ~Kernel() override;

    virtual void process(const std::shared_ptr<TextureHolder>& source,
                         const std::shared_ptr<TextureHolder>& destination);
    virtual void process();
    // Encodes the kernel's own parameters after the textures; by default runs encode_hook.
    virtual void setup(CommandEncoder& encoder);
    virtual const std::shared_ptr<TextureHolder>& get_source() const;
    virtual const std::shared_ptr<TextureHolder>& get_destination() const;
    virtual void set_source(const std::shared_ptr<TextureHolder>& source);
    virtual void set_destination(const std::shared_ptr<TextureHolder>& destination);
    // Work size of a kernel with neither texture; the default throws.
    virtual CommandEncoder::Size get_encoder_size();
    // Work size over the texture that sizes the run (the destination, else the source); by default
    // one work item per texel.
    virtual CommandEncoder::Size get_work_size(const TextureHolder& sized);

    // Set by owners of plain kernels to encode their parameters; its size is ignored.
    EncodeCallback encode_hook;

protected:
    std::shared_ptr<impl::Kernel> kernel_;
};

} // namespace celluvia
