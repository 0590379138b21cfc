// Process-wide objects reached through Loki::SingletonHolder<T> that live until the process
// ends: their holder schedules no destruction at exit, so a worker thread still running then
// never reaches a destroyed object.
#pragma once

#include <loki/Singleton.h>

// T is a type: it cannot be put in parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define KORVANE_SINGLETON_NEVER_DESTROYED(T)                 \
    namespace Loki {                                         \
    template <>                                              \
    struct DefaultLifetime<T> {                              \
        static void ScheduleDestruction(T*, atexit_pfn_t) {} \
        static void OnDeadReference() {}                     \
    };                                                       \
    }
// NOLINTEND(bugprone-macro-parentheses)
