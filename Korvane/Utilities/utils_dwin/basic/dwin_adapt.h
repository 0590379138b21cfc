// Port layer of the widget library: heap, delay, the synchronous send and receive of the
// serial link, the console print hook and the library's assertion message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#define CC_NULL nullptr

// Retry counts and poll intervals of the library and the serial link, in one place so that
// tests can shorten them. The defaults are the panel link's working values.
struct dwin_timing_settings {
    uint16_t send_attempts = 200;    // tries of one frame send
    uint16_t send_retry_ms = 5;      // pause after a short send
    uint16_t read_waits = 50;        // waits of a variable read for its reply
    uint16_t answer_wait_ms = 2000;  // a read without its reply in this time fails, whatever else came
    uint16_t read_wait_ms = 10;      // added to each wait of a read
    uint16_t recv_polls = 100;       // a wait of dwin_uart_recv lasts recv_polls x recv_poll_ms
    uint16_t recv_poll_ms = 10;
    uint16_t idle_sleep_ms = 10;      // longest wait of the display loop for a frame
    uint16_t partial_frame_ms = 100;  // a partial frame older than this is dropped
    uint16_t read_restart_ms = 1000;  // serial read restart after a receive error
    uint16_t queue_warn_s = 60;       // at most one queue-overflow warning in this time
    uint16_t internal_warn_s = 60;    // at most one line per internal address a panel sends to
    uint16_t probe_ms = 1000;         // reopen or probe period while the panel is away
    uint16_t not_open_print_s = 60;   // at most one "serial port is not open" line in this time
};
extern dwin_timing_settings dwin_timing;

void* dwin_malloc(size_t size);
void dwin_free(void* p);

// Allocates a zeroed T on the library heap; null when memory is exhausted.
template <typename T>
T* dwin_new() {
    void* p = dwin_malloc(sizeof(T));
    return p ? new (p) T{} : nullptr;
}

// The library runs on the display thread only; these do nothing.
int dwin_lock_create();
int dwin_lock_free();
int dwin_lock();
int dwin_unlock();

void dwin_delay(uint32_t ms);

// Hands bytes to the serial link's synchronous send; the count it took.
uint16_t dwin_uart_send(const uint8_t* data, uint16_t len);
// Waits up to timeout_ms for what the panel sends after the last send and returns as soon
// as it has come: at most capacity bytes of whole frames copied, their count returned; 0 when
// no frame came. *garbled (when given) tells whether bytes that made no frame came too (a
// frame damaged on the line); they also end the wait.
uint16_t dwin_uart_recv(uint8_t* dest, uint16_t capacity, uint32_t timeout_ms, bool* garbled = nullptr);
// False while the link knows the panel is away (port closed, or a read went unanswered):
// sends and reads then fail at once instead of waiting out their attempts.
bool dwin_uart_ready();
// Tells the link that a read got no answer at all in its whole wait.
void dwin_uart_unanswered();

// Swaps the two bytes of every byte pair of a text area in place; returns the area.
char* dwin_string_conv(char* text, size_t len);

// The link the port layer talks to. The display link installs its port when it starts
// (dwin_ui_init); a benchmark or a tool that drives the library without a serial port
// installs its own. Until one is installed, and after nullptr, there is none: a send takes
// nothing, a receive gets nothing and the link is not ready.
struct dwin_port_ops {
    uint16_t (*send)(const uint8_t* data, uint16_t len);
    // 0 with the frames that came within timeout_ms, 2 without; 1 when bytes that made no
    // frame came (with the frames that came beside them, copied as for 0).
    int (*receive)(uint8_t* dest, uint16_t* len, uint16_t capacity, uint32_t timeout_ms);
    bool (*ready)();       // null: always ready
    void (*unanswered)();  // may be null
};
void dwin_port_set(const dwin_port_ops* ops);

// Console output. Every text of the library and of the display link goes through one hook
// (standard output by default); nullptr restores the default.
using dwin_print_hook = std::function<void(const std::string&)>;
void dwin_set_print_hook(dwin_print_hook hook);
// A library message: the prefix "[\33[32mdwin\33[0m] ", then the formatted text, ended by a
// line feed when the text has none.
void dwin_print(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A console line without the prefix.
void dwin_console(const std::string& text);

// Prints "Assertion failed: ..." for a failed precondition and returns false; execution goes on.
bool dwin_assert_failed(const char* condition, const char* file, int line);
#define DWIN_ASSERT(cond) ((cond) ? true : dwin_assert_failed(#cond, __FILE__, __LINE__))
