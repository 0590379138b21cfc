// The serial link to the DGUS-II panel: opens the port, receives on an I/O context of its own,
// cuts what arrives into frames, keeps the frames for the display thread, gives the widget
// library a synchronous send and receive, and lets any thread inject an internal message
// that the display thread handles like a frame from the panel.
//
// The link knows whether the panel is there. When the port cannot be opened, breaks, or a
// read goes unanswered (nothing but the operator's input for dwin_timing.answer_wait_ms),
// sends and reads fail at once (the display goes on without the panel) while the link
// reopens the port and asks the panel for its page about once a second. When the panel
// answers again, or reports its boot page after having shown another (it started again
// between two reads), the display thread draws it again from what was written meanwhile:
// the page, its fields and the popup.
#pragma once

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// Internal addresses: no panel variable; Interface widgets receive what other threads post.
constexpr uint16_t IFACE_VP_BASE = 0xF000;
constexpr uint16_t INTERFACE_WORK_STATE_VP = 0xF001;
constexpr uint16_t INTERFACE_UNIT_DATA_VP = 0xF002;
constexpr uint16_t INTERFACE_UNIT_COLUMN_CHART_VP = 0xF003;
constexpr uint16_t IFACE_CAL_VP = 0xF005;
constexpr uint16_t IFACE_MULTI_CHG_CURVE_VP = 0xF006;
constexpr uint16_t IFACE_PROCESS_VP = 0xF200;
constexpr uint16_t IFACE_MULTI_CHARGER_MAIN_VP = 0xF900;
// IFACE_TICK_VP (0xF100) lives with the tick record in services/iface_tick.h.

// Where a queued frame came from.
enum class DwinFrameOrigin : uint8_t { panel, internal };

// Whether the panel is there, as the link knows it.
enum class DwinPanelState : uint8_t {
    closed,   // the port is not open (it could not be opened, or it broke): reopened once a second
    absent,   // the port is open but the panel does not answer: asked once a second
    present,  // the panel answers, or is taken to from the port's opening on
};

// What the link has done so far, for waiting on it and for diagnostics.
struct DwinLinkStats {
    DwinPanelState state = DwinPanelState::closed;
    uint64_t bytes_received = 0;   // bytes read from the port
    uint64_t frames_received = 0;  // whole frames cut from them and handled (held, queued or filtered)
    unsigned receive_errors = 0;   // failed serial reads
    size_t held_bytes = 0;         // bytes held for the synchronous receiver
    size_t queued = 0;             // frames waiting for the display thread
    unsigned redraws = 0;          // times the panel was drawn again after it was away
};

class DwinDisplay {
public:
    static constexpr size_t kBufferSize = 2048;            // receive and read buffers
    static constexpr size_t kQueueLimit = 512;             // frames waiting for the display thread
    static constexpr uint16_t kMaxInterfacePayload = 246;  // an internal frame stays within 255 bytes

    // The host's context is not used: the port is served on the link's own context and
    // thread from dwin_ui_init on (see the source for why).
    explicit DwinDisplay(boost::asio::io_context& ctx);
    ~DwinDisplay();
    DwinDisplay(const DwinDisplay&) = delete;
    DwinDisplay& operator=(const DwinDisplay&) = delete;

    // Opens the panel port and starts the widget library: 0, or -1 empty port name, -2 baud
    // rate not allowed, -3 the port could not be opened or set up, 7 library already started.
    // After -3 the library is started all the same, so that internal messages reach their
    // widgets, and the link keeps trying to open the port.
    int dwin_ui_init(std::string port, unsigned baud);

    // Writes the buffer to the panel; the bytes written, 0 on any failure (at once while the
    // panel is away). Clears what was held for the synchronous receiver first, so the next
    // receive sees only later frames. Every variable write is noted for drawing the panel again.
    uint16_t Uart_Send(const uint8_t* buf, uint16_t size);
    // 0 with the frames received since the last send or receive (at most capacity bytes of
    // them copied, their count in *length), waiting up to `wait` for them to come; 1 the same
    // when bytes that made no frame came too (or alone, *length then 0); 2 when nothing came.
    int Uart_Receive(uint8_t* dest, uint16_t* length, uint16_t capacity,
                     std::chrono::milliseconds wait = std::chrono::milliseconds(0));
    // A read got no answer at all: the panel counts as away until it answers again.
    void panel_unanswered();
    DwinPanelState panel_state() const;

    // Queues an internal message for the display thread: a variable-read reply from
    // iface_addr whose data are the target address and the payload. 0, or -1 when the payload
    // is missing or longer than kMaxInterfacePayload bytes.
    int dwin_interface_send(uint16_t iface_addr, uint16_t target, const void* data, uint16_t len);

    // Queue a frame as if it came from the panel / from inside; 0, -1 for null or empty.
    int dwin_hw_send(const uint8_t* frame, uint16_t len);
    int dwin_sf_send(const uint8_t* frame, uint16_t len);

    // Takes the oldest queued frame: 1 with its bytes (valid until the next call), waiting up
    // to dwin_timing.idle_sleep_ms for one when the queue is empty; 0 when none came.
    int dwin_get_message(uint8_t** frame, uint16_t* length);
    // One turn of the display loop: draws the panel again when it has come back, then
    // dispatches the oldest frame; false when there was none.
    bool dwin_ui_process_once();
    // The display loop; never returns.
    [[noreturn]] void dwin_ui_process();

    bool is_open() const;
    size_t queued() const;
    // Failed serial reads so far (each failure restarts the read after a pause).
    unsigned receive_errors() const;
    DwinLinkStats stats() const;
    // Waits until pred holds for the link's figures (checked whenever they change); false
    // when the time ran out first.
    bool wait_stats(const std::function<bool(const DwinLinkStats&)>& pred, std::chrono::milliseconds timeout) const;

private:
    void redraw_panel();

    class Link;
    std::shared_ptr<Link> link_;
};

extern DwinDisplay* gDwinDisplay;

// The widget library's way to the display link (gDwinDisplay): 0 / 2 / not ready when there
// is none.
int iface_uart_send(const uint8_t* data, int len);
int iface_uart_receive(uint8_t* dest, uint16_t* len, uint16_t capacity, uint32_t timeout_ms);
bool iface_uart_ready();
void iface_uart_unanswered();
// Installs the four as the widget library's port (dwin_port_set); dwin_ui_init does it first.
void iface_uart_register();
