// The real program against broken copies of its data. For every file that it
// reads, each of the ways a file goes wrong: missing, empty, cut short,
// random bytes, values of the wrong TOML type, negative and huge numbers;
// a file replaced by a FIFO, a device, a directory or a symbolic link; images
// that are not what they claim, or that the GL refuses.
// Every run ends by itself, with its error lines and status 1 (or status 2
// and one line on standard error for a bad initialisation file), or runs
// normally where what is left is still valid data. None may crash, hang, or
// draw a report from the sanitizers.
//
// The game's runs mount tools/headless before the data copy, so the frames
// after "Ready" draw quickly on a software rasteriser; the runs with a broken
// fragment shader mount the data copy alone, which the headless shaders
// would hide.

#include "common/gl_context.h"
#include "common/program.h"
#include "common/temp_dir.h"
#include "common/text_match.h"

#include "common/test_images.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using testing_support::bigEndian32;
using testing_support::png_signature;
using testing_support::pngChunk;
using testing_support::pngClaiming;
using testing_support::pngHeader;
using testing_support::ProgramOptions;
using testing_support::ProgramRun;
using testing_support::TempDir;

namespace {

namespace fs = std::filesystem;

const std::string bundled_data = testing_support::sourceDir() + "/data";
const std::string init_file = "init.toml";
const std::string bundled_init = "[telemetry]\nlogging = \"info\"\n[game]\nsources = [\"data\"]\n";
const std::string headless_init = "[telemetry]\nlogging = \"info\"\n[game]\nsources = [\"" +
                                  testing_support::sourceDir() + "/tools/headless\", \"data\"]\n";

std::string bundled(const std::string& file) {
    return file == init_file ? bundled_init : testing_support::readFile(bundled_data + "/" + file);
}

// The file up to and including the first `marker`: a file cut short there.
std::string cutAfter(const std::string& file, const std::string& marker) {
    const std::string text = bundled(file);
    const std::size_t at = text.find(marker);
    if (at == std::string::npos) {
        throw std::logic_error(marker + " is not in " + file);
    }
    return text.substr(0, at + marker.size());
}

// The text with its first `from` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    if (at == std::string::npos) {
        throw std::logic_error(from + " is not in the text");
    }
    return text.replace(at, from.size(), to);
}

std::string repeated(const std::string& text, std::size_t times) {
    std::string result;
    for (std::size_t i = 0; i < times; ++i) {
        result += text;
    }
    return result;
}

// The same bytes on every run: a failure can be replayed.
std::string randomBytes(std::uint32_t seed, std::size_t count = 4096) {
    std::mt19937 generator(seed);
    std::string bytes(count, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(generator() & 0xffu);
    }
    return bytes;
}

// A grey PNG of zeros, compressed as runs of 258 zero bytes in one block of
// fixed Huffman codes: a few megabytes for an image of a gigabyte of texels.
std::string zeroPng(std::uint32_t width, std::uint32_t height) {
    std::string zlib{0x78, 0x01};
    std::uint32_t bits = 0;
    int count = 0;
    // Huffman codes go most significant bit first into a stream filled from
    // the least significant bit of each byte.
    const auto code = [&](std::uint32_t value, int length) {
        for (int i = length - 1; i >= 0; --i) {
            bits |= ((value >> i) & 1u) << count;
            if (++count == 8) {
                zlib += static_cast<char>(bits);
                bits = 0;
                count = 0;
            }
        }
    };
    const std::uint64_t raw = std::uint64_t{height} * (std::uint64_t{width} + 1);  // a filter byte a row
    code(0b110, 3);  // the last block, fixed codes (the two fields read least significant bit first)
    code(0x30, 8);   // the literal 0
    std::uint64_t left = raw - 1;
    for (; left >= 258; left -= 258) {
        code(0xc5, 8);  // length 258
        code(0, 5);     // distance 1
    }
    for (; left > 0; --left) {
        code(0x30, 8);
    }
    code(0, 7);  // end of block
    if (count > 0) {
        zlib += static_cast<char>(bits);
    }
    zlib += bigEndian32(static_cast<std::uint32_t>(raw % 65521) << 16 | 1);  // Adler-32 of zeros
    return png_signature + pngHeader(width, height, 0) + pngChunk("IDAT", zlib) + pngChunk("IEND", "");
}

enum class Ends {
    Running,      // the data is still valid: "Ready", then a normal end on request
    Failing,      // the start-up ends with its error lines and status 1
    BadSettings,  // no log at all: one line on standard error and status 2
};

// What the GL of the display allows, as the game will find it.
struct GLLimits {
    GLint max_side = 0;  // GL_MAX_TEXTURE_SIZE
};

// What replaces the file in the data copy.
enum class Node {
    File,        // the case's content, or nothing
    Fifo,        // which a reader that opens it waits on for a writer
    CharDevice,  // /dev/zero's device, which never ends
    Directory,
    Symlink,     // to a FIFO beside the data
};

struct Case {
    std::string name;
    std::string file;                    // in the data folder, or the init file
    std::optional<std::string> content;  // nothing: the file is missing
    Ends ends;
    // Failing: the error line before "Uncaught exception", if there is one.
    // Running: an error line that the run logs, if there is one.
    // BadSettings: the line on standard error.
    // A "..." in a line stands for any text there.
    std::string error;
    std::string exception;  // Failing: the text of "Uncaught exception: {}"
    // Running: the warning lines that the run logs, if it must log some.
    std::vector<std::string> warnings = {};
    Node node = Node::File;  // what stands at the file's place
    // Set for the cases that hinge on what the GL in use allows: fills in the
    // content and the warnings from its limits when the case runs.
    std::function<void(Case&, const GLLimits&)> from_gl = {};
};

// Names the case in test names and failure messages, not its bytes.
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

const std::string unrecoverable = "Unrecoverable error";

std::vector<Case> cases() {
    const std::string buffers = "buffers.toml";
    const std::string imagesets = "imagesets.toml";
    const std::string level = "maps/level.toml";
    const std::string mappings = "gamecontrollerdb.txt";
    const std::string image = "images/tiles/00.png";
    const std::vector<std::string> shaders = {"shaders/tiles.vert", "shaders/tiles.frag", "shaders/spritepool.vert",
                                              "shaders/spritepool.frag"};
    const std::string parsing = "Parsing failed: ...";
    const std::string pool = "buffer = { alignment = 16, size = 16384, units = \"elements\" }";
    const std::string range = "file-range = [0, 98]";
    // Beyond this the parser's recursion would run the stack out.
    const std::string too_deep = "Tables and arrays nested deeper than 64 at line 1";

    std::vector<Case> all = {
        // The initialisation file is read before logging starts.
        {"init_missing", init_file, std::nullopt, Ends::BadSettings,
         "Quernwick: initialisation file: init.toml could not be opened for parsing", ""},
        {"init_empty", init_file, "", Ends::Failing, "", "File could not be read: gamecontrollerdb.txt"},
        {"init_truncated", init_file, "[telemetry]\nlogging = \"inf", Ends::BadSettings,
         "Quernwick: initialisation file: ...", ""},
        {"init_random_bytes", init_file, randomBytes(1), Ends::BadSettings, "Quernwick: initialisation file: ...", ""},
        {"init_sources_not_an_array", init_file, "[game]\nsources = \"data\"\n", Ends::Failing, "",
         "File could not be read: gamecontrollerdb.txt"},
        {"init_sources_not_strings", init_file, "[game]\nsources = [7, 8]\n", Ends::Failing, "",
         "File could not be read: gamecontrollerdb.txt"},
        {"init_tables_of_the_wrong_type", init_file, "telemetry = 1\ngame = [\"data\"]\n", Ends::Failing, "",
         "File could not be read: gamecontrollerdb.txt"},
        {"init_level_not_a_string", init_file, "[telemetry]\nlogging = -1\n[game]\nsources = [\"data\"]\n",
         Ends::Running, "", ""},
        {"init_deep_nesting", init_file, "a = " + std::string(100000, '['), Ends::BadSettings,
         "Quernwick: initialisation file: init.toml: " + too_deep, ""},
        {"init_huge_number", init_file, "[telemetry]\nlogging = 99999999999999999999\n", Ends::BadSettings,
         "Quernwick: initialisation file: ...", ""},

        {"mappings_missing", mappings, std::nullopt, Ends::Failing, "", "File could not be read: gamecontrollerdb.txt"},
        {"mappings_empty", mappings, "", Ends::Failing, "Could not read gamepad mapping database.", unrecoverable},
        {"mappings_truncated", mappings, cutAfter(mappings, "Xbox 360 Controller,a:b0,b:"), Ends::Running, "", ""},
        {"mappings_random_bytes", mappings, randomBytes(2), Ends::Running, "", ""},

        {"buffers_missing", buffers, std::nullopt, Ends::Failing, "", "File could not be read: buffers.toml"},
        {"buffers_empty", buffers, "", Ends::Failing, "Parsing failed: no array of tables \"buffer-pool\"",
         unrecoverable},
        {"buffers_truncated", buffers, cutAfter(buffers, "alignment = 16, size"), Ends::Failing, parsing,
         unrecoverable},
        {"buffers_random_bytes", buffers, randomBytes(3), Ends::Failing, parsing, unrecoverable},
        {"buffers_count_not_an_integer", buffers, replaced(bundled(buffers), "buffers = 1", "buffers = \"1\""), Ends::Failing,
         "Parsing failed: buffer-pool \"sprites\": key \"buffers\" is not an integer", unrecoverable},
        {"buffers_pool_not_an_array_of_tables", buffers, replaced(bundled(buffers), "[[buffer-pool]]", "[buffer-pool]"),
         Ends::Failing, "Parsing failed: \"buffer-pool\" is not an array of tables", unrecoverable},
        {"buffers_buffer_not_a_table", buffers, replaced(bundled(buffers), pool, "buffer = 16"), Ends::Failing,
         "Parsing failed: buffer-pool \"sprites\": key \"buffer\" is not a table", unrecoverable},
        {"buffers_deep_nesting", buffers, "a = " + std::string(100000, '['), Ends::Failing,
         "Parsing failed: " + too_deep, unrecoverable},
        // Valid data: the sprites' header and records follow three bytes of
        // another pool, on no boundary of theirs.
        {"buffers_pool_on_an_odd_address", buffers,
         replaced(replaced(bundled(buffers), "[[buffer-pool]]",
                           "[[buffer-pool]]\nid = \"odd\"\nlifecycle = \"static\"\ntype = \"sprite\"\n"
                           "requests = \"static\"\nbuffers = 1\nbuffer = { alignment = 1, size = 3, units = \"b\" }\n\n"
                           "[[buffer-pool]]"),
                  "alignment = 16", "alignment = 1"),
         Ends::Running, "", ""},
        {"buffers_negative_count", buffers, replaced(bundled(buffers), "buffers = 1", "buffers = -1"), Ends::Failing,
         "Could not allocate ... bytes for buffer pools", unrecoverable},
        {"buffers_negative_alignment", buffers, replaced(bundled(buffers), "alignment = 16", "alignment = -16"),
         Ends::Failing, "Parsing failed: buffer-pool \"sprites\": alignment 4294967280 is not a power of two",
         unrecoverable},
        {"buffers_negative_size", buffers, replaced(bundled(buffers), "size = 16384", "size = -16384"), Ends::Running,
         "", "", {"Buffer pool 'sprites': a size of -16384 elements wraps to 4294705152 bytes per buffer"}},
        {"buffers_huge_count", buffers, replaced(bundled(buffers), "buffers = 1", "buffers = 9223372036854775807"),
         Ends::Failing, "Could not allocate ... bytes for buffer pools", unrecoverable},
        {"buffers_huge_size", buffers, replaced(bundled(buffers), "size = 16384", "size = 9223372036854775807"),
         Ends::Running, "", "",
         {"Buffer pool 'sprites': a size of 9223372036854775807 elements wraps to 4294967280 bytes per buffer"}},
        {"buffers_huge_alignment", buffers, replaced(bundled(buffers), "alignment = 16", "alignment = 1073741824"),
         Ends::Running, "", ""},

        {"imagesets_missing", imagesets, std::nullopt, Ends::Failing, "", "File could not be read: imagesets.toml"},
        {"imagesets_empty", imagesets, "", Ends::Failing,
         "Parsing failed: 'imagesets.toml' has no array of tables 'imageset'", unrecoverable},
        {"imagesets_truncated", imagesets, cutAfter(imagesets, "file-range = [0,"), Ends::Failing, parsing,
         unrecoverable},
        {"imagesets_random_bytes", imagesets, randomBytes(4), Ends::Failing, parsing, unrecoverable},
        {"imagesets_range_not_an_array", imagesets, replaced(bundled(imagesets), range, "file-range = \"0-98\""),
         Ends::Failing, "Parsing failed: imageset 'characters', images table 1: 'file-range' needs two integers",
         unrecoverable},
        {"imagesets_id_not_a_string", imagesets, replaced(bundled(imagesets), "id = \"characters\"", "id = 7"),
         Ends::Failing, "Image set 'characters' is not loaded (wanted by the sprites)", "map::at"},
        {"imagesets_images_not_tables", imagesets,
         replaced(bundled(imagesets), "[[imageset.images]]", "[imageset.images]"), Ends::Failing,
         "Parsing failed: imageset 'characters' has no array of tables 'images'", unrecoverable},
        {"imagesets_deep_nesting", imagesets, "a = " + repeated("{b = ", 100000), Ends::Failing,
         "Parsing failed: " + too_deep, unrecoverable},
        {"imagesets_negative_range", imagesets, replaced(bundled(imagesets), range, "file-range = [-3, -1]"), Ends::Failing,
         "", "File could not be read: images/characters/-03.png"},
        {"imagesets_huge_range", imagesets, replaced(bundled(imagesets), range, "file-range = [0, 9223372036854775807]"),
         Ends::Failing, "Image set 'characters' has more images than the ... layers a GL texture array can hold",
         unrecoverable},
        {"imagesets_range_from_the_lowest_to_the_highest", imagesets,
         replaced(bundled(imagesets), range, "file-range = [-9223372036854775808, 9223372036854775807]"), Ends::Failing,
         "Image set 'characters' has more images than the ... layers a GL texture array can hold", unrecoverable},
        {"imagesets_huge_pattern_width", imagesets,
         replaced(bundled(imagesets), "file-pattern = \"{:03}.png\"", "file-pattern = \"{:2000000000}.png\""),
         Ends::Failing,
         "Parsing failed: imageset 'characters', images table 1: the name of file 0 is longer than the 4095 "
         "characters of a path",
         unrecoverable},
        {"imagesets_huge_reversed_range", imagesets,
         replaced(bundled(imagesets), range, "file-range = [9223372036854775807, 0]"), Ends::Running, "", ""},

        {"level_missing", level, std::nullopt, Ends::Failing, "", "File could not be read: maps/level.toml"},
        {"level_empty", level, "", Ends::Failing,
         "Parsing failed: 'maps/level.toml' has no array of tables 'surface'", unrecoverable},
        {"level_truncated", level, cutAfter(level, "tiles = [\n  [0, 0, 0"), Ends::Failing, parsing, unrecoverable},
        {"level_random_bytes", level, randomBytes(5), Ends::Failing, parsing, unrecoverable},
        {"level_position_not_an_array", level, replaced(bundled(level), "position = [-50.0, 0.0, 4.0]", "position = \"here\""),
         Ends::Failing, "Parsing failed: surface 1: 'position' needs three numbers", unrecoverable},
        {"level_rotation_too_short", level, replaced(bundled(level), "rotate = [-90.0, 0.0, 0.0]", "rotate = [-90.0]"),
         Ends::Failing, "Parsing failed: surface 1: 'rotate' needs three numbers", unrecoverable},
        {"level_imageset_not_a_string", level, replaced(bundled(level), "imageset = \"tiles\"", "imageset = 1"), Ends::Failing,
         "Image set '' is not loaded (wanted by surface 1)", "map::at"},
        {"level_deep_nesting", level, replaced(bundled(level), "tiles = [", "tiles = [" + std::string(100000, '[')),
         Ends::Failing, "Parsing failed: Tables and arrays nested deeper than 64 at line 10", unrecoverable},
        {"level_tiles_not_an_array", level, replaced(bundled(level), "tiles = [", "tiles = \"grass\"\nrest = ["),
         Ends::Running, "", ""},
        {"level_negative_numbers", level,
         replaced(replaced(bundled(level), "position = [-50.0, 0.0, 4.0]", "position = [-1.0e30, -1.0e30, -1.0e30]"), "[0, 0, 0",
                  "[-1, -9223372036854775808, 0"),
         Ends::Running, "", ""},
        {"level_huge_numbers", level,
         replaced(replaced(bundled(level), "rotate = [-90.0, 0.0, 0.0]", "rotate = [1.0e308, 1.0e308, 1.0e308]"), "[0, 0, 0",
                  "[9223372036854775807, 0, 0"),
         Ends::Running, "", ""},
        {"level_number_beyond_double", level, replaced(bundled(level), "position = [-50.0, 0.0, 4.0]", "position = [1e400, 0, 0]"),
         Ends::Failing, parsing, unrecoverable},

        // Surprises that the game keeps: the run goes on, and the author hears of them.
        {"buffers_pool_declared_twice", buffers,
         bundled(buffers) + "\n[[buffer-pool]]\nid = \"sprites\"\nlifecycle = \"static\"\ntype = \"sprite\"\n"
                            "requests = \"static\"\nbuffers = 1\nbuffer = { alignment = 16, size = 4, units = \"elements\" }\n",
         Ends::Running, "", "",
         {"Buffer pool 'sprites' is declared again by buffer-pool #2: it replaces the one of buffer-pool #1"}},
        {"buffers_size_wraps_to_nothing", buffers, replaced(bundled(buffers), "size = 16384", "size = 268435456"),
         Ends::Running, "", "", {"Buffer pool 'sprites': a size of 268435456 elements wraps to 0 bytes per buffer"}},
        {"level_position_not_finite", level,
         replaced(bundled(level), "position = [-50.0, 0.0, 4.0]", "position = [nan, 0.0, 4.0]"), Ends::Running,
         "", "", {"Surface 1 of 'maps/level.toml' has a non-finite 'position': [nan, 0, 4]"}},
        {"level_rotation_not_finite", level,
         replaced(bundled(level), "rotate = [-90.0, 0.0, 0.0]", "rotate = [-90.0, 1.0e39, -inf]"), Ends::Running,
         "", "", {"Surface 1 of 'maps/level.toml' has a non-finite 'rotate': [-90, inf, -inf]"}},

        // A file the decoder refuses still takes its layer; the game goes on.
        {"image_missing", image, std::nullopt, Ends::Failing, "", "File could not be read: images/tiles/00.png"},
        {"image_empty", image, "", Ends::Running, "Could not load texture: images/tiles/00.png", ""},
        {"image_truncated", image, bundled(image).substr(0, 60), Ends::Running,
         "Could not load texture: images/tiles/00.png", ""},
        {"image_random_bytes", image, randomBytes(6), Ends::Running, "Could not load texture: images/tiles/00.png",
         ""},
        {"image_negative_size", image, pngClaiming(0x80000000u, 0xffffffffu), Ends::Running,
         "Could not load texture: images/tiles/00.png", ""},
        {"image_huge_size", image, pngClaiming(0x40000000u, 0x40000000u), Ends::Running,
         "Could not load texture: images/tiles/00.png", ""},
    };

    // A dotted key and a table header of 150 000 parts before the file's own
    // text: the parser would build their tables in a loop and free them by
    // recursion, past the end of the stack.
    const std::string deep_key = repeated("a.", 150000) + "a = 1\n";
    const std::string deep_header = "[" + repeated("t.", 150000) + "t]\n";
    const std::pair<std::string, std::string> deep_files[] = {
        {"init", init_file}, {"buffers", buffers}, {"imagesets", imagesets}, {"level", level}};
    for (const auto& [stem, file] : deep_files) {
        for (const auto& [kind, deep] : {std::pair{"_deep_dotted_key", deep_key}, std::pair{"_deep_header", deep_header}}) {
            if (file == init_file) {
                all.push_back({stem + kind, file, deep + bundled(file), Ends::BadSettings,
                               "Quernwick: initialisation file: init.toml: " + too_deep, ""});
            } else {
                all.push_back({stem + kind, file, deep + bundled(file), Ends::Failing, "Parsing failed: " + too_deep,
                               unrecoverable});
            }
        }
    }

    std::uint32_t seed = 10;
    for (const std::string& shader : shaders) {
        std::string stem = shader.substr(shader.find('/') + 1);
        stem[stem.find('.')] = '_';
        // The compiler's log follows on lines of its own.
        const std::string compile = "Failed to compile shader: " + shader;
        const std::string text = bundled(shader);
        all.push_back({stem + "_missing", shader, std::nullopt, Ends::Failing, "", "File could not be read: " + shader});
        all.push_back({stem + "_empty", shader, "", Ends::Failing, compile, unrecoverable});
        all.push_back({stem + "_truncated", shader, text.substr(0, text.size() / 2), Ends::Failing, compile,
                       unrecoverable});
        all.push_back({stem + "_random_bytes", shader, randomBytes(seed++), Ends::Failing, compile, unrecoverable});
    }

    // Files that are not regular files. Reading one must neither wait for a
    // writer nor run on without end; PhysicsFS hides symbolic links.
    const struct {
        const char* suffix;
        Node node;
        const char* exception;
    } nodes[] = {
        {"_fifo", Node::Fifo, "file not found: "},
        {"_device", Node::CharDevice, "file not found: "},
        {"_directory", Node::Directory, "file not found: "},
        {"_symlink", Node::Symlink, "File could not be read: "},
    };
    for (const auto& [stem, file] : {std::pair{"mappings", mappings}, std::pair{"buffers", buffers},
                                     std::pair{"imagesets", imagesets}, std::pair{"level", level},
                                     std::pair{"image", image}, std::pair{"tiles_vert", shaders[0]}}) {
        for (const auto& node : nodes) {
            all.push_back({stem + std::string(node.suffix), file, std::nullopt, Ends::Failing, "",
                           node.exception + file, {}, node.node});
        }
    }

    // Image-set names that no file system takes; formatting one whole would
    // take gigabytes.
    const auto long_name = [](const std::string& file) {
        return "Parsing failed: imageset 'characters', images table 1: the name of file " + file +
               " is longer than the 4095 characters of a path";
    };
    const std::string wide_fields = repeated("{0:9999}", 2000);
    const std::string pattern = "file-pattern = \"{:03}.png\"";
    all.insert(all.end(), {
        {"imagesets_pattern_width_from_the_number", imagesets,
         replaced(replaced(bundled(imagesets), pattern, "file-pattern = \"{0:{0}}\""), range,
                  "file-range = [2000000000, 2000000098]"),
         Ends::Failing, long_name("2000000000"), unrecoverable},
        {"imagesets_pattern_of_many_wide_fields", imagesets,
         replaced(bundled(imagesets), pattern, "file-pattern = \"" + wide_fields + "\""), Ends::Failing,
         long_name("0"), unrecoverable},
        {"imagesets_directory_longer_than_a_path", imagesets,
         replaced(bundled(imagesets), "directory = \"images/characters/\"",
                  "directory = \"" + std::string(5000, 'd') + "\""),
         Ends::Failing, long_name("0"), unrecoverable},
    });

    // Images that are not what their name and size claim. Only PNG files are
    // decoded; a refused file keeps its layer, empty.
    const std::string undecodable = "Could not load texture: " + image;
    const std::string png = bundled(image);
    all.insert(all.end(), {
        {"image_pnm_header", image, "P6\n64 64\n255\n", Ends::Running, undecodable, ""},
        {"image_whole_pnm", image, "P6\n64 64\n255\n" + std::string(64 * 64 * 3, '\x40'), Ends::Running,
         undecodable, ""},
        {"image_tga_header", image, std::string{0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 64, 0, 64, 0, 32, 0},
         Ends::Running, undecodable, ""},
        {"image_png_signature_alone", image, png.substr(0, 8), Ends::Running, undecodable, ""},
        {"image_png_without_its_end", image, png.substr(0, png.size() - 12), Ends::Running, undecodable, ""},
    });

    // A PNG holds one palette. An indexed image of zeros behind 200 000 short
    // ones is refused, not decoded with whichever palette came last.
    std::string palettes = png_signature + pngHeader(64, 64, 3);
    const std::string palette = pngChunk("PLTE", std::string(3, '\x40'));
    for (int i = 0; i < 200000; ++i) {
        palettes += palette;
    }
    const std::string zeros = zeroPng(64, 64);
    all.push_back({"image_of_many_palettes", image, palettes + zeros.substr(zeros.find("IDAT") - 4), Ends::Running,
                   undecodable, ""});

    // Images that decode but that the GL in use, or the set's budget,
    // refuses to store. The rest of the set loads and the game runs.
    all.insert(all.end(), {
        // A compressed layer must be a multiple of 4 wide and high, or reach the edge.
        {"image_one_texel", image,
         testing_support::encodePng(1, 1, 4, {255, 255, 255, 255}), Ends::Running, "", "",
         {"Image set 'tiles': the GL refused image 'images/tiles/00.png' (1x1) for layer 0: GL_INVALID_OPERATION; "
          "the layer stays empty"}},
        {"image_wider_than_the_gl_allows", image, std::nullopt, Ends::Running, "", "", {}, Node::File,
         [image](Case& c, const GLLimits& gl) {
             const std::string wide = std::to_string(gl.max_side + 1);
             const auto texels = static_cast<std::size_t>(gl.max_side) + 1;
             c.content = testing_support::encodePng(gl.max_side + 1, 1, 1, std::vector<std::uint8_t>(texels, 90));
             c.warnings = {"Image set 'tiles': image '" + image + "' is " + wide + "x1, more than the " +
                           std::to_string(gl.max_side) + " texels a side that the GL allows; its layer stays empty"};
         }},
        // Every GL 4.1 allows 16384 texels a side or more, whose RGBA pixels
        // alone are the 1 GiB that one set may take: refused before it is
        // decoded, rather than held for the GL to refuse the array.
        {"image_of_the_largest_size", image, std::nullopt, Ends::Running, "", "", {}, Node::File,
         [image](Case& c, const GLLimits& gl) {
             const std::string side = std::to_string(gl.max_side);
             c.content = zeroPng(static_cast<std::uint32_t>(gl.max_side), static_cast<std::uint32_t>(gl.max_side));
             c.warnings = {"Image set 'tiles': image '" + image + "' is " + side + "x" + side +
                           ", too large for the 1024 MiB that one set may take in memory; its layer stays empty"};
         }},
    });
    return all;
}

// The limits of the GL on the display that the game's runs get, from a
// hidden context of the game's own kind.
GLLimits queryGLLimits() {
    std::string error;
    if (!testing_support::openGLContext(error)) {
        testing_support::closeGLContext();
        throw std::runtime_error("no GL context to query the limits of: " + error);
    }
    GLLimits limits;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limits.max_side);
    testing_support::closeGLContext();
    return limits;
}

// The case as it runs on this display: the limits are queried only for the
// cases that need them, and not when the cases are merely listed.
Case withGLLimits(Case c) {
    if (c.from_gl) {
        c.from_gl(c, queryGLLimits());
    }
    return c;
}

// The messages of the lines logged at warn level, in order.
std::vector<std::string> warnings(const ProgramRun& run) {
    std::vector<std::string> result;
    const auto lines = run.lines();
    const auto messages = run.messages();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind("warning [", 0) == 0) {
            result.push_back(messages[i]);
        }
    }
    return result;
}

// A "..." in the expected line stands for any text there, at the end too.
bool matchesPattern(const std::string& line, const std::string& expected) {
    const std::size_t dots = expected.find("...");
    if (dots == std::string::npos) {
        return line == expected;
    }
    const std::string head = expected.substr(0, dots);
    const std::string tail = expected.substr(dots + 3);
    return line.size() >= head.size() + tail.size() && line.compare(0, head.size(), head) == 0 &&
           line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
}

class BadData : public ::testing::TestWithParam<Case> {};

// Puts the case's node at `target`, which no longer exists; false when the
// system does not permit it.
bool place(const Case& c, const TempDir& dir, const fs::path& target) {
    switch (c.node) {
    case Node::File:
        if (c.content) {
            dir.write(fs::relative(target, dir.path()).string(), *c.content);
        }
        return true;
    case Node::Fifo:
        return mkfifo(target.c_str(), 0666) == 0;
    case Node::CharDevice:
        return mknod(target.c_str(), S_IFCHR | 0666, makedev(1, 5)) == 0;
    case Node::Directory:
        dir.write(fs::relative(target / "inside.txt", dir.path()).string(), "a file in the directory");
        return true;
    case Node::Symlink: {
        const std::string fifo = dir.file("fifo");
        if (mkfifo(fifo.c_str(), 0666) != 0) {
            return false;
        }
        fs::create_symlink(fifo, target);
        return true;
    }
    }
    return false;
}

TEST_P(BadData, EndsCleanly) {
    const Case c = withGLLimits(GetParam());
    TempDir dir;
    const fs::path data = fs::path(dir.path()) / "data";
    fs::copy(bundled_data, data, fs::copy_options::recursive);
    if (c.file != init_file) {
        const bool fragment_shader = c.file.size() > 5 && c.file.compare(c.file.size() - 5, 5, ".frag") == 0;
        dir.write(init_file, fragment_shader ? bundled_init : headless_init);
    }
    const fs::path target = c.file == init_file ? fs::path(dir.path()) / init_file : data / c.file;
    fs::remove(target);
    if (!place(c, dir, target)) {
        const int error = errno;
        ASSERT_TRUE(c.node == Node::CharDevice && error == EPERM) << target << ": " << std::strerror(error);
        GTEST_SKIP() << "making a device node is not permitted here";
    }

    ProgramOptions options;
    options.workdir = dir.path();
    options.stop_on = "Ready";
    // Runs end in a few seconds, but for a pool of four gigabytes, which the
    // sanitizers' leak check reads through at exit: under load that takes a minute.
    options.time_limit = std::chrono::minutes(3);
    const auto start = std::chrono::steady_clock::now();
    const ProgramRun run = testing_support::runProgram(options);
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    ASSERT_FALSE(run.timed_out) << run.out << run.err;
    ASSERT_EQ(run.signal, 0) << run.err;
    // The sanitizers end a run with status 66 and their report on standard
    // error; a warning of theirs, such as for an allocation refused, is no report.
    for (const char* report : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"}) {
        EXPECT_EQ(run.err.find(report), std::string::npos) << run.err;
    }
    RecordProperty("seconds", std::to_string(seconds));

    const std::vector<std::string> messages = run.messages();
    const std::vector<std::string> errors = run.errors();

    switch (c.ends) {
    case Ends::Running: {
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(run.count("Ready"), 1) << run.out;
        EXPECT_TRUE(testing_support::matchesWhole(messages.empty() ? "" : messages.back(),
                                                  R"(Average framerate: [0-9.e+-]+ FPS)"))
            << run.out;
        if (c.error.empty()) {
            EXPECT_TRUE(errors.empty()) << run.out;
        } else {
            ASSERT_FALSE(errors.empty()) << run.out;
            EXPECT_TRUE(matchesPattern(errors.front(), c.error)) << errors.front();
        }
        if (!c.warnings.empty()) {
            // Exactly these: no GL error is left for a later check to report.
            EXPECT_EQ(warnings(run), c.warnings) << run.out;
        }
        break;
    }
    case Ends::Failing: {
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        EXPECT_EQ(run.find("Ready"), -1) << run.out;
        std::vector<std::string> tail{"Uncaught exception: " + c.exception, "Terminating."};
        if (!c.error.empty()) {
            tail.insert(tail.begin(), c.error);
        }
        ASSERT_EQ(errors.size(), tail.size()) << run.out;
        for (std::size_t i = 0; i < tail.size(); ++i) {
            EXPECT_TRUE(matchesPattern(errors[i], tail[i])) << errors[i] << "\nagainst\n" << tail[i];
        }
        // The error lines are the last the program writes.
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.back(), "Terminating.");
        break;
    }
    case Ends::BadSettings:
        EXPECT_EQ(run.status, 2) << run.out << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(matchesPattern(run.err.substr(0, run.err.find('\n')), c.error)) << run.err;
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryFile, BadData, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// Four tiles of 16384 x 16384, a size that every GL 4.1 allows, among the
// bundled ones. Decoded, they would hold 4 GiB before the GL could refuse
// the array; each is refused before it is decoded, and the game starts in
// a few hundred megabytes.
TEST(ImageSetBudget, LargestTilesAmongTheBundledAreRefusedBeforeTheyAreDecoded) {
    TempDir dir;
    const fs::path data = fs::path(dir.path()) / "data";
    fs::copy(bundled_data, data, fs::copy_options::recursive);
    dir.write(init_file, headless_init);
    const std::string tile = zeroPng(16384, 16384);
    std::vector<std::string> expected;
    for (const char* number : {"03", "07", "11", "15"}) {
        const std::string file = "images/tiles/" + std::string(number) + ".png";
        dir.write("data/" + file, tile);
        expected.push_back("Image set 'tiles': image '" + file +
                           "' is 16384x16384, too large for the 1024 MiB that one set may take in memory; its layer "
                           "stays empty");
    }

    ProgramOptions options;
    options.workdir = dir.path();
    options.time_limit = std::chrono::minutes(3);
    const auto start = std::chrono::steady_clock::now();
    const ProgramRun run = testing_support::runProgram(options);
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    RecordProperty("seconds", std::to_string(seconds));
    RecordProperty("peak_resident_kib", std::to_string(run.peak_resident_kib));

    ASSERT_FALSE(run.timed_out) << run.out << run.err;
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.count("Ready"), 1) << run.out;
    EXPECT_EQ(warnings(run), expected) << run.out;
    EXPECT_TRUE(run.errors().empty()) << run.out;
#if !defined(__SANITIZE_ADDRESS__)
    // The sanitizers' shadow memory and quarantine make the figure of a
    // sanitized run mean little; its lines say the same.
    EXPECT_LT(run.peak_resident_kib, 2L * 1024 * 1024) << "KiB at the peak";
#endif
}

} // namespace
