// Waits for a condition that another thread makes true: polls it until it holds or the
// deadline passes. The deadline is generous, for a machine whose every core is busy; a
// condition that holds returns at once.
#pragma once

#include <chrono>
#include <functional>

constexpr std::chrono::seconds kEventually{30};

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds deadline = kEventually);
