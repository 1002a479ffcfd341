// The names of the GL error codes, for the GL error drain of
// graphics/debug.h. The table belongs to the program entry's unit and is
// filled by static initialisation, before main runs and before any GL
// context exists.

#include "graphics/debug.h"

const std::map<GLenum, std::string> GL_ERROR_STRINGS{
    {0x0500, "GL_INVALID_ENUM"},
    {0x0501, "GL_INVALID_VALUE"},
    {0x0502, "GL_INVALID_OPERATION"},
    {0x0503, "GL_STACK_OVERFLOW"},
    {0x0504, "GL_STACK_UNDERFLOW"},
    {0x0505, "GL_OUT_OF_MEMORY"},
    {0x0506, "GL_INVALID_FRAMEBUFFER_OPERATION"},
};
