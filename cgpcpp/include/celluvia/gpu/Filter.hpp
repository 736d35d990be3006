#pragma once
// An ordered chain of kernels and nested filters from one source texture to one destination,
// passing the image through two intermediate textures ("ping" and "pong") or through the
// destination itself.

#include "celluvia/gpu/Command.hpp"

#include <memory>
#include <string>
#include <vector>

namespace celluvia {

class Filter;

namespace impl {
struct Item {
    std::shared_ptr<celluvia::Kernel> kernel;
    std::shared_ptr<celluvia::Filter> filter;
    bool enabled = true;
    bool emit_to_destination = false;
};

struct FilterImlp {
    const void* command_queue = nullptr;
    std::shared_ptr<TextureHolder> source;
    std::shared_ptr<TextureHolder> destination;
    bool wait_until_completed = false;
    std::string library_path;
    std::vector<std::shared_ptr<Item>> items;
    std::shared_ptr<TextureHolder> ping;
    std::shared_ptr<TextureHolder> pong;
};
} // namespace impl

class Filter : public std::enable_shared_from_this<Filter> {
public:
    Filter(const void* command_queue, const std::shared_ptr<TextureHolder>& source,
           const std::shared_ptr<TextureHolder>& destination, bool wait_until_completed,
           const std::string& library_path);

    virtual ~Filter();
    virtual void process();
    virtual void process(const std::shared_ptr<TextureHolder>& source,
                         const std::shared_ptr<TextureHolder>& destination, bool emit_to_destination);
    virtual void process(bool emit_to_destination);
    virtual const std::shared_ptr<TextureHolder>& get_source() const;
    virtual const std::shared_ptr<TextureHolder>& get_destination() const;
    virtual void set_source(const std::shared_ptr<TextureHolder>& source);
    virtual void set_destination(const std::shared_ptr<TextureHolder>& destination);

    void add(const std::shared_ptr<Kernel>& kernel, bool enabled, bool emit_to_destination);
    void add(const std::shared_ptr<Filter>& filter, bool enabled, bool emit_to_destination);
    bool set_enable(const std::shared_ptr<Kernel>& kernel, bool enabled);
    // Whether the kernel is an item of this filter that runs when it is processed.
    bool is_enabled(const std::shared_ptr<Kernel>& kernel) const;
    std::string get_name() const;
    const void* get_command_queue() const;

    std::string name;
    bool keep_intermediates = false;

protected:
    std::shared_ptr<impl::FilterImlp> impl_;
};

} // namespace celluvia
