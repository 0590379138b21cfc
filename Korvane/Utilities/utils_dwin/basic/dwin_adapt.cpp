/*
 * Routes the widget library's serial traffic through a replaceable table of functions and its
 * console text through a replaceable hook. g_port starts at kNoPort and returns to it on null, so
 * send and receive are called unchecked, while ready and unanswered may be null and are tested.
 * Messages pass from dwin_print through print_text, which holds g_print_mutex while it writes.
 */
#include "Utilities/utils_dwin/basic/dwin_adapt.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "base/clock.h"

dwin_timing_settings dwin_timing;

void* dwin_malloc(size_t size) { return std::malloc(size); }
void dwin_free(void* p) { std::free(p); }

int dwin_lock_create() { return 0; }
int dwin_lock_free() { return 0; }
int dwin_lock() { return 0; }
int dwin_unlock() { return 0; }

void dwin_delay(uint32_t ms) { kclock::sleep_for(std::chrono::milliseconds(ms)); }

namespace {

const dwin_port_ops kNoPort{[](const uint8_t*, uint16_t) -> uint16_t { return 0; },
                            [](uint8_t*, uint16_t*, uint16_t, uint32_t) { return 2; }, [] { return false; }, nullptr};
// Set by the display link's start while the library may run on the display thread.
std::atomic<const dwin_port_ops*> g_port{&kNoPort};

std::mutex g_print_mutex;  // guards g_print
dwin_print_hook g_print;

void print_text(const std::string& text) {
    // The lock is held while the hook runs and std::mutex is not recursive, so a hook must not
    // print through this layer or replace itself.
    std::lock_guard<std::mutex> lock(g_print_mutex);
    if (g_print) {
        g_print(text);
    } else {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }
}

// "…/Korvane/Utilities/utils_dwin/basic/dwin_parse.cpp" -> "Utilities/utils_dwin/basic/dwin_parse"
std::string library_path(const char* file) {
    std::string path = file ? file : "";
    auto at = path.rfind("Utilities/");
    if (at != std::string::npos) path.erase(0, at);
    auto dot = path.rfind('.');
    // A dot followed by a slash belongs to a directory: "a.b/file" stays whole.
    if (dot != std::string::npos && path.find('/', dot) == std::string::npos) path.erase(dot);
    return path;
}

}  // namespace

// Only the pointer is stored, so the table must outlive its use here.
void dwin_port_set(const dwin_port_ops* ops) { g_port = ops ? ops : &kNoPort; }

uint16_t dwin_uart_send(const uint8_t* data, uint16_t len) { return g_port.load()->send(data, len); }

uint16_t dwin_uart_recv(uint8_t* dest, uint16_t capacity, uint32_t timeout_ms, bool* garbled) {
    uint16_t len = 0;
    const int got = g_port.load()->receive(dest, &len, capacity, timeout_ms);
    if (garbled) *garbled = got == 1;
    // Result 1 still delivers the whole frames that came beside the damaged bytes; on 2 len is
    // ignored.
    return got == 0 || got == 1 ? len : 0;
}

bool dwin_uart_ready() {
    const dwin_port_ops* port = g_port.load();
    return !port->ready || port->ready();
}

void dwin_uart_unanswered() {
    const dwin_port_ops* port = g_port.load();
    if (port->unanswered) port->unanswered();
}

char* dwin_string_conv(char* text, size_t len) {
    // An odd last byte stays in place ("abc" becomes "bac"), and i + 1 < len cannot wrap when len
    // is 0.
    for (size_t i = 0; i + 1 < len; i += 2) std::swap(text[i], text[i + 1]);
    return text;
}

void dwin_set_print_hook(dwin_print_hook hook) {
    std::lock_guard<std::mutex> lock(g_print_mutex);
    g_print = std::move(hook);
}

void dwin_print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    // Measuring uses up the list it is given, so it gets a copy and args stays unread for the
    // second pass.
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (n > 0) {
        std::vector<char> buf(static_cast<size_t>(n) + 1);
        std::vsnprintf(buf.data(), buf.size(), format, args);
        text.assign(buf.data(), static_cast<size_t>(n));
    }
    va_end(args);
    // Every message is a console line of its own, also those whose text has no line end.
    if (text.empty() || text.back() != '\n') text += '\n';
    print_text("[\33[32mdwin\33[0m] ");
    print_text(text);
}

void dwin_console(const std::string& text) { print_text(text); }

bool dwin_assert_failed(const char* condition, const char* file, int line) {
    dwin_print("Assertion failed: %s, file: %s, line: %d\n", condition, library_path(file).c_str(), line);
    return false;
}
