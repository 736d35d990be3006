#include "factory.hpp"

#include "interaction.hpp"
#include "plugin_globals.hpp"

#include "celluvia/gpu/DeviceCache.hpp"
#include "celluvia/gpu/device_store.hpp"
#include "celluvia/gpu/frame_memory.hpp"

#include "interactions/bloom_context.hpp"
#include "interactions/film_expand_context.hpp"
#include "interactions/film_print_context.hpp"
#include "interactions/film_profile_context.hpp"
#include "interactions/grain_context.hpp"
#include "interactions/halation_context.hpp"
#include "interactions/input_context.hpp"
#include "interactions/output_contexts.hpp"
#include "interactions/time_curve_contexts.hpp"
#include "interactions/utility_contexts.hpp"
#include "interactions/vignette_context.hpp"

#include "celluvia/log.hpp"

#include <exception>

namespace celluvia::ofx {

namespace {

constexpr const char* container_remedy = "Set CELLUVIA_USER_LOCAL, XDG_DATA_HOME or HOME to a folder where it can be "
                                         "made; until then frames are rendered without profiles";

} // namespace

UserPtr make_user_container(const std::string& name, std::string& problem)
{
    try {
        auto user = std::make_shared<UserContainer>(
            name, UserContainer::film_storages_read_only | UserContainer::camera_storage_read_only);
        if (const Error& error = user->get_container_error())
            problem = error_text("The user container %s could not be created: %s. %s",
                                 user->get_container_dir().c_str(), error.message().c_str(), container_remedy);
        return user;
    } catch (const std::exception& e) {
        // The container throws only when no folder for it is found.
        log_error(true, "The user container %s could not be made: %s", name.c_str(), e.what());
        problem = error_text("No folder for the user container %s was found: CELLUVIA_USER_LOCAL, XDG_DATA_HOME and "
                             "HOME are unset and the account has no home folder. %s",
                             name.c_str(), container_remedy);
        return nullptr;
    }
}

#if defined(CELLUVIA_GPU_CUDA)
namespace CelluviaTavoCuda_x86_64::v5 {
#else
namespace CelluviaTavoOpenCL_x86_64::v5 {
#endif

Factory::Factory(const std::string& identifier, const std::string& label, const std::string& description,
                 int32_t edition_mask, int32_t default_on_mask)
    : OFX::PluginFactoryHelper<Factory>(identifier, plugin_version_major, plugin_version_minor),
      identifier_(identifier), label_(label), description_(description), edition_mask_(edition_mask),
      default_on_mask_(default_on_mask)
{
    user_ = make_user_container(identifier, user_problem_);
    // Description-time contexts: they only define parameters, so they get no instance.
    const auto make = [&]<class Context>(bool made, std::shared_ptr<EffectContext>& member) {
        if (made)
            member = std::make_shared<Context>(edition_mask_, default_on_mask_, user_, nullptr);
    };
    using namespace edition;
    make.operator()<InputContext>(has(edition_mask, input), input_);
    make.operator()<FilmProfileContext>(has(edition_mask, film_profile), film_profile_);
    make.operator()<FilmPrintContext>(edition_mask != 0, film_print_);
    make.operator()<FilmExpandContext>(has(edition_mask, film_expand), film_expand_);
    make.operator()<FalseColorContext>(has(edition_mask, false_color), false_color_);
    make.operator()<GrainContext>(has(edition_mask, grain), grain_);
    if (has(edition_mask, halation))
        halation_ = std::make_shared<HalationContext>(edition_mask_, default_on_mask_, user_, nullptr,
                                                      !has(edition_mask, halation_defringe));
    make.operator()<BloomContext>(has(edition_mask, bloom), bloom_);
    make.operator()<VignetteContext>(has(edition_mask, vignette), vignette_);
    make.operator()<FilmBreathContext>(has(edition_mask, film_breath), film_breath_);
    make.operator()<GateWeaveContext>(has(edition_mask, gate_weave), gate_weave_);
    make.operator()<OutputContext>(has(edition_mask, output), output_);
    make.operator()<ExportContext>(has(edition_mask, lut_export), export_);
    make.operator()<BlurContext>(has(edition_mask, blur), blur_);
    make.operator()<ColorCheckerContext>(has(edition_mask, color_checker), color_checker_);
    if (ContextMaker maker = extra_context_maker())
        extra_ = maker(edition_mask_, default_on_mask_, user_, nullptr);
}

void Factory::load()
{
    const auto* host = OFX::getImageEffectHostDescription();
    const std::string host_name = host != nullptr ? host->hostName : std::string();
    const int host_major = host != nullptr ? host->versionMajor : 0;
    set_stream_variant(0);
    set_plugin_mode(1000);
    set_camera_stream_allowed(camera_stream_allowed_for_host(host_name, host_major, camera_stream_allowed()));
    set_lut_streams_enabled(false);
#if !defined(CELLUVIA_GPU_CUDA)
    // The driver sets its devices up now, before any render: set up by renders on several threads
    // at once, the host's and ours, it may crash the process. Once per process, so that hosts
    // loading us on several threads at once wait for the one query instead of racing it.
    static const size_t devices = count_devices();
    (void)devices;
#endif
}

// The device objects kept for renders go with the plug-in.
void Factory::unload()
{
    DeviceStore::instance().clear();
    frame_memory::let_go_of_devices();
}

void Factory::describe(OFX::ImageEffectDescriptor& desc)
{
    desc.setVersion(plugin_version_major, plugin_version_minor, plugin_version_micro, plugin_version_build,
                    identifier_);
    const std::string label = label_ + " " + std::to_string(plugin_version_major) + "."
        + std::to_string(plugin_version_minor) + "." + std::to_string(plugin_version_micro);
    desc.setLabels(label, label, description_);
    desc.setPluginGrouping(plugin_grouping);
    desc.setPluginDescription(description_);
    desc.addSupportedContext(OFX::eContextFilter);
    desc.addSupportedContext(OFX::eContextGeneral);
    desc.addSupportedBitDepth(OFX::eBitDepthFloat);
    // The vignette-centre handle, whatever the edition: without the vignette it stays inert.
    desc.setOverlayInteractDescriptor(new VignetteCenterOverlay);
    desc.setSingleInstance(false);
    // Every render call renders the whole frame: its blurs and grain need all of it, and one frame's
    // random draws must not differ from strip to strip. So a host must not split frames.
    desc.setHostFrameThreading(false);
    desc.setTemporalClipAccess(false);
    desc.setRenderTwiceAlways(false);
    desc.setSupportsMultipleClipPARs(false);
    desc.setSupportsMultiResolution(false);
    desc.setSupportsTiles(false);
    desc.setRenderThreadSafety(OFX::eRenderInstanceSafe);
    // Hosts that do not know a GPU property refuse it; the effect then renders without that mode.
    OFX::PropertySet& props = desc.getPropertySet();
#if defined(CELLUVIA_GPU_CUDA)
    props.propSetString("OfxImageEffectPropCudaRenderSupported", "true", false);
    props.propSetString("OfxImageEffectPropCudaStreamSupported", "true", false);
#else
    props.propSetString("OfxImageEffectPropOpenCLRenderSupported", "true", false);
#endif
    props.propSetString("OfxImageEffectPropNoSpatialAwareness", "true", false);
}

void Factory::describeInContext(OFX::ImageEffectDescriptor& desc, OFX::ContextEnum context)
{
    OFX::ClipDescriptor* source = desc.defineClip(kOfxImageEffectSimpleSourceClipName);
    source->addSupportedComponent(OFX::ePixelComponentRGBA);
    source->setTemporalClipAccess(false);
    source->setSupportsTiles(false);
    source->setIsMask(false);

    OFX::ClipDescriptor* output = desc.defineClip(kOfxImageEffectOutputClipName);
    output->addSupportedComponent(OFX::ePixelComponentRGBA);
    output->setSupportsTiles(false);
    output->setTemporalClipAccess(false);
    output->setIsMask(false);

    OFX::PageParamDescriptor* page = desc.definePageParam("main_page");
    for (const auto& context_item : {input_, film_profile_, film_expand_, film_print_, grain_, halation_, bloom_,
                                     vignette_, film_breath_, gate_weave_, false_color_, output_, export_, blur_,
                                     color_checker_, extra_})
        if (context_item)
            context_item->define_params(page, desc, context);

    OFX::PushButtonParamDescriptor* update = desc.definePushButtonParam("updateButton");
    update->setLabels("Check Profiles", "Check Profiles", "Check Profiles");
    page->addChild(*update);
}

OFX::ImageEffect* Factory::createInstance(OfxImageEffectHandle handle, OFX::ContextEnum)
{
    return new Plugin(handle, user_, user_problem_, edition_mask_, default_on_mask_);
}

} // namespace

} // namespace celluvia::ofx
