#pragma once
// Process-wide tables shared by the effect contexts, the chains and the state-file writer:
// choice lists with the values they store in the state, the records' class versions and the
// colour matrices between ACES AP1 and Rec.709. Immutable after load.

#include <string>
#include <vector>

#include <celluvia/state/class_versions.hpp>

namespace celluvia {

// Film-expand colour mode: the value goes to expand.value.mode (CLVA_Normal 0, CLVA_Luminosity 1).
inline const std::vector<int> expand_color_mode_values{0, 1};
inline const std::vector<std::string> expand_color_mode_names{"Normal", "Luma"};

// LUT export size: the value at the chosen index goes to export_options.options.resolution.
inline const std::vector<int> lut_size_values{0, 1};
inline const std::vector<std::string> lut_size_names{"Small (17x17x17)", "Normal (33x33x33)"};

// Colour-checker charts: the index itself goes to color_checker.chart.
inline const std::vector<std::string> color_checker_type_names{
    "SG140, R0 (Kelvo Lab)", "SG96, R0 (Kelvo Lab)", "CC24 Passport"};

// 4 x 4 row by row; linear, with the D60 to D65 adaptation.
inline const std::vector<float> ap1_to_rec709{
    1.70505095f,     -0.621792138f, -0.0832588747f, 0.0f,
    -0.130256414f,   1.14080477f,   -0.0105483187f, 0.0f,
    -0.0240033567f,  -0.128968969f, 1.15297234f,    0.0f,
    0.0f,            0.0f,          0.0f,           1.0f};

inline const std::vector<float> rec709_to_ap1{
    0.613097429f,  0.339523137f, 0.0473794527f, 0.0f,
    0.0701937228f, 0.916353881f, 0.0134523977f, 0.0f,
    0.0206155926f, 0.109569773f, 0.869814634f,  0.0f,
    0.0f,          0.0f,         0.0f,          1.0f};

} // namespace celluvia
