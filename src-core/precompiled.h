#pragma once

// Standard headers most sources of the core include, precompiled once for every component
// (see tessary_share_core_pch). Each source pays for loading all of it, so only what many
// sources need belongs here. JSON stays out: fewer than half the sources include it, and a
// source that does not pays more for loading it than one that does saves.

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>
