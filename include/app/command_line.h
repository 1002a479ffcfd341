#pragma once
// cxxopts as packaged, for the units that parse the command line or catch
// its errors.
//
// cxxopts matches option words with <regex>, and its patterns are built in
// every unit that includes it. Under -fsanitize, GCC 12 reports values in
// <regex>'s state machine as maybe used uninitialized, which they are not;
// the warning is silenced for this header alone.

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <cxxopts.hpp>

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
