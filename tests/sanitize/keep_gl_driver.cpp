// Preloaded into the sanitized test runs, after the sanitizer runtime.
//
// Mesa's GL driver and its GLX and EGL front ends are unloaded when SDL closes
// the display. Blocks that their globals still point to then look leaked at
// exit, and the frames that allocated them lie in a module that is gone, so
// no suppression can name them. Keeping Mesa mapped keeps its globals as roots
// of the leak check, and names its frames in the reports of what it does
// leak; every other module is unloaded as usual.

#include <dlfcn.h>
#include <link.h>

#include <cstring>

namespace {

// The driver itself, and the GLX and EGL front ends that the GL dispatch
// libraries load for it.
bool isMesa(const char* path) {
    return std::strstr(path, "/dri/") != nullptr || std::strstr(path, "libGLX_mesa.so") != nullptr ||
           std::strstr(path, "libEGL_mesa.so") != nullptr;
}

} // namespace

extern "C" int dlclose(void* handle) {
    using close_fn = int (*)(void*);
    static const close_fn next = reinterpret_cast<close_fn>(dlsym(RTLD_NEXT, "dlclose"));
    link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr &&
        isMesa(map->l_name)) {
        return 0;
    }
    return next(handle);
}
