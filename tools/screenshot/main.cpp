// Saves what the game's window shows as a PNG file:
//     screenshot <output.png> [window title]
// Run it on the game's display (tools/make-screenshot does all of it).

#include "capture.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <output.png> [window title]\n", argv[0]);
        return 2;
    }
    const capture::Picture picture = capture::window(argc > 2 ? argv[2] : "Quernwick");
    if (picture.rgb.empty()) {
        std::fprintf(stderr, "screenshot: no viewable window of that title on this display\n");
        return 1;
    }
    if (!capture::writePng(picture, argv[1])) {
        std::fprintf(stderr, "screenshot: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
