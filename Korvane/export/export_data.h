// The export of one recorded run (a run record and its history samples) as a test-result
// file on the USB stick or in internal storage, in three steps run one after another:
// export_data_start (file, HEAD, SETT, STAT), export_data_history (a PACK and a CELL per
// sample) and export_data_tail (TAIL).
//
// The file stays open from the start to the tail and is written as an atomic file
// (export/atomic_file.h): into the target's "data" folder, which must be a real folder, under
// a temporary name nobody can predict, and given its final name by the tail step once every
// packet is in it and on the medium. A step that fails marks the export failed: the later
// steps then write nothing, the tail gives 1 and the temporary is removed, so an incomplete
// file is never reported as exported nor left under the name a reader would take for a
// result. The samples are read in pages that each continue after the last sample read, so
// the export takes time in proportion to the run's length.
#pragma once

#include <cstdint>
#include <string>

#include "export/atomic_file.h"
#include "export/battery_test_file_format.h"
#include "records/app_manage.h"
#include "records/iface_settings.h"

// A charge template of the "wmb_chg_event" layout: id, then the columns in table order,
// 18 words; the charge snapshot of a run record is read with it.
#pragma pack(push, 1)
struct alignas(4) chg_set_mode {
    uint32_t id, data_id, bat_group_id, bat_group_type, bat_size, char_ratio, cha_val, cha_cur, cha_time, cha_size,
        equ_cha_val, work_mode, bat_check, bat_type, bat_num, bat_pd, bat_high, bat_to_cn;
};
#pragma pack(pop)
static_assert(sizeof(chg_set_mode) == 72, "the charge snapshot is 72 bytes");

class ExportData {
public:
    ExportData();

    // 0: file created with HEAD, SETT and STAT; -1: no USB stick, file not created or a
    // record missing; -2 header time refused; -3 HEAD, -4 SETT, -20 STAT not written; -5 the
    // target refused: its "data" is no real folder or the file's name is taken by something
    // that is not a regular file (nothing is written, the error is logged).
    int export_data_start(uint32_t work_id);
    // 0: every sample written; -1: run record missing, buffers not available, a packet not
    // written, or no export of this work id under way.
    int export_data_history(uint32_t work_id);
    // 0: TAIL written and the file complete under its name; 1 otherwise (also when the
    // final name has meanwhile become a link or no regular file).
    int export_data_tail();

    std::string file_path;  // directory + "/" + name of the file being written
    dsg_set_mode dsg_snapshot;
    chg_set_mode chg_snapshot;
    multi_chg_template multi_chg_snapshot;
    unsigned char sys_snapshot[kSystemSnapshotSize];
    BatteryTestFileFormat format;

private:
    enum class Progress { none, writing, failed };

    // Marks the export failed and gives code.
    int fail(int code);

    Progress progress_ = Progress::none;
    uint32_t work_id_ = 0;       // the run being written
    bool charger_form_ = false;  // the cabinet's own charge runs: 24 cells
    AtomicFile file_;            // open from the start to the tail
};

// Whether /proc/mounts has a device "/dev/..." containing device_text mounted exactly on
// mount_point.
bool isUsbMounteds(const std::string& mount_point, const std::string& device_text);

// The exporter of the test-data pages, and the one the controller creates at start-up.
extern ExportData Export_data;
extern ExportData* gExportData;
