#pragma once
// The stages the render benchmark switches one by one, shared by its bundle and its program.

namespace celluvia::bench {

// The bundle's one parameter: how its context leaves the stages' enabled flags.
inline constexpr const char* stages_param = "benchStages";
inline constexpr int keep_stages = -1;     // as the other contexts leave them
inline constexpr int every_stage_off = -2; // every stage's flag off; the chain still copies the frame
inline constexpr int every_stage_on = -3;  // every stage's flag on
// 0..stage_count-1: that stage alone on.

// In chain order. The output blend has no flag: it runs whenever it is built.
inline constexpr const char* stage_names[] = {
    "camera",      "CA reduction", "white balance", "halation", "bloom",       "vignette",
    "grain",       "print",        "film profile",  "expand",   "colour head", "film breath",
    "gate weave",  "false colours",
};
inline constexpr int stage_count = static_cast<int>(sizeof(stage_names) / sizeof(stage_names[0]));

} // namespace celluvia::bench
