// Run records and history samples as a damaged or foreign history database may hold them
// (any column of any storage class: NULL, integers of any size, reals with NaN and
// infinities, texts and blobs of any bytes), read back through the test-data pages (the
// list and a run's details), the curves of pages 34..38 and the export of every run.
//
// Input: rows until the input ends. A row begins with a byte: even for a run record (the
// sixteen columns of wmb_data_management), odd for a sample (data_id, work_id,
// original_data, added_datetime). Each column is a type byte and its value: 0 NULL, 1 an
// integer of (next byte % 9) little-endian bytes, sign-extended, 2 a real of 8 bytes, 3 a
// text and 4 a blob, each of (next byte) bytes. Then the pages are driven over the
// selection of each channel and template, and every stored work id is exported.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "Utilities/utils_dwin/dwin.h"
#include "app/app_main.h"
#include "app/app_manage_curve.h"
#include "app/app_manage_pages.h"
#include "fuzz_support.h"
#include "storage/schema.h"

namespace {

constexpr int kForgetCommandsEvery = 1024;  // inputs between clears of the command log
constexpr int kRunColumns = 16;
constexpr int kSampleColumns = 4;
constexpr size_t kMaxRows = 64;  // a run reads every sample: keep one input short

void bind_value(SQLite::Statement& st, int index, FuzzReader& in) {
    switch (in.byte() % 5) {
        case 1: {
            const size_t n = in.byte() % 9;
            size_t got = 0;
            const uint8_t* b = in.bytes(n, &got);
            uint64_t v = 0;
            for (size_t i = 0; i < got; ++i) v |= static_cast<uint64_t>(b[i]) << (8 * i);
            if (got > 0 && got < 8 && (b[got - 1] & 0x80)) v |= ~uint64_t(0) << (8 * got);  // sign
            st.bind(index, static_cast<int64_t>(v));
            break;
        }
        case 2: {
            size_t got = 0;
            const uint8_t* b = in.bytes(8, &got);
            double d = 0;
            std::memcpy(&d, b, got);
            st.bind(index, d);
            break;
        }
        case 3: {
            size_t got = 0;
            const uint8_t* b = in.bytes(in.byte(), &got);
            st.bind(index, std::string(reinterpret_cast<const char*>(b), got));
            break;
        }
        case 4: {
            size_t got = 0;
            const uint8_t* b = in.bytes(in.byte(), &got);
            st.bind(index, b, static_cast<int>(got));
            break;
        }
        default:
            st.bind(index);  // NULL
            break;
    }
}

// A key of the test-data pages, and a number entry on them, as the panel sends them.
void press(FuzzPages& h, uint16_t page_id, uint16_t addr, uint16_t value) {
    dwin_run(page_id);
    const uint8_t frame[] = {0x5A,
                             0xA5,
                             0x06,
                             0x83,
                             static_cast<uint8_t>(addr >> 8),
                             static_cast<uint8_t>(addr),
                             0x01,
                             static_cast<uint8_t>(value >> 8),
                             static_cast<uint8_t>(value)};
    gDwinDisplay->dwin_hw_send(frame, sizeof frame);
    h.dispatch_queued();
}

void manage_key(FuzzPages& h, uint16_t page_id, uint16_t key) {
    press(h, page_id, static_cast<uint16_t>(MANAGE_KEY_VP + 0x100 * (page_id - PAGE_30_DATA_BAT_LIST)), key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FuzzPages& h = *new FuzzPages;
    static SQLite::Database& history =
        *new SQLite::Database(h.databases.file(storage::kHistoryDbName), SQLite::OPEN_READWRITE);
    static int inputs = 0;
    if (++inputs % kForgetCommandsEvery == 0) h.board.forget_commands();

    history.exec("DELETE FROM wmb_data_management; DELETE FROM wmb_device_history_vector");
    SQLite::Statement run(history,
                          "INSERT INTO wmb_data_management (data_id, dev_type, temp_id, data_type, dsg_tmp, chg_tmp, "
                          "ups_tmp, sys_tmp, work_id, current, capacity, bat_num, test_time, begin_time, over_time, "
                          "stop_reason) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    SQLite::Statement sample(history,
                             "INSERT INTO wmb_device_history_vector (data_id, work_id, original_data, added_datetime) "
                             "VALUES (?,?,?,?)");
    FuzzReader in(data, size);
    for (size_t rows = 0; !in.empty() && rows < kMaxRows; ++rows) {
        SQLite::Statement& st = in.byte() % 2 == 0 ? run : sample;
        const int columns = &st == &run ? kRunColumns : kSampleColumns;
        st.tryReset();  // the last row's failure is no error of this one
        st.clearBindings();
        for (int c = 1; c <= columns; ++c) bind_value(st, c, in);
        try {
            st.exec();
        } catch (const SQLite::Exception&) {
            // A constraint of the schema: such a row cannot be stored.
        }
    }

    // The records pages over every channel and template, a run's details and its curves.
    for (uint16_t channel = 0; channel < 3; ++channel) {
        for (uint16_t pack = 0; pack < 8; ++pack) {
            press(h, PAGE_30_DATA_BAT_LIST, static_cast<uint16_t>(BAT_LIST_INPUT_VP + pack), 1);
            press(h, PAGE_30_DATA_BAT_LIST, static_cast<uint16_t>(BAT_LIST_INPUT_VP + 10 + channel), 1);
            manage_key(h, PAGE_30_DATA_BAT_LIST, 2);  // the list
            manage_key(h, PAGE_32_DATA_LIST, 7);      // the next page, round to the first
            press(h, PAGE_32_DATA_LIST, DATA_LIST_INPUT_VP, 1);
            manage_key(h, PAGE_32_DATA_LIST, 3);  // the ticked run's details
            for (uint16_t k = 9; k <= 12; ++k) manage_key(h, PAGE_33_DATA_INFO, k);
        }
    }
    display_page_38_multi_charger_curve();

    // Every stored work id: the curve of page 38 after a save notice, and the export.
    std::set<uint32_t> ids;
    SQLite::Statement list(history, "SELECT work_id FROM wmb_data_management");
    while (list.executeStep()) ids.insert(static_cast<uint32_t>(list.getColumn(0).getInt64()));
    for (const uint32_t id : ids) {
        uint8_t notice[9 + 8] = {0x5A, 0xA5, 14, 0x83, 0xF0, 0x06, 4, 0x76, 0x12};
        std::memcpy(notice + 9 + 4, &id, sizeof id);
        iface_multi_chg_curve_callback(notice, sizeof notice);
        device_data_export(id);
    }
    h.forget_outputs();
    std::error_code ec;  // the files of this input's exports
    std::filesystem::remove_all(h.board.dir().file("opt/data"), ec);
    return 0;
}
