// Loaded into the real game with LD_PRELOAD by the end-to-end tests: plays a
// script of controller and keyboard input into the game from inside its own
// frame loop, so that a test plays the real program as a player would.
//
// The script comes from the environment variable QUERNWICK_DRIVER: entries
// separated by ';', each "FRAMES ACTION [ARGUMENTS]". FRAMES is a frame
// number N, a range N-M, or every S-th frame of a range, N-M/S; frames count
// the game's calls of SDL_GL_SwapWindow from 1, and an entry acts right after
// the swap of its frame, so the next frame's events see what it did. Controls
// set in the frame that attaches the controller are lost: the game opens it
// only while it handles the next frame's events. Actions:
//
//   attach              a virtual game controller with every button and axis
//   press BUTTON        a controller button by SDL's name, e.g. rightshoulder
//   release BUTTON
//   axis AXIS VALUE     a raw stick value, -32768 to 32767, e.g. axis leftx 32767
//   key NAME            a key-down event of the key of SDL's name, e.g. key Escape
//   sleep MS            makes the frame longer by MS milliseconds
//   sample              reports resident memory, the bytes the allocator has
//                       handed out, and the resource service's instance count
//   picture PATH        writes the frame as drawn, before its swap, to PATH
//                       as a binary PPM file
//
// Every action is reported on standard error as "game-driver: frame N: ...";
// a script that cannot be read ends the game with status 125.

#include "services/core/resources.h"

#include <GL/gl.h>
#include <SDL2/SDL.h>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

enum class Action { Attach, Press, Release, Axis, Key, Sleep, Sample, Picture };

struct Entry {
    long first = 0;
    long last = 0;
    long every = 1;
    Action action = Action::Attach;
    int index = 0;      // button or axis
    long value = 0;     // axis value, key code or milliseconds
    std::string path;   // where a picture goes
    std::string text;   // the entry as written, for messages
    std::string what;   // the action and its arguments, for the report

    bool actsIn(long frame) const { return frame >= first && frame <= last && (frame - first) % every == 0; }
};

[[noreturn]] void unreadable(const std::string& entry, const char* why) {
    std::fprintf(stderr, "game-driver: cannot read script entry '%s': %s\n", entry.c_str(), why);
    std::_Exit(125);
}

std::string trimmed(const std::string& text) {
    const auto begin = text.find_first_not_of(" \t\n");
    const auto end = text.find_last_not_of(" \t\n");
    return begin == std::string::npos ? std::string() : text.substr(begin, end - begin + 1);
}

Entry parseEntry(const std::string& text) {
    Entry entry;
    entry.text = text;
    std::istringstream words(text);
    std::string frames, action, argument;
    words >> frames >> action;
    entry.what = trimmed(text.substr(text.find(action)));
    char* end = nullptr;
    entry.first = std::strtol(frames.c_str(), &end, 10);
    entry.last = entry.first;
    if (*end == '-') {
        entry.last = std::strtol(end + 1, &end, 10);
        if (*end == '/') {
            entry.every = std::strtol(end + 1, &end, 10);
        }
    }
    if (frames.empty() || *end != '\0' || entry.first < 1 || entry.last < entry.first || entry.every < 1) {
        unreadable(text, "frames are N, N-M or N-M/S, counted from 1");
    }

    const auto number = [&](long low, long high) {
        std::string word;
        words >> word;
        char* stop = nullptr;
        const long value = std::strtol(word.c_str(), &stop, 10);
        if (word.empty() || *stop != '\0' || value < low || value > high) {
            unreadable(text, "a number out of range");
        }
        return value;
    };
    if (action == "attach") {
        entry.action = Action::Attach;
    } else if (action == "press" || action == "release") {
        entry.action = action == "press" ? Action::Press : Action::Release;
        words >> argument;
        entry.index = SDL_GameControllerGetButtonFromString(argument.c_str());
        if (entry.index == SDL_CONTROLLER_BUTTON_INVALID) {
            unreadable(text, "no such button");
        }
    } else if (action == "axis") {
        entry.action = Action::Axis;
        words >> argument;
        entry.index = SDL_GameControllerGetAxisFromString(argument.c_str());
        if (entry.index == SDL_CONTROLLER_AXIS_INVALID) {
            unreadable(text, "no such axis");
        }
        entry.value = number(SDL_JOYSTICK_AXIS_MIN, SDL_JOYSTICK_AXIS_MAX);
    } else if (action == "key") {
        entry.action = Action::Key;
        words >> argument;
        entry.value = SDL_GetKeyFromName(argument.c_str());
        if (entry.value == SDLK_UNKNOWN) {
            unreadable(text, "no such key");
        }
    } else if (action == "sleep") {
        entry.action = Action::Sleep;
        entry.value = number(0, 60000);
    } else if (action == "sample") {
        entry.action = Action::Sample;
    } else if (action == "picture") {
        entry.action = Action::Picture;
        words >> entry.path;
        if (entry.path.empty()) {
            unreadable(text, "a picture needs a path");
        }
    } else {
        unreadable(text, "no such action");
    }
    if (words >> argument) {
        unreadable(text, "more words than the action takes");
    }
    return entry;
}

std::vector<Entry> readScript() {
    std::vector<Entry> entries;
    const char* script = std::getenv("QUERNWICK_DRIVER");
    std::istringstream in(script != nullptr ? script : "");
    for (std::string text; std::getline(in, text, ';');) {
        text = trimmed(text);
        if (!text.empty()) {
            entries.push_back(parseEntry(text));
        }
    }
    return entries;
}

long residentKb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

// Bytes the C library's allocator has handed out and not had back, in all its
// arenas and in blocks mapped on their own. Exact, unlike resident memory,
// which moves by a megabyte when the allocator places one large block in a
// mapping of its own instead of in free heap.
std::size_t heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// The address of a symbol of the program itself, or 0. The program exports
// nothing, so the symbol is looked up in its own symbol table on disk and
// moved to where the program was loaded.
std::uintptr_t programSymbol(const char* name) {
    const int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    const auto readAt = [fd](void* to, std::size_t size, std::uint64_t offset) {
        return pread(fd, to, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
    };
    std::uintptr_t address = 0;
    Elf64_Ehdr header{};
    std::vector<Elf64_Shdr> sections;
    if (readAt(&header, sizeof header, 0) && std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
        header.e_shentsize == sizeof(Elf64_Shdr)) {
        sections.resize(header.e_shnum);
        if (!readAt(sections.data(), sections.size() * sizeof(Elf64_Shdr), header.e_shoff)) {
            sections.clear();
        }
    }
    for (const Elf64_Shdr& section : sections) {
        if (section.sh_type != SHT_SYMTAB || section.sh_link >= sections.size() || address != 0) {
            continue;
        }
        const Elf64_Shdr& names_section = sections[section.sh_link];
        std::vector<Elf64_Sym> symbols(section.sh_size / sizeof(Elf64_Sym));
        std::vector<char> names(names_section.sh_size + 1, '\0');
        if (!readAt(symbols.data(), symbols.size() * sizeof(Elf64_Sym), section.sh_offset) ||
            !readAt(names.data(), names_section.sh_size, names_section.sh_offset)) {
            continue;
        }
        for (const Elf64_Sym& symbol : symbols) {
            if (symbol.st_name < names_section.sh_size && std::strcmp(&names[symbol.st_name], name) == 0) {
                address = symbol.st_value;
                break;
            }
        }
    }
    close(fd);
    if (address == 0) {
        return 0;
    }
    // The first object that the loader lists is the program.
    std::uintptr_t base = 0;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            *static_cast<std::uintptr_t*>(data) = info->dlpi_addr;
            return 1;
        },
        &base);
    return base + address;
}

// The resource service that the game registered with the service locator.
const services::Resources* resources() {
    static const auto* const located = reinterpret_cast<const std::shared_ptr<services::Resources>*>(
        programSymbol("_ZN4entt15service_locatorIN8services9ResourcesEE7serviceE"));
    return located != nullptr ? located->get() : nullptr;
}

struct Driver {
    std::vector<Entry> script = readScript();
    long frame = 0;
    SDL_Joystick* controller = nullptr;

    void act(const Entry& entry, SDL_Window* window) {
        switch (entry.action) {
        case Action::Attach: {
            // Under a bare X server no window has the keyboard focus, and SDL
            // drops controller input for an application in the background.
            SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
            const int device = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                                         SDL_CONTROLLER_BUTTON_MAX, 0);
            controller = device >= 0 ? SDL_JoystickOpen(device) : nullptr;
            if (controller == nullptr) {
                report(entry, std::string("failed: ") + SDL_GetError());
                return;
            }
            break;
        }
        case Action::Press:
        case Action::Release:
            if (controller == nullptr ||
                SDL_JoystickSetVirtualButton(controller, entry.index,
                                             entry.action == Action::Press ? SDL_PRESSED : SDL_RELEASED) != 0) {
                report(entry, "failed: no controller attached");
                return;
            }
            break;
        case Action::Axis:
            if (controller == nullptr ||
                SDL_JoystickSetVirtualAxis(controller, entry.index, static_cast<Sint16>(entry.value)) != 0) {
                report(entry, "failed: no controller attached");
                return;
            }
            break;
        case Action::Key: {
            SDL_Event event{};
            event.type = SDL_KEYDOWN;
            event.key.windowID = SDL_GetWindowID(window);
            event.key.state = SDL_PRESSED;
            event.key.keysym.sym = static_cast<SDL_Keycode>(entry.value);
            event.key.keysym.scancode = SDL_GetScancodeFromKey(event.key.keysym.sym);
            SDL_PushEvent(&event);
            break;
        }
        case Action::Sleep:
            std::this_thread::sleep_for(std::chrono::milliseconds(entry.value));
            break;
        case Action::Sample: {
            const services::Resources* service = resources();
            const std::string instances = service != nullptr ? std::to_string(service->instances.size()) : "unknown";
            report(entry, "resident " + std::to_string(residentKb()) + " kB, heap " + std::to_string(heapInUse()) +
                              " bytes, instances " + instances);
            return;
        }
        case Action::Picture:
            if (!writePicture(entry.path, window)) {
                report(entry, "failed: cannot write the file");
                return;
            }
            break;
        }
        report(entry, "");
    }

    // Reads the back buffer, where the frame was drawn, as the swap would
    // show it. The game reads no pixels, so the pack alignment is its own.
    static bool writePicture(const std::string& path, SDL_Window* window) {
        int width = 0;
        int height = 0;
        SDL_GL_GetDrawableSize(window, &width, &height);
        std::vector<unsigned char> rgba(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
        glReadBuffer(GL_BACK);
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (file == nullptr || width <= 0 || height <= 0) {
            if (file != nullptr) {
                std::fclose(file);
            }
            return false;
        }
        std::fprintf(file, "P6\n%d %d\n255\n", width, height);
        // GL counts rows from the bottom, the file from the top.
        std::vector<unsigned char> row(static_cast<std::size_t>(width) * 3);
        for (int y = height - 1; y >= 0; --y) {
            for (int x = 0; x < width; ++x) {
                const unsigned char* pixel = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
                std::copy(pixel, pixel + 3, &row[static_cast<std::size_t>(x) * 3]);
            }
            std::fwrite(row.data(), 1, row.size(), file);
        }
        return std::fclose(file) == 0;
    }

    void report(const Entry& entry, const std::string& result) const {
        std::fprintf(stderr, "game-driver: frame %ld: %s%s%s\n", frame, entry.what.c_str(), result.empty() ? "" : ": ",
                     result.c_str());
    }

    // Pictures are taken before the swap, everything else after it.
    void beforeSwap(SDL_Window* window) {
        ++frame;
        for (const Entry& entry : script) {
            if (entry.action == Action::Picture && entry.actsIn(frame)) {
                act(entry, window);
            }
        }
    }

    void afterSwap(SDL_Window* window) {
        for (const Entry& entry : script) {
            if (entry.action != Action::Picture && entry.actsIn(frame)) {
                act(entry, window);
            }
        }
    }
};

} // namespace

extern "C" void SDL_GL_SwapWindow(SDL_Window* window) {
    static const auto real = reinterpret_cast<void (*)(SDL_Window*)>(dlsym(RTLD_NEXT, "SDL_GL_SwapWindow"));
    static Driver driver;
    driver.beforeSwap(window);
    real(window);
    driver.afterSwap(window);
}
