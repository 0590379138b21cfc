/*
 * Stores the life of a charge run in the database: one run record with snapshots of its template
 * and settings, plus a history sample per reading. manage_start_history_header picks a work id and
 * opens the record, manage_save_history updates it and adds a sample, and
 * manage_finish_history_header closes it. These three wrap manage_write_open, manage_write_sample
 * and manage_write_close, which report success or failure, while the wrappers do not pass that on.
 * The work id ties the steps together. The remaining functions convert between database rows and
 * manage_data for reading, adding and updating records.
 */
#include "records/app_manage.h"

#include <algorithm>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/saturate.h"
#include "records/app_device_model.h"
#include "records/iface_settings.h"
#include "storage/column_codec.h"
#include "storage/sqlite_db.h"

manage_data m_data[kRecordListSize];
uint16_t len_max = 0;
// Set when a run is started here or through manage_set_continue_test_id. Finishing a run leaves it
// as it is.
std::atomic<uint32_t> manage_continue_test_id{0};

namespace {

constexpr uint8_t kMaxTemplateNo = 8;
constexpr uint8_t kChargeRun = 1;

Sqlite_db& db() { return SqliteDbHolder::Instance(); }

// The highest work id this process has handed out: a run whose record and samples were
// cleared meanwhile never lends its number to the next one.
std::mutex g_work_id_mutex;
// Guarded by g_work_id_mutex; only manage_allocate_work_id touches it.
uint32_t g_last_work_id = 0;

const boost::posix_time::ptime kEpoch(boost::gregorian::date(1970, 1, 1));

// The template image a run record keeps; zero when the template is not stored. False on a
// database error.
bool template_image(uint8_t temp_id, multi_chg_template& image) {
    // Cleared first, so a template that is not stored gives a zero image and still counts as
    // success. Only the failed flag tells a database error from a missing template.
    image = multi_chg_template{};
    // Undoes manage_temp_id, but the database counts channels from 1: temp_id 18 gives channel_id
    // 3 and template_no 3.
    const int channel_id = temp_id / 8 + 1;
    const int template_no = temp_id % 8 + 1;
    bool failed = false;
    if (auto t = db().MultiChgGetEvent(channel_id, template_no, &failed)) image = multi_chg_template_from(*t);
    return !failed;
}

// The settings image: the system settings and the battery type the template names.
void system_snapshot(unsigned char* out, const set_system_data& s, const set_backend_data& b, uint32_t bat_type) {
    // Bytes that no field below covers, such as 6..7 and 20..55, stay zero. The offsets are the
    // stored layout, so moving one changes how existing records are read.
    std::memset(out, 0, kSystemSnapshotSize);
    write_u16_le(out + 0, static_cast<uint16_t>(s.data_save_time));
    out[2] = static_cast<uint8_t>(s.single_type_from);
    out[3] = static_cast<uint8_t>(s.single_num_seq);
    // The step through int16_t keeps the sign bits of a negative temperature: -5 is stored as
    // 0xFFFB.
    write_u16_le(out + 4, static_cast<uint16_t>(static_cast<int16_t>(s.env_temp_protect)));
    write_f32_le(out + 8, static_cast<float>(s.vol_protect));
    write_f32_le(out + 12, static_cast<float>(s.cur_protect));
    write_u16_le(out + 16, static_cast<uint16_t>(s.bat_num));
    write_u16_le(out + 18, static_cast<uint16_t>(s.bat_unit_num));
    // Battery types 0..5 are the backend's limit sets 1..6; any other type has none.
    const backend_limits limits = bat_type <= 5 ? backend_channel(b, static_cast<int>(bat_type) + 1) : backend_limits{};
    write_u32_le(out + 56, limits.vol_min);
    write_u32_le(out + 60, limits.vol_max);
    write_u32_le(out + 64, limits.max_chg);
}

void record_to_row(const manage_data& r, wmb_data_management& row) {
    row.id = static_cast<uint32_t>(r.id);
    row.data_id = r.data_id;
    row.work_id = r.work_id;
    row.dev_type = r.dev_type;
    row.temp_id = r.temp_id;
    row.data_type = r.data_type;
    row.current = r.current;
    // Stored in thousandths, so 12.5 becomes 12500; row_to_record divides by the same 1000.
    row.capacity = saturate_cast<uint32_t>(r.capacity * 1000.0f);
    row.bat_num = r.bat_num;
    row.test_time = r.test_time;
    row.stop_reason = r.stop_reason;
    row.begin_time = convertToPTime(static_cast<uint64_t>(r.begin_time));
    row.over_time = convertToPTime(static_cast<uint64_t>(r.over_time));
}

// The row with its snapshots built from the template and settings as stored now (a part
// that cannot be read stays zero); false when a part could not be read for a database
// error.
bool build_row(const manage_data& r, wmb_data_management& row) {
    record_to_row(r, row);
    set_system_data system{};
    // The three reads keep separate results instead of being chained with &&, so one failure does
    // not skip the others and the row still gets every part that could be read.
    set_backend_data backend{};
    multi_chg_template image;
    const bool backend_read = iface_db_read_backend(backend) != kReadFailed;
    const bool system_read = iface_db_read_system(system) != kReadFailed;
    const bool template_read = template_image(r.temp_id, image);
    std::memcpy(row.chg_tmp, &image, sizeof image);
    // Needs the template image read above, because its battery type selects the limit set. A zero
    // image means type 0 and therefore limit set 1.
    system_snapshot(row.sys_tmp, system, backend, image.bat_group_type);
    return backend_read && system_read && template_read;
}

void row_to_record(const wmb_data_management& row, manage_data& r) {
    r.id = row.id;
    r.data_id = row.data_id;
    r.work_id = row.work_id;
    r.dev_type = row.dev_type;
    r.temp_id = row.temp_id;
    r.data_type = row.data_type;
    r.current = row.current;
    r.capacity = static_cast<float>(row.capacity) / 1000.0f;
    r.bat_num = row.bat_num;
    r.test_time = row.test_time;
    r.stop_reason = row.stop_reason;
    r.begin_time = ptimeToTimestamp(row.begin_time);
    r.over_time = ptimeToTimestamp(row.over_time);
}

// Picks four figures out of each stored snapshot for the record lists. The discharge snapshot is
// read as 16-bit words, the other two as 32-bit words of which only the low half is kept, so 70000
// would show as 4464. The offsets must follow the snapshot layouts.
void summaries(const wmb_data_management& row, manage_data& r) {
    const int dsg[4] = {16, 18, 26, 30};
    const int chg[4] = {24, 28, 36, 52};
    const int ups[4] = {24, 28, 44, 52};
    for (int i = 0; i < 4; ++i) {
        r.dsg_summary[i] = read_u16_le(row.dsg_tmp + dsg[i]);
        r.chg_summary[i] = static_cast<uint16_t>(read_u32_le(row.chg_tmp + chg[i]) & 0xFFFF);
        r.ups_summary[i] = static_cast<uint16_t>(read_u32_le(row.ups_tmp + ups[i]) & 0xFFFF);
    }
}

}  // namespace

// 90061 seconds become 25 hours and 61 seconds, giving 1970-01-02 01:01:01. A negative time cast
// to uint64_t by the caller is turned back here, and both parts then carry the minus sign.
boost::posix_time::ptime convertToPTime(uint64_t seconds) {
    const int64_t s = static_cast<int64_t>(seconds);
    // Split so that no step needs more than 32 bits on a 32-bit board.
    return kEpoch + boost::posix_time::hours(static_cast<long>(s / 3600)) +
           boost::posix_time::seconds(static_cast<long>(s % 3600));
}

// The reverse of convertToPTime, with fractions of a second dropped. Special values such as
// not_a_date_time have no usable date and give 0.
int64_t ptimeToTimestamp(const boost::posix_time::ptime& t) {
    if (t.is_special()) return 0;
    const int64_t days = (t.date() - kEpoch.date()).days();
    return days * 86400 + t.time_of_day().total_seconds();
}

// Packs both numbers into one byte, with the channel counted from 0 and the template from 1:
// channel 2 and template 3 give 2 * 8 + 3 - 1 = 18.
uint8_t manage_temp_id(uint8_t channel, uint8_t template_no) {
    return static_cast<uint8_t>(channel * 8 + template_no - 1);
}

// Changes the caller's variables in place instead of refusing the run. Start and finish both pass
// through here, so the same inputs lead to the same key in both steps.
void manage_run_key(uint8_t& channel, uint8_t& template_no) {
    if (channel > 2) {
        klog::error("通道 %d 不存在", channel);
        channel = 0;
    }
    if (template_no == 0 || template_no > kMaxTemplateNo) {
        klog::error("tmp_index is error :%d", template_no);
        template_no = 0;
    }
}

// With 41 stored and 43 already handed out, the result is 44. The lock makes taking the maximum
// and storing the new number one step, so two threads cannot get the same id. With nothing stored
// the first id is 1, which leaves 0 free to mean the latest run in manage_save_history.
uint32_t manage_allocate_work_id(uint32_t stored) {
    std::lock_guard<std::mutex> lock(g_work_id_mutex);
    g_last_work_id = std::max(stored, g_last_work_id) + 1;
    return g_last_work_id;
}

bool manage_write_open(const run_opening& o) {
    manage_data r{};
    r.work_id = o.work_id;
    r.data_id = kChargerRunDataId;
    r.dev_type = kChargerRunDevType;
    r.temp_id = manage_temp_id(o.channel, o.template_no);
    r.data_type = kChargeRun;
    r.current = o.current;
    r.capacity = 0.0f;
    r.bat_num = 0;
    // Start and end are equal until the first sample moves the end.
    r.begin_time = r.over_time = static_cast<int64_t>(o.at);
    r.test_time = 0;
    // Marks the run as unfinished. manage_write_close replaces the code, and
    // manage_close_open_runs looks for records that still carry it.
    r.stop_reason = kStopCodeOpen;
    klog::debug("manage_db_add_data:read system");
    wmb_data_management row;
    // Nothing is added when the template or settings could not be read, so a run is not opened
    // with snapshots left zero by a database error.
    if (!build_row(r, row)) return false;
    return !db().ManageAddEvent(row);
}

// Moves the run record forward first and adds the sample afterwards. False means a database
// failure, after which the same call can be repeated.
bool manage_write_sample(uint32_t work_id, const RealTimeData& data, std::time_t at) {
    const boost::posix_time::ptime local = boost::posix_time::ptime_from_tm(kclock::local_tm(at));
    bool found = false;
    // The listed columns are exactly the fields the lambda sets; keep the two in step when adding
    // one.
    const bool changed = db().ManageChangeWorkId(
        work_id, {"over_time", "capacity", "test_time"},
        [&](wmb_data_management& row) {
            row.over_time = local;
            row.capacity = saturate_cast<uint32_t>(data.capacity * 1000.0f);
            row.test_time = data.elapsed;
            klog::debug("%sID:%lu    DATA_ID:%d  WORK_ID:%d  TEMP_ID:%d   CAP:%d%s", std::string(43, '+'),
                        static_cast<unsigned long>(row.id), row.data_id, row.work_id, row.temp_id, row.capacity,
                        std::string(42, '+'));
        },
        found);
    if (!changed) return false;
    if (!found) return true;  // the run's record is gone: no sample either

    wmb_device_history_vector sample;
    // A sample carries the cabinet's device type as its data id, unlike the run record, which
    // carries kChargerRunDataId.
    sample.data_id = device_model.load();
    sample.work_id = work_id;
    // The buffer must have its full size before the writes below, which go through a raw pointer
    // and do not grow it.
    sample.original_data.resize(sizeof(history_sample));
    write_f32_le(sample.original_data.data() + 0, data.voltage);
    write_f32_le(sample.original_data.data() + 4, data.current);
    write_f32_le(sample.original_data.data() + 8, data.capacity);
    sample.added_datetime = local;
    // A second try rewrites the same figures, so only the sample can be written twice: it
    // goes in last, in one transaction of its own.
    return !db().HistoryVectorAddEvent(sample);
}

bool manage_write_close(uint32_t work_id, uint8_t channel, uint8_t template_no, uint8_t stop_code, float capacity,
                        std::time_t at) {
    // The stored row is changed in place: the snapshots written at the start describe the
    // parameters the run used, so they stay, and so do its set current, start and test time.
    const uint8_t temp_id = manage_temp_id(channel, template_no);
    // Not looked at afterwards: the result is that of the database call alone, also when no record
    // has this work id.
    bool found = false;
    return db().ManageChangeWorkId(
        work_id, {"data_id", "dev_type", "temp_id", "data_type", "bat_num", "capacity", "over_time", "stop_reason"},
        [&](wmb_data_management& row) {
            klog::debug("当前WORK ID:%d", row.work_id);
            row.data_id = kChargerRunDataId;
            row.dev_type = kChargerRunDevType;
            row.temp_id = temp_id;
            row.data_type = kChargeRun;
            row.bat_num = 0;
            row.capacity = saturate_cast<uint32_t>(capacity * 1000.0f);
            row.over_time = convertToPTime(static_cast<uint64_t>(at));
            row.stop_reason = stop_code;
        },
        found);
}

// Closes records left with the open stop code, for example after a power cut. The list of closed
// ids serves only the log.
bool manage_close_open_runs(uint32_t up_to) {
    std::vector<uint32_t> closed;
    if (!db().ManageCloseOpenRuns(kStopCodeOpen, kStopCodeInterrupted, up_to, closed)) return false;
    for (uint32_t work_id : closed)
        klog::warn("run record WORK ID:%u was still open at start-up: closed with stop code %d at its last sample",
                   work_id, kStopCodeInterrupted);
    return true;
}

uint32_t manage_start_history_header(uint8_t channel, uint8_t template_no, uint16_t current) {
    manage_run_key(channel, template_no);
    klog::info("manage_create_history_header channel:%d tmp_index:%d tmp_current:%d", channel, template_no, current);
    // Past every work id a record or a stored sample carries, so that a new run never shows
    // an older run's samples, also after the newest records were deleted or a restart.
    manage_data last{};
    // Leaves last untouched when there is no record, so its zeroed work id then has no effect on
    // the maximum below.
    manage_db_get_last_data(&last);
    const uint32_t work_id = manage_allocate_work_id(std::max(last.work_id, db().HistoryGetHighestWorkId()));
    klog::debug("当前WORK ID:%d", work_id);
    // The result is not used: the caller gets a work id even if the record could not be stored.
    // manage_write_sample then finds no record and adds no samples for that run.
    manage_write_open(run_opening{work_id, channel, template_no, current, kclock::wall_now()});
    manage_continue_test_id = work_id;
    return work_id;
}

// Work id 0 stands for the run of the latest record. The result is 0 only when that lookup finds
// no record; otherwise it is 1, whatever manage_write_sample reports.
uint8_t manage_save_history(uint32_t work_id, RealTimeData data) {
    if (work_id == 0) {
        const auto row = db().ManageGetLastEvent();
        if (!row) {
            klog::warn("WorkSaveHistory ManageGetLastEvent is null");
            return 0;
        }
        work_id = row->work_id;
    }
    manage_write_sample(work_id, data, kclock::wall_now());
    return 1;
}

uint8_t manage_finish_history_header(uint32_t work_id, uint8_t channel, uint8_t template_no, uint8_t stop_code,
                                     float capacity) {
    manage_run_key(channel, template_no);
    klog::info("manage_update_history_header channel:%d tmp_index chl:%d", channel, template_no);
    manage_write_close(work_id, channel, template_no, stop_code, capacity, kclock::wall_now());
    return 1;
}

int manage_db_add_data(manage_data* r) {
    klog::debug("manage_db_add_data:read system");
    wmb_data_management row;
    build_row(*r, row);
    db().ManageAddEvent(row);
    // Taken from the row after the add call, so an id assigned there reaches the caller's record.
    r->id = row.id;
    return 0;
}

int manage_db_update_data(manage_data* r) {
    klog::debug("manage_db_update_data:read backend");
    klog::debug("manage_db_update_data:read chg id:%d ", r->temp_id);
    klog::debug("manage_db_update_data:read system");
    wmb_data_management row;
    // Builds the snapshots anew from the template and settings stored now, whereas
    // manage_write_close keeps those from the start of the run.
    build_row(*r, row);
    db().ManageUpdateEvent(row);
    return 0;
}

// Gives the low byte of the row's id, so id 300 gives 44. Without a row it gives 0 and does not
// touch the record.
uint8_t manage_db_get_last_data(manage_data* r) {
    auto row = db().ManageGetLastEvent();
    if (!row) return 0;
    row_to_record(*row, *r);
    return static_cast<uint8_t>(row->id & 0xFF);
}

int manage_db_read_work_id(uint32_t work_id, manage_data* r) {
    auto row = db().ManageGetWorkId(static_cast<int>(work_id));
    if (!row) return -1;
    row_to_record(*row, *r);
    return 0;
}

int manage_db_read_data(uint8_t id, manage_data* r) {
    auto row = db().ManageGetEvent(id);
    if (!row) return -1;
    row_to_record(*row, *r);
    return 0;
}

// The list needs room for kRecordListSize records. Further rows are dropped, and entries past the
// returned count keep their old content. Of the read functions here, only this one fills the
// summaries.
uint16_t manage_db_read_tempid_datatype(uint8_t temp_id, uint8_t data_type, manage_data* list) {
    const auto rows = db().ManageGetTempIdAndDataTyoe(temp_id, data_type);
    const size_t n = std::min<size_t>(rows.size(), kRecordListSize);
    for (size_t i = 0; i < n; ++i) {
        row_to_record(*rows[i], list[i]);
        summaries(*rows[i], list[i]);
    }
    return static_cast<uint16_t>(n);
}

uint32_t manage_set_continue_test_id(uint32_t work_id) {
    manage_continue_test_id = work_id;
    return work_id;
}

uint32_t manage_get_continue_test_id() { return manage_continue_test_id; }
