// tests/support/precompiled.h: what nearly every test file includes
// (GoogleTest, the common standard headers and the shared test support),
// compiled once per test binary instead of once per file. Every test file
// still includes what it uses itself.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/file_text.h"
#include "tests/support/wait_ceiling.h"
