// The threads of this process now, for tests that check that what was started has ended.
#pragma once

#include <dirent.h>

#include <cstddef>
#include <thread>

inline size_t thread_count() {
    size_t n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (const dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

// The count to compare with later: a thread is started and joined first, since
// ThreadSanitizer starts a helper thread of its own with a process's first thread and keeps it.
inline size_t thread_count_before() {
    std::thread([] {}).join();
    return thread_count();
}
