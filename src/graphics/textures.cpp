#include "graphics/textures.h"

#include "graphics/debug.h"
#include "util/helpers.h"
#include "util/logging.h"

#include <fmt/format.h>
#include <stb/stb_image.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <string_view>

namespace textures {

namespace {

struct FreePixels {
    void operator()(stbi_uc* pixels) const { stbi_image_free(pixels); }
};

// Decoded pixels are freed when their record goes, on every path out of a
// loader, a thrown read of a later file included.
using Pixels = std::unique_ptr<stbi_uc, FreePixels>;

struct Image {
    int width = 0;
    int height = 0;
    int components = 0;  // what the file holds, whatever `data` was decoded to
    Pixels data;
};

enum class Decoded {
    Pixels,
    Undecodable,
    // Width and height hold the size the file claims; nothing was decoded.
    TooLarge,    // wider or taller than the GL allows
    OverBudget,  // would take its set past image_set_budget
};

// The decoder's RGBA output.
constexpr std::uint64_t decoded_bytes_per_texel = 4;

// The array is counted at the 4 bytes a texel of the RGBA data the GL
// compresses from, eight times its DXT1 size at level 0: a driver may keep
// or pass through an uncompressed copy. Measured on llvmpipe, which stores
// DXT1 at half a byte a texel, the mipmaps of a compressed array are made
// through about 9.4 bytes a texel of level 0 for a moment, after the decoded
// pixels are gone: a software rasteriser's cost, which a set within the
// budget keeps under about 2.5 GiB.
constexpr std::uint64_t array_bytes_per_texel = 4;

std::uint32_t bigEndian32(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
}

// The game's images are PNG files, and stb_image's PNG reader checks what it
// reads. Its other readers do not all: the PNM reader takes a bare header
// for a whole image of uninitialised pixels. So a file is decoded only when
// it starts with the PNG signature, which also keeps the other readers from
// claiming it.
constexpr std::string_view png_signature{"\x89PNG\r\n\x1a\n", 8};

bool isPng(const std::string& bytes) {
    return bytes.compare(0, png_signature.size(), png_signature) == 0;
}

// stb_image fills its palette only as far as a PLTE chunk goes and looks
// pixels up in it unchecked, so a pixel past a short palette would read the
// decoder's uninitialised stack. The palette is padded to the full 256
// entries, which decode as opaque black; the decoder reads no chunk's CRC.
// A PNG holds one PLTE chunk at most, and a file with a second one is
// refused, as the format demands, rather than padded as well: the decoder
// would take the later entries over the first's, and padding chunk after
// chunk would move the rest of a long file each time. False for such a file;
// one whose chunks do not add up is left as it is for the decoder to refuse.
bool padPalette(std::string& png) {
    constexpr std::uint32_t full = 256 * 3;
    std::size_t palette = 0;  // where the PLTE chunk starts, 0 while none was seen
    std::size_t at = png_signature.size();
    while (png.size() - at >= 12) {
        const std::uint32_t length = bigEndian32(png, at);
        if (length > png.size() - at - 12) {
            break;
        }
        const std::string_view type(png.data() + at + 4, 4);
        if (type == "IEND") {
            break;
        }
        if (type == "PLTE") {
            if (palette != 0) {
                return false;
            }
            palette = at;
        }
        at += 12 + length;
    }
    if (palette == 0) {
        return true;
    }
    const std::uint32_t length = bigEndian32(png, palette);
    if (length > 0 && length < full && length % 3 == 0) {
        png.insert(palette + 8 + length, full - length, '\0');
        png[palette] = png[palette + 1] = '\0';
        png[palette + 2] = static_cast<char>(full >> 8);
        png[palette + 3] = static_cast<char>(full & 0xffu);
    }
    return true;
}

// Decodes a PNG file; channels 0 keeps the file's own channel count. Before
// anything is decoded, `admit` sees the size that the file claims and
// returns Decoded::Pixels to go on, or the reason to refuse it; a refused
// image keeps that size and holds no pixels. On any other result but Pixels
// the image holds neither.
template <typename Admit>
Decoded decode(std::string bytes, int channels, const Admit& admit, Image& image) {
    image = Image{};
    if (!isPng(bytes) || !padPalette(bytes)) {
        return Decoded::Undecodable;
    }
    // The decoder takes the length as an int.
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
        return Decoded::Undecodable;
    }
    const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
    const int size = static_cast<int>(bytes.size());
    int width = 0;
    int height = 0;
    int components = 0;
    if (stbi_info_from_memory(data, size, &width, &height, &components) == 0) {
        return Decoded::Undecodable;
    }
    const Decoded admitted = admit(width, height);
    if (admitted != Decoded::Pixels) {
        image.width = width;
        image.height = height;
        return admitted;
    }
    image.data.reset(stbi_load_from_memory(data, size, &image.width, &image.height, &image.components, channels));
    if (!image.data) {
        image = Image{};
        return Decoded::Undecodable;
    }
    return Decoded::Pixels;
}

// The bytes of width x height texels of `per_texel` bytes each, exact for
// any int sizes at up to 4 bytes a texel.
std::uint64_t bytesOf(int width, int height, std::uint64_t per_texel) {
    return static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * per_texel;
}

// Whether a set of `layers` layers stays within image_set_budget when it
// decodes one more image of width x height, holding `held` bytes of pixels
// already, with an array so far of max_width x max_height.
bool withinBudget(std::uint64_t held, int width, int height, int max_width, int max_height, std::size_t layers) {
    const std::uint64_t pixels = bytesOf(width, height, decoded_bytes_per_texel);
    if (held > image_set_budget || pixels > image_set_budget - held) {
        return false;
    }
    const std::uint64_t layer =
        bytesOf(std::max(max_width, width), std::max(max_height, height), array_bytes_per_texel);
    return layer <= (image_set_budget - held - pixels) / std::max<std::uint64_t>(layers, 1);
}

// Takes every pending GL error, oldest first; their names joined, or the
// empty text when there was none.
std::string takeGLErrors() {
    std::string names;
    for (GLenum code = glGetError(); code != GL_NO_ERROR; code = glGetError()) {
        const auto name = GL_ERROR_STRINGS.find(code);
        names += names.empty() ? "" : ", ";
        names += name != GL_ERROR_STRINGS.end() ? name->second : std::to_string(code);
    }
    return names;
}

GLint maxTextureSize() {
    GLint size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
    return size;
}

GLenum formatFor(int components) {
    switch (components) {
    case 1:
        return GL_RED;
    case 2:
        return GL_RG;
    case 3:
        return GL_RGB;
    default:
        return GL_RGBA;
    }
}

} // namespace

GLuint loadArray(bool filtering, const std::vector<std::string>& filenames, const std::string& set) {
    TRACE_FUNCTION();
    // The uploads below are checked for GL errors; one left by earlier code
    // is reported here, not blamed on a file of this set.
    DRAIN_GL_ERRORS();
    const GLint max_side = maxTextureSize();

    int max_width = 0;
    int max_height = 0;
    int max_components = 0;
    // The image of most pixels, which names the set's size when the GL refuses it.
    std::size_t largest = filenames.size();
    std::int64_t largest_pixels = 0;
    std::vector<Image> images;
    images.reserve(filenames.size());
    // Bytes of decoded pixels held until the uploads.
    std::uint64_t held = 0;
    // Sizes are known before decoding, and the array only grows with the
    // images taken, so each image is weighed against what the set holds and
    // the array it would then need, in file order.
    const auto admit = [&](int width, int height) {
        // The GL would refuse it, whatever its pixels took.
        if (width > max_side || height > max_side) {
            return Decoded::TooLarge;
        }
        if (!withinBudget(held, width, height, max_width, max_height, filenames.size())) {
            return Decoded::OverBudget;
        }
        return Decoded::Pixels;
    };

    // Every file is read before the texture exists, so a missing one leaves
    // no GL object behind. A file that gives no pixels still takes its
    // layer: later files keep their numbers.
    for (const auto& filename : filenames) {
        Image image;
        switch (decode(helpers::readToString(filename), 4, admit, image)) {
        case Decoded::Undecodable:
            spdlog::error("({}:{}:{}) Could not load texture: {}", SOURCE_LOCATION, filename);
            break;
        case Decoded::TooLarge:
            spdlog::warn("({}:{}:{}) Image set '{}': image '{}' is {}x{}, more than the {} texels a side that the GL "
                         "allows; its layer stays empty",
                         SOURCE_LOCATION, set, filename, image.width, image.height, max_side);
            image = Image{};
            break;
        case Decoded::OverBudget:
            spdlog::warn("({}:{}:{}) Image set '{}': image '{}' is {}x{}, too large for the {} MiB that one set may "
                         "take in memory; its layer stays empty",
                         SOURCE_LOCATION, set, filename, image.width, image.height, image_set_budget >> 20);
            image = Image{};
            break;
        case Decoded::Pixels:
            spdlog::debug("({}:{}:{}) Loaded image '{}', width={} height={} components={}", SOURCE_LOCATION,
                          filename, image.width, image.height, image.components);
            held += bytesOf(image.width, image.height, decoded_bytes_per_texel);
            max_width = std::max(max_width, image.width);
            max_height = std::max(max_height, image.height);
            max_components = std::max(max_components, image.components);
            if (static_cast<std::int64_t>(image.width) * image.height > largest_pixels) {
                largest = images.size();
                largest_pixels = static_cast<std::int64_t>(image.width) * image.height;
            }
            break;
        }
        images.push_back(std::move(image));
    }

    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D_ARRAY, texture);
    // The GL compresses the RGBA layers to DXT1 as they are uploaded.
    glTexImage3D(GL_TEXTURE_2D_ARRAY, 0, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, max_width, max_height,
                 static_cast<GLsizei>(images.size()), 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    const std::string refused = takeGLErrors();
    if (!refused.empty()) {
        // Such as GL_OUT_OF_MEMORY for layers too large together; nothing
        // can be uploaded into the array.
        const std::string culprit =
            largest < images.size()
                ? fmt::format(" for its largest image '{}' ({}x{})", filenames[largest], images[largest].width,
                              images[largest].height)
                : "";
        spdlog::warn("({}:{}:{}) Image set '{}': the GL refused a {}x{}x{} texture array{}: {}; every layer stays "
                     "empty",
                     SOURCE_LOCATION, set, max_width, max_height, images.size(), culprit, refused);
    }
    for (std::size_t layer = 0; layer < images.size(); ++layer) {
        Image& image = images[layer];
        if (image.data && refused.empty()) {
            glTexSubImage3D(GL_TEXTURE_2D_ARRAY, 0, 0, 0, static_cast<GLint>(layer), image.width, image.height, 1,
                            GL_RGBA, GL_UNSIGNED_BYTE, image.data.get());
            // Such as GL_INVALID_OPERATION for a compressed layer whose size
            // is not a multiple of 4 and does not reach the array's edge.
            const std::string errors = takeGLErrors();
            if (!errors.empty()) {
                spdlog::warn("({}:{}:{}) Image set '{}': the GL refused image '{}' ({}x{}) for layer {}: {}; the "
                             "layer stays empty",
                             SOURCE_LOCATION, set, filenames[layer], image.width, image.height, layer, errors);
            }
        }
        image.data.reset();
    }
    spdlog::debug("({}:{}:{}) Loaded {} images into texture array ({}x{}x{})", SOURCE_LOCATION, images.size(),
                  max_width, max_height, max_components);

    // Without the anisotropy extension the query leaves 0 and the GL rejects
    // it; loading goes on either way.
    GLfloat anisotropy = 0.0f;
    glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &anisotropy);
    glTexParameterf(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MAX_ANISOTROPY_EXT, anisotropy);
    glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    if (filtering) {
        glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
        glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        // A refused array has no level 0 to make mipmaps from.
        if (refused.empty()) {
            glGenerateMipmap(GL_TEXTURE_2D_ARRAY);
        }
    } else {
        glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    }
    return texture;
}

GLuint load(const std::string& filename) {
    TRACE_FUNCTION();
    spdlog::info("({}:{}:{}) Loading {}", SOURCE_LOCATION, filename);

    // The GL refuses an image too large for it, and reports it below.
    Image image;
    const auto any_size = [](int, int) { return Decoded::Pixels; };
    if (decode(helpers::readToString(filename), 0, any_size, image) != Decoded::Pixels) {
        spdlog::error("({}:{}:{}) Could not load texture: {}", SOURCE_LOCATION, filename);
        return 0;
    }
    spdlog::info("({}:{}:{}) Loading image '{}', width={} height={} components={}", SOURCE_LOCATION, filename,
                 image.width, image.height, image.components);

    DRAIN_GL_ERRORS();
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    const GLenum format = formatFor(image.components);
    // Decoded rows are tightly packed; with the default alignment of 4 the GL
    // would read past the pixels of a 1- or 3-channel image of odd width.
    GLint alignment = 4;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format), image.width, image.height, 0, format,
                 GL_UNSIGNED_BYTE, image.data.get());
    const std::string refused = takeGLErrors();
    if (!refused.empty()) {
        spdlog::warn("({}:{}:{}) The GL refused texture '{}' ({}x{}): {}", SOURCE_LOCATION, filename, image.width,
                     image.height, refused);
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return texture;
}

} // namespace textures
