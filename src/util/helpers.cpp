#include "util/helpers.h"

#include "physfs/physfs.hpp"

#include <iterator>
#include <stdexcept>

namespace helpers {

std::string readToString(const std::string& filename) {
    if (!PhysFS::exists(filename)) {
        throw std::invalid_argument("File could not be read: " + filename);
    }
    PhysFS::ifstream stream(filename);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

} // namespace helpers
