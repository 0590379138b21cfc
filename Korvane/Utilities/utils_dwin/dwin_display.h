// The serial link to the DGUS-II panel: opens the port, receives on the host's I/O context,
// cuts what arrives into frames, keeps the frames for the display thread, gives the widget
// library a synchronous send and receive, and lets any thread inject an internal message
// that the display thread handles like a frame from the panel.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>

// Internal addresses: no panel variable; Interface widgets receive what other threads post.
constexpr uint16_t IFACE_VP_BASE = 0xF000;
constexpr uint16_t INTERFACE_WORK_STATE_VP = 0xF001;
constexpr uint16_t INTERFACE_UNIT_DATA_VP = 0xF002;
constexpr uint16_t INTERFACE_UNIT_COLUMN_CHART_VP = 0xF003;
constexpr uint16_t IFACE_CAL_VP = 0xF005;
constexpr uint16_t IFACE_MULTI_CHG_CURVE_VP = 0xF006;
constexpr uint16_t IFACE_PROCESS_VP = 0xF200;
constexpr uint16_t IFACE_MULTI_CHARGER_MAIN_VP = 0xF900;
// IFACE_TICK_VP (0xF100) lives with the tick record in core/iface_tick.h.

// Where a queued frame came from.
enum class DwinFrameOrigin : uint8_t { panel, internal };

class DwinDisplay {
public:
    static constexpr size_t kBufferSize = 2048;         // receive and read buffers
    static constexpr size_t kQueueLimit = 512;          // frames waiting for the display thread
    static constexpr uint16_t kMaxInterfacePayload = 246;  // an internal frame stays within 255 bytes

    explicit DwinDisplay(boost::asio::io_context& ctx);
    ~DwinDisplay();
    DwinDisplay(const DwinDisplay&) = delete;
    DwinDisplay& operator=(const DwinDisplay&) = delete;

    // Opens the panel port and starts the widget library: 0, or -1 empty port name, -2 baud
    // rate not allowed, -3 the port could not be opened or set up, 7 library already started.
    int dwin_ui_init(std::string port, unsigned baud);

    // Writes the buffer to the panel; the bytes written, 0 on any failure. Clears what was
    // held for the synchronous receiver first, so the next receive sees only later frames.
    uint16_t Uart_Send(const uint8_t* buf, uint16_t size);
    // 0 with the frames received since the last send or receive (at most capacity bytes of
    // them copied, their count in *length); 2 when none are held.
    int Uart_Receive(uint8_t* dest, uint16_t* length, uint16_t capacity);

    // Queues an internal message for the display thread: a variable-read reply from
    // iface_addr whose data are the target address and the payload. 0, or -1 when the payload
    // is missing or longer than kMaxInterfacePayload bytes.
    int dwin_interface_send(uint16_t iface_addr, uint16_t target, const void* data, uint16_t len);

    // Queue a frame as if it came from the panel / from inside; 0, -1 for null or empty.
    int dwin_hw_send(const uint8_t* frame, uint16_t len);
    int dwin_sf_send(const uint8_t* frame, uint16_t len);

    // Takes the oldest queued frame: 1 with its bytes (valid until the next call), 0 after a
    // pause of dwin_timing.idle_sleep_ms when the queue is empty.
    int dwin_get_message(uint8_t** frame, uint16_t* length);
    // One turn of the display loop: dispatches the oldest frame; false when there was none.
    bool dwin_ui_process_once();
    // The display loop; never returns.
    [[noreturn]] void dwin_ui_process();

    bool is_open() const;
    size_t queued() const;
    // Failed serial reads so far (each failure restarts the read after a pause).
    unsigned receive_errors() const;

private:
    class Link;
    std::shared_ptr<Link> link_;
};

extern DwinDisplay* gDwinDisplay;

// The widget library's way to the display link (gDwinDisplay): 0 / 2 when there is none.
int iface_uart_send(const uint8_t* data, int len);
int iface_uart_receive(uint8_t* dest, uint16_t* len, uint16_t capacity);
