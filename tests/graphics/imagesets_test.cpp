/*
 * Exercises graphics::Imagesets against a real GL context. Each test writes an imagesets.toml into
 * a temporary directory, which is mounted as the only source, then loads it and checks the
 * resulting texture units, arrays, log lines and exceptions. The fixture mounts the sources after
 * the GL context comes up and releases them before it goes down. Before releasing them it unloads
 * the sets and unbinds arrays from units 0 to 7, so no test inherits another's bindings. Loads
 * that must fail go through fatalLoad, which expects an unrecoverable failure and returns only the
 * error lines logged during it. Sets can also be loaded directly from an id hash, a filtering flag
 * and a list of file names, without any file.
 */
#include "graphics/imagesets.h"

#include "common/fatal.h"
#include "common/gl_context.h"
#include "common/log_capture.h"
#include "common/temp_dir.h"
#include "common/test_images.h"

#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

using testing_support::LogCapture;

namespace {

using namespace entt::literals;

// Reads one integer of GL state; -1 stays if the query writes nothing, so a rejected query shows
// as an impossible value rather than as zero.
GLint integer(GLenum name) {
    GLint value = -1;
    glGetIntegerv(name, &value);
    return value;
}

// The array bound on a texture unit; leaves that unit active.
GLuint arrayOn(int unit) {
    // The array binding query only reports the active unit, so the unit is selected first; tests
    // then rely on it staying active for texture parameter queries on GL_TEXTURE_2D_ARRAY.
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
    return static_cast<GLuint>(integer(GL_TEXTURE_BINDING_2D_ARRAY));
}

// A set of one run without files: enough to take a unit.
std::string emptySet(const std::string& id) {
    // The inverted range [1, 0] yields no file names, so the set loads zero images yet still takes
    // a texture unit and logs "Loading 0 images for tileset".
    return fmt::format("[[imageset]]\nid = \"{}\"\n[[imageset.images]]\nfile-range = [1, 0]\n", id);
}

class Imagesets : public testing_support::GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        // Relative names such as 'imagesets.toml' or 'tiles/001.png' resolve inside the temporary
        // directory, the only mounted source.
        sources = std::make_unique<testing_support::MountedSources>(std::vector<std::string>{dir.path()});
    }

    void TearDown() override {
        // Unloading deletes the arrays this test created; unbinding units 0 to 7 and reactivating
        // unit 0 returns the context to default bindings for the next test.
        imagesets.unload();
        for (int unit = 0; unit < 8; ++unit) {
            arrayOn(unit);
            glBindTexture(GL_TEXTURE_2D_ARRAY, 0);
        }
        glActiveTexture(GL_TEXTURE0);
        // Released before the GL context is torn down, the reverse of SetUp.
        sources.reset();
        GLTest::TearDown();
    }

    void writeConfig(const std::string& toml) { dir.write("imagesets.toml", toml); }

    // Runs the load that must fail fatally; returns its error lines.
    std::vector<std::string> fatalLoad() {
        // The capture is opened before the load so it records the error logged ahead of the
        // unrecoverable failure; returning only err-level lines keeps info lines like "Loading
        // imagesets" out of the comparisons.
        LogCapture log;
        testing_support::expectUnrecoverable([&] { imagesets.load("imagesets.toml"); });
        return log.messages(spdlog::level::err);
    }

    testing_support::TempDir dir;
    std::unique_ptr<testing_support::MountedSources> sources;
    // Each TEST_F builds a fresh fixture, so unit numbering starts at 0 in every test.
    graphics::Imagesets imagesets;
};

} // namespace

TEST_F(Imagesets, FileNamesComeFromDirectoryPatternAndRangeInOrder) {
    // All six files share 4x4 size and 4 components, so they fit one texture array.
    for (const char* name : {"tiles/001.png", "tiles/002.png", "tiles/003.png", "more_-1.png", "more_0.png", "tiles/same.png"}) {
        testing_support::writeSolidPng(dir, name, 4, 4, 4, {255, 255, 255, 255});
    }
    writeConfig(R"(
[[imageset]]
id = "tiles"

  [[imageset.images]]
  directory = "tiles/"
  file-pattern = "{:03}.png"
  file-range = [1, 3]

  # No separator is added; further range elements are ignored.
  [[imageset.images]]
  directory = "more"
  file-pattern = "_{}.png"
  file-range = [-1, 0, 99]

  # A range that runs backwards adds nothing.
  [[imageset.images]]
  directory = "tiles/"
  file-pattern = "{:03}.png"
  file-range = [5, 4]

  [[imageset.images]]
  directory = "tiles/"
  file-pattern = "same.png"
  file-range = [7, 8]
)");
    // Debug level is needed because each loaded image is reported at debug.
    LogCapture log(spdlog::level::debug);

    imagesets.load("imagesets.toml");

    EXPECT_EQ(log.messages(spdlog::level::info),
              (std::vector<std::string>{"Loading imagesets from 'imagesets.toml'", "Loading 7 images for tileset 'tiles'"}));
    const auto loaded = log.messages(spdlog::level::debug);
    const std::vector<std::string> expected{
        "Loaded image 'tiles/001.png', width=4 height=4 components=4",
        "Loaded image 'tiles/002.png', width=4 height=4 components=4",
        "Loaded image 'tiles/003.png', width=4 height=4 components=4",
        "Loaded image 'more_-1.png', width=4 height=4 components=4",
        "Loaded image 'more_0.png', width=4 height=4 components=4",
        "Loaded image 'tiles/same.png', width=4 height=4 components=4",
        "Loaded image 'tiles/same.png', width=4 height=4 components=4",
        "Loaded 7 images into texture array (4x4x4)",
    };
    // Images load in table order, and a file named twice is loaded twice, once per range number.
    EXPECT_EQ(loaded, expected);
    EXPECT_EQ(imagesets.get("tiles"_hs), 0);
}

TEST_F(Imagesets, SetsTakeUnitsInFileOrderAndStayBoundThere) {
    // A set with filtering = true gets mipmapped linear minification; the set below has neither
    // key.
    writeConfig(emptySet("b") + emptySet("characters") + "[[imageset]]\nid = \"a\"\nfiltering = true\n"
                "[[imageset.images]]\nfile-range = [1, 0]\n" +
                // Neither id nor filtering: the empty id, nearest sampling.
                "[[imageset]]\n[[imageset.images]]\nfile-range = [1, 0]\n");

    imagesets.load("imagesets.toml");

    // Units follow position in the file, not the id: b, characters, a and the id-less set take 0
    // to 3.
    EXPECT_EQ(imagesets.get("b"_hs), 0);
    EXPECT_EQ(imagesets.get("characters"_hs), 1);
    EXPECT_EQ(imagesets.get("a"_hs), 2);
    // A set without an id is stored under the hash of the empty string.
    EXPECT_EQ(imagesets.get(entt::hashed_string::value("")), 3);
    // Each set activates its own unit while building its array and nothing resets it afterwards,
    // so the last set's unit 3 remains active.
    EXPECT_EQ(integer(GL_ACTIVE_TEXTURE), GL_TEXTURE3) << "the last set's unit stays active";

    std::vector<GLuint> arrays;
    for (int unit = 0; unit < 4; ++unit) {
        arrays.push_back(arrayOn(unit));
        EXPECT_TRUE(glIsTexture(arrays.back())) << "unit " << unit;
    }
    // Four distinct names show every set created its own array.
    EXPECT_EQ(std::set<GLuint>(arrays.begin(), arrays.end()).size(), 4u);

    GLint filter = 0;
    // arrayOn leaves unit 2 active, so the parameter query reads set "a"'s array.
    arrayOn(2);
    glGetTexParameteriv(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MIN_FILTER, &filter);
    EXPECT_EQ(filter, GL_LINEAR_MIPMAP_LINEAR);
    arrayOn(3);
    glGetTexParameteriv(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MIN_FILTER, &filter);
    EXPECT_EQ(filter, GL_NEAREST);
}

// Both sets named "a" load and each takes a unit, but the id maps to the later one, unit 1, while
// the earlier array stays alive on unit 0.
TEST_F(Imagesets, LaterSetWithTheSameIdTakesItAndTheEarlierKeepsItsUnit) {
    writeConfig(emptySet("a") + emptySet("a"));
    LogCapture log;

    imagesets.load("imagesets.toml");

    EXPECT_EQ(imagesets.get("a"_hs), 1);
    EXPECT_TRUE(glIsTexture(arrayOn(0)));
    EXPECT_NE(arrayOn(0), arrayOn(1));
    EXPECT_EQ(log.messages(spdlog::level::info),
              (std::vector<std::string>{"Loading imagesets from 'imagesets.toml'", "Loading 0 images for tileset 'a'",
                                        "Loading 0 images for tileset 'a'"}));
}

TEST_F(Imagesets, UnloadDeletesEveryArrayAndTheNextLoadStartsAtUnitZero) {
    writeConfig(emptySet("a") + emptySet("b"));
    imagesets.load("imagesets.toml");
    const GLuint first = arrayOn(0);
    const GLuint second = arrayOn(1);

    // unload deletes every array and forgets every id, so get throws std::out_of_range, and the
    // direct load after it takes unit 0 again.
    imagesets.unload();

    EXPECT_FALSE(glIsTexture(first));
    EXPECT_FALSE(glIsTexture(second));
    EXPECT_THROW(imagesets.get("a"_hs), std::out_of_range);
    EXPECT_THROW(imagesets.get("b"_hs), std::out_of_range);
    // An empty list of names loads no images but still takes a unit.
    imagesets.load(entt::hashed_string{"b"}, false, {});
    EXPECT_EQ(imagesets.get("b"_hs), 0);
}

// Each malformed shape logs exactly one error and fails unrecoverably. Images tables are counted
// from 1 within their set, so in "one number" the bad table follows emptySet's valid one and is
// reported as table 2.
TEST_F(Imagesets, FileOfTheWrongShapeIsFatal) {
    const struct {
        const char* what;
        std::string toml;
        std::string error;
    } cases[] = {
        {"no sets", "title = \"sets\"\n", "Parsing failed: 'imagesets.toml' has no array of tables 'imageset'"},
        {"sets not tables", "imageset = [1, 2]\n", "Parsing failed: 'imagesets.toml' has no array of tables 'imageset'"},
        {"no images", "[[imageset]]\nid = \"a\"\n", "Parsing failed: imageset 'a' has no array of tables 'images'"},
        {"images not tables", "[[imageset]]\nid = \"a\"\nimages = \"x.png\"\n",
         "Parsing failed: imageset 'a' has no array of tables 'images'"},
        {"no range", "[[imageset]]\nid = \"a\"\n[[imageset.images]]\nfile-pattern = \"{}.png\"\n",
         "Parsing failed: imageset 'a', images table 1: 'file-range' needs two integers"},
        {"one number", emptySet("a") + "[[imageset.images]]\nfile-range = [3]\n",
         "Parsing failed: imageset 'a', images table 2: 'file-range' needs two integers"},
        {"floats", "[[imageset]]\nid = \"a\"\n[[imageset.images]]\nfile-range = [1.0, 2.0]\n",
         "Parsing failed: imageset 'a', images table 1: 'file-range' needs two integers"},
        {"texts", "[[imageset]]\nid = \"a\"\n[[imageset.images]]\nfile-range = \"1-2\"\n",
         "Parsing failed: imageset 'a', images table 1: 'file-range' needs two integers"},
    };
    // The fixture's imagesets persists across cases; since every broken file fails at set "a",
    // that id must stay unknown after each case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeConfig(c.toml);
        EXPECT_EQ(fatalLoad(), std::vector<std::string>{c.error});
        EXPECT_THROW(imagesets.get("a"_hs), std::out_of_range) << "nothing of the broken set is loaded";
    }
}

// Sets are loaded one at a time as they are read, so "first" keeps unit 0 and its array after the
// second set, which lacks images, makes the load fatal.
TEST_F(Imagesets, SetsBeforeABrokenOneStayLoaded) {
    writeConfig(emptySet("first") + "[[imageset]]\nid = \"second\"\n");
    fatalLoad();
    EXPECT_EQ(imagesets.get("first"_hs), 0);
    EXPECT_TRUE(glIsTexture(arrayOn(0)));
}

TEST_F(Imagesets, SyntaxErrorIsFatalWithTheParsersMessage) {
    // The unclosed header and missing value make the TOML parser fail; only the fixed prefix is
    // checked because the rest is the parser's own text.
    writeConfig("[[imageset]\nid = \n");
    const auto errors = fatalLoad();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("Parsing failed: ", 0), 0u) << errors[0];
    EXPECT_GT(errors[0].size(), std::string("Parsing failed: ").size());
}

// Six sets fill units 0 to 5, placing "characters" seventh, on unit 6, where the sprite pool's
// buffer texture is bound. That set is refused while the six before it stay loaded.
TEST_F(Imagesets, CharactersOnTheSpritePoolsUnitIsFatal) {
    std::string toml;
    for (int i = 0; i < 6; ++i) {
        toml += emptySet("set" + std::to_string(i));
    }
    writeConfig(toml + emptySet("characters"));

    EXPECT_EQ(fatalLoad(), std::vector<std::string>{
                               "Image set 'characters' cannot take texture unit 6: the sprite pool's buffer texture is "
                               "bound there; move it off the seventh place of the imageset file"});
    EXPECT_EQ(imagesets.get("set5"_hs), 5);
    EXPECT_THROW(imagesets.get("characters"_hs), std::out_of_range);

    // Any other set may take unit 6, and "characters" any later unit.
    imagesets.load(entt::hashed_string{"other"}, false, {});
    // "other" took unit 6 because the refused set took none, so "characters" now lands on unit 7.
    imagesets.load(entt::hashed_string{"characters"}, false, {});
    EXPECT_EQ(imagesets.get("characters"_hs), 7);
}

TEST_F(Imagesets, MoreSetsThanTextureUnitsIsFatal) {
    // Direct loads fill every combined unit from 0 to units - 1; the next set would need unit
    // number units and must throw after logging that number and the limit.
    const GLint units = integer(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS);
    for (GLint unit = 0; unit < units; ++unit) {
        const std::string id = "set" + std::to_string(unit);
        imagesets.load(entt::hashed_string{id.c_str()}, false, {});
    }
    LogCapture log;

    EXPECT_THROW(imagesets.load(entt::hashed_string{"one too many"}, false, {}), std::runtime_error);

    EXPECT_EQ(log.messages(spdlog::level::err),
              std::vector<std::string>{fmt::format("Image set 'one too many' needs texture unit {} but the GL has only {} "
                                                   "texture units",
                                                   units, units)});
    EXPECT_THROW(imagesets.get("one too many"_hs), std::out_of_range);
}

// The layer count is the sum over all tables of second - first + 1, and it may not exceed
// GL_MAX_ARRAY_TEXTURE_LAYERS. With M layers allowed, [0, M] gives M + 1, and [1, M - 1] plus [5,
// 6] gives M - 1 + 2 = M + 1. The 64-bit cases must produce the same error, so their sums must not
// wrap to a small count. All cases fail before any file is read.
TEST_F(Imagesets, MoreLayersThanAnArrayHoldsIsFatalAndEndsAtOnce) {
    const auto max_layers = static_cast<long long>(integer(GL_MAX_ARRAY_TEXTURE_LAYERS));
    const std::string error = fmt::format(
        "Image set 'big' has more images than the {} layers a GL texture array can hold", max_layers);
    const auto rangeSet = [](const std::string& range) {
        return "[[imageset]]\nid = \"big\"\n[[imageset.images]]\nfile-pattern = \"{}.png\"\nfile-range = " + range +
               "\n";
    };
    const struct {
        const char* what;
        std::string toml;
    } cases[] = {
        {"one layer too many", rangeSet(fmt::format("[0, {}]", max_layers))},
        {"up to the 64-bit limit", rangeSet("[9223372036854775806, 9223372036854775807]") +
                                       "[[imageset.images]]\nfile-range = [0, 9223372036854775807]\n"},
        {"the widest range", rangeSet("[-9223372036854775807, 9223372036854775807]")},
        {"over several runs", rangeSet(fmt::format("[1, {}]", max_layers - 1)) + "[[imageset.images]]\nfile-range = [5, 6]\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeConfig(c.toml);
        EXPECT_EQ(fatalLoad(), std::vector<std::string>{error});
    }

    // Exactly as many layers as the GL allows passes; the first file is then missing.
    writeConfig(rangeSet(fmt::format("[1, {}]", max_layers)));
    try {
        imagesets.load("imagesets.toml");
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "File could not be read: 1.png");
    }

    // An explicit list is held to the same limit.
    LogCapture log;
    // M + 1 empty names trip the same layer check, so the count alone is tested.
    EXPECT_THROW(imagesets.load(entt::hashed_string{"big"}, false, std::vector<std::string>(static_cast<std::size_t>(max_layers) + 1)),
                 std::runtime_error);
    EXPECT_EQ(log.messages(spdlog::level::err), std::vector<std::string>{error});
}

// Each name is checked against 4095 characters, and the first name that is too long ends the load.
// Width can come from the number itself, since {0:{0}} pads 2000000000 to that many characters,
// from a literal width, or from 2000 fields each 9999 wide. Each case must fail within five
// seconds although its names would run to megabytes or gigabytes.
TEST_F(Imagesets, FileNameLongerThanAPathIsFatalAndEndsAtOnce) {
    const auto set = [](const std::string& directory, const std::string& pattern, const std::string& range) {
        return "[[imageset]]\nid = \"long\"\n[[imageset.images]]\ndirectory = \"" + directory +
               "\"\nfile-pattern = \"" + pattern + "\"\nfile-range = " + range + "\n";
    };
    std::string wide_fields;
    for (int i = 0; i < 2000; ++i) {
        wide_fields += "{0:9999}";
    }
    const struct {
        const char* what;
        std::string toml;
        long long file;  // the number whose name is refused
    } cases[] = {
        // Each name would be as long as its own number: two gigabytes.
        {"width taken from the number", set("", "{0:{0}}", "[2000000000, 2000000098]"), 2000000000},
        {"a huge width", set("images/", "{:2000000000}.png", "[0, 98]"), 0},
        // Twenty megabytes a name, none of its fields wide on its own.
        {"many wide fields", set("", wide_fields, "[7, 8]"), 7},
        {"a long directory", set(std::string(4090, 'd'), "{:03}.png", "[5, 5]"), 5},
        {"long from the second name on", set(std::string(4094, 'd'), "{}", "[8, 10]"), 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeConfig(c.toml);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(fatalLoad(), std::vector<std::string>{fmt::format(
                                   "Parsing failed: imageset 'long', images table 1: the name of file {} is longer "
                                   "than the 4095 characters of a path",
                                   c.file)});
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_THROW(imagesets.get("long"_hs), std::out_of_range);
    }

    // A name of exactly the longest path is made; the file is then missing.
    const std::string longest = std::string(4091, 'd') + "0009";
    writeConfig(set(std::string(4091, 'd'), "{:04}", "[9, 9]"));
    try {
        imagesets.load("imagesets.toml");
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(e.what(), "File could not be read: " + longest);
    }
}

TEST_F(Imagesets, PatternAndFileErrorsPassThrough) {
    writeConfig("[[imageset]]\nid = \"a\"\n[[imageset.images]]\nfile-pattern = \"{} {}.png\"\nfile-range = [1, 1]\n");
    // Two fields with one argument make fmt throw fmt::format_error, which the load passes on
    // unchanged.
    EXPECT_THROW(imagesets.load("imagesets.toml"), fmt::format_error);

    try {
        // A missing configuration file throws std::invalid_argument naming that file.
        imagesets.load("absent.toml");
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "File could not be read: absent.toml");
    }

    // A missing image ends the load; the sets before it keep their units.
    writeConfig(emptySet("first") +
                "[[imageset]]\nid = \"second\"\n[[imageset.images]]\nfile-pattern = \"gone.png\"\nfile-range = [1, 1]\n");
    // The missing image fails "second" after "first" has taken unit 0.
    EXPECT_THROW(imagesets.load("imagesets.toml"), std::invalid_argument);
    EXPECT_EQ(imagesets.get("first"_hs), 0);
    EXPECT_THROW(imagesets.get("second"_hs), std::out_of_range);
    imagesets.load(entt::hashed_string{"third"}, false, {});
    // The next set gets unit 1, showing the failed set holds no unit.
    EXPECT_EQ(imagesets.get("third"_hs), 1) << "the failed set left no unit taken";
}
