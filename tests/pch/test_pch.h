// GoogleTest and the standard headers most tests include, compiled once per build folder and
// read by every GoogleTest program of the clang builds (cmake/Testing.cmake). Parsing these took
// about half of a test source's compile time. Each test still includes what it uses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
