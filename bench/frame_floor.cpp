// The floor under the game's frame: the same window, context, textures and
// sampler state, level geometry, shaders and N instanced sprites, drawn with
// plain GL calls and no engine code. What the engine's frame costs beyond
// this is its own overhead.
//
// The minimal floor (--minimal) draws the same picture from plain RGBA8
// arrays with no anisotropy set: what is left of the frame when a software
// rasteriser neither decodes DXT1 nor takes its anisotropic path.
// --rgba8 and --anisotropy-1 make one of the two changes alone.
//
// Usage: frame_floor <entities> [min_seconds] [flags]: prints one result
//        line;
//        frame_floor <entities> --paced [flags]: frame by frame for
//        frame_compare.py.

#include "frame_scene.h"

#include <GL/glew.h>
#include <SDL2/SDL.h>
#include <cpptoml.h>
#include <fmt/format.h>
#include <stb/stb_image.h>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Every file the floor reads is named relative to this directory; readFile joins the two with "/".
const std::string data_dir = QUERNWICK_DATA_DIR;

// The minimal floor's texture arrays: uncompressed, anisotropy left at 1.
bool plain_format = false;
// Both flags are set in main before loadImageSets runs, and loadArray reads them for every texture
// array it builds.
bool no_anisotropy = false;

// Removes a flag from the arguments; true when it was there.
bool takeFlag(std::vector<char*>& args, const char* flag) {
    // Only the first matching argument is found and removed, so a flag given twice leaves one copy
    // for parseOptions to see.
    const auto found =
        std::find_if(args.begin(), args.end(), [flag](const char* arg) { return std::strcmp(arg, flag) == 0; });
    if (found == args.end()) {
        return false;
    }
    // Erasing the flag keeps the remaining arguments in the shape parseOptions expects: program
    // name, entity count, then its own options.
    args.erase(found);
    return true;
}

// Any failure ends the process with status 1 and no GL or SDL teardown, so callers never see a
// return from it.
[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "frame_floor: %s\n", what.c_str());
    std::exit(1);
}

std::string readFile(const std::string& name) {
    // Binary mode keeps image bytes unchanged; the whole file is then read through its buffer into
    // one string.
    std::ifstream in(data_dir + "/" + name, std::ios::binary);
    if (!in) {
        fail("cannot read " + name);
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::shared_ptr<cpptoml::table> readToml(const std::string& name) {
    std::istringstream stream(readFile(name));
    return cpptoml::parser(stream).parse();
}

// Only the compile status is checked; on failure the message names the file, not the driver's log.
GLuint compile(GLenum stage, const std::string& name) {
    const std::string source = readFile(name);
    const char* text = source.c_str();
    const GLuint shader = glCreateShader(stage);
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        fail("cannot compile " + name);
    }
    return shader;
}

// Both stages are compiled and attached before linking; a link failure is reported under the
// vertex shader's name only.
GLuint program(const std::string& vertex, const std::string& fragment) {
    const GLuint id = glCreateProgram();
    glAttachShader(id, compile(GL_FRAGMENT_SHADER, fragment));
    glAttachShader(id, compile(GL_VERTEX_SHADER, vertex));
    glLinkProgram(id);
    GLint ok = GL_FALSE;
    glGetProgramiv(id, GL_LINK_STATUS, &ok);
    if (ok != GL_TRUE) {
        fail("cannot link " + vertex);
    }
    return id;
}

// One texture array per image set, as the game builds it: RGBA files
// compressed to DXT1 on upload, the GL's largest anisotropy, clamped, and
// trilinear with mipmaps or nearest without, per the set's flag. The minimal
// floor keeps the RGBA8 texels, or the default anisotropy of 1, or both.
GLuint loadArray(bool filtering, const std::vector<std::string>& files) {
    // Holds one stb_image result until its layer is uploaded and the pixels are freed.
    struct Decoded {
        int width = 0, height = 0;
        stbi_uc* pixels = nullptr;
    };
    std::vector<Decoded> images;
    int max_width = 0, max_height = 0;
    for (const auto& file : files) {
        const std::string bytes = readFile(file);
        Decoded image;
        int components = 0;
        // Asking stb_image for 4 components makes every decoded image RGBA whatever the file
        // holds, matching the GL_RGBA upload below; components receives the file's own count and
        // is not used.
        image.pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                                             static_cast<int>(bytes.size()), &image.width, &image.height,
                                             &components, 4);
        // The array is sized to the largest image, so a smaller image fills only the top-left
        // corner of its layer.
        max_width = std::max(max_width, image.width);
        max_height = std::max(max_height, image.height);
        images.push_back(image);
    }
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D_ARRAY, texture);
    // Passing no data only allocates all layers; with the DXT1 internal format the RGBA texels
    // given to glTexSubImage3D are compressed by the driver as they arrive.
    glTexImage3D(GL_TEXTURE_2D_ARRAY, 0, plain_format ? GL_RGBA8 : GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, max_width,
                 max_height, static_cast<GLsizei>(images.size()), 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    for (std::size_t layer = 0; layer < images.size(); ++layer) {
        // A file stb_image could not decode gives null pixels: its layer gets no upload and
        // nothing is freed for it.
        if (images[layer].pixels != nullptr) {
            glTexSubImage3D(GL_TEXTURE_2D_ARRAY, 0, 0, 0, static_cast<GLint>(layer), images[layer].width,
                            images[layer].height, 1, GL_RGBA, GL_UNSIGNED_BYTE, images[layer].pixels);
            stbi_image_free(images[layer].pixels);
        }
    }
    if (!no_anisotropy) {
        GLfloat anisotropy = 0.0f;
        // The GL's largest supported anisotropy is queried and applied to this array only.
        glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &anisotropy);
        glTexParameterf(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MAX_ANISOTROPY_EXT, anisotropy);
    }
    glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    if (filtering) {
        glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
        glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        // Mipmaps are generated after every layer is uploaded, so each level holds all layers.
        glGenerateMipmap(GL_TEXTURE_2D_ARRAY);
    } else {
        glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    }
    return texture;
}

// Image sets take texture units from 0 in file order; returns id -> unit.
std::map<std::string, int> loadImageSets() {
    // Maps each set's id to the texture unit its array stays bound on.
    std::map<std::string, int> units;
    const auto sets = readToml("imagesets.toml")->get_table_array("imageset");
    int unit = 0;
    for (const auto& set : *sets) {
        std::vector<std::string> files;
        const auto runs = set->get_table_array("images");
        for (const auto& run : *runs) {
            const std::string directory = *run->get_as<std::string>("directory");
            const std::string pattern = *run->get_as<std::string>("file-pattern");
            const auto range = *run->get_array_of<std::int64_t>("file-range");
            // The file range is inclusive at both ends: a range of [1, 3] yields three files, each
            // named by formatting the pattern with its index.
            for (std::int64_t i = range[0]; i <= range[1]; ++i) {
                files.push_back(directory + fmt::format(fmt::runtime(pattern), i));
            }
        }
        // The unit is made active first so that loadArray's bind leaves the new array on this
        // unit; the draw then only has to point a sampler at the unit number.
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
        // A set without a filtering flag gets nearest filtering and no mipmaps.
        loadArray(set->get_as<bool>("filtering").value_or(false), files);
        // A repeated id is overwritten by the later set's unit, though both arrays keep their
        // units.
        units[*set->get_as<std::string>("id")] = unit++;
    }
    return units;
}

struct Surface {
    GLuint vao = 0;
    GLsizei count = 0;
    int unit = 0;
};

// Binds a tightly packed vec3 stream to the given attribute of the currently bound vertex array;
// the vertex array keeps the buffer in use, so the returned name need not be stored.
GLuint upload(GLuint attribute, const std::vector<glm::vec3>& data) {
    GLuint vbo = 0;
    glGenBuffers(1, &vbo);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(data.size() * sizeof(glm::vec3)), data.data(),
                 GL_STATIC_DRAW);
    glVertexAttribPointer(attribute, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
    glEnableVertexAttribArray(attribute);
    return vbo;
}

// The level's tiles in world space, merged into one mesh per image set: two
// triangles per tile, (u, v, layer) beside each corner.
std::vector<Surface> loadLevel(const std::map<std::string, int>& units) {
    struct Gathered {
        std::vector<glm::vec3> positions, texcoords;
    };
    std::map<int, Gathered> gathered;
    const auto level = readToml("maps/level.toml")->get_table_array("surface");
    for (const auto& surface : *level) {
        const auto p = *surface->get_array_of<double>("position");
        const auto r = *surface->get_array_of<double>("rotate");
        // The translation is applied last: a corner is rotated about z, then y, then x, then moved
        // to the surface's position.
        glm::mat4 transform = glm::translate(glm::mat4(1.0f), glm::vec3(p[0], p[1], p[2]));
        transform = glm::rotate(transform, glm::radians(static_cast<float>(r[0])), glm::vec3(1, 0, 0));
        transform = glm::rotate(transform, glm::radians(static_cast<float>(r[1])), glm::vec3(0, 1, 0));
        transform = glm::rotate(transform, glm::radians(static_cast<float>(r[2])), glm::vec3(0, 0, 1));
        // An image set id missing from imagesets.toml makes at() throw; operator[] creates the
        // gathered entry even for a surface with no tiles, which later yields a Surface that draws
        // zero vertices.
        Gathered& into = gathered[units.at(*surface->get_as<std::string>("imageset"))];
        const auto rows = surface->get_array_of<cpptoml::array>("tiles");
        // Rows run downwards from the row count: with 3 rows the first spans y from 3 to 2 and the
        // last from 1 to 0, and columns start at x = 0.
        float row = static_cast<float>(rows ? rows->size() : 0);
        for (const auto& cells : rows ? *rows : std::vector<std::shared_ptr<cpptoml::array>>{}) {
            float col = 0.0f;
            const auto values = cells->get_array_of<std::int64_t>();
            for (const std::int64_t cell : *values) {
                const float layer = static_cast<float>(cell);
                // Both triangles wind counterclockwise seen from the surface's +z side, which is
                // the front under the CCW, back-culling state set in main.
                const glm::vec2 corners[6] = {{col, row},           {col, row - 1},       {col + 1, row - 1},
                                              {col + 1, row - 1},   {col + 1, row},       {col, row}};
                // v is 0 at the tile's top edge and 1 at its bottom.
                const glm::vec2 uvs[6] = {{0, 0}, {0, 1}, {1, 1}, {1, 1}, {1, 0}, {0, 0}};
                for (int i = 0; i < 6; ++i) {
                    // w = 1 so the surface's translation applies to each corner.
                    into.positions.push_back(glm::vec3(transform * glm::vec4(corners[i], 0.0f, 1.0f)));
                    into.texcoords.push_back(glm::vec3(uvs[i], layer));
                }
                col += 1.0f;
            }
            row -= 1.0f;
        }
    }
    std::vector<Surface> surfaces;
    // The map is ordered by unit, so surfaces are built and drawn in texture unit order.
    for (const auto& [unit, tiles] : gathered) {
        Surface surface;
        surface.unit = unit;
        surface.count = static_cast<GLsizei>(tiles.positions.size());
        glGenVertexArrays(1, &surface.vao);
        glBindVertexArray(surface.vao);
        upload(0, tiles.positions);
        upload(1, tiles.texcoords);
        surfaces.push_back(surface);
    }
    return surfaces;
}

// The sprite quad: 1 wide, 2 high, its bottom edge centred on the origin.
GLuint quad() {
    // In strip order: top-left, bottom-left, top-right, bottom-right, with v = 0 at the top.
    const std::vector<glm::vec3> corners{{-0.5f, 2, 0}, {-0.5f, 0, 0}, {0.5f, 2, 0}, {0.5f, 0, 0}};
    const std::vector<glm::vec2> uvs{{0, 0}, {0, 1}, {1, 0}, {1, 1}};
    GLuint vao = 0;
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    upload(0, corners);
    GLuint vbo = 0;
    glGenBuffers(1, &vbo);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(uvs.size() * sizeof(glm::vec2)), uvs.data(),
                 GL_STATIC_DRAW);
    // The UVs are two floats wide, so they are uploaded here rather than through upload, which
    // assumes vec3.
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glEnableVertexAttribArray(1);
    return vao;
}

// A vec3 then a float, 16 bytes, so each record is the four consecutive R32F texels of the buffer
// texture.
struct Record {
    glm::vec3 position;
    float image;
};

} // namespace

int main(int argc, char** argv) {
    // A copy of argv, so flags can be erased and the rest handed to parseOptions as a char**
    // array.
    std::vector<char*> args(argv, argv + argc);
    const bool minimal = takeFlag(args, "--minimal");
    // --minimal turns on both changes; each single flag turns on one.
    plain_format = takeFlag(args, "--rgba8") || minimal;
    no_anisotropy = takeFlag(args, "--anisotropy-1") || minimal;
    const frame_scene::Options options = frame_scene::parseOptions(static_cast<int>(args.size()), args.data());

    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) < 0) {
        fail(SDL_GetError());
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BUFFER_SIZE, 32);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 16);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_ACCELERATED_VISUAL, 1);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, 1);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, 4);
    SDL_Window* window = SDL_CreateWindow("Quernwick", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                          frame_scene::width, frame_scene::height, SDL_WINDOW_OPENGL);
    if (window == nullptr) {
        fail(SDL_GetError());
    }
    SDL_GLContext context = SDL_GL_CreateContext(window);
    if (context == nullptr) {
        fail(SDL_GetError());
    }
    // A swap interval of 0 keeps SDL_GL_SwapWindow from waiting for the display, so frames are
    // timed by their drawing work.
    SDL_GL_SetSwapInterval(0);
    // GLEW needs this to load entry points in a core profile context.
    glewExperimental = GL_TRUE;
    if (glewInit() != GLEW_OK) {
        fail("glewInit");
    }
    // Errors left by context creation or glewInit are drained so the check after the frame loop
    // reports only errors from drawing.
    while (glGetError() != GL_NO_ERROR) {
    }

    // Image sets are loaded first because loadLevel and the sprite sampler look up their units by
    // id.
    const std::map<std::string, int> units = loadImageSets();
    const GLuint tiles = program("shaders/tiles.vert", "shaders/tiles.frag");
    const GLuint sprites = program("shaders/spritepool.vert", "shaders/spritepool.frag");
    const std::vector<Surface> level = loadLevel(units);
    const GLuint sprite_quad = quad();

    // 60 degree field of view, 640 by 480 aspect, depth from 0.1 to 100.
    const glm::mat4 projection = glm::perspective(glm::radians(60.0f), 640.0f / 480.0f, 0.1f, 100.0f);
    // The game's camera at its start: (0, 1, 2), looking along -z.
    const glm::mat4 view = glm::lookAt(glm::vec3(0, 1, 2), glm::vec3(0, 1, 1), glm::vec3(0, 1, 0));
    // The tile shader takes one combined matrix; the sprite shader takes view and projection
    // separately.
    const glm::mat4 projection_view = projection * view;
    const GLint u_projection_view = glGetUniformLocation(tiles, "projection_view");
    const GLint u_albedo = glGetUniformLocation(tiles, "texture_albedo");
    const GLint u_view = glGetUniformLocation(sprites, "view");
    glUseProgram(sprites);
    glUniformMatrix4fv(glGetUniformLocation(sprites, "projection"), 1, GL_FALSE, glm::value_ptr(projection));
    // The sprites sample the "characters" array; at() throws if no set has that id.
    glUniform1i(glGetUniformLocation(sprites, "u_texture"), units.at("characters"));
    // Unit 6 is the one the record buffer texture is bound on just below.
    glUniform1i(glGetUniformLocation(sprites, "u_tbo_tex"), 6);

    // The records live in a buffer texture on unit 6, four R32F texels each;
    // the buffer stays attached while its store is replaced every frame.
    std::vector<Record> records(options.entities);
    // The records are filled once from the same frame_scene helpers engine_frame uses and never
    // change, yet are uploaded again every frame.
    for (std::size_t i = 0; i < records.size(); ++i) {
        records[i] = Record{frame_scene::spritePosition(i), frame_scene::spriteBaseImage(i)};
    }
    GLuint tbo = 0, tbo_texture = 0;
    glGenBuffers(1, &tbo);
    glBindBuffer(GL_TEXTURE_BUFFER, tbo);
    // A one-record store gives glTexBuffer a buffer to attach; the frame loop replaces it with the
    // full size.
    glBufferData(GL_TEXTURE_BUFFER, sizeof(Record), nullptr, GL_STREAM_DRAW);
    glActiveTexture(GL_TEXTURE6);
    glGenTextures(1, &tbo_texture);
    glBindTexture(GL_TEXTURE_BUFFER, tbo_texture);
    // R32F makes each texel one float, which is how a record is split into four texels.
    glTexBuffer(GL_TEXTURE_BUFFER, GL_R32F, tbo);

    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glFrontFace(GL_CCW);
    glEnable(GL_MULTISAMPLE);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glViewport(0, 0, frame_scene::width, frame_scene::height);

    frame_scene::FrameClock clock(options);
    bool running = true;
    while (running && clock.begin()) {
        SDL_Event event;
        // Every pending event is drained each frame; only SDL_QUIT stops the loop.
        while (SDL_PollEvent(&event) != 0) {
            running = running && event.type != SDL_QUIT;
        }
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

        glUseProgram(tiles);
        glUniformMatrix4fv(u_projection_view, 1, GL_FALSE, glm::value_ptr(projection_view));
        for (const Surface& surface : level) {
            // Each surface's sampler points at the unit its image set was bound on during loading.
            glUniform1i(u_albedo, surface.unit);
            glBindVertexArray(surface.vao);
            glDrawArrays(GL_TRIANGLES, 0, surface.count);
        }

        glUseProgram(sprites);
        glUniformMatrix4fv(u_view, 1, GL_FALSE, glm::value_ptr(view));
        // GL_TEXTURE_BUFFER is still bound to the record buffer from setup, since every other
        // buffer bind here uses GL_ARRAY_BUFFER; orphaning and refilling it each frame is the
        // floor's share of the engine's per-frame upload.
        glBufferData(GL_TEXTURE_BUFFER, static_cast<GLsizeiptr>(records.size() * sizeof(Record)), records.data(),
                     GL_STREAM_DRAW);
        glBindVertexArray(sprite_quad);
        // One four-vertex strip per record; with zero entities nothing is drawn.
        glDrawArraysInstanced(GL_TRIANGLE_STRIP, 0, 4, static_cast<GLsizei>(records.size()));

        SDL_GL_SwapWindow(window);
        // clock.end() runs before running is tested, so the frame that saw a quit is still closed
        // on the clock.
        running = clock.end() && running;
    }
    // GL errors are checked once, after the last frame, and end the run without a report.
    if (glGetError() != GL_NO_ERROR) {
        fail("GL error while drawing");
    }
    // The label names which of the texture changes were made, so the result lines of the four
    // variants can be told apart.
    clock.report(plain_format && no_anisotropy ? "minimal_floor"
                 : plain_format                ? "floor_rgba8"
                 : no_anisotropy               ? "floor_anisotropy_1"
                                               : "floor");

    // GL objects are released with the context rather than one by one.
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
