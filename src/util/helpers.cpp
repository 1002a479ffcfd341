#include "util/helpers.h"

#include "physfs/physfs.hpp"

#include <algorithm>
#include <stdexcept>

namespace helpers {

namespace {

[[noreturn]] void tooLarge(const std::string& filename) {
    throw std::invalid_argument("File too large (more than " + std::to_string(max_file_size) + " bytes): " + filename);
}

} // namespace

std::string readToString(const std::string& filename) {
    if (!PhysFS::exists(filename)) {
        throw std::invalid_argument("File could not be read: " + filename);
    }
    PhysFS::ifstream stream(filename);

    // The reported length refuses a large file before any byte is read and
    // sizes the text for one read. It is only a hint: a file may grow while
    // it is read, or its source may misreport it, so the reading itself
    // stops one byte past the limit.
    const std::int64_t length = stream.length();
    if (length > static_cast<std::int64_t>(max_file_size)) {
        tooLarge(filename);
    }
    // One byte more than the length, to see the end.
    std::string text(static_cast<std::size_t>(std::max<std::int64_t>(length, 0)) + 1, '\0');
    std::size_t size = 0;
    std::streambuf& source = *stream.rdbuf();
    for (;;) {
        const auto wanted = static_cast<std::streamsize>(text.size() - size);
        const std::streamsize got = source.sgetn(text.data() + size, wanted);
        size += static_cast<std::size_t>(got);
        if (got < wanted) {
            break;
        }
        if (size > max_file_size) {
            tooLarge(filename);
        }
        text.resize(std::min(max_file_size + 1, std::max(2 * size, std::size_t{64 * 1024})));
    }
    text.resize(size);
    return text;
}

} // namespace helpers
