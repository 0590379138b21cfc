/*
 * Turns one recorded run from the database into a test-result file in three calls. The start step
 * copies the run's settings images into the object's snapshots, opens the file and writes the
 * packets known beforehand; the history step streams the samples; the tail step ends and commits
 * the file. progress_ and work_id_ tie the calls together: samples are accepted just for the run
 * that was started, and the tail commits just an export still in the writing state. One object
 * holds one file and one set of snapshots with no lock of its own, so two exports must not overlap
 * on it.
 */
#include "export/export_data.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <vector>

#include "base/board.h"
#include "base/bytes.h"
#include "base/clock.h"
#include "base/console_line.h"
#include "base/log.h"
#include "base/saturate.h"
#include "services/util.h"
#include "storage/sqlite_db.h"

ExportData Export_data;
ExportData* gExportData = nullptr;

namespace {

constexpr uint16_t kDevTypeMultiCharger = 10;
constexpr uint8_t kDischargeRun = 0;
constexpr uint8_t kChargeRun = 1;
constexpr uint8_t kStorageUsb = 1;
// Samples read at a time: the data-access lock is held for one page only, and a page costs
// one read transaction.
constexpr int kPageSize = 500;
// Used for both the SETT packet and the CELL packets of the charger form, so the two agree on the
// number of cells.
constexpr uint32_t kChargerCells = 24;
// Written for each cell of each sample: the voltages in CELL packets are this constant, not
// measurements.
constexpr uint16_t kExportCellVoltage = 2200;
// Ends the HEAD time text: 17 characters of date and time, a space, these 5 and the zero byte make
// 24 of the 28 bytes there.
constexpr const char* kHeaderVersion = "V1.01";

// Stop codes of the file by the run's stop reason; any reason past the table has the last.
const uint16_t kStopCodes[] = {0x500, 0x501, 0x001, 0x200, 0x201, 0x505, 0x004, 0x004, 0x508,
                               0x104, 0x000, 0x300, 0x301, 0x50D, 0x50E, 0x50F, 0x510, 0x003};
constexpr uint16_t kStopCodeOther = 0x512;

// The table has 18 entries, so reason 17 gives 0x003 and reason 18 is the first to give 0x512. A
// new reason must be appended in order, since its number is the index.
uint16_t stop_code_of(uint8_t stop_reason) {
    return stop_reason < sizeof kStopCodes / sizeof kStopCodes[0] ? kStopCodes[stop_reason] : kStopCodeOther;
}

// A scaled value as the nearest unsigned integer: a template current of 2.3 A (23 x 0.1 A)
// is 230 in 0.01 A, although 23 / 10.0 x 100.0 lies just below 230. Negative values give 0.
template <class F>
uint32_t rounded(F value) {
    return saturate_cast<uint32_t>(std::round(value));
}

// Settings scaling: in double precision, in the order written.
uint32_t scaled(double value, double divisor, double factor) { return rounded(value / divisor * factor); }
uint32_t times(double value, double factor) { return rounded(value * factor); }

// The codes are not the template's mode plus one: modes 1 and 2 swap places, becoming 3 and 2. An
// unknown mode gives 0.
uint32_t discharge_mode_code(uint32_t dis_mode) {
    switch (dis_mode) {
        case 0:
            return 1;
        case 2:
            return 2;
        case 1:
            return 3;
        default:
            return 0;
    }
}

// The two known modes change places, 0 to 2 and 1 to 1; an unknown mode gives 0.
uint32_t charge_mode_code(uint32_t work_mode) {
    switch (work_mode) {
        case 0:
            return 2;
        case 1:
            return 1;
        default:
            return 0;
    }
}

// The fields every layout takes from the settings image.
void system_fields(control_setting_param_un& s, const unsigned char* sys) {
    // The image counts cells from 0 and the file from 1; widened before the addition, a byte of
    // 255 gives 256.
    s.monitor.monomer_start_no = static_cast<uint32_t>(sys[3]) + 1;
    s.monitor.group_bat_num = read_u16_le(sys + 16);
    // Tenths become thousandths: a stored 432 (43.2) is written as 43200.
    s.monitor.battery_pack_low_limit = scaled(read_u32_le(sys + 20), 10.0, 1000.0);
    s.monitor.battery_pack_high_limit = scaled(read_u32_le(sys + 24), 10.0, 1000.0);
}

void set_version(control_setting_param_un& s, const char* version) {
    // All 16 bytes go into the SETT value, so the array is cleared first, and the copy stops one
    // short to keep a closing zero byte.
    std::memset(s.version, 0, sizeof s.version);
    std::strncpy(s.version, version, sizeof s.version - 1);
}

// Builds the SETT record from the discharge snapshot, with loop_count handed in because it comes
// from the cycle record and not from the run. Fields not set here stay zero.
control_setting_param_un discharge_settings(const ExportData& e, uint32_t loop_count) {
    const dsg_set_mode& d = e.dsg_snapshot;
    control_setting_param_un s{};
    s.kind = kSettingsDischarge;
    s.product_type = PRODUCT_MONITOR_DSG;
    set_version(s, "JF_V0.1");
    system_fields(s, e.sys_snapshot);
    s.base_info.group_type = read_u32_le(e.sys_snapshot + 24);
    s.base_info.nominal_capacity = d.bat_size;
    s.monitor.duration = times(d.pre_time, 60000.0);
    s.monitor.bat_check = s.monitor.bat_check2 = static_cast<uint32_t>(d.bat_check) + 1;
    s.monitor.monomer_num = d.bat_num;
    s.monitor.monomer_vol_low_limit = d.bat_low;
    // The two cell limits come from different templates: the low one from the discharge snapshot,
    // the high one from the charge snapshot. The template branch of charge_settings pairs them the
    // same way.
    s.monitor.monomer_vol_high_limit = e.chg_snapshot.bat_high;
    s.discharge.mode = discharge_mode_code(d.dis_mode);
    s.discharge.end_voltage = scaled(d.pre_val, 10.0, 100.0);
    s.discharge.hour_rate = times(d.hour_rate, 100.0);
    s.discharge.current = scaled(d.pre_cur, 10.0, 100.0);
    s.discharge.power = times(d.pre_pwr, 100.0);
    // Dividing and multiplying by 100 leaves the value as it was, but only thanks to the rounding:
    // 57 / 100.0 x 100.0 falls just below 57.
    s.discharge.resistance = scaled(d.pre_res, 100.0, 100.0);
    // Unlike the scaled fields this one drops the fraction: 1005 gives 100.
    s.discharge.capacity_limit = d.pre_size / 10u;
    s.discharge.time_limit = times(d.pre_time, 60000.0);
    s.discharge.const_a = 2;
    // The file has 16 bits for the count, so the low half is kept: 65537 becomes 1.
    s.discharge.loop_count = static_cast<uint16_t>(loop_count & 0xFFFF);
    return s;
}

// The charge settings: in the charger's own form from the run's template image, otherwise
// from the charge-template snapshot.
control_setting_param_un charge_settings(const ExportData& e, bool charger_form) {
    control_setting_param_un s{};
    // The kind selects the half of the union that settings_words writes, so it must match the view
    // filled in below.
    s.kind = kSettingsCharge;
    s.product_type = PRODUCT_MONITOR_CHG;
    set_version(s, "JC_V0.1");
    system_fields(s, e.sys_snapshot);
    s.charge.enable = 1;
    uint32_t template_size = 0;
    if (charger_form) {
        // This snapshot and chg_snapshot are filled from the same bytes of the run record under
        // two layouts; charger_form tells which reading is meaningful.
        const multi_chg_template& mc = e.multi_chg_snapshot;
        s.base_info.group_type = 18000;
        s.base_info.nominal_capacity = template_size = mc.bat_size;
        s.monitor.duration = s.charge.time_limit = times(mc.chg_time, 60000.0);
        s.monitor.bat_check = s.monitor.bat_check2 = 1;
        s.monitor.monomer_num = kChargerCells;
        s.monitor.monomer_vol_low_limit = 1800;
        s.monitor.monomer_vol_high_limit = 2400;
        s.charge.voltage = scaled(mc.equ_cha_val, 10.0, 100.0);
        s.charge.float_voltage = scaled(mc.float_chg_val, 10.0, 100.0);
        s.charge.capacity_limit = mc.chg_size / 10u;
        s.charge.current = scaled(mc.chg_cur, 10.0, 100.0);
        s.charge.ratio = scaled(mc.eqf_chg_ratio, 100.0, 100.0);
        // The same code charge_mode_code gives for work mode 0.
        s.charge.mode = 2;
        klog::info("settings.jc.base_info.group_type:%d", s.base_info.group_type);
    } else {
        const chg_set_mode& c = e.chg_snapshot;
        s.base_info.group_type = read_u32_le(e.sys_snapshot + 32);
        s.base_info.nominal_capacity = template_size = c.bat_size;
        s.monitor.duration = s.charge.time_limit = times(c.cha_time, 60000.0);
        s.monitor.bat_check = s.monitor.bat_check2 = c.bat_check + 1;
        s.monitor.monomer_num = c.bat_num;
        s.monitor.monomer_vol_low_limit = e.dsg_snapshot.bat_low;
        s.monitor.monomer_vol_high_limit = c.bat_high;
        s.charge.voltage = scaled(c.cha_val, 10.0, 100.0);
        s.charge.float_voltage = scaled(c.equ_cha_val, 10.0, 100.0);
        s.charge.capacity_limit = c.cha_size / 10u;
        s.charge.current = scaled(c.cha_cur, 10.0, 100.0);
        s.charge.ratio = scaled(c.char_ratio, 100.0, 100.0);
        s.charge.mode = charge_mode_code(c.work_mode);
    }
    klog::debug("settings.jc.base_info.nominal_capacity:%d chg_mode.bat_size:%d", s.base_info.nominal_capacity,
                template_size);
    klog::debug("settings.jc.monitor.duration:%d", s.monitor.duration);
    klog::debug("settings.jc.monitor.monomer_vol_low_limit:%d", s.monitor.monomer_vol_low_limit);
    klog::debug("settings.jc.monitor.monomer_vol_high_limit:%d", s.monitor.monomer_vol_high_limit);
    klog::debug("settings.jc.monitor.battery_pack_low_limit:%d", s.monitor.battery_pack_low_limit);
    klog::debug("settings.jc.monitor.battery_pack_high_limit:%d", s.monitor.battery_pack_high_limit);
    return s;
}

Sqlite_db& db() { return SqliteDbHolder::Instance(); }

}  // namespace

bool isUsbMounteds(const std::string& mount_point, const std::string& device_text) {
    return util_get_usb_mount_status(mount_point, device_text);
}

ExportData::ExportData() : dsg_snapshot{}, chg_snapshot{}, multi_chg_snapshot{}, sys_snapshot{} {}

// Leaves the file open and its temporary in place; the tail step or the next start discards it.
// Returning the code lets a caller mark and leave in one statement.
int ExportData::fail(int code) {
    progress_ = Progress::failed;
    return code;
}

// The early -1 returns leave progress_ at none, while failures marked through fail() set it to
// failed. Either way the history step gives -1 and the tail 1; the difference is that the history
// step logs an error for the first kind and stays silent for the second.
int ExportData::export_data_start(uint32_t work_id) {
    // A file an earlier export left unfinished is not going to be completed.
    file_.discard();
    // Reset ahead of the lookups, so that an early return cannot leave the previous run's writing
    // state for the history step to pick up.
    progress_ = Progress::none;
    work_id_ = work_id;

    // All four records are fetched before the test, so one log line can name each that is missing.
    const auto backend = db().BackendGetEvent(1);
    const auto run = db().ManageGetWorkId(static_cast<int>(work_id));
    const auto cycle = db().CycleGetEvent(1);
    const auto system = db().SystemGetEvent(1);
    if (!backend || !run || !cycle || !system) {
        klog::error("export_data_start: work id %u: missing record:%s%s%s%s", work_id, backend ? "" : " backend",
                    run ? "" : " run", cycle ? "" : " cycle", system ? "" : " settings");
        return -1;
    }

    // The settings are those stored with the run, not the present ones. Each copy takes the size
    // of its destination, so the images in the record must be at least that long.
    std::memcpy(&dsg_snapshot, run->dsg_tmp, sizeof dsg_snapshot);
    std::memcpy(&chg_snapshot, run->chg_tmp, sizeof chg_snapshot);
    std::memcpy(&multi_chg_snapshot, run->chg_tmp, sizeof multi_chg_snapshot);
    std::memcpy(sys_snapshot, run->sys_tmp, sizeof sys_snapshot);

    std::string directory;
    if (system->storage_location == kStorageUsb) {
        // An unmounted mount point is an ordinary folder of the system's own disk, so files put
        // there would not reach a stick.
        if (!isUsbMounteds("/mnt/usbdisk", "sd")) {
            klog::error("export_data_start: no USB stick on /mnt/usbdisk");
            return -1;
        }
        directory = board::path("/mnt/usbdisk/data");
    } else {
        directory = board::path("/opt/data");
    }

    // One broken-down time feeds both the file name and the HEAD packet, so the two show the same
    // start.
    const std::tm begin = kclock::local_tm(static_cast<std::time_t>(ptimeToTimestamp(run->begin_time)));
    char name[64];
    // Fourteen digits of start time, then the test time padded to four digits: test time 12 of a
    // discharge run ends the name in T0012.FDY. A larger number widens the field instead of being
    // cut.
    std::snprintf(name, sizeof name, "%04d%02d%02d%02d%02d%02dT%04llu.%cDY", begin.tm_year + 1900, begin.tm_mon + 1,
                  begin.tm_mday, begin.tm_hour, begin.tm_min, begin.tm_sec,
                  static_cast<unsigned long long>(run->test_time), run->data_type != kDischargeRun ? 'C' : 'F');
    file_path = directory + "/" + name;
    klog::debug("文件路径名称：%s", file_path);

    std::string why;
    const AtomicFile::Opened opened = file_.open(directory, name, true, why);
    if (opened != AtomicFile::Opened::ok) {
        ConsoleLine(std::cerr) << why;
        klog::info("✓ 文件创建失败:%s", name);
        if (opened == AtomicFile::Opened::refused) {
            klog::error("export_data_start: work id %u refused: %s", work_id, why);
            return fail(-5);
        }
        return -1;
    }
    std::ostream& out = file_.out();
    // The state is still none here, so the file is discarded on the spot instead of going through
    // fail().
    if (!format.writeFileHeader(out)) {
        ConsoleLine(std::cerr) << "错误：写入文件头失败";
        file_.discard();
        klog::info("✓ 文件创建失败:%s", name);
        return -1;
    }
    klog::info("✓ 文件创建成功:%s", name);
    progress_ = Progress::writing;

    head_st head{};
    const bool charge = run->data_type == kChargeRun;
    format.setProductType(head, charge ? PRODUCT_MONITOR_CHG : PRODUCT_MONITOR_DSG);
    format.setTestType(head, run->data_type == kDischargeRun ? TEST_MONITOR_DSG : TEST_MONITOR_CHG);
    if (!format.setHeaderTime(head, begin.tm_year + 1900, begin.tm_mon + 1, begin.tm_mday, begin.tm_hour, begin.tm_min,
                              begin.tm_sec, kHeaderVersion)) {
        ConsoleLine(std::cerr) << "设置文件头时间失败";
        return fail(-2);
    }
    if (!format.setHeader(out, head)) {
        ConsoleLine(std::cerr) << "设置文件头失败";
        return fail(-3);
    }

    // Kept for the history step, which needs the same choice to get the cell count of a charge
    // run.
    charger_form_ = backend->dev_type == kDevTypeMultiCharger;
    const control_setting_param_un settings =
        charge ? charge_settings(*this, charger_form_) : discharge_settings(*this, cycle->loop_count);
    if (!format.setSettings(out, settings)) {
        ConsoleLine(std::cerr) << "设置测试参数失败";
        return fail(-4);
    }

    store_state_change_info_st state{};
    // Codes reach at most 0x512 (1298), below the format's limit of 2048.
    state.stop_code = stop_code_of(run->stop_reason);
    klog::info("当前终止信息为：%d", state.stop_code);
    if (!format.addStateData(out, state)) {
        ConsoleLine(std::cerr) << "添加结束信息失败";
        return fail(-20);
    }
    ConsoleLine(std::cout) << "STAT数据包已写入文件：" << file_path;
    return 0;
}

// Writes a PACK, and for charge and discharge runs a CELL, for each usable sample. A run without
// samples also gives 0. The run record is read again for its data type alone; the cell count comes
// from what the start step kept.
int ExportData::export_data_history(uint32_t work_id) {
    if (progress_ == Progress::failed && work_id == work_id_) return -1;  // the failure is told already
    if (progress_ != Progress::writing || work_id != work_id_) {
        klog::error("export_data_history: no export of work id %u under way", work_id);
        return -1;
    }
    const auto run = db().ManageGetWorkId(static_cast<int>(work_id));
    if (!run) {
        klog::error("export_data_history: obj_manage is null");
        return fail(-1);
    }

    // The cell record is the same for every sample but its time.
    uint32_t count = 0;
    const bool with_cells = run->data_type == kDischargeRun || run->data_type == kChargeRun;
    if (run->data_type == kDischargeRun)
        count = dsg_snapshot.bat_num;
    else if (run->data_type == kChargeRun)
        // The cabinet's own runs keep a charge template where the count would be; they
        // carry as many cells as their settings packet names.
        count = charger_form_ ? kChargerCells : chg_snapshot.bat_num;
    // The CELL value is the same for every sample but its time: it is made and checked at the
    // first sample and then written with each sample's time.
    std::vector<unsigned char> cell_value;

    std::ostream& out = file_.out();
    // The time origin is the first sample that has its values and its time.
    boost::posix_time::ptime origin;
    uint32_t after_id = 0;
    std::vector<history_point> page;
    for (;;) {
        // Relies on rows in ascending id order, because the next page starts after the id of the
        // last row seen.
        if (!db().HistoryVectorGetSamplesAfter(work_id, after_id, kPageSize, page)) {
            klog::error("export_data_history: work id %u: the samples after id %u could not be read", work_id,
                        after_id);
            return fail(-1);
        }
        for (size_t i = 0; i < page.size(); ++i) {
            const history_point& row = page[i];
            // Taken before the row is judged: if skipped rows did not advance it, a full page of
            // them would be fetched again without end.
            after_id = row.id;
            // A sample without its three values or its time cannot be placed.
            if (row.size < sizeof(history_sample) || row.added.is_special()) {
                klog::debug("export_data_history: data is null at index %d", static_cast<int>(i));
                continue;
            }
            // A default-constructed ptime is not-a-date-time and so counts as special, which makes
            // it the mark for "no origin yet". The check above keeps special row times from
            // becoming the origin.
            if (origin.is_special()) {
                origin = row.added;
                klog::debug("data_first->added_datetime:%s", boost::posix_time::to_simple_string(origin));
            }
            // A clock set back during the run must not give a time before the start.
            const int64_t ms = (row.added - origin).total_milliseconds();
            const unsigned char* d = row.data;

            control_work_test_info_st pack{};
            // A sample 250 ms before the origin gets 0. The mask keeps 32 bits, so after
            // 4294967296 ms (about 49.7 days) the count starts again from 0.
            pack.elapsed_ms = static_cast<uint32_t>(static_cast<uint64_t>(ms > 0 ? ms : 0) & 0xFFFFFFFFu);
            // The three floats lie at offsets 0, 4 and 8: 53.21 V becomes 5321, 12.5 A becomes
            // 1250 and 3.25 Ah becomes 3250.
            pack.voltage = rounded(read_f32_le(d) * 100.0f);
            pack.current = rounded(read_f32_le(d + 4) * 100.0f);
            pack.capacity = rounded(read_f32_le(d + 8) * 1000.0f);
            pack.extra_code = kPackExtraCode;
            if (!format.addPackData(out, pack)) {
                ConsoleLine(std::cerr) << "添加整组电池数据失败";
                return fail(-1);
            }
            // For other data types the PACK above is still written and the loop goes on, without a
            // CELL and with one error line per sample.
            if (!with_cells) {
                klog::error("export_data_history: data_type:%d is error", run->data_type);
                continue;
            }
            // Empty is a dependable mark for "not built yet": the encoded value has an 8-byte head
            // even before its first cell.
            if (cell_value.empty()) {
                monomer_info_st cells{};
                format.initMonomerInfo(cells);
                if (!format.allocateMonomerInfo(cells, count)) {
                    ConsoleLine(std::cerr) << "分配单体电池信息内存失败";
                    return fail(-1);
                }
                for (auto& cell : cells.cells) cell.voltage = kExportCellVoltage;
                // The result is kept in a variable so that the cells are encoded and then released
                // on both outcomes before the failure is acted on.
                const bool valid = format.validateCellData(cells);
                cell_value = encode_cells(cells);
                format.freeMonomerInfo(cells);
                if (!valid) {
                    ConsoleLine(std::cerr) << "添加单体电池数据失败";
                    return fail(-1);
                }
            }
            // Offset 4 is the time field, right after the 4-byte cell count. Patching it in place
            // gives the CELL the same time as its PACK without encoding the cells again.
            write_u32_le(cell_value.data() + 4, pack.elapsed_ms);
            if (!format.writeTLVPacket(out, TLV_TAG_CELL, cell_value.data(),
                                       static_cast<uint32_t>(cell_value.size()))) {
                ConsoleLine(std::cerr) << "错误：写入CELL数据包失败";
                ConsoleLine(std::cerr) << "添加单体电池数据失败";
                return fail(-1);
            }
        }
        // A short page is the last one. With exactly 500 samples the first page is full, and a
        // second, empty one ends the loop.
        if (page.size() < static_cast<size_t>(kPageSize)) break;
    }
    return 0;
}

// Ends the export whatever the outcome: progress_ returns to none, so a second call gives 1 until
// a new start succeeds.
int ExportData::export_data_tail() {
    std::string why;
    // The state is tested first, so a failed or unstarted export gets no TAIL. A failed commit
    // falls through to the same discard as a failed write.
    if (progress_ == Progress::writing && format.writeTail(file_.out())) {
        if (file_.commit(why)) {
            progress_ = Progress::none;
            return 0;
        }
        ConsoleLine(std::cerr) << why;
        klog::error("export_data_tail: %s", why);
    }
    ConsoleLine(std::cerr) << "设置文件结尾";
    file_.discard();
    progress_ = Progress::none;
    return 1;
}
