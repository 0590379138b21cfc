#include "export/export_data.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <new>
#include <vector>

#include "core/bytes.h"
#include "core/clock.h"
#include "core/console_line.h"
#include "core/log.h"
#include "core/saturate.h"
#include "export/file_commit.h"
#include "services/board.h"
#include "services/util.h"
#include "storage/sqlite_db.h"

ExportData Export_data;
ExportData* gExportData = nullptr;

namespace {

constexpr uint16_t kDevTypeMultiCharger = 10;
constexpr uint8_t kDischargeRun = 0;
constexpr uint8_t kChargeRun = 1;
constexpr uint8_t kStorageUsb = 1;
constexpr size_t kSampleBuffer = 43200;
constexpr int kPageSize = 10;
constexpr uint32_t kChargerCells = 24;
constexpr uint16_t kExportCellVoltage = 2200;
constexpr const char* kHeaderVersion = "V1.01";

// Stop codes of the file by the run's stop reason; any reason past the table has the last.
const uint16_t kStopCodes[] = {0x500, 0x501, 0x001, 0x200, 0x201, 0x505, 0x004, 0x004, 0x508,
                               0x104, 0x000, 0x300, 0x301, 0x50D, 0x50E, 0x50F, 0x510, 0x003};
constexpr uint16_t kStopCodeOther = 0x512;

uint16_t stop_code_of(uint8_t stop_reason) {
    return stop_reason < sizeof kStopCodes / sizeof kStopCodes[0] ? kStopCodes[stop_reason] : kStopCodeOther;
}

// Settings scaling: in double precision, in the order written, truncated toward zero.
uint32_t scaled(double value, double divisor, double factor) { return saturate_cast<uint32_t>(value / divisor * factor); }
uint32_t times(double value, double factor) { return saturate_cast<uint32_t>(value * factor); }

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
    s.monitor.monomer_start_no = static_cast<uint32_t>(sys[3]) + 1;
    s.monitor.group_bat_num = read_u16_le(sys + 16);
    s.monitor.battery_pack_low_limit = scaled(read_u32_le(sys + 20), 10.0, 1000.0);
    s.monitor.battery_pack_high_limit = scaled(read_u32_le(sys + 24), 10.0, 1000.0);
}

void set_version(control_setting_param_un& s, const char* version) {
    std::memset(s.version, 0, sizeof s.version);
    std::strncpy(s.version, version, sizeof s.version - 1);
}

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
    s.monitor.monomer_vol_high_limit = e.chg_snapshot.bat_high;
    s.discharge.mode = discharge_mode_code(d.dis_mode);
    s.discharge.end_voltage = scaled(d.pre_val, 10.0, 100.0);
    s.discharge.hour_rate = times(d.hour_rate, 100.0);
    s.discharge.current = scaled(d.pre_cur, 10.0, 100.0);
    s.discharge.power = times(d.pre_pwr, 100.0);
    s.discharge.resistance = scaled(d.pre_res, 100.0, 100.0);
    s.discharge.capacity_limit = d.pre_size / 10u;
    s.discharge.time_limit = times(d.pre_time, 60000.0);
    s.discharge.const_a = 2;
    s.discharge.loop_count = static_cast<uint16_t>(loop_count & 0xFFFF);
    return s;
}

// The charge settings: in the charger's own form from the run's template image, otherwise
// from the charge-template snapshot.
control_setting_param_un charge_settings(const ExportData& e, bool charger_form) {
    control_setting_param_un s{};
    s.kind = kSettingsCharge;
    s.product_type = PRODUCT_MONITOR_CHG;
    set_version(s, "JC_V0.1");
    system_fields(s, e.sys_snapshot);
    s.charge.enable = 1;
    uint32_t template_size = 0;
    if (charger_form) {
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

int ExportData::fail(int code) {
    progress_ = Progress::failed;
    return code;
}

int ExportData::export_data_start(uint32_t work_id) {
    // A file an earlier export left unfinished is not going to be completed.
    if (progress_ != Progress::none) discard_file(temp_path_);
    progress_ = Progress::none;
    work_id_ = work_id;

    const auto backend = db().BackendGetEvent(1);
    const auto run = db().ManageGetWorkId(static_cast<int>(work_id));
    const auto cycle = db().CycleGetEvent(1);
    const auto system = db().SystemGetEvent(1);
    if (!backend || !run || !cycle || !system) {
        klog::error("export_data_start: work id %u: missing record:%s%s%s%s", work_id, backend ? "" : " backend",
                    run ? "" : " run", cycle ? "" : " cycle", system ? "" : " settings");
        return -1;
    }

    std::memcpy(&dsg_snapshot, run->dsg_tmp, sizeof dsg_snapshot);
    std::memcpy(&chg_snapshot, run->chg_tmp, sizeof chg_snapshot);
    std::memcpy(&multi_chg_snapshot, run->chg_tmp, sizeof multi_chg_snapshot);
    std::memcpy(sys_snapshot, run->sys_tmp, sizeof sys_snapshot);

    std::string directory;
    if (system->storage_location == kStorageUsb) {
        if (!isUsbMounteds("/mnt/usbdisk", "sd")) {
            klog::error("export_data_start: no USB stick on /mnt/usbdisk");
            return -1;
        }
        directory = board::path("/mnt/usbdisk/data");
    } else {
        directory = board::path("/opt/data");
    }

    const std::tm begin = kclock::local_tm(static_cast<std::time_t>(ptimeToTimestamp(run->begin_time)));
    char name[64];
    std::snprintf(name, sizeof name, "%04d%02d%02d%02d%02d%02dT%04llu.%cDY", begin.tm_year + 1900, begin.tm_mon + 1,
                  begin.tm_mday, begin.tm_hour, begin.tm_min, begin.tm_sec,
                  static_cast<unsigned long long>(run->test_time), run->data_type != kDischargeRun ? 'C' : 'F');
    file_path = directory + "/" + name;
    temp_path_ = temporary_path(file_path);
    klog::debug("文件路径名称：%s", file_path);

    if (!format.createFile(directory, temporary_path(name))) {
        klog::info("✓ 文件创建失败:%s", name);
        return -1;
    }
    klog::info("✓ 文件创建成功:%s", name);
    progress_ = Progress::writing;

    head_st head{};
    const bool charge = run->data_type == kChargeRun;
    format.setProductType(head, charge ? PRODUCT_MONITOR_CHG : PRODUCT_MONITOR_DSG);
    format.setTestType(head, run->data_type == kDischargeRun ? TEST_MONITOR_DSG : TEST_MONITOR_CHG);
    if (!format.setHeaderTime(head, begin.tm_year + 1900, begin.tm_mon + 1, begin.tm_mday, begin.tm_hour,
                              begin.tm_min, begin.tm_sec, kHeaderVersion)) {
        ConsoleLine(std::cerr) << "设置文件头时间失败";
        return fail(-2);
    }
    if (!format.setHeader(temp_path_, head)) {
        ConsoleLine(std::cerr) << "设置文件头失败";
        return fail(-3);
    }

    charger_form_ = backend->dev_type == kDevTypeMultiCharger;
    const control_setting_param_un settings =
        charge ? charge_settings(*this, charger_form_) : discharge_settings(*this, cycle->loop_count);
    if (!format.setSettings(temp_path_, settings)) {
        ConsoleLine(std::cerr) << "设置测试参数失败";
        return fail(-4);
    }

    store_state_change_info_st state{};
    state.stop_code = stop_code_of(run->stop_reason);
    klog::info("当前终止信息为：%d", state.stop_code);
    if (!format.addStateData(temp_path_, state)) {
        ConsoleLine(std::cerr) << "添加结束信息失败";
        return fail(-20);
    }
    return 0;
}

int ExportData::export_data_history(uint32_t work_id) {
    if (progress_ != Progress::writing || work_id != work_id_) {
        klog::error("export_data_history: no export of work id %u under way", work_id);
        return -1;
    }
    const auto run = db().ManageGetWorkId(static_cast<int>(work_id));
    if (!run) {
        klog::error("export_data_history: obj_manage is null");
        return fail(-1);
    }

    // Elapsed times and samples of every usable sample, oldest first. The buffers grow
    // past their first size, so a long run is exported whole.
    std::vector<uint64_t> elapsed_ms;
    std::vector<history_sample> samples;
    try {
        elapsed_ms.reserve(kSampleBuffer);
        samples.reserve(kSampleBuffer);
        boost::posix_time::ptime origin;  // not a date and time until a sample gives one
        const auto first = db().HistoryVectorGetWorkIdList(static_cast<int>(work_id), 0, 1);
        if (!first.empty() && first[0] && !first[0]->added_datetime.is_special()) {
            origin = first[0]->added_datetime;
            klog::debug("data_first->added_datetime:%s", boost::posix_time::to_simple_string(origin));
        }
        for (int offset = 0;; offset += kPageSize) {
            const auto page = db().HistoryVectorGetWorkIdList(static_cast<int>(work_id), offset, kPageSize);
            for (size_t i = 0; i < page.size(); ++i) {
                const auto& row = page[i];
                // A sample without its three values or its time cannot be placed.
                if (!row || row->original_data.size() < sizeof(history_sample) || row->added_datetime.is_special()) {
                    klog::debug("export_data_history: data is null at index %d", static_cast<int>(i));
                    continue;
                }
                if (origin.is_special()) origin = row->added_datetime;
                // A clock set back during the run must not give a time before the start.
                const int64_t ms = (row->added_datetime - origin).total_milliseconds();
                elapsed_ms.push_back(ms > 0 ? static_cast<uint64_t>(ms) : 0);
                const unsigned char* d = row->original_data.data();
                samples.push_back(history_sample{read_f32_le(d), read_f32_le(d + 4), read_f32_le(d + 8)});
            }
            if (page.size() < static_cast<size_t>(kPageSize)) break;
        }
    } catch (const std::bad_alloc&) {
        klog::error("pHistory malloc failed");
        return fail(-1);
    }

    for (size_t k = 0; k < samples.size(); ++k) {
        control_work_test_info_st pack{};
        pack.elapsed_ms = static_cast<uint32_t>(elapsed_ms[k] & 0xFFFFFFFFu);
        pack.current = saturate_cast<uint32_t>(samples[k].current * 100.0f);
        pack.voltage = saturate_cast<uint32_t>(samples[k].voltage * 100.0f);
        pack.capacity = saturate_cast<uint32_t>(samples[k].capacity * 1000.0f);
        pack.extra_code = kPackExtraCode;
        if (!format.addPackData(temp_path_, pack)) {
            ConsoleLine(std::cerr) << "添加整组电池数据失败";
            return fail(-1);
        }

        uint32_t count = 0;
        if (run->data_type == kDischargeRun) {
            count = dsg_snapshot.bat_num;
        } else if (run->data_type == kChargeRun) {
            // The cabinet's own runs keep a charge template where the count would be; they
            // carry as many cells as their settings packet names.
            count = charger_form_ ? kChargerCells : chg_snapshot.bat_num;
        } else {
            klog::error("export_data_history: data_type:%d is error", run->data_type);
            continue;
        }
        monomer_info_st cells{};
        format.initMonomerInfo(cells);
        if (!format.allocateMonomerInfo(cells, count)) {
            ConsoleLine(std::cerr) << "分配单体电池信息内存失败";
            return fail(-1);
        }
        for (auto& cell : cells.cells) cell.voltage = kExportCellVoltage;
        cells.elapsed_ms = pack.elapsed_ms;
        const bool written = format.addCellData(temp_path_, cells);
        format.freeMonomerInfo(cells);
        if (!written) {
            ConsoleLine(std::cerr) << "添加单体电池数据失败";
            return fail(-1);
        }
    }
    return 0;
}

int ExportData::export_data_tail() {
    if (progress_ == Progress::writing && format.writeTail(temp_path_) && commit_file(temp_path_, file_path)) {
        progress_ = Progress::none;
        return 0;
    }
    ConsoleLine(std::cerr) << "设置文件结尾";
    if (progress_ != Progress::none) discard_file(temp_path_);
    progress_ = Progress::none;
    return 1;
}
