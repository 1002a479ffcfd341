/*
 * Opens the X display named by DISPLAY, searches the window tree depth first from the root for a
 * viewable window whose name equals the title, and copies that window's pixels into a packed RGB
 * buffer, top row first. writePng hands the same buffer to stb_image_write. Any failure, from
 * opening the display to reading the image, yields an empty picture.
 */
#include "capture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stb/stb_image_write.h>

#include <memory>

namespace capture {

namespace {

using Display_ptr = std::unique_ptr<Display, int (*)(Display*)>;

// Tests the window itself before its children, so a matching ancestor wins over matching
// descendants; returns 0 when nothing in the subtree matches.
Window find(Display* display, Window root, const std::string& title) {
    char* name = nullptr;
    XWindowAttributes attributes{};
    if (XFetchName(display, root, &name) != 0 && name != nullptr) {
        const bool match = title == name;
        XFree(name);
        if (match && XGetWindowAttributes(display, root, &attributes) != 0 && attributes.map_state == IsViewable) {
            return root;
        }
    }
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (XQueryTree(display, root, &root, &parent, &children, &count) != 0) {
        // Stops at the first child whose subtree yields a nonzero window.
        for (unsigned int i = 0; i < count && found == 0; ++i) {
            found = find(display, children[i], title);
        }
        if (children != nullptr) {
            XFree(children);
        }
    }
    return found;
}

} // namespace

Picture window(const std::string& title) {
    Picture picture;
    Display_ptr display(XOpenDisplay(nullptr), XCloseDisplay);
    if (!display) {
        return picture;
    }
    const Window target = find(display.get(), DefaultRootWindow(display.get()), title);
    XWindowAttributes attributes{};
    if (target == 0 || XGetWindowAttributes(display.get(), target, &attributes) == 0) {
        return picture;
    }
    XImage* image = XGetImage(display.get(), target, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (image == nullptr) {
        return picture;
    }
    picture.width = attributes.width;
    picture.height = attributes.height;
    // Multiplies in size_t so that a large window's byte count does not overflow int.
    picture.rgb.reserve(static_cast<std::size_t>(picture.width) * picture.height * 3);
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            // With masks 0xFF0000, 0xFF00 and 0xFF, pixel 0x00FF8040 becomes the bytes 255, 128,
            // 64.
            picture.rgb.push_back(static_cast<std::uint8_t>((pixel & image->red_mask) >> 16));
            picture.rgb.push_back(static_cast<std::uint8_t>((pixel & image->green_mask) >> 8));
            picture.rgb.push_back(static_cast<std::uint8_t>(pixel & image->blue_mask));
        }
    }
    XDestroyImage(image);
    return picture;
}

bool writePng(const Picture& picture, const std::string& path) {
    // The stride is width * 3 because rows are packed with no padding.
    return stbi_write_png(path.c_str(), picture.width, picture.height, 3, picture.rgb.data(), picture.width * 3) != 0;
}

} // namespace capture
