#include "graphics/textures.h"

#include "util/helpers.h"
#include "util/logging.h"

#include <stb/stb_image.h>

#include <algorithm>
#include <climits>
#include <memory>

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

// channels 0 keeps the file's own channel count. A file that does not decode
// gives an image without pixels and with every size 0.
Image decode(const std::string& bytes, int channels) {
    Image image;
    // The decoder takes the length as an int.
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
        return image;
    }
    image.data.reset(stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                                           static_cast<int>(bytes.size()), &image.width, &image.height,
                                           &image.components, channels));
    if (!image.data) {
        image = Image{};
    }
    return image;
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

GLuint loadArray(bool filtering, const std::vector<std::string>& filenames) {
    TRACE_FUNCTION();

    int max_width = 0;
    int max_height = 0;
    int max_components = 0;
    std::vector<Image> images;
    images.reserve(filenames.size());

    // Every file is read before the texture exists, so a missing one leaves
    // no GL object behind.
    for (const auto& filename : filenames) {
        Image image = decode(helpers::readToString(filename), 4);
        if (!image.data) {
            // The file still takes its layer: later files keep their numbers.
            spdlog::error("({}:{}:{}) Could not load texture: {}", SOURCE_LOCATION, filename);
        } else {
            spdlog::debug("({}:{}:{}) Loaded image '{}', width={} height={} components={}", SOURCE_LOCATION,
                          filename, image.width, image.height, image.components);
            max_width = std::max(max_width, image.width);
            max_height = std::max(max_height, image.height);
            max_components = std::max(max_components, image.components);
        }
        images.push_back(std::move(image));
    }

    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D_ARRAY, texture);
    // The GL compresses the RGBA layers to DXT1 as they are uploaded.
    glTexImage3D(GL_TEXTURE_2D_ARRAY, 0, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, max_width, max_height,
                 static_cast<GLsizei>(images.size()), 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    for (std::size_t layer = 0; layer < images.size(); ++layer) {
        Image& image = images[layer];
        if (image.data) {
            glTexSubImage3D(GL_TEXTURE_2D_ARRAY, 0, 0, 0, static_cast<GLint>(layer), image.width, image.height, 1,
                            GL_RGBA, GL_UNSIGNED_BYTE, image.data.get());
            image.data.reset();
        }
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
        glGenerateMipmap(GL_TEXTURE_2D_ARRAY);
    } else {
        glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    }
    return texture;
}

GLuint load(const std::string& filename) {
    TRACE_FUNCTION();
    spdlog::info("({}:{}:{}) Loading {}", SOURCE_LOCATION, filename);

    const Image image = decode(helpers::readToString(filename), 0);
    if (!image.data) {
        spdlog::error("({}:{}:{}) Could not load texture: {}", SOURCE_LOCATION, filename);
        return 0;
    }
    spdlog::info("({}:{}:{}) Loading image '{}', width={} height={} components={}", SOURCE_LOCATION, filename,
                 image.width, image.height, image.components);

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
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return texture;
}

} // namespace textures
