#pragma once
// The GL error drain: written on a line of its own after a GL call, it logs
// every pending GL error as a warning under its name and lets the program go
// on. GL errors are never fatal here.
//
// Because the drain is a macro, each line it logs carries the file, line and
// function where it is written, not those of a shared helper.

#include "util/logging.h"

#include <GL/glew.h>

#include <map>
#include <string>

// Names of the GL error codes, filled before main runs and only read
// afterwards. Codes without a row are logged by their decimal value.
extern const std::map<GLenum, std::string> GL_ERROR_STRINGS;

// Reports every pending GL error, oldest first, until none is left.
#define DRAIN_GL_ERRORS()                                                                                \
    do {                                                                                                 \
        for (GLenum gl_error_code_ = glGetError(); gl_error_code_ != GL_NO_ERROR;                        \
             gl_error_code_ = glGetError()) {                                                            \
            const auto gl_error_name_ = GL_ERROR_STRINGS.find(gl_error_code_);                           \
            if (gl_error_name_ != GL_ERROR_STRINGS.end()) {                                              \
                spdlog::warn("({}:{}:{}) OpenGL Error {}", SOURCE_LOCATION, gl_error_name_->second);     \
            } else {                                                                                     \
                spdlog::warn("({}:{}:{}) OpenGL Error {}", SOURCE_LOCATION, gl_error_code_);             \
            }                                                                                            \
        }                                                                                                \
    } while (false)
