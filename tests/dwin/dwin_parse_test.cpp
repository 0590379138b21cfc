// Dispatch of frames to widgets: order, activity, page gating, the page read before every
// frame and where frames from the line may not go.
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "panel_link.h"
#include "support/log_capture.h"

namespace {

// The widget callbacks are plain functions without a context argument, so they record into this
// global. SetUp empties it, and a test that checks in several steps clears it between them.
std::vector<std::string> g_calls;

void global_key(uint16_t key) { g_calls.push_back("global " + std::to_string(key)); }
void page_key(uint16_t key) { g_calls.push_back("page " + std::to_string(key)); }
void other_page_key(uint16_t key) { g_calls.push_back("other page " + std::to_string(key)); }
// Bytes 7 and 8 carry the target address, high byte first: 0x76 0x12 is recorded as 30226. len is
// the whole frame, 9 bytes ahead of the payload included.
void curve_iface(uint8_t* frame, uint8_t len) {
    g_calls.push_back("curve iface " + std::to_string(len) + " target " + std::to_string(frame[7] << 8 | frame[8]));
}
void main_iface(uint8_t*, uint8_t len) { g_calls.push_back("main iface " + std::to_string(len)); }

class DispatchTest : public PanelLink {
protected:
    // The base SetUp runs first, since the pages are made in the library it starts. Tests rely on
    // exactly these three ids: page 200 and page 99 must stay without an object.
    void SetUp() override {
        PanelLink::SetUp();
        g_calls.clear();
        for (uint16_t id : {1, 2, 38}) pages.push_back(dwin_page_create(id));
    }
    dwin_page* page(uint16_t id) { return dwin_page_get_from_id(id); }

    // Sends a key from the panel and dispatches it.
    void key(uint16_t addr, uint16_t value) {
        // The assertion ends only this helper, not the calling test, so a key that never arrives
        // also shows up in the caller's check of g_calls.
        panel->press_key(addr, value);
        ASSERT_TRUE(dispatch_one());
    }

    std::vector<dwin_page*> pages;
};

// The page's button is made before the global one, yet the global one is called first: the order
// comes from the scope, not from creation. Page 2's button has the same address and must stay
// quiet until the panel shows page 2.
TEST_F(DispatchTest, GlobalWidgetsFirstThenThoseOfTheShownPage) {
    dwin_button_create(page(1), 0x51FF, page_key);
    dwin_button_create(DWIN_ALL_PAGE, 0x51FF, global_key);
    dwin_button_create(page(2), 0x51FF, other_page_key);
    panel->set_page(1);
    key(0x51FF, 3);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"global 3", "page 3"}));
    EXPECT_EQ(dwin_page_current(), page(1));
    // Every dispatched frame first asks the panel for its page.
    EXPECT_TRUE(is_page_read(received(1).front()));

    g_calls.clear();
    panel->set_page(2);
    key(0x51FF, 4);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"global 4", "other page 4"}));
}

TEST_F(DispatchTest, InactiveWidgetsAreSkippedAndUnclaimedFramesReported) {
    dwin_button* b = dwin_button_create(page(1), 0x5101, page_key);
    dwin_button_set_active(b, 0);
    panel->set_page(1);
    key(0x5101, 1);
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(console.count("The data frame no find widget parse 0x5101.\n"), 1u);
    // A frame that no widget of any page takes goes nowhere whatever the page: the panel is
    // not asked (a damaged reply dispatched would otherwise bring the next one).
    EXPECT_TRUE(sent_so_far().empty());

    dwin_button_set_active(b, 1);
    key(0x5101, 2);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"page 2"}));
}

TEST_F(DispatchTest, PageInterfacesReceiveOnlyWhileTheirPageIsShown) {
    dwin_interface_create(page(38), IFACE_MULTI_CHG_CURVE_VP, curve_iface);
    dwin_interface_create(DWIN_ALL_PAGE, IFACE_MULTI_CHARGER_MAIN_VP, main_iface);
    // Both sizes come back in the callback's len: 4 words are 8 bytes and give 9 + 8 = 17, 21
    // words are 42 bytes and give 9 + 42 = 51.
    const uint16_t curve_record[4] = {0x0102, 0x0304, 0x0506, 0x0708};
    const uint16_t main_record[21] = {0x1111};

    panel->set_page(1);
    display.dwin_interface_send(IFACE_MULTI_CHG_CURVE_VP, 0x7612, curve_record, sizeof curve_record);
    display.dwin_interface_send(IFACE_MULTI_CHARGER_MAIN_VP, 0x9300, main_record, sizeof main_record);
    // dispatch_one() is true once a frame has been taken from the queue, whether or not a widget
    // received it. The first call takes the curve message, which is dropped because page 38 is not
    // shown.
    ASSERT_TRUE(dispatch_one());
    ASSERT_TRUE(dispatch_one());
    EXPECT_EQ(g_calls, (std::vector<std::string>{"main iface 51"}));
    EXPECT_TRUE(eventually([&] { return panel->word(0x9300) == 0x1111; }));
    EXPECT_EQ(panel->word(0x7612), 0) << "a message for a page not shown is dropped";
    // A message held back by its page is not reported as unclaimed: a widget for the address
    // exists, only its page is not shown.
    EXPECT_EQ(console.text().find("no find widget"), std::string::npos);

    g_calls.clear();
    panel->set_page(38);
    display.dwin_interface_send(IFACE_MULTI_CHG_CURVE_VP, 0x7612, curve_record, sizeof curve_record);
    ASSERT_TRUE(dispatch_one());
    EXPECT_EQ(g_calls, (std::vector<std::string>{"curve iface 17 target 30226"}));
    EXPECT_TRUE(
        eventually([&] { return panel->words(0x7612, 4) == std::vector<uint16_t>(curve_record, curve_record + 4); }));
}

TEST_F(DispatchTest, AFailedPageReadKeepsThePreviousPage) {
    dwin_button_create(page(2), 0x52FF, page_key);
    panel->set_page(2);
    // The first key makes page 2 the current page. The second one's page read then fails, and the
    // dispatch goes on with page 2 instead of dropping the frame.
    key(0x52FF, 1);
    panel->set_silent(true);
    panel->set_page(1);  // the panel would say 1, but it no longer answers
    key(0x52FF, 2);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"page 1", "page 2"}));
    EXPECT_EQ(console.count("The dwin read page \33[32mfailed\33[0m."), 1u);
}

// The boot page after another page is a panel that started again: the link draws it again,
// and the frame goes to the page it showed. Before any other page the boot page is a page.
TEST_F(DispatchTest, ABootPageAfterAnotherPageKeepsThePreviousPage) {
    dwin_button_create(dwin_page_create(DWIN_BOOT_PAGE), 0x51FF, other_page_key);
    dwin_button_create(page(1), 0x51FF, page_key);
    panel->set_page(DWIN_BOOT_PAGE);
    key(0x51FF, 1);
    panel->set_page(1);
    key(0x51FF, 2);
    panel->restart();
    key(0x51FF, 3);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"other page 1", "page 2", "page 3"}));
    EXPECT_EQ(dwin.page_shown, 1);
}

// Page reads that fail (here every reply comes damaged) leave the page known before: the
// one the previous dispatch read, or one switched to since.
TEST_F(DispatchTest, AFailedPageReadGoesOnWithThePageSwitchedTo) {
    dwin_button_create(page(1), 0x51FF, page_key);
    dwin_button_create(page(2), 0x51FF, other_page_key);
    panel->set_page(1);
    key(0x51FF, 1);
    panel->damage_replies(DWIN_SYS_PAGE_NOW, PanelEmulator::ReplyDamage::count);
    ASSERT_EQ(dwin_run(2), 0);
    key(0x51FF, 2);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"page 1", "other page 2"}));
    EXPECT_EQ(console.count("The dwin read page \33[32mfailed\33[0m."), 1u);
}

TEST_F(DispatchTest, APageWithoutObjectStillReachesGlobalWidgets) {
    dwin_button_create(DWIN_ALL_PAGE, 0x7DFF, global_key);
    // The page read succeeds here, unlike with a silent panel, so the current page becomes null
    // instead of staying at the previous one.
    panel->set_page(200);
    key(0x7DFF, 1);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"global 1"}));
    EXPECT_EQ(dwin_page_current(), nullptr);
}

TEST_F(DispatchTest, RunSwitchesThePanelAndAlwaysRecordsTheRequestedPage) {
    // A known page is switched on the panel and becomes current; the last two bytes of the frame
    // are the id, 0x0026 = 38.
    ASSERT_EQ(dwin_run(38), 0);
    EXPECT_EQ(received(1).front(), (Bytes{0x5A, 0xA5, 0x07, 0x82, 0x00, 0x84, 0x5A, 0x01, 0x00, 0x26}));
    EXPECT_EQ(panel->page(), 38);
    EXPECT_EQ(dwin_page_current(), page(38));
    EXPECT_EQ(dwin_page_id, 38);

    panel->clear_frames();
    // For an unknown page only dwin_page_id changes. The current page stays 38 and no frame is
    // sent, so the id and the page object differ after this failure.
    EXPECT_EQ(dwin_run(99), 1);
    EXPECT_EQ(dwin_page_id, 99);
    EXPECT_EQ(dwin_page_current(), page(38));
    EXPECT_EQ(console.count("Get 99 page struct pointer failed.\n"), 1u);
    EXPECT_TRUE(sent_so_far().empty());
}

TEST_F(DispatchTest, ShortFramesAndLineFramesForInternalAddressesGoNowhere) {
    LogCapture log;
    dwin_interface_create(DWIN_ALL_PAGE, 0xF100, main_iface);
    // A frame from the line may not reach an internal address.
    panel->send_raw({0x5A, 0xA5, 0x06, 0x83, 0xF1, 0x00, 0x01, 0x00, 0x00});
    ASSERT_TRUE(dispatch_one());
    EXPECT_TRUE(g_calls.empty());
    EXPECT_TRUE(log.contains("internal address 0xF100"));

    // Six bytes: the length byte 0x03 covers the command and the address, with nothing after them.
    // The frame still counts as dispatched, but it causes no page read.
    const uint8_t tiny[6] = {0x5A, 0xA5, 0x03, 0x83, 0x51, 0xFF};
    display.dwin_hw_send(tiny, sizeof tiny);
    panel->clear_frames();
    ASSERT_TRUE(dispatch_one());
    EXPECT_TRUE(sent_so_far().empty()) << "a frame shorter than 7 bytes is dropped before the page read";

    const uint8_t tick[4] = {1, 2, 3, 4};
    // The same address does receive a message posted inside the program, so the earlier refusal
    // depended on where the frame came from. Its length is 9 + 4 = 13.
    display.dwin_interface_send(0xF100, 0, tick, sizeof tick);
    ASSERT_TRUE(dispatch_one());
    EXPECT_EQ(g_calls, (std::vector<std::string>{"main iface 13"}));
}

TEST_F(DispatchTest, ASecondStartChangesNothing) {
    // The second dwin_init() returns 7 and must add no handler, or every frame would be handled
    // twice. The three pages from SetUp must survive it as well.
    const uint8_t handlers = dwin.parse_num;
    EXPECT_EQ(handlers, 5);
    EXPECT_EQ(dwin_init(), 7);
    EXPECT_EQ(dwin.parse_num, handlers);
    EXPECT_EQ(dwin.page_num, 3);
    EXPECT_NE(console.text().find("The dwin lib initialized."), std::string::npos);
}

TEST(DispatchBeforeStart, PagesAndWidgetsCanBeMadeWhileThePortIsClosed) {
    DwinConsoleCapture console;
    // The timing is global and shared with the other tests, so it is saved here and put back at
    // the end.
    const auto saved = dwin_timing;
    dwin_timing = fast_timing();
    dwin_deinit();
    {
        // The display's link reads the timing from its own thread: it is gone before the
        // timing is put back.
        IoContextThread io;
        // Declared after io, so it is destroyed first, while the context it uses still exists.
        DwinDisplay closed(io.context());
        gDwinDisplay = &closed;
        EXPECT_EQ(closed.dwin_ui_init("/nonexistent/tolvexSP005", 115200), -3);
        dwin_page* p = dwin_page_create(1);
        // EXPECT with an if, not ASSERT: an early return would skip the lines that reset
        // gDwinDisplay and restore dwin_timing, leaving the global pointer to a destroyed object.
        EXPECT_NE(p, nullptr);
        if (p != nullptr) {
            EXPECT_NE(dwin_button_create(p, 0x51FF, page_key), nullptr);
            EXPECT_NE(dwin_icon_create(DWIN_ALL_PAGE, 0x5000, 0), nullptr)
                << "its write fails; the widget is still made";
            EXPECT_EQ(dwin_page_get_from_id(1), p);
        }
        gDwinDisplay = nullptr;
        dwin_deinit();
    }
    dwin_timing = saved;
}

// Another thread posts records while the display loop runs: each reaches its widget and
// the panel.
TEST_F(DispatchTest, RecordsPostedByAnotherThreadReachWidgetAndPanel) {
    // The callback has to be a lambda without captures to convert to a function pointer, so what
    // it shares with the test is static. Statics outlive one run of the test, hence the resets
    // before use.
    static std::mutex mutex;
    static std::condition_variable arrived;
    static int received_records = 0;
    static uint16_t last_first_word = 0;
    received_records = 0;
    dwin_interface_create(DWIN_ALL_PAGE, IFACE_MULTI_CHARGER_MAIN_VP, [](uint8_t* frame, uint8_t len) {
        if (len != 51) return;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // The payload starts at byte 9 and is copied in the host's byte order, with no swap.
            // memcpy also avoids reading a 16-bit value from an odd offset.
            std::memcpy(&last_first_word, frame + 9, 2);
            ++received_records;
        }
        arrived.notify_all();
    });
    std::atomic<bool> stop{false};
    std::thread loop([&] {
        while (!stop) display.dwin_ui_process_once();
    });
    std::thread sender([&] {
        for (uint16_t i = 1; i <= 20; ++i) {
            uint16_t record[21];
            // Record i holds i * 100 + w, so each one can be told apart: the last starts at 2000
            // and ends at 2020.
            for (uint16_t w = 0; w < 21; ++w) record[w] = static_cast<uint16_t>(i * 100 + w);
            gDwinDisplay->dwin_interface_send(IFACE_MULTI_CHARGER_MAIN_VP, 0x9300, record, sizeof record);
        }
    });
    sender.join();
    {
        std::unique_lock<std::mutex> lock(mutex);
        // EXPECT, not ASSERT: returning here would destroy the running loop thread before its
        // join, which ends the program.
        EXPECT_TRUE(arrived.wait_for(lock, std::chrono::seconds(10), [] { return received_records >= 20; }));
    }
    stop = true;
    loop.join();
    // After the join no callback can run any more, so the counters are read without the mutex.
    EXPECT_EQ(received_records, 20);
    EXPECT_EQ(last_first_word, 2000);
    std::vector<uint16_t> last;
    for (uint16_t w = 0; w < 21; ++w) last.push_back(static_cast<uint16_t>(2000 + w));
    EXPECT_TRUE(eventually([&] { return panel->words(0x9300, 21) == last; }));
}

}  // namespace
