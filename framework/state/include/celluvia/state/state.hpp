#pragma once
// The processing state of one frame: one switch and one plain record per stage. Passed by value;
// the default State is also where most parameter defaults and ranges come from.

#include <concepts>
#include <cstdint>
#include <string>

#include <celluvia/state/ranged_value.hpp>
#include <celluvia/state/stream_space.hpp>

namespace celluvia {

struct State {
    static constexpr uint64_t unset_hash = 0xFFFFFFFFFFFFFFFFull;

    // A value with its user range only (expand black and white points).
    struct Cut {
        float value = 0.0f;
        float min = 0.0f;
        float max = 1.0f;
    };

    // A value with its user range only (grain settings).
    struct Segment {
        float value = 0.0f;
        float min = 0.0f;
        float max = 1.0f;
    };

    // Amplitude of one random time curve.
    struct TimeCurve {
        RangedValue impact;
    };

    // A profile file, kept as hashes of interned strings so that the state stays cheap to copy.
    // The strings live in process-wide tables (string_tables.cpp) for the life of the process.
    struct CLutFile {
        bool is_exist = false;
        bool normalize = true;
        uint64_t id_hash = unset_hash;
        uint64_t path_hash = unset_hash;
        uint64_t cache_dir_hash = unset_hash;

        void set_profile(const std::string& id, const std::string& path);
        // A camera or film catalogue record: only its id and local_path are used.
        template <class Record>
            requires requires(const Record& r) {
                { r.id } -> std::convertible_to<const std::string&>;
                { r.local_path } -> std::convertible_to<const std::string&>;
            }
        void set_profile(const Record& record)
        {
            set_profile(record.id, record.local_path);
        }
        void set_cache_dir(const std::string& folder);

        std::string get_id() const;
        std::string get_path() const;
        std::string get_cache_dir() const;
    };

    struct Camera {
        struct Exposure {
            bool enabled = true;
            float compensation = 0.0f; // stops
            float min = -3.0f;
            float max = 3.0f;
            float delim = 4.0f; // parameter step is 1/delim
        };

        bool include = true;
        bool enabled = true;
        CLutFile profile;
        Exposure exposure;
    };

    struct WhiteBalance {
        RangedValue temperature{0.0f, -100.0f, 100.0f, -0.8f, 0.8f};
        RangedValue tint{0.0f, -100.0f, 100.0f, -0.8f, 0.8f};
    };

    struct CAReduction {
        bool include = true;
        bool enabled = false;
        float basic_size = 720.0f;
        RangedValue amount{50.0f, 0.0f, 100.0f, 0.0f, 1.0f};
        RangedValue details{50.0f, 0.0f, 100.0f, 0.0f, 6.0f};
    };

    struct Input {
        Input() = default;

        bool include = true;
        bool enabled = true;
        CLVA_StreamSpace space;
        Camera camera;
        WhiteBalance wb;
        CAReduction ca_reduction;
    };

    // The negative film stock; the same record is the print stock.
    struct FilmProfile {
        bool include = true;
        bool enabled = true;
        bool compensate_paper = false;
        float iso_index = 0.0f; // <= 0 mixes towards the under LUT, > 0 towards the over LUT
        RangedValue opacity{100.0f, 0.0f, 100.0f, 0.0f, 1.0f};
        bool compression_enabled = true;
        RangedValue compression_impact{100.0f, 0.0f, 100.0f, 0.0f, 1.0f};
        CLutFile profile;
    };

    struct Expand {
        struct Value {
            int mode = 0; // expand colour-mode table: 0 Normal, 1 Luma
            float impact = 1.0f;
        };
        struct Clipping {
            float low = 0.001f;
            float high = 0.001f;
        };

        bool include = true;
        bool enabled = true;
        bool auto_enabled = false;
        Cut blacks{0.0f, -20.0f, 30.0f};
        Cut whites{100.0f, 30.0f, 120.0f};
        Value value;
        Clipping clipping;
    };

    struct ColorHead {
        struct Blending {
            int mode = 0; // CLVA_BlendingMode, 0 is CLVA_Normal
            RangedValue opacity{100.0f, 0.0f, 100.0f, 0.0f, 1.0f};
        };

        bool include = true;
        bool enabled = true;
        RangedValue yellow{0.0f, -50.0f, 50.0f, -1.0f, 1.0f};
        RangedValue magenta{0.0f, -50.0f, 50.0f, -1.0f, 1.0f};
        RangedValue cyan{0.0f, -50.0f, 50.0f, -1.0f, 1.0f};
        RangedValue preserve_exposure{100.0f, 0.0f, 100.0f, 0.0f, 1.0f};
        Blending blending;
        bool preserve_density = false;
        bool colors_gang = false;
    };

    struct Print {
        // The print stock starts like the negative but without tone compression.
        static FilmProfile print_stock()
        {
            FilmProfile stock;
            stock.compression_enabled = false;
            return stock;
        }

        bool include = true;
        bool enabled = true;
        bool cineon_print_space = true;
        FilmProfile print_media = print_stock();
        float print_density = 4.0f;
        float exposure = 0.0f;
        RangedValue tonal_contrast{0.0f, -50.0f, 50.0f, -0.5f, 0.5f};
        RangedValue color_density{0.0f, -100.0f, 100.0f, -1.0f, 1.0f};
        RangedValue saturation{100.0f, 0.0f, 100.0f, 0.0f, 1.0f};
        bool print_film_emulation = false;
        int print_model = CLVA_NormalPrintModel;
        ColorHead color_head;
    };

    struct Grain {
        struct CanvasSize {
            float width = 5200.0f;
            float height = 3100.0f;
        };

        bool include = true;
        bool enabled = false;
        CanvasSize canvas_size;
        Segment scale{1.0f, 1.0f, 12.0f};
        Segment amount{20.0f, 0.0f, 100.0f};
        Segment shadows{50.0f, 0.0f, 100.0f};
        Segment midtones{75.0f, 0.0f, 100.0f};
        Segment highlights{50.0f, 0.0f, 100.0f};
        Segment color{50.0f, 0.0f, 100.0f};
        // Reversed user range: a larger value gives a smaller kernel value.
        RangedValue resolution_factor{50.0f, 100.0f, 0.0f, 0.01f, 8.0f};
        float cluster_size = 1.6f;
        float rotation = 1.0f;
        bool is_colored = true;
        bool is_clustered = true;
        int resolution_type = 1;
    };

    struct MaskView {
        bool mode = false;
        float level = 1.0f;
    };

    struct Halation {
        struct Exposure {
            RangedValue threshold{80.0f, 0.0f, 100.0f, 0.0f, 1.0f};
            RangedValue low{0.0f, 0.0f, 100.0f, 0.0f, 0.95f};
            RangedValue high{80.0f, 0.0f, 100.0f, 0.05f, 1.0f};
        };

        bool include = true;
        bool enabled = false;
        float basic_size = 1080.0f;
        MaskView mask_view;
        Exposure exposure;
        RangedValue local_diffusion{15.0f, 0.0f, 100.0f, 0.0f, 16.0f};
        RangedValue hue{50.0f, 0.0f, 100.0f, 0.0f, 1.0f};
        RangedValue power{40.0f, 0.0f, 100.0f, -0.5f, 2.0f};
        RangedValue edge_blending{0.0f, 0.0f, 100.0f, 0.0f, 1.0f};
        RangedValue blue_compensation{0.0f, 0.0f, 100.0f, 0.0f, 1.0f};
        RangedValue global_diffusion{15.0f, 0.0f, 100.0f, 0.0f, 1.5f};
        RangedValue opacity{80.0f, 0.0f, 100.0f, 0.0f, 1.0f};
    };

    struct Bloom {
        struct EdgesMask {
            float edge_radius = 5.0f;
            float edge_width = 4.0f;
            float edge_strength = 2.0f;
            RangedValue details_radius{75.0f, 0.0f, 100.0f, 0.0f, 1.0f};
        };
        struct Thresholds {
            float upper_value = 80.0f;
            float min = 0.0f;
            float max = 100.0f;
        };
        struct InverseMask {
            float edge_radius = 32.0f;
        };
        struct Glow {
            Thresholds thresholds;
            RangedValue diffusion_amount{30.0f, 0.0f, 100.0f, 0.0f, 1.0f};
            RangedValue brightness_amplify{25.0f, 0.0f, 100.0f, 0.0f, 1.1f};
            InverseMask inverse_mask;
        };

        bool include = true;
        bool enabled = false;
        float basic_size = 1080.0f;
        MaskView mask_view;
        RangedValue lights_mask_level{80.0f, 0.0f, 100.0f, 0.0f, 1.0f};
        EdgesMask edges_mask;
        Glow bloom;
        RangedValue falloff{80.0f, 0.0f, 100.0f, 0.0f, 1.0f};
        RangedValue saturation{100.0f, 0.0f, 100.0f, 0.0f, 1.0f};
        RangedValue impact{80.0f, 0.0f, 100.0f, 0.0f, 1.0f};
    };

    struct Vignette {
        // Unnamed pairs: the state file names them value0 and value1.
        struct Gradient {
            RangedValue value0{50.0f, 0.0f, 100.0f, 0.0f, 1.0f};  // size
            RangedValue value1{100.0f, 0.0f, 100.0f, 0.0f, 1.0f}; // feather
        };
        struct Coord {
            float value0 = 0.0f; // x
            float value1 = 0.0f; // y
        };
        struct Position {
            Coord coord;
            bool in_progress = false;
        };

        bool include = true;
        bool enabled = false;
        MaskView mask_view;
        Gradient gradient;
        RangedValue exposure{-0.25f, -2.0f, 2.0f, 0.0f, 1.0f};
        Position position;
        RangedValue ratio{0.0f, -100.0f, 100.0f, 0.0f, 1.0f};
        RangedValue opacity{100.0f, 0.0f, 100.0f, 0.0f, 1.0f};
    };

    struct FilmBreath {
        bool include = false;
        bool enabled = false;
        int period = 3;
        int length = 24;
        TimeCurve exposure{{10.0f, 0.0f, 100.0f, 0.0f, 0.2f}};
        TimeCurve contrast{{10.0f, 0.0f, 100.0f, 0.0f, 4.0f}};
        TimeCurve color{{10.0f, 0.0f, 100.0f, 0.0f, 5.0f}};
        RangedValue impact{100.0f, 0.0f, 100.0f, 0.0f, 1.0f};
    };

    struct GateWeave {
        bool include = false;
        bool enabled = false;
        bool auto_zoom = true;
        int period = 3;
        int length = 24;
        // Per-frame values, written on every render from the curves.
        float scale = 1.0f;
        float translate_x = 0.0f;
        float translate_y = 0.0f;
        float angle = 0.0f;
        TimeCurve translate_curve_x{{10.0f, 0.0f, 100.0f, 0.0f, 0.0025f}};
        TimeCurve translate_curve_y{{10.0f, 0.0f, 100.0f, 0.0f, 0.0025f}};
        TimeCurve rotate{{5.0f, 0.0f, 100.0f, 0.0f, 0.01f}};
        RangedValue impact{100.0f, 0.0f, 100.0f, 0.0f, 1.0f};
    };

    // Never written to the state file. The second name of each aliased member is the one the
    // chain and the effect contexts use; both name the same storage.
    struct Blur {
        Blur() : radius_red{4.0f, 0.0f, 120.0f, 0.0f, 1.0f}, radius_green{radius_red}, radius_blue{radius_red} {}

        bool include = false;
        bool enabled = false;
        bool legacy = false; // true: separable Gaussian per channel; false: fast blur with the red radius
        bool gang = true;
        union {
            RangedValue radius_red;
            RangedValue red_radius;
        };
        union {
            RangedValue radius_green;
            RangedValue green_radius;
        };
        union {
            RangedValue radius_blue;
            RangedValue blue_radius;
        };
    };

    // Never written to the state file.
    struct ColorChecker {
        ColorChecker() : chart(0) {}

        bool include = false;
        bool enabled = false;
        union {
            int chart; // index into color_checker_type_names
            int type;
        };
    };

    struct FalseColors {
        bool include = true;
        bool enabled = false;
    };

    struct Output {
        bool include = true;
        FalseColors false_colors;
        RangedValue opacity{100.0f, 0.0f, 100.0f, 0.0f, 1.0f};
    };

    struct Export {
        struct Options {
            int resolution = 1; // value from lut_size_values
        };
        struct Enabled {
            bool grain = false;
            bool bloom = false;
            bool halation = false;
            bool vignette = false;
            bool auto_expand = false;
            bool film_breath = false;
            bool gate_weave = false;
            bool camera_profile = true;
        };

        Options options;
        Enabled enabled;
    };

    // How the host's images stand to the full frame: a proxy's scale and the pixels' width over
    // their height. Set per render from the host's images; never written to the state file.
    struct Frame {
        float render_scale_x = 1.0f;
        float render_scale_y = 1.0f;
        float pixel_aspect = 1.0f;
    };

    State() : blur(), color_checker() {}

    // The one process-wide default state, built on first use.
    static const State& default_state();

    bool enabled = true;
    Input input;
    FilmProfile film;
    Expand expand;
    Print print_options;
    Grain grain_options;
    Halation halation_options;
    Bloom bloom_options;
    Vignette vignette_options;
    FilmBreath film_breath;
    GateWeave gate_weave;
    union {
        Blur blur;
        Blur blur_options;
    };
    union {
        ColorChecker color_checker;
        ColorChecker color_checker_options;
    };
    Output output;
    Export export_options;
    Frame frame;
};

// The names under which the chain and the effect contexts reach the hashed-string tables.
inline void register_string(State::CLutFile& file, const std::string& folder)
{
    file.set_cache_dir(folder);
}

template <class Record>
    requires requires(const Record& r) {
        { r.id } -> std::convertible_to<const std::string&>;
        { r.local_path } -> std::convertible_to<const std::string&>;
    }
void register_string(State::CLutFile& file, const Record& record)
{
    file.set_profile(record);
}

inline void register_profile_strings(State::CLutFile& file, const std::string& id, const std::string& path)
{
    file.set_profile(id, path);
}

inline std::string lookup_path_string(const State::CLutFile& file) { return file.get_path(); }
inline std::string lookup_cache_dir_string(const State::CLutFile& file) { return file.get_cache_dir(); }

} // namespace celluvia
