#include "render_devices.hpp"

#include "celluvia/error.hpp"
#include "celluvia/gpu/frame_stop.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace celluvia::ofx {

namespace {

std::string waited_for(std::chrono::milliseconds limit)
{
    return limit.count() % 1000 == 0 ? std::to_string(limit.count() / 1000) + " s" : std::to_string(limit.count()) + " ms";
}

} // namespace

// A failure text without the device's name at its end, for texts that name the device themselves.
std::string without_naming(const std::string& text, const std::string& naming)
{
    const std::string suffix = " (" + naming + ")";
    return text.ends_with(suffix) ? text.substr(0, text.size() - suffix.size()) : text;
}

RenderDevices::RenderDevices(QueueSource& source, std::vector<std::string> unopened, std::function<std::string()> hint,
                             std::chrono::milliseconds wait_limit)
    : source_(source), count_(source.count()), unopened_(std::move(unopened)), hint_(std::move(hint)),
      wait_limit_(wait_limit), records_(count_)
{
}

namespace {

// Renders of several instances may nest on one thread (a host rendering from a message callback).
template <class Held>
std::map<std::pair<const void*, size_t>, Held>& held_on_this_thread()
{
    static thread_local std::map<std::pair<const void*, size_t>, Held> held;
    return held;
}

} // namespace

RenderDevices::Held& RenderDevices::held_here(size_t device)
{
    return held_on_this_thread<Held>()[{this, device}];
}

bool RenderDevices::holds_any_here()
{
    for (const auto& [key, held] : held_on_this_thread<Held>())
        if (held.lent > 0)
            return true;
    return false;
}

std::optional<std::string> RenderDevices::why_left_out(size_t device)
{
    std::lock_guard hold(lock_);
    return device < records_.size() ? records_[device].why : std::nullopt;
}

RenderDevices::Frame::Frame(RenderDevices& devices, std::vector<size_t> turn, LeftOut left_out)
    : devices_(devices), turn_(std::move(turn)), left_out_(std::move(left_out))
{
}

RenderDevices::Frame::~Frame() { give_back(); }

const void* RenderDevices::Frame::take()
{
    RenderDevices& d = devices_;
    for (;;) {
        uint64_t returns = 0;
        {
            std::lock_guard hold(d.lock_);
            returns = d.returns_;
        }
        bool could_come_back = false;
        // The end of the soonest short rest this frame waits out.
        std::optional<std::chrono::steady_clock::time_point> rest_ends;
        // Only a queue another thread holds can come back while this one waits, and only while this
        // thread holds none: the other may be waiting for one of this thread's.
        const bool holds_any = holds_any_here();
        const auto can_wait = [&d, holds_any](size_t i) { return d.records_[i].lent > 0 && !holds_any; };
        for (const size_t i : turn_) {
            {
                std::lock_guard hold(d.lock_);
                if (d.records_[i].why)
                    continue;
                // A device whose queues were all lent is tried again once one has come back; with none
                // that could come back, once more at once, as its first queue may be free by now.
                if (const auto since = busy_since_.find(i); since != busy_since_.end() && since->second == returns) {
                    if (can_wait(i)) {
                        could_come_back = true;
                        continue;
                    }
                    if (!tried_again_.insert(i).second)
                        continue;
                }
            }
            const void* queue = nullptr;
            try {
                queue = d.source_.take(i);
            } catch (const device_resting& e) {
                // A refused build's wait: a short one is waited out, and the device asked again then;
                // a longer one, or any while this thread holds a queue, is told at once.
                reasons_[i] = without_naming(e.what(), d.source_.describe(i));
                if (e.short_rest() && !holds_any) {
                    busy_since_.erase(i);
                    rest_ends = rest_ends ? std::min(*rest_ends, e.until()) : e.until();
                } else {
                    busy(i, returns, e.what());
                }
                continue;
            } catch (const device_busy& e) {
                busy(i, returns, e.what());
                std::lock_guard hold(d.lock_);
                // A device none of whose queues is lent was refused its first ones, not busy.
                if (d.records_[i].lent > 0)
                    in_use_.insert(i);
                could_come_back = could_come_back || can_wait(i);
                continue;
            } catch (const device_error& e) {
                leave_out(i, e);
                continue;
            }
            if (queue == nullptr)
                continue;
            std::lock_guard hold(d.lock_);
            Device& record = d.records_[i];
            Held& here = d.held_here(i);
            ++record.lent;
            ++record.preparing;
            ++here.lent;
            ++here.preparing;
            queue_ = queue;
            device_ = i;
            preparing_ = true;
            return queue;
        }
        std::unique_lock hold(d.lock_);
        // A queue that came back during the turn may be free now.
        if (d.returns_ != returns)
            continue;
        if (rest_ends) {
            // Short and bounded: the frame builds once it ends, or takes a queue that came back.
            frame_stop::wait_until(d.changed_, hold, *rest_ends, [&] { return d.returns_ != returns; });
            continue;
        }
        if (!could_come_back) {
            hold.unlock();
            throw_no_device_can_render(false);
        }
        if (!deadline_)
            deadline_ = std::chrono::steady_clock::now() + d.wait_limit_;
        if (!frame_stop::wait_until(d.changed_, hold, *deadline_, [&] { return d.returns_ != returns; })) {
            hold.unlock();
            throw_no_device_can_render(true);
        }
    }
}

void RenderDevices::Frame::prepared(bool built) { end_preparation(built, nullptr); }

void RenderDevices::Frame::prepare_failed(bool built, const std::string& why) { end_preparation(built, &why); }

void RenderDevices::Frame::end_preparation(bool built, const std::string* failure)
{
    if (!preparing_)
        return;
    // A context in the making where the preparation failed leaves the making; its queue goes back
    // with the frame.
    const bool unproved = failure != nullptr && devices_.source_.unproved(queue_, *failure);
    {
        std::lock_guard hold(devices_.lock_);
        Device& record = devices_.records_[device_];
        --record.preparing;
        --devices_.held_here(device_).preparing;
        record.built = record.built || built;
        preparing_ = false;
    }
    // The context's other queues may be lent now: frames waiting ask again.
    if (!unproved && built && devices_.source_.built(queue_)) {
        std::lock_guard hold(devices_.lock_);
        ++devices_.returns_;
    }
    devices_.changed_.notify_all();
}

void RenderDevices::Frame::give_back()
{
    if (queue_ == nullptr)
        return;
    devices_.source_.give_back(queue_);
    {
        std::lock_guard hold(devices_.lock_);
        count_back_locked();
    }
    devices_.changed_.notify_all();
}

void RenderDevices::Frame::count_back_locked()
{
    Device& record = devices_.records_[device_];
    Held& here = devices_.held_here(device_);
    --record.lent;
    --here.lent;
    if (preparing_) {
        --record.preparing;
        --here.preparing;
    }
    ++devices_.returns_;
    queue_ = nullptr;
    preparing_ = false;
}

void RenderDevices::Frame::failed(const device_error& e, bool retire)
{
    if (queue_ == nullptr)
        return;
    RenderDevices& d = devices_;
    const size_t i = device_;
    if (retire)
        d.source_.retire(queue_, e);
    else
        d.source_.give_back(queue_);
    std::unique_lock hold(d.lock_);
    Device& record = d.records_[i];
    Held& here = d.held_here(i);
    count_back_locked();
    d.changed_.notify_all();
    // The driver short of resources: the frame fails on the device, which stays.
    // Asked again at once: a device resting after a refused build says so, a device that has built
    // on another context lends a queue there, or waits for one.
    if (e.passing()) {
        hold.unlock();
        reasons_[i] = without_naming(e.summary(), d.source_.describe(i));
        return;
    }
    // A failure is the device's own only when no frame has shown it can build and none preparing on
    // another of its contexts (other threads') may yet.
    if (!deadline_)
        deadline_ = std::chrono::steady_clock::now() + d.wait_limit_;
    // A frame no longer wanted leaves the question to the others.
    try {
        frame_stop::wait_until(d.changed_, hold, *deadline_,
                               [&] { return record.built || record.why || record.preparing <= here.preparing; });
    } catch (const frame_stop::stopped&) {
        return;
    }
    const uint64_t returns = d.returns_;
    const bool lasting = !record.built && !record.why && record.preparing <= here.preparing;
    const bool out = record.why.has_value();
    hold.unlock();
    if (lasting)
        leave_out(i, e);
    else if (!out)
        busy(i, returns, e.summary());
}

void RenderDevices::Frame::busy(size_t device, uint64_t returns, const std::string& why)
{
    busy_since_[device] = returns;
    // Said only when the frame fails.
    reasons_[device] = without_naming(why, devices_.source_.describe(device));
}

void RenderDevices::Frame::leave_out(size_t device, const device_error& e)
{
    RenderDevices& d = devices_;
    const std::string naming = d.source_.describe(device);
    bool now = false;
    uint64_t returns = 0;
    bool built = false;
    {
        std::lock_guard hold(d.lock_);
        Device& record = d.records_[device];
        built = record.built;
        returns = d.returns_;
        if (!built && !record.why) {
            record.why = without_naming(e.summary(), naming);
            now = true;
        }
    }
    // A device that has rendered can serve: what failed was one more queue or context of it.
    if (built) {
        busy(device, returns, e.summary());
        return;
    }
    if (now) {
        d.changed_.notify_all();
        if (left_out_)
            left_out_(naming, e);
    }
}

void RenderDevices::Frame::throw_no_device_can_render(bool waited)
{
    RenderDevices& d = devices_;
    std::string reasons;
    const auto add = [&reasons](const std::string& reason) { reasons += (reasons.empty() ? "" : "; ") + reason; };
    for (const std::string& unopened : d.unopened_)
        add(unopened);
    for (size_t i = 0; i < d.count_; ++i) {
        std::optional<std::string> why;
        {
            std::lock_guard hold(d.lock_);
            why = d.records_[i].why;
        }
        if (why) {
            add(d.source_.describe(i) + ": " + *why);
            continue;
        }
        const auto found = reasons_.find(i);
        if (found == reasons_.end())
            continue;
        std::string in_use;
        if (in_use_.count(i) != 0)
            in_use = waited ? "all its queues are in use after a wait of " + waited_for(d.wait_limit_) + ", and "
                            : "all its queues are in use, and ";
        add(d.source_.describe(i) + ": " + in_use + found->second);
    }
    // The reasons are not cut to a formatting buffer.
    throw std::runtime_error(error_text("GPU processing mode should be enabled with %s, and no %s device of the "
                                        "allowed kinds can render: ",
                                        gpu_mode_name, gpu_mode_name) +
                             reasons + (d.hint_ ? d.hint_() : std::string()));
}

} // namespace celluvia::ofx
