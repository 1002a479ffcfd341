#pragma once

#include <cstdint>

// Duration of a frame in seconds.
using DeltaTime_t = float;

// Elapsed game time in microseconds.
using ElapsedTime_t = std::int64_t;
