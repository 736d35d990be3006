/*
 * Command wraps a backend command built on a caller's queue, and Function adds a kernel loaded by
 * name from a library and runs it through an encode callback. Kernel adds a source and a
 * destination texture and sends one encode per process call. In that encode the present textures
 * are bound first, then setup (and any encode_hook) adds its own arguments, and the returned size
 * sets the work. The size comes from the destination, else the source, else get_encoder_size.
 */
#include "celluvia/gpu/Backend.hpp"
#include "celluvia/gpu/Command.hpp"

#include <stdexcept>

namespace celluvia {

Command::Command(const void* command_queue, bool wait_until_completed)
    : command_(impl::make_command(command_queue, wait_until_completed))
{
}

Command::~Command() = default;

void Command::set_wait_completed(bool wait) { impl::set_wait_completed(*command_, wait); }

bool Command::get_wait_completed() const { return impl::get_wait_completed(*command_); }

const void* Command::get_command_queue() const { return impl::get_command_queue(*command_); }

std::shared_ptr<TextureHolder> Command::make_texture(size_t width, size_t height, size_t depth) const
{
    TextureDesc desc = rgba_float_texture_desc(width, height, depth);
    // Named after the stage that makes it, so that a refusal says whose texture it was.
    if (const auto* function = dynamic_cast<const Function*>(this))
        desc.label = function->get_kernel_name() + " texture";
    return TextureHolder::Make(get_command_queue(), desc, nullptr, false);
}

Function::Function(const void* command_queue, const std::string& kernel_name, bool wait_until_completed,
                   const std::string& library_path)
    : Command(command_queue, wait_until_completed),
      function_(impl::make_function(command_, kernel_name, library_path))
{
}

Function::~Function() = default;

void Function::execute(const EncodeCallback& callback) { impl::execute(*function_, callback); }

const std::string& Function::get_kernel_name() const { return impl::get_kernel_name(*function_); }

const std::string& Function::get_library_path() const { return impl::get_library_path(*function_); }

Kernel::Kernel(const void* command_queue, const std::string& kernel_name, const std::shared_ptr<TextureHolder>& source,
               const std::shared_ptr<TextureHolder>& destination, bool wait_until_completed,
               const std::string& library_path)
    : Function(command_queue, kernel_name, wait_until_completed, library_path),
      kernel_(std::make_shared<impl::Kernel>(impl::Kernel{source, destination}))
{
}

Kernel::~Kernel()
{
    // The hook may hold what the kernel refers to; it goes first, then the textures.
    encode_hook = nullptr;
    kernel_.reset();
}

void Kernel::process(const std::shared_ptr<TextureHolder>& source, const std::shared_ptr<TextureHolder>& destination)
{
    // The textures set here stay set, so a later process() with no arguments reuses them.
    set_source(source);
    set_destination(destination);
    process();
}

void Kernel::process()
{
    execute([this](CommandEncoder& encoder) {
        // The index advances only for a texture that is present: with no source, the destination
        // is bound as argument 0; with both, they are 0 and 1.
        int index = 0;
        const auto& source = get_source();
        const auto& destination = get_destination();
        if (source) encoder.set(source, index++);
        if (destination) encoder.set(destination, index++);
        // Runs after the textures are bound, so the hook's arguments come after theirs.
        setup(encoder);
        // The destination sets the size whenever there is one, even if the source differs in size.
        const auto& sized = destination ? destination : source;
        if (sized) return get_work_size(*sized);
        return get_encoder_size();
    });
}

CommandEncoder::Size Kernel::get_work_size(const TextureHolder& sized)
{
    return CommandEncoder::Size{sized.get_width(), sized.get_height(), sized.get_depth()};
}

void Kernel::setup(CommandEncoder& encoder)
{
    if (encode_hook) encode_hook(encoder);
}

const std::shared_ptr<TextureHolder>& Kernel::get_source() const { return kernel_->source; }

const std::shared_ptr<TextureHolder>& Kernel::get_destination() const { return kernel_->destination; }

void Kernel::set_source(const std::shared_ptr<TextureHolder>& source) { kernel_->source = source; }

void Kernel::set_destination(const std::shared_ptr<TextureHolder>& destination) { kernel_->destination = destination; }

CommandEncoder::Size Kernel::get_encoder_size()
{
    // A kernel with neither texture has nothing to size its work by, so it must override this.
    throw std::runtime_error("get_encoder_size must be defined for kernel: " + get_kernel_name());
}

} // namespace celluvia
